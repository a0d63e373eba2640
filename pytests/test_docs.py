"""Every fenced block of README.md and docs/*.md runs as written.

The blocks of a page run in order, in one temporary folder: a block that needs a file gets it from
an earlier block of its page. Each kind of block:

- ```python: a script runs in a fresh interpreter; a session (its first line begins with `>>> `)
  runs through doctest in a fresh interpreter, which compares what it prints. A script whose first
  line is `# run as: mpirun -n N python NAME.py` is saved as NAME.py and run under mpirun on N ranks
  (tools/mpi_launch.py), with a time-out. Python's warnings are errors (-W error): an example must
  run cleanly. Every CGNS file a python block writes must then pass cgnscheck, when it is
  installed, with no error (its warnings of style, such as a DataClass not given, are allowed).
- ```sh, one command per line: `make ...` is a dry run (`make -n` in the project root, so the target
  exists) and every variable it sets must be used by the Makefile or by a script the rule runs.
  A quick Python command (`python -c`, `--help`, `--list`) and the CGNS and HDF5 listing tools run
  for real, in the page's folder, which then holds links to the project's top-level entries (with
  `build` the build under test), so that paths written from the project root resolve. Any other
  command is checked without running it: its program or script exists.
- ```text is output shown to the reader, not run. Any other language is an error, so that no block
  escapes the test; `norun` after the language shows a block without running it.
"""
from __future__ import annotations

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

import core

ROOT = Path(__file__).resolve().parents[1]
EXTENSIONS = Path(core.__file__).resolve().parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
PAGE_IDS = [str(page.relative_to(ROOT)) for page in PAGES]
# The test process's PYTHONPATH (make test gives it relative to pytests/), made absolute for
# interpreters started in other folders.
PYTHONPATH = os.pathsep.join(
    str(Path(entry).resolve()) for entry in os.environ.get("PYTHONPATH", str(EXTENSIONS)).split(os.pathsep) if entry)

FENCE = re.compile(r"^(\s*)```(.*)$")
MPI_SCRIPT = re.compile(r"^# run as: mpirun -n (\d+) python (\S+\.py)\s*$")
ASSIGNMENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")
PYTHONS = {"python", "python3", "python3.12"}
QUICK_PYTHON_ARGUMENTS = {"-c", "--help", "--list"}
LISTING_TOOLS = {"cgnscheck", "cgnslist", "h5ls", "h5dump"}
TIMEOUT = 120       # seconds for a python block or a command
MPI_TIMEOUT = 180   # seconds for an mpirun

SESSION_RUNNER = """
import doctest, sys
path = sys.argv[1]
with open(path) as file:
    text = file.read()
test = doctest.DocTestParser().get_doctest(text, {"__name__": "__main__"}, path, path, 0)
runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
runner.run(test)
sys.exit(1 if runner.failures else 0)
"""


@dataclass
class Block:
    page: str
    number: int   # 1-based among the page's blocks
    line: int     # of the opening fence
    info: str     # what follows the opening fence
    text: str

    @property
    def language(self) -> str:
        return self.info.split()[0] if self.info.split() else ""

    @property
    def runs(self) -> bool:
        return "norun" not in self.info.split()[1:]

    def name(self) -> str:
        return f"{self.page}, block {self.number} (line {self.line}, ```{self.info})"


def blocks_of(page: Path) -> list[Block]:
    """The fenced blocks of a page, in order."""
    name = str(page.relative_to(ROOT))
    found, opened, lines = [], None, []
    for number, line in enumerate(page.read_text().splitlines(), start=1):
        fence = FENCE.match(line)
        if fence and fence.group(1):
            raise AssertionError(f"{name}, line {number}: an indented fence; fences start at the line's start")
        if opened is None and fence:
            opened, lines = (number, fence.group(2).strip()), []
        elif opened is not None and fence and not fence.group(2).strip():
            found.append(Block(name, len(found) + 1, opened[0], opened[1], "\n".join(lines) + "\n"))
            opened = None
        elif opened is not None:
            lines.append(line)
    assert opened is None, f"{name}: the block opened on line {opened[0]} is never closed"
    return found


def fail(block: Block, what: str, output: str = "") -> None:
    pytest.fail(f"{block.name()}: {what}" + (f"\n{output[-4000:]}" if output else ""), pytrace=False)


def run(command, block: Block, folder: Path, env: dict, timeout: float) -> subprocess.CompletedProcess:
    """Runs a command in its own process group, which a time-out ends whole (mpirun's ranks too)."""
    process = subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        fail(block, f"still running after {timeout} s: {command}", output)
    return subprocess.CompletedProcess(command, process.returncode, output)


def environment(**extra) -> dict:
    env = dict(os.environ, PYTHONPATH=PYTHONPATH, **extra)
    env["PATH"] = os.pathsep.join([str(Path(sys.executable).parent), env.get("PATH", "")])
    return env


# ---------------------------------------------------------------------------------- python


def cgns_files(folder: Path) -> dict[str, tuple]:
    return {path.name: (path.stat().st_ino, path.stat().st_mtime_ns, path.stat().st_size)
            for path in folder.glob("*.cgns") if path.is_file()}


def run_python(block: Block, folder: Path) -> None:
    before = cgns_files(folder)
    first = block.text.lstrip().splitlines()[0] if block.text.strip() else ""
    mpi = MPI_SCRIPT.match(first)
    if first.startswith(">>> "):
        session = folder / f".doc-block-{block.number}.txt"
        session.write_text(block.text)
        done = run([sys.executable, "-W", "error", "-c", SESSION_RUNNER, session.name], block, folder, environment(),
                   TIMEOUT)
    elif mpi:
        import mpi_launch
        (folder / mpi.group(2)).write_text(block.text)
        command = mpi_launch.command(int(mpi.group(1)), mpi.group(2))
        done = run(command, block, folder, mpi_launch.environment(PYTHONPATH=PYTHONPATH, PYTHONWARNINGS="error"),
                   MPI_TIMEOUT)
    else:
        script = folder / f".doc-block-{block.number}.py"
        script.write_text(block.text)
        done = run([sys.executable, "-W", "error", script.name], block, folder, environment(), TIMEOUT)
    if done.returncode != 0:
        fail(block, f"exit status {done.returncode}", done.stdout)
    after = cgns_files(folder)
    if not shutil.which("cgnscheck"):
        return
    for name in sorted(name for name in after if after[name] != before.get(name)):
        check = run(["cgnscheck", name], block, folder, environment(), TIMEOUT)
        errors = [line for line in check.stdout.splitlines() if "ERROR" in line]
        if check.returncode != 0 or errors:
            fail(block, f"cgnscheck refuses the file {name} it wrote", check.stdout)


# ---------------------------------------------------------------------------------- sh


def commands_of(block: Block) -> list[str]:
    """The block's commands, one a line (a line ending in a backslash goes on), comments dropped."""
    commands, pending = [], ""
    for line in block.text.splitlines():
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        words = shlex.split(pending + line, comments=True)
        pending = ""
        if words:
            if {"&&", "||", "|", ";"} & set(words) or any(word.endswith(";") for word in words):
                fail(block, f"one command per line, please: {line}")
            commands.append(words)
    return commands


def dry_run_make(block: Block, words: list[str]) -> None:
    targets = [word for word in words[1:] if not ASSIGNMENT.match(word)]
    assignments = [word for word in words[1:] if ASSIGNMENT.match(word)]
    if any(target.startswith("-") for target in targets):
        fail(block, f"make with options: the docs give targets and variables only: {shlex.join(words)}")
    # The suite may run under `make test`, whose flags must not reach this make, and under `make
    # sanitize`, whose preloaded runtime is for our code: make itself trips its string checks.
    env = {key: value for key, value in os.environ.items()
           if key not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "LD_PRELOAD")}
    done = run(["make", "-n", *targets, *assignments], block, ROOT, env, 60)
    if done.returncode != 0:
        fail(block, f"`make -n` of {shlex.join(words)} fails", done.stdout)
    makefile = (ROOT / "Makefile").read_text()
    named = [ROOT / word.strip("'\"") for word in done.stdout.split()
             if "/" in word and (ROOT / word.strip("'\"")).is_file()]
    texts = [makefile, *(path.read_text(errors="replace") for path in named)]
    for assignment in assignments:
        variable = assignment.split("=", 1)[0]
        used_by_make = f"$({variable})" in makefile or f"${{{variable}}}" in makefile
        used_by_script = any(re.search(rf"\b{variable}\b", text) for text in texts[1:])
        if not (used_by_make or used_by_script):
            fail(block, f"{variable} is used neither by the Makefile nor by what `make {' '.join(targets)}` runs")


def project_view(folder: Path) -> None:
    """Links in the page's folder to the project's top-level entries, `build` to the build under test."""
    for entry in ROOT.iterdir():
        if entry.name == ".git" or entry.name.startswith("build") or (folder / entry.name).exists():
            continue
        (folder / entry.name).symlink_to(entry)
    if not (folder / "build").exists():
        (folder / "build").symlink_to(EXTENSIONS.parent)


def program_exists(words: list[str]) -> bool:
    program = words[0]
    if "/" in program:
        path = ROOT / program
        return path.is_file() and os.access(path, os.X_OK)
    return shutil.which(program, path=environment()["PATH"]) is not None


def run_sh(block: Block, folder: Path) -> None:
    for words in commands_of(block):
        command = words[next((k for k, word in enumerate(words) if not ASSIGNMENT.match(word)), len(words)):]
        if not command:
            fail(block, f"a line that only sets variables: {shlex.join(words)}")
        program = Path(command[0]).name
        if program == "make":
            dry_run_make(block, command)
        elif program in PYTHONS and QUICK_PYTHON_ARGUMENTS & set(command[1:]):
            project_view(folder)
            done = run(["bash", "-c", shlex.join(words)], block, folder, environment(), TIMEOUT)
            if done.returncode != 0:
                fail(block, f"exit status {done.returncode} from {shlex.join(words)}", done.stdout)
        elif program in LISTING_TOOLS and shutil.which(program):
            done = run(command, block, folder, environment(), TIMEOUT)
            if done.returncode != 0 or "ERROR" in done.stdout:
                fail(block, f"{shlex.join(command)} fails", done.stdout)
        elif program in PYTHONS:
            script = next((word for word in command[1:] if not word.startswith("-")), None)
            if script is None or not (ROOT / script).is_file():
                fail(block, f"the script of {shlex.join(command)} is not in the project")
        elif program not in LISTING_TOOLS and not program_exists(command):
            fail(block, f"the program {command[0]} is not found")


# ---------------------------------------------------------------------------------- the pages


@pytest.mark.parametrize("page", PAGES, ids=PAGE_IDS)
def test_every_block_of_the_page_runs(page, tmp_path):
    blocks = blocks_of(page)
    for block in blocks:
        if block.language not in ("python", "sh", "text"):
            fail(block, "a block must be ```python, ```sh or ```text")
    for block in blocks:
        if not block.runs:
            continue
        if block.language == "python":
            run_python(block, tmp_path)
        elif block.language == "sh":
            run_sh(block, tmp_path)


def test_every_docs_page_has_its_line_in_the_readme():
    readme = (ROOT / "README.md").read_text()
    assert [page for page in PAGE_IDS[1:] if f"]({page})" not in readme] == []
