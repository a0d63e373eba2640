#pragma once
// Raising core.io's warnings (io.h) from the core. Internal to the core.
#include <string>

#include "io.h"

namespace core::io::warnings {

// Warns through Python's warnings module, the message's undecodable bytes shown as \xNN; a warning
// turned into an error by the caller's filters is thrown as pybind11::error_already_set.
void warn(io::Warning kind, const std::string& message);

}  // namespace core::io::warnings
