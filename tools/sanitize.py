"""pytest plugin for `make sanitize` (loaded with `-p sanitize`): the leak check of the run.

The suite runs in a CPython that has the AddressSanitizer runtime preloaded. LeakSanitizer's usual
check at process exit would run after the interpreter's finalization, which drops its references to
objects it never frees (interned and immortal objects, extension module state), so every process
would report thousands of the interpreter's own blocks. Instead `make sanitize` turns the exit check
off (leak_check_at_exit=0) and this plugin runs the check once, when the whole suite is done and the
interpreter is still intact: a block is reported only when nothing at all refers to it any more,
which is what a leak in our code looks like. A leak fails the session.
"""
from __future__ import annotations

import ctypes
import gc
import os
import sys

import pytest


def _leak_check():
    """__lsan_do_recoverable_leak_check, or None when no sanitizer runtime is loaded."""
    try:
        function = ctypes.CDLL(None).__lsan_do_recoverable_leak_check
    except AttributeError:
        return None
    function.restype = ctypes.c_int
    return function


def pytest_configure(config):
    if _leak_check() is None:
        raise pytest.UsageError("-p sanitize: no LeakSanitizer runtime in this process (preload libasan)")


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    check = _leak_check()
    gc.collect()
    sys.stdout.flush()
    sys.stderr.flush()
    leaked = check()
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    message = ("LeakSanitizer: leaks found, see the report above (or in the sanitizer log folder)" if leaked
               else "LeakSanitizer: no leaks")
    if reporter is not None:
        reporter.write_line(message, red=bool(leaked), green=not leaked)
    else:
        print(message, file=sys.stderr)
    if leaked and session.exitstatus == 0:
        session.exitstatus = 1
    os.environ["SANITIZE_LEAK_CHECK_DONE"] = "1"
