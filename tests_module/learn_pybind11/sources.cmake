# The binding experiments (tests.learn_pybind11).
list(APPEND TESTS_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/binding_experiments.cpp")
