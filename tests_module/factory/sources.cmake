# The factory routines (tests.array.factory) and their registration list.
list(APPEND TESTS_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/conversions.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/range_factories.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/register_factory.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shape_factories.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/string_factories.cpp")
