# HDF5's C API as the io uses it: handles, checked calls, disk space reserved ahead, the lock around
# every call.
list(APPEND CORE_SOURCES_AT_O1
  "${CMAKE_CURRENT_LIST_DIR}/disk_space.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/handles.cpp")
list(APPEND CORE_SOURCES_COMPILED_TOGETHER "${CMAKE_CURRENT_LIST_DIR}/lock.cpp")
list(APPEND CORE_SOURCES_WITHOUT_PYBIND11
  "${CMAKE_CURRENT_LIST_DIR}/disk_space.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/handles.cpp")
