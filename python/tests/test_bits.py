"""The Python layer changes no bits: runs driven from Python equal runs driven in C++."""
import numpy as np
import pytest

import hydrova
from conftest import NUE


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("collision", ["bgk", "mrt", "mrt-stable"])
def test_python_run_equals_the_cpp_run(geometry, collision):
    reference = hydrova._reference_run(geometry, NUE, 10, 12, collision, threads=1)
    sim = hydrova.Simulation(geometry, NUE, steps_per_notification=10, threads=3)
    looks = []
    sim.callback = lambda step: looks.append(sim.snapshot().ux.sum())  # reads between steps
    sim.run_for(50, collision)
    sim.run_for(70)  # paused and resumed half-way
    assert sim.steps == 120 and len(looks) == 12
    assert same_bits(sim.distributions(), reference)
    assert not np.array_equal(reference, hydrova._reference_run(geometry, NUE, 10, 11, collision))
    sim.callback = None


def test_checkpoint_continues_the_same_bits(geometry, tmp_path):
    reference = hydrova._reference_run(geometry, NUE, 10, 10, "mrt")
    sim = hydrova.Simulation(geometry, NUE, steps_per_notification=10)
    sim.run_for(40, "mrt")
    path = str(tmp_path / "run.hpcp")
    sim.save(path, record='{"note": "half-way"}')
    info = hydrova.checkpoint_info(path)
    assert info == {"steps": 40, "collision": "mrt", "record": '{"note": "half-way"}'}
    restored = hydrova.load(path)
    assert restored.steps == 40 and restored.collision == "mrt" and restored.shape == geometry.shape
    assert np.array_equal(restored.geometry.ux, geometry.ux)
    restored.run_for(60, restored.collision)
    assert same_bits(restored.distributions(), reference)


def test_a_damaged_checkpoint_is_refused(geometry, tmp_path):
    sim = hydrova.Simulation(geometry, NUE, steps_per_notification=10)
    path = tmp_path / "run.hpcp"
    sim.save(str(path))
    data = bytearray(path.read_bytes())
    data[200] ^= 1
    path.write_bytes(bytes(data))
    with pytest.raises(hydrova.CheckpointError):
        hydrova.load(str(path))
    with pytest.raises(OSError):
        hydrova.load(str(tmp_path / "missing.hpcp"))
