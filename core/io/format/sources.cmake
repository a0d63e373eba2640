# The CGNS layout in HDF5: nodes as groups, their attributes and datasets, the data types.
list(APPEND CORE_SOURCES_AT_O1 "${CMAKE_CURRENT_LIST_DIR}/layout.cpp")
