// Taking over a changed geometry: in place, cell by cell, when the grid keeps its size;
// on new storage with the distributions remapped when it does not.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hydrova/core/FlowSolver.hpp"
#include "hydrova/core/detail/TimeStepper.hpp"
#include "hydrova/lattice/CellType.hpp"

namespace Hydrova::LB {

using Geometries::GeoLayer;
using Geometries::GeoMatrix;

namespace {

// Cells that turned Fluid (`turned`, [x * ny + y]) refilled with the equilibrium of the mean
// density and momentum of their neighbours that were Fluid and stay so, summed over the
// neighbours in direction order, or at rest. Those neighbours are not touched, so the order
// of the cells refilled does not matter.
void refillTurnedFluid(const std::vector<char>& turned, const ScalarField& geomat, ScalarField& rho, ScalarField& ux,
                       ScalarField& uy, DistributionField& f) {
  const int nx = geomat.nx(), ny = geomat.ny();
  auto index = [ny](int x, int y) { return static_cast<std::size_t>(x) * ny + y; };
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      if (!turned[index(x, y)]) continue;
      double r = 0.0, jx = 0.0, jy = 0.0;
      int n = 0;
      for (int i = 1; i < Q; ++i) {
        const int sx = x + ex[i], sy = y + ey[i];
        if (sx < 0 || sy < 0 || sx >= nx || sy >= ny) continue;
        if (geomat[sx][sy] != CellType::Fluid || turned[index(sx, sy)]) continue;
        double nr, nj, nk;
        mak(f[sx][sy], nr, nj, nk);
        r += nr;
        jx += nj;
        jy += nk;
        ++n;
      }
      if (n == 0) {
        r = 1.0;
      } else {
        r /= n;
        jx /= n;
        jy /= n;
      }
      equi(r, jx, jy, f[x][y]);
      rho.store(x, y, r);
      ux.store(x, y, jx);
      uy.store(x, y, jy);
    }
}

// The per-cell rules of a same-size update. A cell that stays Fluid, Wall or Inactive (or
// a slip wall) is not touched, so the flow continues undisturbed there; a boundary cell or
// moving wall that stays one takes over its new prescribed value. Density and velocity are
// stored atomically because hosts may be reading them through Rho, Ux and Uy meanwhile.
void updateCellsInPlace(const GeoMatrix& geoMatrix, ScalarField& geomat, ScalarField& rho, ScalarField& ux,
                        ScalarField& uy, DistributionField& f, bool refillNewFluid) {
  std::vector<char> turned;
  if (refillNewFluid) turned.assign(geomat.size(), 0);
  double rest[Q];
  equi(1.0, 0.0, 0.0, rest);
  auto restart = [&](int x, int y, double type, double r, double u, double v) {
    geomat[x][y] = type;
    rho.store(x, y, r);
    ux.store(x, y, u);
    uy.store(x, y, v);
    double* cell = f[x][y];
    for (int i = 0; i < Q; ++i) cell[i] = rest[i];
  };

  for (int x = 0; x < geomat.nx(); ++x)
    for (int y = 0; y < geomat.ny(); ++y) {
      const double old = geomat[x][y];
      const double now = geoMatrix.Matrix(x, y, GeoLayer::Type);
      if (old == now && old != CellType::VelocityBoundary && old != CellType::DensityBoundary &&
          old != CellType::MovingWall)
        continue;

      // The code itself is stored, not the value read: -0.0 matches Fluid but is not its code.
      if (now == CellType::Inactive) {
        restart(x, y, CellType::Inactive, 0.0, 0.0, 0.0);
      } else if (now == CellType::Fluid) {
        restart(x, y, CellType::Fluid, 0.0, 0.0, 0.0);
        if (refillNewFluid) turned[static_cast<std::size_t>(x) * geomat.ny() + y] = 1;
      } else if (now == CellType::Wall) {
        restart(x, y, CellType::Wall, 0.0, 0.0, 0.0);
      } else if (now == CellType::VelocityBoundary) {
        const double lux = geoMatrix.Matrix(x, y, GeoLayer::Ux);
        const double luy = geoMatrix.Matrix(x, y, GeoLayer::Uy);
        if (old != CellType::VelocityBoundary) {
          restart(x, y, CellType::VelocityBoundary, 0.0, lux, luy);
        } else if (ux[x][y] != lux || uy[x][y] != luy) {
          ux.store(x, y, lux);
          uy.store(x, y, luy);
        }
      } else if (now == CellType::DensityBoundary) {
        const double lrho = geoMatrix.Matrix(x, y, GeoLayer::Rho);
        if (old != CellType::DensityBoundary)
          restart(x, y, CellType::DensityBoundary, lrho, 0.0, 0.0);
        else
          rho.store(x, y, lrho);
      } else if (now == CellType::MovingWall) {
        // As a VelocityBoundary: the wall's velocity is its cell's ux and uy.
        const double lux = geoMatrix.Matrix(x, y, GeoLayer::Ux);
        const double luy = geoMatrix.Matrix(x, y, GeoLayer::Uy);
        if (old != CellType::MovingWall) {
          restart(x, y, CellType::MovingWall, 0.0, lux, luy);
        } else if (ux[x][y] != lux || uy[x][y] != luy) {
          ux.store(x, y, lux);
          uy.store(x, y, luy);
        }
      } else if (now == CellType::SlipWallY || now == CellType::SlipWallX) {
        restart(x, y, now, 0.0, 0.0, 0.0);
      }
    }
  if (refillNewFluid) refillTurnedFluid(turned, geomat, rho, ux, uy, f);
}

// Density and velocity of the freshly remapped distributions, by the new cell type.
void deriveMoments(const GeoMatrix& geoMatrix, const DistributionField& f, ScalarField& rho, ScalarField& ux,
                   ScalarField& uy) {
  for (int x = 0; x < f.nx(); ++x)
    for (int y = 0; y < f.ny(); ++y) {
      const double* c = f[x][y];
      const double t = geoMatrix.Matrix(x, y, GeoLayer::Type);
      if (t == CellType::DensityBoundary) {
        rho[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Rho);
        ux[x][y] = momentumX(c);
        uy[x][y] = momentumY(c);
      } else if (t == CellType::VelocityBoundary) {
        ux[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Ux);
        uy[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Uy);
        rho[x][y] = 0.0;
      } else {
        // From f0 upwards, not in the order of mak: a Wall at rest thus reads the
        // double just above 1.0.
        double sum = 0.0;
        for (int i = 0; i < Q; ++i) sum += c[i];
        rho[x][y] = sum;
        ux[x][y] = momentumX(c);
        uy[x][y] = momentumY(c);
        if (t == CellType::MovingWall) {  // its wall's velocity
          ux[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Ux);
          uy[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Uy);
        }
      }
    }
}

}  // namespace

bool FlowSolver::updateGeometry(const GeoMatrix& geoMatrix, const GeoMatrix& geoMatrixOld) {
  const bool resized = geoMatrix.SizeX() != m_nx || geoMatrix.SizeY() != m_ny;
  const int oldNx = m_nx, oldNy = m_ny;
  const bool kept = updateStorage(geoMatrix, geoMatrixOld);
  fitBodyForce();
  if (kept)
    fitHeat(oldNx, oldNy);
  else
    heat_.reset();  // nothing left to carry it
  if (resized) walls_ = {};  // links of another grid
  calcNumbNodes(geoMatrix);
  storageLost_ = !kept;
  if (stepper_) stepper_->typesChanged();
  return kept;
}

bool FlowSolver::updateStorage(const GeoMatrix& geoMatrix, const GeoMatrix& geoMatrixOld) {
  const int nx = geoMatrix.SizeX();
  const int ny = geoMatrix.SizeY();

  if (nx == m_nx && ny == m_ny) {
    // geoMatrixOld is not read: the stored types are what the flow was built on.
    updateCellsInPlace(geoMatrix, m_geomat, m_rho, m_ux, m_uy, m_f, refillNewFluid_);
  } else {
    // The remapping indexes the current storage by the old matrix's cells.
    if (geoMatrixOld.SizeX() != m_nx || geoMatrixOld.SizeY() != m_ny)
      throw std::invalid_argument("the previous geometry has " +
                                  std::to_string(geoMatrixOld.SizeX()) + " x " +
                                  std::to_string(geoMatrixOld.SizeY()) + " cells, the storage " +
                                  std::to_string(m_nx) + " x " + std::to_string(m_ny));
    // Everything that can fail before the remapping happens on the side, so such a
    // failure reaches the caller with the object as it was.
    ScalarField rho(nx, ny), ux(nx, ny), uy(nx, ny), geomat(nx, ny);
    DistributionField f(nx, ny);
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) geomat[x][y] = geoMatrix.Matrix(x, y, GeoLayer::Type);

    // From here the locals hold the previous storage; it is released on leaving.
    std::swap(m_rho, rho);
    std::swap(m_ux, ux);
    std::swap(m_uy, uy);
    std::swap(m_geomat, geomat);
    std::swap(m_f, f);
    m_nx = nx;
    m_ny = ny;
    try {
      interpolateMatrices(geoMatrix, geoMatrixOld, f);
      deriveMoments(geoMatrix, m_f, m_rho, m_ux, m_uy);
    } catch (...) {
      // No storage is left, and the sizes say so, so nothing can index what is gone.
      m_f = DistributionField();
      m_rho = ScalarField();
      m_ux = ScalarField();
      m_uy = ScalarField();
      m_geomat = ScalarField();
      m_nx = 0;
      m_ny = 0;
      return false;
    }
  }
  return true;
}

}  // namespace Hydrova::LB
