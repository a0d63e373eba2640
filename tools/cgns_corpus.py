"""Files written by the CGNS library itself (pytests/native/cgns_corpus.c), for the tests that read
foreign files and write them back, and as fuzz seeds.

    write_corpus(folder) -> [corpus.cgns, empty_descriptor.cgns, linked.cgns] in that folder

The program is compiled on each call, against the CGNS library and serial HDF5 of Debian's
libcgns-dev and libhdf5-dev (tools/setup.sh installs both); it is a tool of the tests, not a part of
the core.
"""
from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent / "pytests" / "native" / "cgns_corpus.c"
FILES = ("corpus.cgns", "empty_descriptor.cgns", "linked.cgns")


def missing() -> str | None:
    """Why the corpus cannot be written here, or None."""
    if not shutil.which("cc"):
        return "no C compiler (cc)"
    if not Path("/usr/include/cgnslib.h").is_file():
        return "the CGNS library's headers are missing (Debian package libcgns-dev)"
    if subprocess.run(["pkg-config", "--exists", "hdf5-serial"]).returncode != 0:
        return "pkg-config does not know the serial HDF5 (Debian package libhdf5-dev)"
    return None


def write_corpus(folder: Path) -> list[Path]:
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    program = folder / "cgns_corpus"
    # Debian's CGNS library is linked with the serial HDF5, whose files live apart from the parallel one's.
    hdf5 = subprocess.run(["pkg-config", "--cflags", "--libs", "hdf5-serial"], check=True, capture_output=True,
                          text=True).stdout.split()
    subprocess.run(["cc", "-O1", "-Wall", "-Werror", str(SOURCE), "-o", str(program), *hdf5, "-lcgns"],
                   check=True, capture_output=True, text=True)
    # A plain C program: without the sanitizers' runtime that `make sanitize` preloads into the tests.
    environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    subprocess.run([str(program), str(folder)], check=True, capture_output=True, text=True, timeout=60,
                   env=environment)
    program.unlink()
    return [folder / name for name in FILES]
