"""Files that once crashed, hung or tripped a sanitizer in the reader (found by `make fuzz`, or by
hand) are read again, each in its own interpreter: the result is a tree or a clean exception naming
the file, never a crash, a hang, or anything printed by the libraries. The files live in
pytests/data/fuzz/, one per finding; the name says what the file exercised.
"""
from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

FOLDER = Path(__file__).resolve().parent / "data" / "fuzz"
FILES = sorted(p for p in FOLDER.glob("*.cgns"))

READ = textwrap.dedent(
    """
    import json, sys
    import numpy as np
    import core

    path = sys.argv[1]
    try:
        tree = core.io.read(path)
    except Exception as error:
        print(json.dumps({"error": type(error).__name__, "message": str(error)}))
    else:
        # Touch everything a caller would: names, types, paths and data, as numpy and as text.
        count, pending = 0, [tree]
        while pending:
            node = pending.pop()
            count += 1
            node.path(); node.type(); str(node.data())
            data = node.data()
            if data is not None:
                np.asarray(data).tobytes()
            pending.extend(node.children())
        print(json.dumps({"nodes": count}))
    """
)


def test_the_regression_folder_holds_files():
    assert FILES, f"no regression files in {FOLDER}"


@pytest.mark.parametrize("path", FILES, ids=[p.name for p in FILES])
def test_reading_a_file_found_by_fuzzing_ends_cleanly(tmp_path, path):
    copy = tmp_path / path.name  # the reader never writes, but a copy keeps the data folder safe
    copy.write_bytes(path.read_bytes())
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    try:
        result = subprocess.run([sys.executable, "-c", READ, str(copy)], capture_output=True, text=True, env=env,
                                timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail(f"reading {path.name} did not end within 120 s")
    assert (result.returncode, result.stderr) == (0, ""), result.stderr[-3000:]
    outcome = json.loads(result.stdout)
    if "error" in outcome:
        assert outcome["error"] in ("FormatError", "ValueError"), outcome
        assert outcome["message"].startswith(f'cannot read CGNS file "{copy}": '), outcome
    else:
        assert outcome["nodes"] >= 1
