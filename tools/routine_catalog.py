"""The routines that the `tests` extension registers, and how each one is meant to be called.

Shared by `make run` (tools/run_routines.py) and the pytest suite, so both call every routine the
same way: plain routines with no argument, conversion routines once with True and once with False,
node-parameter routines with a fresh `core.Node`, file routines with a file in a temporary folder.
"""
from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Callable, Iterator

SUBMODULES = ("io", "array", "array.factory", "node", "data", "navigation", "learn_pybind11")

_SHARE_VECTOR_BOOL = "Cannot share memory for std::vector<bool>, use int8_t or copy=true."
_SHARE_VECTOR_2D = ("cannot share memory for" + " " * 17
                    + "std::vector<std::vector> due to non-contiguity, please set copy=true")
_SHARE_VECTOR_3D = ("Cannot share memory for non-contiguous std::vector<std::vector<std::vector>>."
                    " Set copy=true.")


def expected_refusal(qualname: str, args: tuple) -> tuple[type, str] | None:
    """The error a routine is meant to raise for these arguments, or None when it must pass.

    Vectors of vectors cannot be shared (copy=False), nor can a std::vector<bool>.
    """
    if args != (False,):
        return None
    if qualname == "array.factory.from_vector_toArray1D_bool":
        return AttributeError, _SHARE_VECTOR_BOOL
    if qualname.startswith("array.factory.from_vector_toArray2D_"):
        return AttributeError, _SHARE_VECTOR_2D
    if qualname.startswith("array.factory.from_vector_toArray3D_"):
        return AttributeError, _SHARE_VECTOR_3D
    return None


@dataclass(frozen=True)
class Routine:
    qualname: str          # e.g. "array.factory.zeros_c_order_float"
    function: Callable
    kind: str              # "plain", "bool", "node" or "file"


def signature_kind(function: Callable) -> str:
    """The routine's kind, read from the signature pybind11 generated for it."""
    first_line = (function.__doc__ or "").splitlines()[0] if function.__doc__ else ""
    params = first_line[first_line.find("(") + 1:first_line.rfind(")")]
    if params == "":
        return "plain"
    if params == "arg0: bool":
        return "bool"
    if params.startswith("arg0: ") and params.endswith("Node"):
        return "node"
    if "str" in params:
        return "file"
    raise ValueError(f"unknown routine signature: {first_line!r}")


def submodule(tests_module, dotted: str):
    module = tests_module
    for part in dotted.split("."):
        module = getattr(module, part)
    return module


def registered_routines(tests_module) -> list[Routine]:
    """Every registered routine in registration order (Python keeps attribute order)."""
    routines = []
    for dotted in SUBMODULES:
        for name, obj in vars(submodule(tests_module, dotted)).items():
            if name.startswith("__") or not callable(obj) or type(obj).__name__ == "module":
                continue
            routines.append(Routine(f"{dotted}.{name}", obj, signature_kind(obj)))
    return routines


@dataclass(frozen=True)
class Call:
    args: tuple
    refusal: tuple[type, str] | None   # (exception type, exact message) when a refusal is expected

    def describe(self) -> str:
        return "(" + ", ".join(repr(a) for a in self.args) + ")"


def calls_for(routine: Routine, workdir: str, node_factory: Callable) -> Iterator[Call]:
    """The calls `make run` and the suite make of one routine."""
    if routine.kind == "plain":
        yield Call((), None)
    elif routine.kind == "bool":
        for copy in (True, False):
            yield Call((copy,), expected_refusal(routine.qualname, (copy,)))
    elif routine.kind == "node":
        yield Call((node_factory(),), None)
    elif routine.kind == "file":
        yield Call((os.path.join(workdir, routine.qualname.rsplit(".", 1)[1] + ".cgns"),), None)


def run_call(routine: Routine, call: Call) -> str | None:
    """Runs one call; returns None when it behaved as meant, else a one-line account of what happened."""
    try:
        routine.function(*call.args)
    except Exception as error:  # noqa: BLE001 - every routine failure is reported, whatever its type
        if call.refusal and type(error) is call.refusal[0] and str(error) == call.refusal[1]:
            return None
        # A failed check's note names its source line: shown beside the message.
        where = "".join(f"  [{note}]" for note in getattr(error, "__notes__", ()))
        return f"{type(error).__name__}: {error}{where}"
    if call.refusal:
        return f"returned, but {call.refusal[0].__name__}: {call.refusal[1]!r} was expected"
    return None
