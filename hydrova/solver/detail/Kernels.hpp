#pragma once
// The numerics of one time step, free of threads and of Qt: streaming and the two
// collision operators, each a sweep over borrowed field storage.

#include "hydrova/lattice/Fields.hpp"

namespace Hydrova::LB::Qt {

/// The storage one time step works on, borrowed from the simulation object.
struct FieldRefs {
  DistributionField* f = nullptr;
  ScalarField* rho = nullptr;
  ScalarField* ux = nullptr;
  ScalarField* uy = nullptr;
  ScalarField* geomat = nullptr;
  int nx = 0;
  int ny = 0;
};

/// In-place streaming by three sweeps; Inactive sources are skipped, nothing wraps.
void propagate(DistributionField& f, const ScalarField& geomat, int nx, int ny);

/// BGK collision of every cell, by cell type.
void collideBGK(const FieldRefs& s, double tau);

/// MRT collision of every cell, by cell type.
void collideMRT(const FieldRefs& s, double tau);

/// The high-Reynolds MRT: collideMRT's rules with the heat fluxes relaxed at the fixed rate
/// MRTRates::stableHeatFluxRate instead of one that vanishes as tau tends to 0.5.
void collideStableMRT(const FieldRefs& s, double tau);

/// One time step, collideBGK then propagate, with the same bits in two passes over the
/// storage. The worker's step; the two above stay as the reference.
void fusedStepBGK(const FieldRefs& s, double tau);

/// One time step, collideMRT then propagate, with the same bits in two passes.
void fusedStepMRT(const FieldRefs& s, double tau);

}  // namespace Hydrova::LB::Qt
