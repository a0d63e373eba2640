#pragma once

#include "core_names.h"
// tests.learn_pybind11: how pybind11's numpy support behaves.
namespace tests::learn_pybind11 {
void slicingReferences();
void pointerAccess();
}  // namespace tests::learn_pybind11
