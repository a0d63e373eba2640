import os
import sys

import pytest

# The binding module registers the Python types Node and Array; routines that take, return or
# print them need it imported before `tests`.
import core  # noqa: F401
import tests  # noqa: F401

# Shared helpers for the test files live next to the project's tools.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))


@pytest.fixture
def in_tmp_path(tmp_path, monkeypatch):
    """Run the test with the working directory in a fresh temporary folder."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def cgns_library():
    """The CGNS library's node API (cgio) through ctypes, for writing files as another program would."""
    import ctypes
    import ctypes.util
    name = ctypes.util.find_library("cgns")
    if not name:
        pytest.skip("the CGNS shared library is not found")
    lib = ctypes.CDLL(name)
    lib.cgio_get_root_id.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_double)]
    lib.cgio_new_node.argtypes = [ctypes.c_int, ctypes.c_double, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                  ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.cgio_create_link.argtypes = [ctypes.c_int, ctypes.c_double, ctypes.c_char_p, ctypes.c_char_p,
                                     ctypes.c_char_p, ctypes.POINTER(ctypes.c_double)]
    return lib


def pytest_itemcollected(item):
    """Remember which routines got a pytest item, before any -k selection."""
    if item.originalname == "test_routine":
        from test_routines import COLLECTED_KEY
        item.config.stash.setdefault(COLLECTED_KEY, set()).add(item.callspec.id)
