# pybind11's headers, copied into the build folder with two edits (tools/pybind11_headers.py says
# which and why), for every target of the build. pybind11's interpreter-wide setup is then compiled
# once, in cmake/pybind11_internals.cpp, instead of once per unit: about 1.5 s per unit at -O0 and
# 2 to 3 s at -O2, over the ~45 units that include pybind11.
#
# PYBIND11_INTERNALS_SOURCE is that source, compiled into libcore_shared (with the core's other -O1
# units), which every extension links. A pybind11 whose text is not as expected (another version)
# stops the configuration: the edits must be checked against it first. -DPROJECT_EDITED_PYBIND11_HEADERS=OFF
# builds with pybind11's own headers, each unit then compiling its setup again.
option(PROJECT_EDITED_PYBIND11_HEADERS "build with pybind11's headers edited to compile its setup once" ON)
set(PYBIND11_INTERNALS_SOURCE "")
if(PROJECT_EDITED_PYBIND11_HEADERS)
  set(_pybind11_copy "${CMAKE_BINARY_DIR}/pybind11-include")
  set(_pybind11_edit "${CMAKE_CURRENT_LIST_DIR}/../tools/pybind11_headers.py")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_pybind11_edit}")
  execute_process(COMMAND "${Python_EXECUTABLE}" "${_pybind11_edit}" "${pybind11_INCLUDE_DIR}" "${_pybind11_copy}"
                  RESULT_VARIABLE _pybind11_edited ERROR_VARIABLE _pybind11_edit_error)
  if(NOT _pybind11_edited EQUAL 0)
    message(FATAL_ERROR "pybind11's headers are not as tools/pybind11_headers.py expects: ${_pybind11_edit_error}"
                        "Check its edits against this pybind11, or configure with "
                        "-DPROJECT_EDITED_PYBIND11_HEADERS=OFF to build with its headers unchanged.")
  endif()
  set_property(TARGET pybind11::headers PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${_pybind11_copy}")
  set(PYBIND11_INTERNALS_SOURCE "${CMAKE_CURRENT_LIST_DIR}/pybind11_internals.cpp")
endif()
