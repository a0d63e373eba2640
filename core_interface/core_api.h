#pragma once
// Symbols of libcore_shared that the extensions may use. Everything else stays inside the library.
#define CORE_API __attribute__((visibility("default")))
