# Replacing a file by a new one all at once, whatever it holds.
list(APPEND CORE_SOURCES_AT_O1 "${CMAKE_CURRENT_LIST_DIR}/file_replacement.cpp")
list(APPEND CORE_SOURCES_WITHOUT_PYBIND11 "${CMAKE_CURRENT_LIST_DIR}/file_replacement.cpp")
