#pragma once
#include "core_api.h"

namespace core {

// Imports numpy and prepares pybind11's numpy support, once. Call it with the GIL held before any
// Array is made; later calls do nothing.
CORE_API void ensureFactoryInitialized();

}  // namespace core
