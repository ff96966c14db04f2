/*
 * Builds a walled 8 by 6 grid and exits with 0 only if tau is exactly 1 and nodes number 48.
 */
#include <cstdio>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

int main() {
  Hydrova::Geometries::GeoMatrix geo(8, 6);
  geo.frameWithWalls();
  Hydrova::LB::MC::LBComputationMCNative sim(geo, 1.0 / 6.0, 10);
  std::printf("tau %g nodes %g\n", sim.tau(), sim.numbNodes());
  return sim.tau() == 1.0 && sim.numbNodes() == 48.0 ? 0 : 1;
}
