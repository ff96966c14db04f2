// Geometry updates: UpdateMatrices with any new matrix on both paths (same size, in
// place; another size, remapped), with a previous matrix that may not be the one the
// storage was built from, and with world positions that may be anything, NaN included,
// so that the remapping can fail. After each call the storage must be what the call's
// outcome promises; reading outside any field or matrix is caught by the sanitizer.
//
// Input: a mode byte (bits 0 and 1 both set: start a run first, see below, which costs a
// thread per input and so is left to a quarter of the inputs; bit 2: MRT rather than BGK),
// the first matrix (FuzzInput::matrix, at most 12 x 12), the number of updates
// (1 + byte % 3), then per update a byte (bit 0: the new matrix keeps the storage's size;
// bit 1: the previous matrix passed is a matrix of its own rather than the one the storage
// was built from), the new matrix (its sizes only when it changes size) and that previous
// matrix.
//
// With a run, the worker pauses itself in its first notification (interval 1) and the
// updates are made from this thread while it is parked, so that exactly one time step
// precedes them and the outcome does not depend on thread timing.

#include <atomic>
#include <latch>
#include <optional>
#include <stdexcept>

#include "fuzz/FuzzInput.hpp"
#include "fuzz/StorageCopy.hpp"
#include <hydrova/host/ErrorReporter.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/D2Q9.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

using namespace Hydrova;
using Fuzz::check;
using Fuzz::sameBits;
using Fuzz::StorageCopy;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using LB::CellType;

namespace {

bool isCode(double t) {
  return t == CellType::Fluid || t == CellType::Wall || t == CellType::VelocityBoundary ||
         t == CellType::DensityBoundary || t == CellType::Inactive || t == CellType::MovingWall ||
         t == CellType::SlipWallY || t == CellType::SlipWallX;
}

// Pauses the worker at its first notification, from the worker's own thread.
struct ParkAfterFirstStep {
  LB::MC::LBComputationMCNative* sim = nullptr;
  std::latch parked{1};
  std::atomic<bool> first{true};
  void on(Host::Object&, const Host::EventArgs&) {
    if (!first.exchange(false)) return;
    sim->Pause();
    parked.count_down();
  }
};

void checkAfterRegrid(const GeoMatrix& geo, const LB::MC::LBComputationMCNative& sim) {
  double rest[LB::Q];
  LB::equi(1.0, 0.0, 0.0, rest);
  const double zeros[LB::Q] = {};
  for (int x = 0; x < geo.SizeX(); ++x)
    for (int y = 0; y < geo.SizeY(); ++y) {
      const double t = geo.Matrix(x, y, GeoLayer::Type);
      const double* f = sim.distributions()[x][y];
      const double rho = sim.Rho()[x][y], ux = sim.Ux()[x][y], uy = sim.Uy()[x][y];
      check(sameBits(&t, &sim.cellTypes()[x][y], 1), "re-grid: the stored type is not the new matrix's");
      if (t == CellType::Inactive)
        check(sameBits(f, zeros, LB::Q) && rho == 0.0 && ux == 0.0 && uy == 0.0,
              "re-grid: an Inactive cell is not all zero");
      if (t == CellType::Wall) check(sameBits(f, rest, LB::Q), "re-grid: a Wall is not at rest");
      if (t == CellType::VelocityBoundary) {
        const double layers[] = {geo.Matrix(x, y, GeoLayer::Ux), geo.Matrix(x, y, GeoLayer::Uy)};
        const double stored[] = {ux, uy};
        check(rho == 0.0 && sameBits(layers, stored, 2),
              "re-grid: a velocity boundary lacks its prescribed velocity or density 0");
      }
      if (t == CellType::DensityBoundary) {
        const double layer = geo.Matrix(x, y, GeoLayer::Rho);
        check(sameBits(&layer, &rho, 1), "re-grid: a density boundary lacks its prescribed density");
      }
    }
}

// A cell whose type stays Fluid, Wall, a slip wall or Inactive, or whose new code is
// unknown, keeps all it had; a known new code is stored, and a moving wall takes its
// layers' velocity with its populations kept.
void checkAfterSameSize(const GeoMatrix& geo, const StorageCopy& before, const LB::MC::LBComputationMCNative& sim) {
  for (int x = 0; x < geo.SizeX(); ++x)
    for (int y = 0; y < geo.SizeY(); ++y) {
      const double old = before.geomat[x][y];
      const double now = geo.Matrix(x, y, GeoLayer::Type);
      const bool processed =
          (old != now || old == CellType::VelocityBoundary || old == CellType::DensityBoundary ||
           old == CellType::MovingWall) &&
          isCode(now);
      if (processed) {
        check(sim.cellTypes()[x][y] == now, "same size: the new type is not stored");
        if (old == now && now == CellType::MovingWall) {
          // As a velocity boundary, a wall whose velocity equals its layers' keeps its own: a
          // stored 0.0 stays where the layer says -0.0.
          const double layers[] = {geo.Matrix(x, y, GeoLayer::Ux), geo.Matrix(x, y, GeoLayer::Uy)};
          const double stored[] = {sim.Ux()[x][y], sim.Uy()[x][y]};
          const bool taken = sameBits(layers, stored, 2) || (layers[0] == stored[0] && layers[1] == stored[1]);
          check(taken && sameBits(before.f[x][y], sim.distributions()[x][y], LB::Q),
                "same size: a moving wall lacks its new velocity or lost its populations");
        }
        continue;
      }
      const double was[] = {old, before.rho[x][y], before.ux[x][y], before.uy[x][y]};
      const double is[] = {sim.cellTypes()[x][y], sim.Rho()[x][y], sim.Ux()[x][y], sim.Uy()[x][y]};
      check(sameBits(was, is, 4) && sameBits(before.f[x][y], sim.distributions()[x][y], LB::Q),
            "same size: a cell that keeps its type (or gets an unknown one) changed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.byte();
  GeoMatrix current = in.matrix(12);
  int reports = 0;
  Host::ScopedErrorReporter reporter([&reports](const std::string&, const std::string&) { ++reports; });
  // Before the simulation: its worker runs the handler until the simulation is destroyed.
  ParkAfterFirstStep park;
  LB::MC::LBComputationMCNative sim(current, 0.1, 1);
  park.sim = &sim;
  const bool withWorker = (mode & 3) == 3;
  if (withWorker) {
    sim.add_TimeStepsCalculated({&park, &ParkAfterFirstStep::on});
    (mode & 4) ? sim.RunMRT() : sim.RunLBGK();
    park.parked.wait();
    check(sim.WaitUntilAtRest(), "the worker did not park after pausing itself");
  }

  const int updates = 1 + in.byte() % 3;
  for (int u = 0; u < updates; ++u) {
    const std::uint8_t kind = in.byte();
    const GeoMatrix next = (kind & 1) ? in.matrixOfSize(sim.nx(), sim.ny()) : in.matrix(12);
    std::optional<GeoMatrix> other;
    if (kind & 2) other = in.matrix(12);
    const GeoMatrix& old = other ? *other : current;

    const StorageCopy before(sim);
    const bool regrid = next.SizeX() != sim.nx() || next.SizeY() != sim.ny();
    const bool oldFits = old.SizeX() == sim.nx() && old.SizeY() == sim.ny();
    const int reportsBefore = reports;
    try {
      sim.UpdateMatrices(next, old);
    } catch (const std::invalid_argument&) {
      check(regrid && !oldFits, "an update was refused although the previous matrix fits the storage");
      check(StorageCopy(sim) == before && reports == reportsBefore, "a refused update changed the storage");
      continue;
    }
    check(!(regrid && !oldFits), "a re-grid from a previous matrix that does not fit the storage went ahead");

    if (reports != reportsBefore) {
      check(reports == reportsBefore + 1, "one failed update reported more than once");
      check(regrid, "the same-size path reported a failure");
      check(sim.nx() == 0 && sim.ny() == 0 && sim.Rho().empty() && sim.Ux().empty() && sim.Uy().empty() &&
                sim.cellTypes().empty() && sim.distributions().empty(),
            "a failed remapping left storage behind");
      if (withWorker) check(sim.Ended(), "a failed remapping left the worker able to step");
      current = GeoMatrix(0, 0);
      continue;
    }

    const int nx = next.SizeX(), ny = next.SizeY();
    check(sim.nx() == nx && sim.ny() == ny, "the sizes are not the new matrix's");
    const StorageCopy after(sim);
    for (const LB::ScalarField* s : {&after.rho, &after.ux, &after.uy, &after.geomat})
      check(s->nx() == nx && s->ny() == ny, "a field does not have the new size");
    check(after.f.nx() == nx && after.f.ny() == ny, "the distributions do not have the new size");
    double nodes = 0.0;
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) nodes += next.Matrix(x, y, GeoLayer::Type) != CellType::Inactive ? 1.0 : 0.0;
    check(sim.numbNodes() == nodes, "the node count is not the new matrix's");
    if (regrid)
      checkAfterRegrid(next, sim);
    else
      checkAfterSameSize(next, before, sim);
    current = next;
  }
  return 0;
}
