# Compiler settings shared by the main build and the fuzz target: C++17 without extensions,
# position-independent code (everything ends up in shared objects), RelWithDebInfo unless asked
# otherwise, and ccache when the machine has it.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # ccache caches units built on a precompiled header only when told that the header's macros
  # and time stamps do not matter (the header comes from the same build).
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
endif()
# GCC collects its own garbage from a heap of a few MB up, many times per unit of pybind11 code; our
# largest units stay under 500 MB with no collection at all, so it waits until the heap reaches 1 GB
# (about 10% less compile time). -pipe hands the assembly to the assembler without a temporary file.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-pipe --param=ggc-min-expand=400 --param=ggc-min-heapsize=1048576)
endif()
