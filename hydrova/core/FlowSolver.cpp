// The flow's set-up from a geometry matrix, the changes a host makes between steps, and the
// steps it takes with advance.

#include "hydrova/core/FlowSolver.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "hydrova/core/detail/TimeStepper.hpp"
#include "hydrova/host/Cores.hpp"
#include "hydrova/lattice/CellType.hpp"
#include "hydrova/lattice/D2Q9.hpp"

namespace Hydrova::LB {

using Geometries::GeoLayer;
using Geometries::GeoMatrix;

// The order matters: the sizes come first because every later loop runs over m_nx and m_ny, and
// initMatrices comes before fillInitialDistributions, which reads m_geomat to tell Inactive cells
// from the rest.
FlowSolver::FlowSolver(const GeoMatrix& geoMatrix, double nue) {
  m_nx = geoMatrix.SizeX();
  m_ny = geoMatrix.SizeY();
  calcTau(nue);  // fails before any storage exists
  m_nue = nue;
  initMatrices(geoMatrix);
  calcNumbNodes(geoMatrix);
  m_f = DistributionField(m_nx, m_ny);
  fillInitialDistributions();
}

FlowSolver::~FlowSolver() = default;

// The atomics cannot be moved, so their values are loaded and stored anew. Clearing forced_ in the
// source makes its bodyForceX and bodyForceY return null instead of pointing at fields that have
// been moved away.
FlowSolver::FlowSolver(FlowSolver&& other) noexcept
    : m_nx(other.m_nx),
      m_ny(other.m_ny),
      m_tau(other.m_tau.load()),
      m_nue(other.m_nue.load()),
      m_f(std::move(other.m_f)),
      m_rho(std::move(other.m_rho)),
      m_ux(std::move(other.m_ux)),
      m_uy(std::move(other.m_uy)),
      m_geomat(std::move(other.m_geomat)),
      mNumbNodes(other.mNumbNodes),
      storageLost_(other.storageLost_),
      refillNewFluid_(other.refillNewFluid_),
      walls_(std::move(other.walls_)),
      outflow_(std::move(other.outflow_)),
      collision_(other.collision_),
      threads_(other.threads_),
      fieldsAtEndOnly_(other.fieldsAtEndOnly_),
      stepsPerSweep_(other.stepsPerSweep_),
      steps_(other.steps_),
      periodic_(other.periodic_),
      forced_(std::exchange(other.forced_, false)),
      forceUniform_(other.forceUniform_),
      uniformForce_{other.uniformForce_[0], other.uniformForce_[1]},
      forceX_(std::move(other.forceX_)),
      forceY_(std::move(other.forceY_)),
      heat_(std::move(other.heat_)),
      heatFluid_(std::move(other.heatFluid_)),
      stepper_(std::move(other.stepper_)),
      stepperThreads_(other.stepperThreads_) {
  // With both sizes 0, loops over the source's grid run no times, so they do not index the storage
  // it gave up.
  other.m_nx = other.m_ny = 0;
  other.mNumbNodes = 0.0;
}

FlowSolver& FlowSolver::operator=(FlowSolver&& other) noexcept {
  if (this == &other) return *this;
  m_nx = std::exchange(other.m_nx, 0);
  m_ny = std::exchange(other.m_ny, 0);
  m_tau = other.m_tau.load();
  m_nue = other.m_nue.load();
  m_f = std::move(other.m_f);
  m_rho = std::move(other.m_rho);
  m_ux = std::move(other.m_ux);
  m_uy = std::move(other.m_uy);
  m_geomat = std::move(other.m_geomat);
  mNumbNodes = std::exchange(other.mNumbNodes, 0.0);
  storageLost_ = other.storageLost_;
  refillNewFluid_ = other.refillNewFluid_;
  walls_ = std::move(other.walls_);
  outflow_ = std::move(other.outflow_);
  collision_ = other.collision_;
  threads_ = other.threads_;
  fieldsAtEndOnly_ = other.fieldsAtEndOnly_;
  stepsPerSweep_ = other.stepsPerSweep_;
  steps_ = other.steps_;
  periodic_ = other.periodic_;
  // The source must stop reporting a force, as its force fields move to this object a few lines
  // below.
  forced_ = std::exchange(other.forced_, false);
  forceUniform_ = other.forceUniform_;
  uniformForce_[0] = other.uniformForce_[0];
  uniformForce_[1] = other.uniformForce_[1];
  forceX_ = std::move(other.forceX_);
  forceY_ = std::move(other.forceY_);
  heat_ = std::move(other.heat_);
  heatFluid_ = std::move(other.heatFluid_);
  // The stepper travels together with the thread count it was asked for, so the next advance here
  // compares against the right number and keeps the pool. The source's pointer is null afterwards.
  stepper_ = std::move(other.stepper_);
  stepperThreads_ = other.stepperThreads_;
  return *this;
}

// Tau is 3 nue + 0.5: a nue of 0.1 gives 0.8, while 0.4 gives 1.7 and is refused. m_tau is written
// only after the checks, so a refused value leaves the old one in force; infinities fail the bound
// tests.
void FlowSolver::calcTau(double nue) {
  const double tau = ((nue * 6.0) + 1.0) * 0.5;
  // Neither bound test rejects NaN, which would silently turn every step into NaN.
  if (std::isnan(tau))
    throw std::runtime_error("nue is not a number: the viscosity must be a finite number");
  if (tau < 0.3) throw std::runtime_error("tau zu klein -> grösseres nue waehlen");
  if (tau > 1.5) throw std::runtime_error("tau zu groß  -> kleineres nue waehlen");
  m_tau = tau;
}

// The prescribed density and velocity go into the fields only. The distributions do not follow
// them: fillInitialDistributions starts every active cell at density 1 and velocity 0.
void FlowSolver::initMatrices(const GeoMatrix& geoMatrix) {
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

// Counts from the matrix and starts at 0 again, so a repeated call does not add to an earlier
// count.
void FlowSolver::calcNumbNodes(const GeoMatrix& geoMatrix) {
  mNumbNodes = 0.0;
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y)
      if (geoMatrix.Matrix(x, y, GeoLayer::Type) != CellType::Inactive) mNumbNodes += 1.0;
}

void FlowSolver::fillInitialDistributions() {
  double rest[Q];
  // The rest equilibrium is the same for every cell, so it is computed once and copied.
  equi(1.0, 0.0, 0.0, rest);
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y) {
      double* cell = m_f[x][y];
      const bool inactive = m_geomat[x][y] == CellType::Inactive;
      // An Inactive cell gets zeros rather than the rest state, so it holds no mass in a sum over
      // the distributions.
      for (int i = 0; i < Q; ++i) cell[i] = inactive ? 0.0 : rest[i];
    }
}

FieldRefs FlowSolver::storage() {
  // A buoyant temperature writes the force the steps take into fields of its own.
  const bool buoyant = heat_ && (heat_->setting.buoyancyX != 0.0 || heat_->setting.buoyancyY != 0.0);
  // These are addresses of this object's own members, so a FieldRefs must not outlive the object
  // or a move of it. The periodic edges and the choice of force fields are fixed at the time of
  // the call, which is why advance asks for a new one each time.
  FieldRefs s{&m_f,
              &m_rho,
              &m_ux,
              &m_uy,
              &m_geomat,
              m_nx,
              m_ny,
              periodic_,
              buoyant ? &heat_->forceX : bodyForceX(),
              buoyant ? &heat_->forceY : bodyForceY(),
              &walls_,
              &outflow_};
  s.heat = heat_.get();
  return s;
}

namespace {
// Relaxed loads: the simulation object copies while its worker may write the fields.
ScalarField copyOf(const ScalarField& f) {
  ScalarField c(f.nx(), f.ny());
  for (int x = 0; x < f.nx(); ++x)
    for (int y = 0; y < f.ny(); ++y) c[x][y] = f.load(x, y);
  return c;
}
}  // namespace

// The copies own their values and so stay as they are through later steps and re-grids, unlike the
// references that state() hands out.
FieldSnapshot FlowSolver::snapshot() const {
  return {m_nx, m_ny, copyOf(m_rho), copyOf(m_ux), copyOf(m_uy), copyOf(m_geomat)};
}

FlowHealth FlowSolver::health() const { return checkHealth(m_geomat, m_rho, m_ux, m_uy); }

void FlowSolver::initDistributions() {
  fillInitialDistributions();
  steps_ = 0;
  // setHeat takes its argument by value, so the setting is copied before the call can replace the
  // heat it came from.
  if (heat_) setHeat(heat_->setting);  // back to its initial temperature
  if (stepper_) stepper_->typesChanged();  // the outflow's values of the step before are gone
}

// Works in two passes: all sizes and values are checked first, and only then is anything written,
// so an exception cannot leave a half-initialised flow.
void FlowSolver::initialiseFlow(const ScalarField& rho, const ScalarField& ux, const ScalarField& uy) {
  for (const ScalarField* field : {&rho, &ux, &uy})
    if (field->nx() != m_nx || field->ny() != m_ny)
      throw std::invalid_argument("a field of " + std::to_string(field->nx()) + " x " +
                                  std::to_string(field->ny()) + " cells for a grid of " + std::to_string(m_nx) +
                                  " x " + std::to_string(m_ny));
  // Only Fluid cells are checked, because only they are written below; a NaN at a Wall cell, say,
  // is accepted and ignored.
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y)
      if (m_geomat[x][y] == CellType::Fluid &&
          !(std::isfinite(rho[x][y]) && std::isfinite(ux[x][y]) && std::isfinite(uy[x][y])))
        throw std::invalid_argument("the value of Fluid cell (" + std::to_string(x) + ", " +
                                    std::to_string(y) + ") is not finite");
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y) {
      if (m_geomat[x][y] != CellType::Fluid) continue;
      // The distributions and the three fields are set from the same numbers, so density and
      // velocity agree with the populations before the next step.
      equi(rho[x][y], ux[x][y], uy[x][y], m_f[x][y]);
      m_rho.store(x, y, rho[x][y]);
      m_ux.store(x, y, ux[x][y]);
      m_uy.store(x, y, uy[x][y]);
    }
  // The cell types are untouched, so the stepper is told of a changed state only. Before the first
  // advance there is no stepper to tell.
  if (stepper_) stepper_->stateChanged();
}

// The stepper needs no notice, as advance loads m_tau at each call.
void FlowSolver::setViscosity(double nue) {
  calcTau(nue);  // throws before anything changes
  m_nue = nue;
}

void FlowSolver::setInterpolatedWalls(InterpolatedWalls walls) {
  // Every link is checked before walls_ is replaced, so one bad link leaves the earlier set in
  // use.
  for (const WallLink& link : walls.links) {
    const auto where = "wall link (" + std::to_string(link.x) + ", " + std::to_string(link.y) + ") direction " +
                       std::to_string(link.direction);
    if (link.x < 0 || link.y < 0 || link.x >= m_nx || link.y >= m_ny)
      throw std::invalid_argument(where + ": the cell lies outside the grid of " + std::to_string(m_nx) + " x " +
                                  std::to_string(m_ny));
    if (link.direction < 1 || link.direction >= Q)
      throw std::invalid_argument(where + ": the direction must be 1 to 8");
    // The test is written as a negated range so that NaN fails it too: both comparisons are then
    // false and the negation throws.
    if (!(link.q > 0.0 && link.q <= 1.0))
      throw std::invalid_argument(where + ": q " + std::to_string(link.q) + " must lie in (0, 1]");
  }
  walls_ = std::move(walls);
  if (stepper_) stepper_->typesChanged();
}

void FlowSolver::setOutflowEdges(OutflowEdges edges) {
  for (std::size_t k = 0; k < edges.edges.size(); ++k) {
    const ConvectiveOutflow& e = edges.edges[k];
    // Negated for the same reason as the q of a wall link: a NaN speed is refused.
    if (!(e.speed > 0.0 && e.speed <= 1.0))
      throw std::invalid_argument("outflow edge: the convection speed " + std::to_string(e.speed) +
                                  " must lie in (0, 1] cells per step");
    // Each edge is compared with those before it. For left, right, left, the third (k = 2) matches
    // j = 0 and throws.
    for (std::size_t j = 0; j < k; ++j)
      if (edges.edges[j].edge == e.edge) throw std::invalid_argument("outflow edge: an edge given twice");
  }
  outflow_ = std::move(edges);
  if (stepper_) stepper_->typesChanged();
}

// Only stores the wish; the pool is rebuilt by the next advance, when stepThreads gives another
// number.
void FlowSolver::setThreads(int threads) { threads_ = threads > 0 ? threads : Host::availableCores(); }

// With 16 threads set and 10 columns the result is 10. The inner max keeps the upper limit at 1
// for a grid of no columns, since std::clamp needs its lower limit not to exceed the upper.
int FlowSolver::stepThreads() const {
  // A band of columns each: a thread beyond the grid's columns would only wait at the
  // barriers.
  return std::clamp(threads_, 1, std::max(1, m_nx));
}

int FlowSolver::threadsInUse() const { return stepper_ ? stepper_->threads() : 0; }

void FlowSolver::advance(std::int64_t steps) {
  if (steps < 0) throw std::invalid_argument("advance: " + std::to_string(steps) + " time steps (at least 0)");
  if (storageLost_)
    throw std::logic_error(
        "advance: a failed geometry update left the flow without storage; updateGeometry with a new geometry "
        "(and GeoMatrix(0, 0) as the previous one) builds it again");
  // Compares with the count asked for, not with stepper_->threads(): if 8 were asked for and the
  // system could make only 6, the latter would rebuild the pool at every advance. A re-grid can
  // also change the count, through the number of columns.
  if (!stepper_ || stepperThreads_ != stepThreads()) {
    stepper_.reset();  // its pool's threads go before the new pool's come
    stepper_ = std::make_unique<detail::TimeStepper>(stepThreads(), detail::Stepping::AsInstalled);
    stepperThreads_ = stepThreads();
  }
  // Both options are handed over before each run, so their setters need not know whether a stepper
  // exists.
  stepper_->setFieldsWhenSeenOnly(fieldsAtEndOnly_);
  stepper_->setStepsPerSweep(stepsPerSweep_);
  stepper_->steps(storage(), collision_, m_tau.load(), steps, true);
  // Reached only when the run returned, so a run that throws is not counted.
  steps_ += steps;
}

// The public limit is a number of its own in the header; this stops the build if it drifts from
// the stepper's limit.
static_assert(FlowSolver::maxStepsPerSweep == detail::maxBlockLevels);

void FlowSolver::setStepsPerSweep(int steps) {
  if (steps < 0 || steps > maxStepsPerSweep)
    throw std::invalid_argument("setStepsPerSweep: " + std::to_string(steps) + " steps a sweep (0 to " +
                                std::to_string(maxStepsPerSweep) + ")");
  stepsPerSweep_ = steps;
}

void FlowSolver::setBodyForce(double fx, double fy) {
  if (!std::isfinite(fx) || !std::isfinite(fy))
    throw std::invalid_argument("setBodyForce: the force must be finite");
  // A zero force drops the fields altogether, so storage() passes null pointers for the body force
  // instead of fields full of zeros.
  if (fx == 0.0 && fy == 0.0) {
    forced_ = false;
    forceX_ = ScalarField();
    forceY_ = ScalarField();
    if (heat_) fillHeatForce();
    if (stepper_) stepper_->stateChanged();
    return;
  }
  // Both fields are built before any member changes: if an allocation throws, the old force is
  // still whole.
  ScalarField x(m_nx, m_ny, fx), y(m_nx, m_ny, fy);
  forceX_ = std::move(x);
  forceY_ = std::move(y);
  uniformForce_[0] = fx;
  uniformForce_[1] = fy;
  forced_ = forceUniform_ = true;
  // Comes after the new force is in place, since the force field of the heat includes the uniform
  // body force.
  if (heat_) fillHeatForce();
  if (stepper_) stepper_->stateChanged();
}

void FlowSolver::setPeriodic(Periodicity periodic) {
  periodic_ = periodic;
  if (stepper_) stepper_->stateChanged();
}

void FlowSolver::setBodyForceField(ScalarField fx, ScalarField fy) {
  if (heat_)
    throw std::invalid_argument("setBodyForceField: a flow with heat takes a uniform body force only (setBodyForce)");
  // Both fields pass every check before either is moved in, so a bad fy cannot leave a new fx
  // behind.
  for (const ScalarField* field : {&fx, &fy}) {
    if (field->nx() != m_nx || field->ny() != m_ny)
      throw std::invalid_argument("setBodyForceField: a field of " + std::to_string(field->nx()) + " x " +
                                  std::to_string(field->ny()) + " cells for a grid of " + std::to_string(m_nx) +
                                  " x " + std::to_string(m_ny));
    // Values lie column by column, so index k is cell (k / ny, k % ny): with ny = 4, k = 9 is cell
    // (2, 1).
    for (std::size_t k = 0; k < field->size(); ++k)
      if (!std::isfinite(field->data()[k]))
        throw std::invalid_argument("setBodyForceField: the force of cell (" + std::to_string(k / std::max(m_ny, 1)) +
                                    ", " + std::to_string(k % std::max(m_ny, 1)) + ") is not finite");
  }
  forceX_ = std::move(fx);
  forceY_ = std::move(fy);
  forced_ = true;
  forceUniform_ = false;
  if (stepper_) stepper_->stateChanged();
}

std::optional<BodyForceSetting> FlowSolver::bodyForce() const {
  if (!forced_) return std::nullopt;
  BodyForceSetting setting;
  if (forceUniform_) {
    setting.fx = uniformForce_[0];
    setting.fy = uniformForce_[1];
  } else {
    // Copies the values in storage order, x outermost, which is the order setBodyForce(setting)
    // expects back.
    setting.fieldX.assign(forceX_.data(), forceX_.data() + forceX_.size());
    setting.fieldY.assign(forceY_.data(), forceY_.data() + forceY_.size());
  }
  return setting;
}

void FlowSolver::setBodyForce(const BodyForceSetting& setting) {
  if (setting.uniform()) return setBodyForce(setting.fx, setting.fy);
  // Each size is widened before the product, which could overflow int: 50000 x 50000 is 2.5
  // billion.
  const std::size_t cells = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
  if (setting.fieldX.size() != cells || setting.fieldY.size() != cells)
    throw std::invalid_argument("setBodyForce: fields of " + std::to_string(setting.fieldX.size()) + " and " +
                                std::to_string(setting.fieldY.size()) + " values for a grid of " +
                                std::to_string(cells) + " cells");
  ScalarField fx(m_nx, m_ny), fy(m_nx, m_ny);
  std::copy(setting.fieldX.begin(), setting.fieldX.end(), fx.data());
  std::copy(setting.fieldY.begin(), setting.fieldY.end(), fy.data());
  // Leaves the finite-value check and the refusal for a flow with heat to the field setter, which
  // runs them before it changes anything.
  setBodyForceField(std::move(fx), std::move(fy));
}

// After a re-grid: a uniform force covers the new grid, a field of the old one goes.
void FlowSolver::fitBodyForce() {
  // The size of forceX_ stands for both fields, as they are always set together at one size. A
  // re-grid to the same size keeps even a per-cell force.
  if (!forced_ || (forceX_.nx() == m_nx && forceX_.ny() == m_ny)) return;
  if (forceUniform_) {
    // Refilled from the two stored numbers, so nothing of the old grid's fields is needed.
    forceX_ = ScalarField(m_nx, m_ny, uniformForce_[0]);
    forceY_ = ScalarField(m_nx, m_ny, uniformForce_[1]);
  } else {
    forced_ = false;
    forceX_ = ScalarField();
    forceY_ = ScalarField();
  }
}

}  // namespace Hydrova::LB
