# The core's HDF5 is Debian's parallel build over OpenMPI (libhdf5-openmpi-dev, pkg-config module
# hdf5-openmpi): one library serves serial files (sec2) and files shared by MPI ranks (MPI-IO).
# Defines the imported targets core_hdf5 (HDF5 with its headers) and MPI::MPI_C. The serial
# libhdf5-dev stays installed for the CGNS library and tools, which run in processes of their own.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PARALLEL_HDF5 REQUIRED IMPORTED_TARGET hdf5-openmpi)
find_package(MPI REQUIRED COMPONENTS C)
if(NOT TARGET core_hdf5)
  add_library(core_hdf5 INTERFACE IMPORTED)
  target_link_libraries(core_hdf5 INTERFACE PkgConfig::PARALLEL_HDF5 MPI::MPI_C)
  # <mpi.h> in C++ would bring OpenMPI's deprecated C++ bindings, whose library nothing links. Set
  # for every target, so that they all share precompiled headers (written and used with the same macros).
  add_compile_definitions(OMPI_SKIP_MPICXX MPICH_SKIP_MPICXX)
endif()
# The library files themselves, for linking them by name where the linker must keep them.
find_library(PARALLEL_HDF5_LIBRARY hdf5 PATHS ${PARALLEL_HDF5_LIBRARY_DIRS} NO_DEFAULT_PATH REQUIRED)
