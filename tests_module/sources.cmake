# The `tests` module: its entry and registration here, the routines by group in the folders below.
set(TESTS_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/module.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/registration.cpp")
include("${CMAKE_CURRENT_LIST_DIR}/factory/sources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/array/sources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/tree/sources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/learn_pybind11/sources.cmake")
