# One file written or read by the ranks of an MPI job together.
list(APPEND CORE_SOURCES "${CMAKE_CURRENT_LIST_DIR}/ranks.cpp")
list(APPEND CORE_SOURCES_COMPILED_TOGETHER "${CMAKE_CURRENT_LIST_DIR}/parallel_io.cpp")
