# One file written or read by the ranks of an MPI job together.
list(APPEND CORE_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/blocks.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/ranks.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/skeleton.cpp")
list(APPEND CORE_SOURCES_WITHOUT_PYBIND11 "${CMAKE_CURRENT_LIST_DIR}/blocks.cpp" "${CMAKE_CURRENT_LIST_DIR}/ranks.cpp")
list(APPEND CORE_SOURCES_AT_O1 "${CMAKE_CURRENT_LIST_DIR}/collective.cpp")
list(APPEND CORE_SOURCES_WITHOUT_PYBIND11 "${CMAKE_CURRENT_LIST_DIR}/collective.cpp")
list(APPEND CORE_SOURCES_COMPILED_TOGETHER
  "${CMAKE_CURRENT_LIST_DIR}/parallel_read.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/parallel_write.cpp")
