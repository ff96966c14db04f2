#include <cassert>

#include "lattice/CellType.hpp"
#include "solver/CollisionRules.hpp"
#include "solver/Kernels.hpp"

namespace Hydrova::LB::Qt {

namespace {

// One sweep, x outer and y inner, dispatching on the exact type code. The two operators
// differ only in their Fluid and VelocityBoundary rules. rho, ux and uy are written with
// relaxed atomic stores because the host and the painters read them while a run steps;
// f and the types are the worker's alone during a step.
template <class FluidRule, class VelocityRule>
void sweep(const FieldRefs& s, FluidRule fluid, VelocityRule velocity) {
  if (s.nx <= 0 || s.ny <= 0) return;
  assert(s.f->nx() == s.nx && s.f->ny() == s.ny && s.geomat->nx() == s.nx && s.geomat->ny() == s.ny);
  DistributionField& f = *s.f;
  const ScalarField& geomat = *s.geomat;
  ScalarField& rho = *s.rho;
  ScalarField& ux = *s.ux;
  ScalarField& uy = *s.uy;
  for (int x = 0; x < s.nx; ++x) {
    for (int y = 0; y < s.ny; ++y) {
      const double t = geomat[x][y];
      double* cell = f[x][y];
      if (t == CellType::Fluid) {
        const CellMoments m = fluid(cell);
        rho.store(x, y, m.rho);
        ux.store(x, y, m.jx);
        uy.store(x, y, m.jy);
      } else if (t == CellType::Wall) {
        bounceBack(cell);
      } else if (t == CellType::VelocityBoundary) {
        rho.store(x, y, velocity(cell, ux[x][y], uy[x][y]));
      } else if (t == CellType::DensityBoundary) {
        const CellMoments m = densityBoundary(cell, rho[x][y]);
        ux.store(x, y, m.jx);
        uy.store(x, y, m.jy);
      }
      // Any other code, Inactive included, leaves the cell alone.
    }
  }
}

}  // namespace

void collideBGK(const FieldRefs& s, double tau) {
  const BGKRates rates(tau);
  double feq[Q];
  sweep(s, [&](double* cell) { return collideFluidBGK(cell, rates, feq); }, velocityBoundaryBGK);
}

void collideMRT(const FieldRefs& s, double tau) {
  const MRTRates rates(tau);
  sweep(s, [&](double* cell) { return collideFluidMRT(cell, rates); }, velocityBoundaryMRT);
}

}  // namespace Hydrova::LB::Qt
