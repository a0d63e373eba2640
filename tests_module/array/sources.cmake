# The array routines (tests.array) and their registration list.
list(APPEND TESTS_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/arithmetic.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/assertions.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/classification.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/comparison.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/construction.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/pointers.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/printing.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/register_array.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/slicing.cpp")
