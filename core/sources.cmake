# The core library's sources, listed by the folder that holds them (each has a sources.cmake of its
# own). A source goes into one of three lists, by how it compiles:
#   CORE_SOURCES                    a unit of its own at the build type's -O2: the loops (array items,
#                                   tree walks, reading and writing data);
#   CORE_SOURCES_AT_O1              a unit of its own at -O1: code that checks, plans or calls the
#                                   system once per file, in half the time, at no cost in a benchmark;
#   CORE_SOURCES_COMPILED_TOGETHER  -O1 code using pybind11, compiled as one unit (CMakeLists.txt says
#                                   why).
# CORE_SOURCES_WITHOUT_PYBIND11 names, among them, the sources that include no pybind11: they skip
# the precompiled header.
list(APPEND CORE_SOURCES_COMPILED_TOGETHER "${CMAKE_CURRENT_LIST_DIR}/core.cpp")
include("${CMAKE_CURRENT_LIST_DIR}/array/sources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/tree/sources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/io/sources.cmake")
