#pragma once
// Letting the interpreter lock (GIL) go while this thread does work that needs no Python: HDF5
// calls, and a rank of an MPI job waiting for the others. Internal to the core.
#include <Python.h>

namespace core::io {

// The GIL let go for the scope when this thread holds it, and taken back at its end.
class WithoutGil {
public:
    WithoutGil() {
        if (Py_IsInitialized() && PyGILState_Check()) _state = PyEval_SaveThread();
    }
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;
    ~WithoutGil() {
        if (_state) PyEval_RestoreThread(_state);
    }

private:
    PyThreadState* _state = nullptr;
};

}  // namespace core::io
