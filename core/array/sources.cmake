# The array: Array over a numpy array, its items, comparison and arithmetic, and the factories.
list(APPEND CORE_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/array.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/array_arithmetic.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/arrayfactory.cpp")
# The comparisons' loops are written on vector types, which -O1 compiles alike (the arithmetic's
# lost 5% at -O1: it stays at -O2).
list(APPEND CORE_SOURCES_AT_O1 "${CMAKE_CURRENT_LIST_DIR}/array_compare.cpp")
list(APPEND CORE_SOURCES_COMPILED_TOGETHER "${CMAKE_CURRENT_LIST_DIR}/array_elements.cpp")
