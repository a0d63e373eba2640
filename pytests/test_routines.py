"""One item per registered routine: each must return None (or raise exactly its documented refusal).

Items come from the module itself, so a routine is tested the moment it is registered.
"""
import pytest

import core
import tests
from routine_catalog import calls_for, registered_routines, run_call

ROUTINES = registered_routines(tests)


@pytest.mark.parametrize("routine", ROUTINES, ids=[r.qualname for r in ROUTINES])
def test_routine(routine, in_tmp_path):
    problems = [f"tests.{routine.qualname}{call.describe()}: {problem}"
                for call in calls_for(routine, str(in_tmp_path), lambda: core.Node("caller"))
                if (problem := run_call(routine, call))]
    assert problems == []


def test_every_registered_routine_is_collected(request):
    collected = request.config.stash.get(COLLECTED_KEY, set())
    registered = {r.qualname for r in registered_routines(tests)}
    assert len(registered) == len(ROUTINES)
    assert collected == registered


COLLECTED_KEY = pytest.StashKey[set]()
