"""How the tests and the benchmarks start MPI jobs on this machine: one place for mpirun's options.

OpenMPI refuses to run as root unless told (CI runs as root), refuses more ranks than cores unless
oversubscribing (the machine has two), and its shared-memory transport's single-copy mechanism
(CMA) is not permitted in containers, so ranks on one machine talk through "self" and "vader"
without it.
"""
import os
import shutil
import sys

ENVIRONMENT = {
    "OMPI_ALLOW_RUN_AS_ROOT": "1",
    "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
    "OMPI_MCA_btl": "self,vader",
    "OMPI_MCA_btl_vader_single_copy_mechanism": "none",
    "OMPI_MCA_rmaps_base_oversubscribe": "1",
}


def mpirun():
    """The mpirun program (Debian's openmpi-bin, installed by tools/setup.sh)."""
    found = shutil.which("mpirun")
    if not found:
        raise RuntimeError("mpirun is missing: tools/setup.sh installs openmpi-bin")
    return found


def command(ranks, script, *arguments, python=sys.executable):
    """mpirun running `python script arguments...` on `ranks` ranks."""
    return [mpirun(), "--oversubscribe", "-n", str(ranks), python, script, *map(str, arguments)]


def environment(**extra):
    """This process's environment with the settings above (and `extra`), and this folder first on
    PYTHONPATH: the scripts the ranks run import their shared helpers from it."""
    env = dict(os.environ)
    env.update(ENVIRONMENT)
    env.update({key: str(value) for key, value in extra.items()})
    here = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH", "")]))
    return env
