"""Heat from Python: a run with heat has the bits of a FlowSolver's run of the same box
(heat_run.cpp beside this file), the setting reads back as it was given, the library's
refusals arrive as ValueError, and the measurements give the conduction between two plates."""
import math
import os
import subprocess

import numpy as np
import pytest

import hydrova
from conftest import NUE

c, th = hydrova.cell, hydrova.thermal


def heat_box():
    """The box of heat_run.cpp: walls round 14 x 10 cells, the left one hot, the right one
    cold, part of the floor giving a flux, an initial temperature distinct in x and y."""
    nx, ny = 14, 10
    geo = hydrova.Geometry(nx, ny)
    geo.frame_with_walls()
    condition, value = np.zeros((nx, ny)), np.zeros((nx, ny))
    condition[0, :] = condition[-1, :] = th.FIXED_TEMPERATURE
    value[0, :] = 1.0
    condition[4:9, 0] = th.FIXED_FLUX
    value[4:9, 0] = 2e-3
    x, y = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    heat = dict(diffusivity=0.03, buoyancy=(3e-5, 4e-4), reference_temperature=0.5, condition=condition, value=value,
                initial_temperature=((x * 7 + y * 3) % 11) / 10.0)
    return geo, heat


def cpp_heat_run(collision, steps, folder):
    program = os.environ.get("HYDROVA_HEAT_RUN")
    if not program:
        pytest.skip("HYDROVA_HEAT_RUN names no reference program (ctest sets it)")
    out = folder / f"heat-{collision}-{steps}.bin"
    done = subprocess.run([program, collision, str(steps), str(out)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    data = np.fromfile(out, dtype=np.float64)
    cells = 14 * 10
    return data[:cells].reshape(14, 10), data[cells:2 * cells].reshape(14, 10), data[2 * cells:].reshape(14, 10, 9)


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("collision", ["bgk", "mrt"])
def test_a_heat_run_from_python_has_the_bits_of_a_flow_solvers(collision, tmp_path):
    temperature, into, f = cpp_heat_run(collision, 120, tmp_path)
    geo, heat = heat_box()
    sim = hydrova.Simulation(geo, NUE, steps_per_notification=10, threads=3)
    sim.set_heat(**heat)
    looks = []
    sim.callback = lambda step: looks.append((sim.temperature()[5, 5], sim.heat_balance()["in"]))  # between steps
    sim.run_for(50, collision)
    sim.run_for(70)
    sim.callback = None
    assert sim.steps == 120 and len(looks) == 12
    assert same_bits(sim.temperature(), temperature)
    assert same_bits(sim.heat_into_fluid(), into)
    assert same_bits(sim.distributions(), f)
    assert not np.array_equal(temperature, heat["initial_temperature"])


def test_the_setting_reads_back_and_the_temperature_starts_as_given():
    geo, heat = heat_box()
    sim = hydrova.Simulation(geo, NUE, steps_per_notification=10)
    assert sim.heat is None
    sim.set_heat(**heat)
    h = sim.heat
    assert (h.diffusivity, h.buoyancy, h.reference_temperature) == (0.03, (3e-5, 4e-4), 0.5)
    for name in ("condition", "value", "initial_temperature"):
        assert same_bits(getattr(h, name), heat[name].astype(np.float64)), name
    t = sim.temperature()
    fluid = geo.types == c.FLUID
    assert t.shape == (14, 10)
    assert np.allclose(t[fluid], heat["initial_temperature"][fluid], rtol=0, atol=1e-15)
    assert (t[0, :] == 1.0).all() and (t[-1, :] == 0.0).all()  # fixed temperatures show their value
    assert (t[4:9, 0] == 0.5).all()  # any other wall the reference
    assert (sim.heat_into_fluid() == 0).all()  # no step yet

    # Omitted fields: adiabatic, at the reference; new conditions and temperature later.
    sim.set_heat(0.1)
    assert sim.heat.condition is None and sim.heat.buoyancy == (0.0, 0.0)
    assert np.allclose(sim.temperature(), 0.0, rtol=0, atol=1e-15)
    sim.set_thermal_conditions(heat["condition"], heat["value"])
    sim.set_temperature(np.full((14, 10), 0.25))
    assert same_bits(sim.heat.condition, heat["condition"])
    assert sim.temperature()[0, 3] == 1.0 and sim.temperature()[6, 6] == pytest.approx(0.25, abs=1e-15)
    sim.clear_heat()
    assert sim.heat is None


def refusal(call, says):
    return pytest.param(call, says, id=says)


def heated():
    geo, heat = heat_box()
    sim = hydrova.Simulation(geo, NUE, steps_per_notification=10)
    sim.set_heat(**heat)
    return sim


def plain():
    return hydrova.Simulation(heat_box()[0], NUE, steps_per_notification=10)


def spoilt(**change):
    _, heat = heat_box()
    heat.update(change)
    return lambda: plain().set_heat(**heat)


@pytest.mark.parametrize("call, says", [
    # The library's refusals, with its text.
    refusal(spoilt(diffusivity=0.0), "diffusivity 0.000000 must lie in (0, 0.5]"),
    refusal(spoilt(diffusivity=0.6), "diffusivity 0.600000"),
    refusal(spoilt(diffusivity=math.nan), "diffusivity nan"),
    refusal(spoilt(buoyancy=(0.0, math.inf)), "buoyancy and reference temperature must be finite"),
    refusal(spoilt(value=np.full((14, 10), math.nan)), "the value field of cell 0 is not finite"),
    refusal(lambda: plain().set_thermal_conditions(np.zeros((14, 10))), "carries no temperature"),
    refusal(lambda: heated().set_temperature(np.where(np.eye(14, 10) > 0, math.nan, 0.5)), "(1, 1) is not finite"),
    # The module's own: shapes, codes, what there is without heat, the measurements' numbers.
    refusal(spoilt(condition=np.zeros((10, 14))), "condition: an array of shape (14, 10)"),
    refusal(spoilt(condition=np.full((14, 10), 3.0)), "cell (0, 0) holds 3.000000, not a thermal condition"),
    refusal(lambda: heated().set_temperature(np.zeros(140)), "temperature: an array of shape (14, 10)"),
    refusal(lambda: plain().temperature(), "temperature: the flow carries no temperature"),
    refusal(lambda: plain().heat_balance(), "heat_balance: the flow carries no temperature"),
    refusal(lambda: plain().heated_bodies(), "heated_bodies: the flow carries no temperature"),
    refusal(lambda: (lambda s: s.nusselt(s.heated_bodies()[0], 0.0, 1.0))(heated()), "length"),
    refusal(lambda: (lambda s: s.nusselt(s.heated_bodies()[0], 8.0, 0.0))(heated()), "temperature_difference"),
])
def test_what_cannot_be_carried_is_refused_with_what_is_wrong(call, says):
    with pytest.raises(ValueError) as refused:
        call()
    assert says in str(refused.value)


def test_conduction_between_two_plates_gives_the_heat_and_balance_of_the_plates():
    # A plate below at temperature 1, one above at 0, the sides wrapping: pure conduction
    # across H = 10 fluid rows, each plate cell passing kappa dT / H.
    nx, ny, kappa, rows = 6, 12, 0.05, 10
    types = np.zeros((nx, ny))
    types[:, 0] = types[:, -1] = c.WALL
    condition, value = np.zeros((nx, ny)), np.zeros((nx, ny))
    condition[:, 0] = condition[:, -1] = th.FIXED_TEMPERATURE
    value[:, 0] = 1.0
    sim = hydrova.Simulation(hydrova.Geometry(types), 0.1, steps_per_notification=1000)
    sim.set_periodic(True, False)
    sim.set_heat(kappa, condition=condition, value=value)
    sim.run_for(20000)

    t = sim.temperature()
    assert np.allclose(t[2, 1:-1], 1.0 - (np.arange(1, rows + 1) - 0.5) / rows, rtol=0, atol=1e-9)
    hot, cold = sim.heated_bodies()
    assert (hot.condition, hot.value, cold.value) == (th.FIXED_TEMPERATURE, 1.0, 0.0)
    assert hot.surface.tolist() == [[x, 0] for x in range(nx)] and cold.surface[:, 1].tolist() == [ny - 1] * nx
    into = sim.heat_into_fluid()
    assert np.allclose(into[:, 0], kappa / rows, rtol=0, atol=1e-10)
    n = sim.nusselt(hot, length=rows, temperature_difference=1.0)
    assert n["local"].shape == (nx,) and np.allclose(n["local"], 1.0, rtol=0, atol=1e-8)
    assert n["mean"] == pytest.approx(1.0, abs=1e-8) and n["heat"] == pytest.approx(nx * kappa / rows, abs=1e-10)
    assert sim.nusselt(cold, rows, -1.0)["mean"] == pytest.approx(1.0, abs=1e-8)  # it takes what the hot one gives
    b = sim.heat_balance()
    assert b["in"] == pytest.approx(nx * kappa / rows, abs=1e-10) and abs(b["imbalance"]) < 1e-12

    # The temperature as a picture: the hot floor's colour at the bottom, the cold one's at
    # the top, on the range of the fluid's temperature; nothing without heat.
    low, high = sim.field_range("temperature", robust=False)
    assert (low, high) == (t[:, 1:-1].min(), t[:, 1:-1].max())
    s = 4
    picture = sim.paint("temperature", scale=s)
    bottom, top = picture[(ny - 2) * s + 1, 2 * s], picture[1 * s + 1, 2 * s]
    gray = [110, 110, 110]
    assert not np.array_equal(bottom, top) and not np.array_equal(bottom, gray) and not np.array_equal(top, gray)
    sim.clear_heat()
    assert sim.field_range("temperature") is None
    assert (sim.paint("temperature", scale=s) == 110).all()


def test_a_checkpoint_carries_the_heat_and_continues_its_bits(tmp_path):
    temperature, into, f = cpp_heat_run("mrt", 120, tmp_path)
    geo, heat = heat_box()
    sim = hydrova.Simulation(geo, NUE, steps_per_notification=10)
    sim.set_heat(**heat)
    sim.run_for(40, "mrt")
    path = tmp_path / "heat.hpcp"
    sim.save(path)
    restored = hydrova.load(path)
    h = restored.heat
    assert (h.diffusivity, h.buoyancy, h.reference_temperature) == (0.03, (3e-5, 4e-4), 0.5)
    assert same_bits(h.condition, heat["condition"]) and same_bits(h.value, heat["value"])
    assert same_bits(restored.temperature(), sim.temperature())
    restored.run_for(80)
    assert same_bits(restored.temperature(), temperature)
    assert same_bits(restored.heat_into_fluid(), into)
    assert same_bits(restored.distributions(), f)
    sim.clear_heat()
    sim.save(path)
    assert hydrova.load(path).heat is None


def test_a_heat_preset_gives_the_simulation_its_heat():
    """The convection preset at Ra 1e3 on 32 fluid cells: set_heat(**preset.heat) and the
    hot wall's mean Nusselt number is de Vahl Davis's 1.118 within 0.1 %."""
    p = hydrova.preset("convection", size=(34, 34), ra=1e3)
    assert p.rayleigh == 1e3 and p.prandtl == pytest.approx(0.71)
    assert hydrova.preset("cylinder").heat is None
    with pytest.raises(ValueError, match="ra and pr"):
        hydrova.preset("convection", re=50.0)
    with pytest.raises(ValueError, match="no buoyancy"):
        hydrova.preset("heated-cylinder", ra=1e4)
    sim = hydrova.Simulation(p.geometry, p.nue, steps_per_notification=1000)
    sim.set_heat(**p.heat)
    sim.run_for(7000, "mrt")
    hot = [b for b in sim.heated_bodies() if b.value == 1.0][0]
    assert sim.nusselt(hot, length=32, temperature_difference=1.0)["mean"] == pytest.approx(1.118, rel=1e-3)
