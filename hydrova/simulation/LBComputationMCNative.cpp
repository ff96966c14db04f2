#include "hydrova/simulation/LBComputationMCNative.hpp"

#include <cmath>
#include <stdexcept>

#include "hydrova/lattice/CellType.hpp"
#include "hydrova/solver/LBComputationQtBase.hpp"

namespace Hydrova::LB::MC {

using Geometries::GeoLayer;
using Geometries::GeoMatrix;

LBComputationMCNative::LBComputationMCNative(const GeoMatrix& geoMatrix, double nue,
                                             std::int32_t timeSteps) {
  m_nx = geoMatrix.SizeX();
  m_ny = geoMatrix.SizeY();
  calcTau(nue);  // fails before any storage exists
  m_nue = nue;
  mTimeSteps = timeSteps;
  initMatrices(geoMatrix);
  calcNumbNodes(geoMatrix);
  m_f = DistributionField(m_nx, m_ny);
  fillInitialDistributions();
  m_EventWrapper = std::make_shared<MCQtEventWrapper>();
  m_EventWrapper->add_TimeStepsCalculated({this, &LBComputationMCNative::OnTimeStepsCalculated});
}

void LBComputationMCNative::calcTau(double nue) {
  const double tau = ((nue * 6.0) + 1.0) * 0.5;
  // Neither bound test rejects NaN, which would silently turn every step into NaN.
  if (std::isnan(tau))
    throw std::runtime_error("nue is not a number: the viscosity must be a finite number");
  if (tau < 0.3) throw std::runtime_error("tau zu klein -> grösseres nue waehlen");
  if (tau > 1.5) throw std::runtime_error("tau zu groß  -> kleineres nue waehlen");
  m_tau = tau;
}

void LBComputationMCNative::initMatrices(const GeoMatrix& geoMatrix) {
  m_rho = ScalarField(m_nx, m_ny);
  m_ux = ScalarField(m_nx, m_ny);
  m_uy = ScalarField(m_nx, m_ny);
  m_geomat = ScalarField(m_nx, m_ny);
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y) {
      m_geomat[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Type);
      m_rho[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Rho);
      m_ux[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Ux);
      m_uy[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Uy);
    }
}

void LBComputationMCNative::calcNumbNodes(const GeoMatrix& geoMatrix) {
  mNumbNodes = 0.0;
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y)
      if (geoMatrix.Matrix(x, y, GeoLayer::Type) != CellType::Inactive) mNumbNodes += 1.0;
}

void LBComputationMCNative::fillInitialDistributions() {
  double rest[Q];
  equi(1.0, 0.0, 0.0, rest);
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y) {
      double* cell = m_f[x][y];
      const bool inactive = m_geomat[x][y] == CellType::Inactive;
      for (int i = 0; i < Q; ++i) cell[i] = inactive ? 0.0 : rest[i];
    }
}

}  // namespace Hydrova::LB::MC
