# CGNS files: reading, planning and writing a tree, data left on disk, and the parts below (the
# format, HDF5, replacing files, MPI).
list(APPEND CORE_SOURCES
  "${CMAKE_CURRENT_LIST_DIR}/read.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/write.cpp")
list(APPEND CORE_SOURCES_COMPILED_TOGETHER
  "${CMAKE_CURRENT_LIST_DIR}/arrays.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/data_on_disk.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/errors.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/io.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/progress.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/warnings.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/write_plan.cpp")
include("${CMAKE_CURRENT_LIST_DIR}/format/sources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/hdf5/sources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/replacement/sources.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/parallel/sources.cmake")
