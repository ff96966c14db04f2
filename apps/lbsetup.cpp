// Builds a channel with a cylinder and prints the simulation's set-up.
#include <cstdio>
#include <exception>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

int main() {
  using namespace Hydrova;
  try {
    const int nx = 200, ny = 60;
    Geometries::GeoMatrix geo(nx, ny);
    geo.fillRect(0, 0, nx, 1, Geometries::CellValues::wall());
    geo.fillRect(0, ny - 1, nx, ny, Geometries::CellValues::wall());
    geo.fillRect(0, 1, 1, ny - 1, Geometries::CellValues::velocity(0.05, 0.0));
    geo.fillRect(nx - 1, 1, nx, ny - 1, Geometries::CellValues::density(1.0));
    geo.fillDisc(40.0, ny / 2.0, 6.0, Geometries::CellValues::wall());
    const double nue = 0.02;
    LB::MC::LBComputationMCNative sim(geo, nue, 100);
    std::printf("channel with a cylinder: %d x %d cells\n", sim.nx(), sim.ny());
    std::printf("viscosity nue = %g, relaxation time tau = %g\n", sim.nue(), sim.tau());
    std::printf("nodes (cells that are not Inactive) = %.0f\n", sim.numbNodes());
    std::printf("walls = %zu, velocity inlet cells = %zu, density outlet cells = %zu\n",
                geo.count(LB::CellType::Wall), geo.count(LB::CellType::VelocityBoundary),
                geo.count(LB::CellType::DensityBoundary));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lbsetup: %s\n", e.what());
    return 1;
  }
}
