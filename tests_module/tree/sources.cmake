# The node, navigation, data and file routines (tests.node, tests.navigation, tests.data, tests.io).
list(APPEND TESTS_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/data_tests.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/io_tests.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/navigation_tests.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/node_tests.cpp")
