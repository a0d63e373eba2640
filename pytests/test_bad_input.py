"""Bad input from Python never crashes the process and never damages data.

- Every routine kind refuses wrong argument types and counts with TypeError, before its body runs.
- Every method of core.Array, core.Node, core.arrayfactory and core.io given wrong types,
  out-of-range indices, impossible sizes, read-only or strided numpy arrays, or None raises a
  clear exception (and leaves the data as it was). These cases run in a child interpreter, so a
  crash fails the one case instead of the whole run.
- Property-based: core.Array against numpy on arbitrary layouts, core.Node against a small Python
  model of the tree under random sequences of changes.
"""
from __future__ import annotations

import json
import os
import select
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from hypothesis.stateful import Bundle, RuleBasedStateMachine, consumes, invariant, rule

import core
import tests
from routine_catalog import registered_routines

# ---------------------------------------------------------------- routines: wrong calls

ROUTINES = registered_routines(tests)


def routines_of(kind):
    return [r for r in ROUTINES if r.kind == kind]


# Calls that no routine of the kind may accept. A bool-parameter routine converts its argument as
# pybind11 converts to bool (None, numbers and objects with __bool__, such as core.Node, are
# accepted), so only what has no truth value here is wrong for it.
WRONG_CALLS = {
    "plain": [((1,), {}), ((None,), {}), ((), {"arg0": 1}), ((True,), {})],
    "bool": [((), {}), ((True, False), {}), (("yes",), {}), (([],), {}), ((object(),), {}),
             ((core.Node("n").descendants(),), {}), ((), {"copy": True})],
    "node": [((), {}), ((None,), {}), (("a",), {}), ((core.Array(),), {}), ((1,), {}),
             ((core.Node("a"), core.Node("b")), {}), ((), {"node": core.Node("a")})],
    "file": [((1,), {}), ((None,), {}), ((["a.cgns"],), {}), (("a.cgns", "b.cgns"), {}),
             ((), {"name": "a.cgns"}), ((core.Node("a"),), {})],
}


@pytest.mark.parametrize("kind, args, kwargs", [
    pytest.param(kind, args, kwargs, id=f"{kind}-{i}") for kind, calls in WRONG_CALLS.items()
    for i, (args, kwargs) in enumerate(calls)
])
def test_every_routine_refuses_a_wrong_call_with_type_error(in_tmp_path, kind, args, kwargs):
    routines = routines_of(kind)
    assert routines, f"no routine of kind {kind}"
    accepted = []
    for routine in routines:
        try:
            routine.function(*args, **kwargs)
        except TypeError:
            pass
        else:
            accepted.append(routine.qualname)
    assert accepted == []
    assert os.listdir(in_tmp_path) == []  # no body ran


# ---------------------------------------------------------------- core methods, in a child interpreter

CHILD = textwrap.dedent(
    """
    import json, os, sys, traceback
    import numpy as np
    import core, tests

    # Replies go through a copy of fd 1; fd 1 itself goes to /dev/null, so that printing cannot
    # get in the way of the replies.
    replies = os.fdopen(os.dup(1), "w")
    sink = os.open(os.devnull, os.O_WRONLY)
    os.dup2(sink, 1)

    def raises(kind, fragment, call):
        try:
            call()
        except kind as error:
            assert fragment in str(error), f"{type(error).__name__}: {error} -- lacks {fragment!r}"
            return error
        except BaseException as error:
            raise AssertionError(f"expected {kind}, got {type(error).__name__}: {error}")
        raise AssertionError(f"expected {kind} ({fragment!r}), but nothing was raised")

    replies.write("ready\\n"); replies.flush()
    for line in sys.stdin:
        request = json.loads(line)
        scope = {"np": np, "core": core, "tests": tests, "raises": raises, "folder": request["folder"]}
        try:
            exec(request["code"], scope)
            reply = {"ok": True}
        except BaseException:
            reply = {"ok": False, "error": traceback.format_exc(limit=3)}
        sys.stdout.flush()
        replies.write(json.dumps(reply) + "\\n"); replies.flush()
    """
)


class Child:
    """A child interpreter with core and tests imported that runs one snippet per request. When it
    dies (a crash) or hangs, the request fails with what it printed, and the next request starts
    a new child."""

    def __init__(self, stderr_path):
        self.stderr_path = stderr_path
        self.process = None

    def start(self):
        self.stderr = open(self.stderr_path, "w+")
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        self.process = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.stderr, text=True, env=env)
        if self.read_line(120) != "ready\n":
            pytest.fail(self.death())

    def read_line(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            self.process.kill()
            self.process.wait()
            return None
        return self.process.stdout.readline()

    def reap(self):
        """Waits for the child's end and closes its files; gives its exit status and stderr."""
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except BrokenPipeError:
                pass
        status = self.process.wait(timeout=60)
        self.stderr.seek(0)
        text = self.stderr.read()[-3000:]
        self.stderr.close()
        self.process = None
        return status, text

    def death(self):
        status, text = self.reap()
        return f"the child interpreter died (exit status {status}):\n{text}"

    def run(self, code, folder, timeout=120):
        if self.process is None or self.process.poll() is not None:
            self.start()
        self.process.stdin.write(json.dumps({"code": code, "folder": str(folder)}) + "\n")
        self.process.stdin.flush()
        line = self.read_line(timeout)
        if line is None:
            self.death()
            pytest.fail(f"no answer within {timeout} s (a hang)")
        if line == "":
            pytest.fail(self.death())
        return json.loads(line)

    def close(self):
        if self.process is not None:
            self.reap()


@pytest.fixture(scope="module")
def child(tmp_path_factory):
    runner = Child(tmp_path_factory.mktemp("child") / "stderr.txt")
    yield runner
    runner.close()


# Each case is a snippet: raises(kind, text the message must contain, call), then whatever must hold
# afterwards. `folder` is an empty temporary folder.
CORE_CASES = {
    # ------------------------------------------------ core.Array: construction
    "array_from_int": "raises(TypeError, 'numpy.ndarray', lambda: core.Array(1))",
    "array_from_none": "raises(TypeError, 'numpy.ndarray', lambda: core.Array(None))",
    "array_from_list": "raises(TypeError, 'numpy.asarray', lambda: core.Array([1, 2]))",
    "array_from_bytes": "raises(TypeError, 'numpy.ndarray', lambda: core.Array(b'ab'))",
    "array_two_arguments": "raises(TypeError, 'incompatible', lambda: core.Array(np.zeros(3), 2))",
    # ------------------------------------------------ core.Array: indices
    "element_past_the_end": "raises(IndexError, 'index 3 is out of range for an array of 3 items', "
                            "lambda: core.Array(np.zeros(3))[3])",
    "element_before_the_start": "raises(IndexError, 'index -4', lambda: core.Array(np.zeros(3))[-4])",
    "element_huge_index": "raises((TypeError, IndexError, OverflowError), '', lambda: core.Array(np.zeros(3))[2**70])",
    "element_float_index": "raises(TypeError, '', lambda: core.Array(np.zeros(3))[1.0])",
    "element_of_none_array": "raises(IndexError, 'out of range', lambda: core.Array()[0])",
    "element_of_empty_array": "raises(IndexError, 'out of range', lambda: core.Array(np.zeros((2, 0)))[0])",
    "element_past_a_2d_array": "raises(IndexError, 'index 6', lambda: core.Array(np.zeros((2, 3)))[6])",
    "flat_index_too_many_indices": "raises(IndexError, '2 indices given for an array of 1 dimensions', "
                                   "lambda: core.Array(np.zeros(3)).getFlatIndex([1, 2]))",
    "flat_index_too_few_indices": "raises(IndexError, '1 indices given', "
                                  "lambda: core.Array(np.zeros((2, 2))).getFlatIndex([1]))",
    "flat_index_out_of_range": "raises(IndexError, 'index 2 is out of range for dimension 1 of extent 2', "
                               "lambda: core.Array(np.zeros((3, 2))).getFlatIndex([0, 2]))",
    "flat_index_in_an_empty_dimension": "raises(IndexError, 'extent 0', "
                                        "lambda: core.Array(np.zeros((3, 0))).getFlatIndex([0, 0]))",
    "flat_index_negative": "raises(TypeError, '', lambda: core.Array(np.zeros(3)).getFlatIndex([-1]))",
    "flat_index_none": "raises(TypeError, '', lambda: core.Array(np.zeros(3)).getFlatIndex(None))",
    "flat_index_of_none_array": "raises(IndexError, '1 indices given for an array of 0 dimensions', "
                                "lambda: core.Array().getFlatIndex([0]))",
    "print_limit_negative": "raises(TypeError, '', lambda: core.Array(np.zeros(3)).getPrintString(-1))",
    "print_limit_huge": "raises(TypeError, '', lambda: core.Array(np.zeros(3)).getPrintString(2**64))",
    "print_limits_below_the_dots": "assert [core.Array(np.arange(9)).getPrintString(k) for k in range(3)] == ['', '.', '..']",
    # ------------------------------------------------ core.Array: writing where it cannot
    "set_read_only": """
        a = np.arange(3.0); a.flags.writeable = False
        raises(ValueError, 'read-only', lambda: core.Array(a).set(7.0))
        assert a.tolist() == [0.0, 1.0, 2.0]
    """,
    "in_place_scalar_on_read_only": """
        a = np.arange(3.0); a.flags.writeable = False
        x = core.Array(a)
        for op in ('__iadd__', '__isub__', '__imul__', '__itruediv__'):
            raises(ValueError, 'read-only', lambda: getattr(x, op)(2.0))
        assert a.tolist() == [0.0, 1.0, 2.0]
    """,
    "in_place_array_on_read_only": """
        a = np.arange(3.0); a.flags.writeable = False
        x = core.Array(a)
        raises(ValueError, 'read-only', lambda: x.__iadd__(core.Array(np.ones(3))))
        assert a.tolist() == [0.0, 1.0, 2.0]
    """,
    "element_of_read_only": """
        a = np.arange(3.0); a.flags.writeable = False
        raises(ValueError, 'read-only', lambda: core.Array(a)[1].set(9.0))
        assert a.tolist() == [0.0, 1.0, 2.0]
    """,
    "broadcast_view_is_read_only": """
        base = np.arange(3.0)
        view = np.broadcast_to(base, (4, 3))
        raises(ValueError, 'read-only', lambda: core.Array(view).set(1.0))
        assert base.tolist() == [0.0, 1.0, 2.0]
    """,
    "strided_view_writes_only_its_items": """
        base = np.zeros(12, dtype=np.int16)
        x = core.Array(base[1::3])
        x.set(5)
        x += 2
        assert base.tolist() == [0, 7, 0, 0, 7, 0, 0, 7, 0, 0, 7, 0]
    """,
    "reversed_transposed_view_adds_in_logical_order": """
        base = np.arange(12.0).reshape(3, 4)
        view = base[::-1, ::2].T
        expected = base.copy(); expected[::-1, ::2].T[...] += np.arange(6.0).reshape(2, 3)
        x = core.Array(view)
        x += core.Array(np.arange(6.0).reshape(2, 3))
        assert (base == expected).all()
    """,
    "overlapping_operands_read_before_writing": """
        a = np.arange(10.0)
        expected = a.copy(); expected[1:] += expected[:-1].copy()
        x = core.Array(a[1:])
        x += core.Array(a[:-1])
        assert a.tolist() == expected.tolist()
    """,
    "operand_size_differs": """
        a = np.arange(3.0)
        x = core.Array(a)
        raises(ValueError, 'differ in size: 3 items against 4', lambda: x.__iadd__(core.Array(np.ones(4))))
        raises(ValueError, 'differ in size: 3 items against 0', lambda: x.__iadd__(core.Array()))
        assert a.tolist() == [0.0, 1.0, 2.0]
    """,
    "integer_division_by_zero": """
        a = np.array([10, 20, 30], dtype=np.int32)
        x = core.Array(a)
        raises(ValueError, 'by zero', lambda: x.__itruediv__(0))
        raises(ValueError, 'by zero', lambda: x.__itruediv__(core.Array(np.array([1, 0, 1], dtype=np.int32))))
        assert a.tolist() == [10, 20, 30]
    """,
    "smallest_integer_divided_by_minus_one": """
        for dtype in (np.int8, np.int16, np.int32, np.int64):
            low = np.iinfo(dtype).min
            a = np.full(3, low, dtype=dtype)
            x = core.Array(a)
            x /= -1
            x /= core.Array(np.full(3, -1, dtype=dtype))
            assert a.tolist() == [low] * 3, (dtype, a)
    """,
    "float_into_integer_beyond_its_range": """
        a = np.zeros(4, dtype=np.int32)
        x = core.Array(a)
        raises(TypeError, 'same_kind', lambda: x.__iadd__(core.Array(np.array([1e40, -1e40, np.nan, np.inf]))))
        assert a.tolist() == [0, 0, 0, 0]
    """,
    "scalar_out_of_range": """
        raises(OverflowError, 'out of range for an Array of uint8', lambda: core.Array(np.zeros(3, np.uint8)).set(-1))
        raises(OverflowError, 'out of range', lambda: core.Array(np.zeros(3, np.uint64)).set(2**64))
        raises(OverflowError, 'out of range', lambda: core.Array(np.zeros(3, np.float32)).set(1e300))
        raises(TypeError, 'expected an int', lambda: core.Array(np.zeros(3, np.int32)).set(1.5))
        raises(TypeError, 'expected a bool', lambda: core.Array(np.zeros(3, bool)).set(1))
    """,
    "scalar_of_no_kind": """
        raises(TypeError, 'set takes a scalar, not NoneType', lambda: core.Array(np.zeros(3)).set(None))
        raises(TypeError, 'set takes a scalar, not str', lambda: core.Array(np.zeros(3)).set('1'))
        def add(other):
            x = core.Array(np.zeros(3))
            x += other
        for other in ('abc', [1, 2, 3], None, object()):
            raises(TypeError, 'unsupported operand', lambda: add(other))
    """,
    "none_array_takes_no_writes": """
        raises(TypeError, 'None Array', lambda: core.Array().set(1))
        raises(TypeError, 'None Array', lambda: core.Array().__iadd__(1))
        raises(ValueError, 'is None', lambda: np.asarray(core.Array()))
        raises(ValueError, 'is None and holds no text', lambda: core.Array().extractString())
    """,
    "text_array_takes_no_numbers": """
        raises(TypeError, 'cannot assign a scalar to an array containing a string', lambda: core.Array('abc').set(1))
        raises(TypeError, 'containing a string', lambda: core.Array(np.array(['ab', 'cd'])).__iadd__(1))
        raises(TypeError, 'not text', lambda: core.Array(np.zeros(3)).extractString())
    """,
    "text_that_is_not_unicode": """
        raises(ValueError, 'lone surrogate U+D800', lambda: core.Array(np.array([chr(0xD800)])).extractString())
        bad = np.frombuffer(b'\\xff\\xff\\xff\\xff', dtype='U1')
        raises(ValueError, 'U+FFFFFFFF', lambda: core.Array(bad).getPrintString())
        assert core.Array(np.frombuffer(b'\\xff\\xfe', dtype='S2')).getPrintString() == '\\ufffd\\ufffd'
    """,
    "unsupported_dtypes": """
        # The other byte order is refused where an array enters the core, the rest when used.
        raises(TypeError, 'other byte order', lambda: core.Array(np.zeros(3, '>f8')))
        for data in (np.zeros(3, complex), np.zeros(3, object), np.zeros(3, np.float16),
                     np.zeros(3, 'M8[s]'), np.zeros(3, [('a', 'i4'), ('b', 'f8')])):
            x = core.Array(data)
            assert x.size == 3
            raises(TypeError, '', lambda: x.set(1))
            raises(TypeError, '', lambda: x.__iadd__(1))
            raises(TypeError, '', lambda: core.Array(np.zeros(3)).__iadd__(x))
            raises(TypeError, '', lambda: x.getPrintString())
    """,
    "zero_stride_view_of_a_single_item": """
        one = np.zeros(1)
        view = np.lib.stride_tricks.as_strided(one, shape=(10**6,), strides=(0,))
        x = core.Array(view)
        assert x.size == 10**6 and not x.isContiguous()
        assert len(x.getPrintString(40)) == 40
        x += 1.0
        assert one[0] == 10**6
    """,
    # ------------------------------------------------ core.arrayfactory
    "factory_negative_size": "raises(TypeError, '', lambda: core.arrayfactory.zeros([-1]))",
    "factory_size_not_a_list": """
        raises(TypeError, '', lambda: core.arrayfactory.zeros(None))
        raises(TypeError, '', lambda: core.arrayfactory.zeros(3))
        raises(TypeError, '', lambda: core.arrayfactory.ones(['a']))
    """,
    "factory_sizes_that_overflow": """
        raises(ValueError, 'too big', lambda: core.arrayfactory.zeros([2**62, 2**62]))
        raises((ValueError, MemoryError), '', lambda: core.arrayfactory.full([2**63], 1.0))
        raises((ValueError, MemoryError), '', lambda: core.arrayfactory.empty([2**63 + 5], 'int8'))
    """,
    "factory_size_beyond_memory": "raises(MemoryError, '', lambda: core.arrayfactory.zeros([2**45]))",
    "factory_too_many_dimensions": "raises(ValueError, 'dimensions', lambda: core.arrayfactory.zeros([1] * 65))",
    "factory_order": """
        raises(ValueError, "order must be 'C' (row-major) or 'F' (column-major), got 'X'", lambda: core.arrayfactory.zeros([3], order='X'))
        raises(ValueError, '', lambda: core.arrayfactory.zeros([3], order='CF'))
        raises(ValueError, '', lambda: core.arrayfactory.zeros([3], order=''))
        raises((TypeError, ValueError), '', lambda: core.arrayfactory.zeros([3], order=None))
    """,
    "factory_dtype": """
        raises(TypeError, 'complex128', lambda: core.arrayfactory.zeros([3], dtype='complex'))
        raises(TypeError, 'not understood', lambda: core.arrayfactory.zeros([3], dtype='nonsense'))
        raises(TypeError, 'unsupported numpy dtype', lambda: core.arrayfactory.ones([3], dtype='>f8'))
        raises(TypeError, 'no bool ranges', lambda: core.arrayfactory.uniformFromStep(0, 3, 1, dtype=bool))
    """,
    "factory_fill_of_the_wrong_kind": """
        for fill, dtype in ((300, 'uint8'), (-1, 'uint8'), (1.5, 'int32'), (None, 'float64'), ('1', 'int64')):
            raises((TypeError, OverflowError, RuntimeError), '', lambda: core.arrayfactory.full([3], fill, dtype=dtype))
    """,
    "range_bounds": """
        F = core.arrayfactory
        raises(ValueError, 'step must not be zero', lambda: F.uniformFromStep(0, 10, 0))
        raises(ValueError, 'too many', lambda: F.uniformFromStep(0, 1e300, 1e-300))
        raises(ValueError, 'finite', lambda: F.uniformFromStep(0, float('nan'), 1))
        raises(ValueError, 'finite', lambda: F.uniformFromStep(0, float('inf'), 1))
        raises(ValueError, 'finite', lambda: F.uniformFromStep(0, 1, float('nan')))
        raises(ValueError, 'does not fit in uint8', lambda: F.uniformFromStep(0, 300, 1, dtype='uint8'))
        raises(ValueError, 'does not fit in int32', lambda: F.uniformFromStep(0, 1e10, 1, dtype='int32'))
        raises(MemoryError, '', lambda: F.uniformFromStep(0, 1e18, 1))
        raises(TypeError, '', lambda: F.uniformFromCount(0, 1, -1))
        raises(TypeError, '', lambda: F.uniformFromCount(0, 1, 2**64))
        raises((ValueError, MemoryError), '', lambda: F.uniformFromCount(0, 1, 2**62))
        raises(ValueError, 'finite', lambda: F.uniformFromCount(float('nan'), 1, 3))
        raises(ValueError, 'does not fit in int8', lambda: F.uniformFromCount(0, 1e300, 3, dtype='int8'))
    """,
    "string_factories": """
        raises(TypeError, '', lambda: core.arrayfactory.arrayFromString(None))
        raises(TypeError, '', lambda: core.arrayfactory.arrayFromUnicodeString(3))
        raises((TypeError, UnicodeError), '', lambda: core.arrayfactory.arrayFromUnicodeString('\\udc80'))
        assert core.arrayfactory.arrayFromString('a\\x00b').extractString() == 'a\\x00b'
    """,
    # ------------------------------------------------ core.Node
    "node_names_of_the_wrong_type": """
        raises(TypeError, '', lambda: core.Node(None))
        raises(TypeError, '', lambda: core.Node('a', None))
        raises(TypeError, '', lambda: core.Node('a').setName(None))
        raises(TypeError, '', lambda: core.Node('a').setType(3))
        raises(TypeError, '', lambda: core.Node('a').childByName(None))
        raises(TypeError, '', lambda: core.Node('a').byType(None))
    """,
    "node_parent_of_the_wrong_type": """
        n = core.Node('a')
        for other in (None, 1, 'b', core.Array()):
            raises(TypeError, '', lambda: n.attachTo(other))
            raises(TypeError, '', lambda: n.addChild(other))
        assert n.children() == [] and n.parent() is None
    """,
    "node_cycles_are_refused_and_the_tree_stays": """
        a, b, c = core.Node('a'), core.Node('b'), core.Node('c')
        b.attachTo(a); c.attachTo(b)
        raises(ValueError, 'its own descendant', lambda: a.attachTo(c))
        raises(ValueError, 'its own descendant', lambda: c.addChild(a))
        raises(ValueError, 'its own descendant', lambda: a.attachTo(a))
        raises(ValueError, 'its own descendant', lambda: b.addChild(b))
        assert (a.parent(), b.parent(), c.parent()) == (None, a, b)
        assert a.children() == [b] and b.children() == [c] and c.children() == []
        assert c.path() == 'a/b/c'
    """,
    "node_search_depths": """
        a = core.Node('a'); core.Node('b').attachTo(a)
        assert a.byName('b', -1) is None and a.byName('b', 0) is None
        assert a.byName('b', 2**31 - 1).name() == 'b'
        raises(TypeError, '', lambda: a.byName('b', 2**40))
    """,
    "node_search_patterns_that_are_not_expressions": """
        a = core.Node('a')
        raises(ValueError, "invalid regular expression '('", lambda: a.byNamePattern('(', 1))
        raises(ValueError, 'invalid regular expression', lambda: a.byTypePattern('[', 1))
        raises(ValueError, 'invalid regular expression', lambda: a.byNamePattern('a{2,1}', 1))
    """,
    "node_search_pattern_on_a_long_name": """
        a = core.Node('top'); core.Node('a' * 100000).attachTo(a)
        a.byNamePattern('(a|b)*c', 100)
        a.byNamePattern('(a|a)*b', 100)
    """,
    "node_data_of_any_kind": """
        n = core.Node('a')
        raises(ValueError, 'inhomogeneous', lambda: n.setData([[1], [1, 2]]))
        assert n.noData()
        for data in (object(), np.zeros(3, object), np.zeros(3, complex), 1, 'text', b'bytes', core.Array()):
            n.setData(data)
            str(n); n.data()
        n.setData(None)
        assert n.noData() and n.data() is None
    """,
    "deep_chains_are_released_printed_and_searched": """
        top = core.Node('top'); node = top
        for k in range(200000):
            child = core.Node('n'); child.attachTo(node); node = child
        assert node.level() == 200000 and node.root() is top
        assert len(str(top)) > 200000
        assert top.byName('missing', 2**31 - 1) is None
        top.children()[0].detach()
        del node, child, top
    """,
    # ------------------------------------------------ core.io
    "read_names_of_the_wrong_type": """
        raises(TypeError, 'os.PathLike', lambda: core.io.read(None))
        raises(TypeError, 'os.PathLike', lambda: core.io.read(1))
        raises(TypeError, '', lambda: core.io.read())
        raises(ValueError, 'the file name is empty', lambda: core.io.read(''))
    """,
    "read_what_is_no_cgns_file": """
        raises(IsADirectoryError, 'it is a folder', lambda: core.io.read(folder))
        raises(FileNotFoundError, 'file was not found', lambda: core.io.read(folder + '/missing.cgns'))
        raises(RuntimeError, 'cannot read CGNS file "/dev/null"', lambda: core.io.read('/dev/null'))
        raises(RuntimeError, 'cannot read CGNS file', lambda: core.io.read('/proc/self/status'))
    """,
    "write_arguments_of_the_wrong_type": """
        raises(TypeError, 'os.PathLike', lambda: core.io.write_node(None, core.Node('a')))
        raises(TypeError, '', lambda: core.io.write_node(folder + '/x.cgns', 1))
        raises(TypeError, '', lambda: core.io.write_node(folder + '/x.cgns'))
        raises(ValueError, 'no node given', lambda: core.io.write_node(folder + '/x.cgns', None))
        raises(ValueError, 'the file name is empty', lambda: core.io.write_node('', core.Node('a')))
        import os; assert os.listdir(folder) == []
    """,
    "file_names_with_a_nul_are_refused": """
        import os
        core.io.write_node(folder + '/x', core.Node('kept'))
        raises(ValueError, 'NUL', lambda: core.io.write_node(folder + '/x\\x00.cgns', core.Node('a')))
        raises(ValueError, 'NUL', lambda: core.io.read(folder + '/x\\x00.cgns'))
        raises(ValueError, 'NUL', lambda: tests.io.test_write_nodes(folder + '/x\\x00.cgns'))
        assert core.io.read(folder + '/x').name() == 'kept'
        assert sorted(os.listdir(folder)) == ['x']
    """,
    "write_text_that_is_not_unicode": """
        import os
        n = core.Node('a')
        for data in (np.array([chr(0xD800)]), np.array(['a', chr(0xDFFF)])):
            n.setData(data)
            error = raises(ValueError, 'cannot write CGNS file', lambda: core.io.write_node(folder + '/x.cgns', n))
            assert 'node "a"' in str(error) and 'surrogate' in str(error), str(error)
        assert os.listdir(folder) == []
    """,
}


@pytest.mark.parametrize("case", CORE_CASES)
def test_core_methods_refuse_bad_input_cleanly(child, tmp_path, case):
    reply = child.run(textwrap.dedent(CORE_CASES[case]), tmp_path)
    assert reply["ok"], reply["error"]


# ---------------------------------------------------------------- core.Array against numpy

ELEMENT_DTYPES = [np.bool_, np.float32, np.float64, np.int8, np.int16, np.int32, np.int64,
                  np.uint8, np.uint16, np.uint32, np.uint64]


@st.composite
def views(draw):
    """(base, view, make_view): a numpy array of one of the eleven element types, in C or F order,
    and a view of it made by make_view (sliced with steps, reversed, transposed, or as it is)."""
    dtype = np.dtype(draw(st.sampled_from(ELEMENT_DTYPES)))
    shape = draw(hnp.array_shapes(min_dims=0, max_dims=4, min_side=0, max_side=5))
    elements = st.floats(-1e6, 1e6, width=dtype.itemsize * 8) if dtype.kind == "f" else None
    base = draw(hnp.arrays(dtype, shape, elements=elements))
    if draw(st.booleans()):
        base = np.asfortranarray(base)
    slices = tuple(slice(draw(st.integers(0, 1)), None, draw(st.sampled_from([1, 2, -1, -2])))
                   for _ in range(base.ndim))
    axes = draw(st.permutations(range(base.ndim))) if draw(st.booleans()) else tuple(range(base.ndim))

    def make_view(array):
        return array[slices + (Ellipsis,)].transpose(axes)

    return base, make_view(base), make_view


def own_order(view):
    """The order in which core.Array counts items: F for an array that is only F-contiguous."""
    return "F" if view.ndim > 1 and view.flags.f_contiguous and not view.flags.c_contiguous else "C"


PROPERTY_SETTINGS = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@PROPERTY_SETTINGS
@given(case=views(), data=st.data())
def test_array_sees_numpy_layouts_as_numpy_does(case, data):
    _, view, _ = case
    a = core.Array(view)
    assert (a.dimensions(), a.size, a.shape, a.strides) == (view.ndim, view.size, view.shape, view.strides)
    assert a.isNone() == (view.size == 0)
    assert a.isContiguousInStyleC() == view.flags.c_contiguous
    assert a.isContiguousInStyleFortran() == view.flags.f_contiguous
    assert np.asarray(a) is view
    if view.size == 0:
        return
    order = own_order(view)
    index = tuple(data.draw(st.integers(0, extent - 1)) for extent in view.shape)
    flat = a.getFlatIndex(list(index))
    assert flat == (np.ravel_multi_index(index, view.shape, order=order) if view.ndim else 0)
    element = a[flat]
    assert element.isScalar()
    assert np.asarray(element).item() == view[index].item()
    assert np.asarray(a[flat - view.size]).item() == view[index].item()


@PROPERTY_SETTINGS
@given(case=views(), data=st.data())
def test_writes_land_on_the_views_items_only(case, data):
    base, view, make_view = case
    dtype = view.dtype
    expected_base = base.copy(order="K")
    expected_view = make_view(expected_base)
    if dtype.kind == "b":
        value, name = data.draw(st.booleans()), "set"  # bool arrays take no arithmetic
    else:
        if dtype.kind == "f":
            value = data.draw(st.floats(-100, 100, width=dtype.itemsize * 8))
        else:
            info = np.iinfo(dtype)
            value = data.draw(st.integers(max(info.min, -100), min(info.max, 100)))
        name = data.draw(st.sampled_from(["set", "__iadd__", "__isub__", "__imul__"]))
    getattr(core.Array(view), name)(value)
    with np.errstate(all="ignore"):
        scalar = dtype.type(value)
        if name == "set":
            expected_view[...] = scalar
        else:
            getattr(expected_view, name)(scalar)
    assert base.tolist() == expected_base.tolist()


# ---------------------------------------------------------------- core.Node against a model


class TreeModel(RuleBasedStateMachine):
    """Random sequences of making, attaching, adding, detaching and renaming nodes, checked after
    every step against a model that only knows parents and ordered children."""

    nodes = Bundle("nodes")

    def __init__(self):
        super().__init__()
        self.parent = {}    # node -> parent node or None
        self.children = {}  # node -> [children in order]

    def ancestors_and_self(self, node):
        while node is not None:
            yield node
            node = self.parent[node]

    def move(self, child, parent):
        old = self.parent[child]
        if old is not None:
            self.children[old].remove(child)
        self.parent[child] = parent
        if parent is not None:
            self.children[parent].append(child)

    @rule(target=nodes, name=st.text(alphabet="abc/_ é", max_size=4))
    def make(self, name):
        node = core.Node(name)
        self.parent[node] = None
        self.children[node] = []
        return node

    @rule(child=nodes, parent=nodes, through_parent=st.booleans())
    def attach(self, child, parent, through_parent):
        attach = (lambda: parent.addChild(child)) if through_parent else (lambda: child.attachTo(parent))
        if child in self.ancestors_and_self(parent):
            with pytest.raises(ValueError, match="cannot become its own descendant"):
                attach()
        else:
            attach()
            self.move(child, parent)

    @rule(node=nodes)
    def detach(self, node):
        node.detach()
        self.move(node, None)

    @rule(node=nodes, name=st.text(alphabet="xyz", min_size=1, max_size=3))
    def rename(self, node, name):
        node.setName(name)

    @rule(node=consumes(nodes))
    def forget(self, node):
        """Python lets go of a node; a parent keeps it alive, and it stays in the model."""
        del node

    @invariant()
    def the_tree_is_the_models(self):
        for node, parent in self.parent.items():
            assert node.parent() is parent
            assert node.children() == self.children[node]
            assert all(a is b for a, b in zip(node.children(), self.children[node]))
            chain = list(self.ancestors_and_self(node))
            assert node.root() is chain[-1]
            assert node.level() == len(chain) - 1
            assert node.path() == "/".join(n.name() for n in reversed(chain))
            assert node.positionAmongSiblings() == (self.children[parent].index(node) if parent is not None else 0)


TreeModel.TestCase.settings = settings(max_examples=40, stateful_step_count=25, deadline=None)
test_the_tree_follows_a_model_under_random_changes = TreeModel.TestCase
