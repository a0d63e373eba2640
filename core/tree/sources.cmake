# The tree: Node, its data and its printing, and the searches below a node.
list(APPEND CORE_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/navigation.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/node.cpp")
list(APPEND CORE_SOURCES_AT_O1 "${CMAKE_CURRENT_LIST_DIR}/data.cpp")
list(APPEND CORE_SOURCES_COMPILED_TOGETHER "${CMAKE_CURRENT_LIST_DIR}/node_print.cpp")
list(APPEND CORE_SOURCES_WITHOUT_PYBIND11
  "${CMAKE_CURRENT_LIST_DIR}/data.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/navigation.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/node.cpp")
