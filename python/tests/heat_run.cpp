// The reference the Python heat tests compare with: a box that carries heat, stepped by a
// FlowSolver on one thread alone, its fields written as raw doubles (x-major).
//   heat_run COLLISION STEPS OUT
// OUT holds the temperature (nx * ny), the heat into the fluid (nx * ny) and the
// distributions (nx * ny * 9). test_heat.py builds the same box through the module.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <hydrova/catalogue/Names.hpp>
#include <hydrova/core/FlowSolver.hpp>
#include <hydrova/lattice/CellType.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using LB::ThermalCondition;

namespace {

constexpr int nx = 14, ny = 10;

std::size_t at(int x, int y) { return static_cast<std::size_t>(x) * ny + y; }

// Walls round a box of fluid, the left one hot, the right one cold, part of the floor
// giving a flux; every other value distinct in x and y, so that a transposed or swapped
// field changes the run.
LB::HeatSetting boxHeat() {
  LB::HeatSetting h;
  h.diffusivity = 0.03;
  h.buoyancyX = 3e-5;
  h.buoyancyY = 4e-4;
  h.referenceTemperature = 0.5;
  h.condition.assign(nx * ny, ThermalCondition::Adiabatic);
  h.value.assign(nx * ny, 0.0);
  h.initialTemperature.assign(nx * ny, 0.0);
  for (int y = 0; y < ny; ++y) {
    h.condition[at(0, y)] = h.condition[at(nx - 1, y)] = ThermalCondition::FixedTemperature;
    h.value[at(0, y)] = 1.0;
  }
  for (int x = 4; x < 9; ++x) {
    h.condition[at(x, 0)] = ThermalCondition::FixedFlux;
    h.value[at(x, 0)] = 2e-3;
  }
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) h.initialTemperature[at(x, y)] = ((x * 7 + y * 3) % 11) / 10.0;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: heat_run COLLISION STEPS OUT\n", stderr);
    return 2;
  }
  try {
    const auto op = Catalogue::valueNamed(Catalogue::collisionTable, argv[1]);
    if (!op) {
      std::fprintf(stderr, "heat_run: no operator '%s'\n", argv[1]);
      return 2;
    }
    Geometries::GeoMatrix geo(nx, ny);
    geo.frameWithWalls();
    LB::FlowSolver flow(geo, 0.02);
    flow.setCollision(*op);
    flow.setThreads(1);
    flow.setHeat(boxHeat());
    flow.advance(std::stoll(argv[2]));
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
      std::fprintf(stderr, "heat_run: cannot write %s\n", argv[3]);
      return 1;
    }
    const LB::ScalarField t = flow.temperature();
    const LB::ScalarField& into = flow.heatState()->intoFluid;
    const bool written = std::fwrite(t.data(), sizeof(double), t.size(), out) == t.size() &&
                         std::fwrite(into.data(), sizeof(double), into.size(), out) == into.size() &&
                         std::fwrite(flow.distributions().data(), sizeof(double), std::size_t(nx) * ny * LB::Q, out) ==
                             std::size_t(nx) * ny * LB::Q;
    if (std::fclose(out) != 0 || !written) {
      std::fprintf(stderr, "heat_run: writing %s failed\n", argv[3]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "heat_run: %s\n", e.what());
    return 1;
  }
  return 0;
}
