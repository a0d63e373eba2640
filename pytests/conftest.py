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


def pytest_itemcollected(item):
    """Remember which routines got a pytest item, before any -k selection."""
    if item.originalname == "test_routine":
        from test_routines import COLLECTED_KEY
        item.config.stash.setdefault(COLLECTED_KEY, set()).add(item.callspec.id)
