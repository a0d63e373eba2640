# The package's binding module `core`: the Python types Array, Node and DataOnDisk, and core.io.
set(BINDING_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/array_behaviour_binding.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/array_binding.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/core_module.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/data_on_disk_binding.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/io_binding.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/node_binding.cpp")
