# HDF5's C API as the io uses it: handles, checked calls, disk space reserved ahead.
list(APPEND CORE_SOURCES_AT_O1
  "${CMAKE_CURRENT_LIST_DIR}/disk_space.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/handles.cpp")
list(APPEND CORE_SOURCES_WITHOUT_PYBIND11
  "${CMAKE_CURRENT_LIST_DIR}/disk_space.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/handles.cpp")
