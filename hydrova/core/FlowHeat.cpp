// A flow's heat: its set-up, checks, looks, and how it follows geometry updates.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "hydrova/core/FlowSolver.hpp"
#include "hydrova/core/detail/TimeStepper.hpp"
#include "hydrova/lattice/CellType.hpp"

namespace Hydrova::LB {

namespace {

std::size_t cellsOf(int nx, int ny) { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }

void checkField(const std::vector<double>& v, std::size_t cells, const char* what) {
  if (!v.empty() && v.size() != cells)
    throw std::invalid_argument(std::string("heat: ") + what + " has " + std::to_string(v.size()) +
                                " values for a grid of " + std::to_string(cells) + " cells");
  for (std::size_t k = 0; k < v.size(); ++k)
    if (!std::isfinite(v[k]))
      throw std::invalid_argument(std::string("heat: ") + what + " of cell " + std::to_string(k) + " is not finite");
}

double temperatureOf(const HeatDistributions& g, int x, int y) {
  const double cell[heatQ] = {g.at(x, y, 0), g.at(x, y, 1), g.at(x, y, 2), g.at(x, y, 3), g.at(x, y, 4)};
  return heatTemperature(cell);
}

void setEquilibrium(HeatDistributions& g, int x, int y, double t, double ux, double uy) {
  double geq[heatQ];
  heatEquilibrium(t, ux, uy, geq);
  for (int i = 0; i < heatQ; ++i) g.at(x, y, i) = geq[i];
}

}  // namespace

void FlowSolver::checkHeat(const HeatSetting& h) const {
  if (!(h.diffusivity > 0.0 && h.diffusivity <= HeatSetting::maxDiffusivity))
    throw std::invalid_argument("heat: the diffusivity " + std::to_string(h.diffusivity) +
                                " must lie in (0, 0.5] cells² per step (a smaller one for a finer grid)");
  for (double v : {h.buoyancyX, h.buoyancyY, h.referenceTemperature})
    if (!std::isfinite(v)) throw std::invalid_argument("heat: the buoyancy and reference temperature must be finite");
  const std::size_t cells = cellsOf(m_nx, m_ny);
  checkField(h.condition, cells, "the condition field");
  checkField(h.value, cells, "the value field");
  checkField(h.initialTemperature, cells, "the initial temperature");
  if (forced_ && !forceUniform_)
    throw std::invalid_argument("heat: a flow with a body force field takes no heat (only a uniform force combines)");
}

void FlowSolver::setHeat(HeatSetting setting) {
  checkHeat(setting);
  auto heat = std::make_unique<HeatState>();
  heat->g = HeatDistributions(m_nx, m_ny);
  heat->intoFluid = ScalarField(m_nx, m_ny);
  heat->rates = heatRates(setting.diffusivity);
  heat->setting = std::move(setting);
  const HeatSetting& h = heat->setting;
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y) {
      if (m_geomat[x][y] != CellType::Fluid) continue;
      const double t = h.initialTemperature.empty() ? h.referenceTemperature : h.initialTemperature[cellsOf(x, m_ny) + y];
      setEquilibrium(heat->g, x, y, t, m_ux[x][y], m_uy[x][y]);
    }
  heat_ = std::move(heat);
  fillHeatForce();
  heatFluid_.assign(cellsOf(m_nx, m_ny), 0);
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y) heatFluid_[cellsOf(x, m_ny) + y] = m_geomat[x][y] == CellType::Fluid;
  if (stepper_) stepper_->typesChanged();
}

void FlowSolver::clearHeat() {
  heat_.reset();
  heatFluid_.clear();
  if (stepper_) stepper_->typesChanged();
}

// The force fields of a buoyant heat from its temperature now and the uniform body force.
void FlowSolver::fillHeatForce() {
  HeatState& h = *heat_;
  h.forceBaseX = forced_ ? uniformForce_[0] : 0.0;
  h.forceBaseY = forced_ ? uniformForce_[1] : 0.0;
  if (h.setting.buoyancyX == 0.0 && h.setting.buoyancyY == 0.0) {
    h.forceX = ScalarField();
    h.forceY = ScalarField();
    return;
  }
  if (h.forceX.nx() != m_nx || h.forceX.ny() != m_ny) {
    h.forceX = ScalarField(m_nx, m_ny);
    h.forceY = ScalarField(m_nx, m_ny);
  }
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y) {
      const bool fluid = m_geomat[x][y] == CellType::Fluid;
      const double t = fluid ? temperatureOf(h.g, x, y) : 0.0;
      const double ref = h.setting.referenceTemperature;
      h.forceX[x][y] = fluid ? detail::heatForce(h.forceBaseX, h.setting.buoyancyX, t, ref) : 0.0;
      h.forceY[x][y] = fluid ? detail::heatForce(h.forceBaseY, h.setting.buoyancyY, t, ref) : 0.0;
    }
}

ScalarField FlowSolver::temperature() const {
  if (!heat_) return {};
  const HeatState& h = *heat_;
  ScalarField t(m_nx, m_ny);
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y) {
      const std::size_t k = cellsOf(x, m_ny) + y;
      if (m_geomat[x][y] == CellType::Fluid)
        t[x][y] = temperatureOf(h.g, x, y);
      else if (!h.setting.condition.empty() && h.setting.condition[k] == ThermalCondition::FixedTemperature)
        t[x][y] = h.setting.value.empty() ? 0.0 : h.setting.value[k];
      else
        t[x][y] = h.setting.referenceTemperature;
    }
  return t;
}

void FlowSolver::setThermalConditions(std::vector<double> condition, std::vector<double> value) {
  if (!heat_) throw std::invalid_argument("heat: the flow carries no temperature (setHeat first)");
  const std::size_t cells = cellsOf(m_nx, m_ny);
  checkField(condition, cells, "the condition field");
  checkField(value, cells, "the value field");
  heat_->setting.condition = std::move(condition);
  heat_->setting.value = std::move(value);
  if (stepper_) stepper_->typesChanged();
}

void FlowSolver::setTemperature(const ScalarField& t) {
  if (!heat_) throw std::invalid_argument("heat: the flow carries no temperature (setHeat first)");
  if (t.nx() != m_nx || t.ny() != m_ny)
    throw std::invalid_argument("heat: a temperature of " + std::to_string(t.nx()) + " x " + std::to_string(t.ny()) +
                                " cells for a grid of " + std::to_string(m_nx) + " x " + std::to_string(m_ny));
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y)
      if (m_geomat[x][y] == CellType::Fluid && !std::isfinite(t[x][y]))
        throw std::invalid_argument("heat: the temperature of cell (" + std::to_string(x) + ", " + std::to_string(y) +
                                    ") is not finite");
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y)
      if (m_geomat[x][y] == CellType::Fluid) setEquilibrium(heat_->g, x, y, t[x][y], m_ux[x][y], m_uy[x][y]);
  fillHeatForce();
}

std::vector<double> fluidPopulations(const HeatState& heat, const ScalarField& types) {
  const int nx = types.nx(), ny = types.ny();
  std::vector<double> out(cellsOf(nx, ny) * heatQ, 0.0);
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      if (types[x][y] == CellType::Fluid)
        for (int i = 0; i < heatQ; ++i) out[(cellsOf(x, ny) + y) * heatQ + i] = heat.g.at(x, y, i);
  return out;
}

std::vector<double> FlowSolver::heatPopulations() const {
  return heat_ ? fluidPopulations(*heat_, m_geomat) : std::vector<double>{};
}

void FlowSolver::restoreHeat(HeatSetting setting, const std::vector<double>& populations,
                             const std::vector<double>& forceX, const std::vector<double>& forceY) {
  const std::size_t cells = cellsOf(m_nx, m_ny);
  const bool buoyant = setting.buoyancyX != 0.0 || setting.buoyancyY != 0.0;
  if (populations.size() != cells * heatQ || forceX.size() != (buoyant ? cells : 0) || forceY.size() != forceX.size())
    throw std::invalid_argument("heat: populations or force fields of the wrong size for the grid");
  for (const std::vector<double>* v : {&populations, &forceX, &forceY})
    for (double d : *v)
      if (!std::isfinite(d)) throw std::invalid_argument("heat: a saved population or force is not finite");
  setHeat(std::move(setting));  // checks it
  HeatState& h = *heat_;
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y)
      for (int i = 0; i < heatQ; ++i) h.g.at(x, y, i) = populations[(cellsOf(x, m_ny) + y) * heatQ + i];
  if (buoyant) {
    std::copy(forceX.begin(), forceX.end(), h.forceX.data());
    std::copy(forceY.begin(), forceY.end(), h.forceY.data());
  }
}

// After a geometry update: a same-size one refills the cells that turned Fluid, a re-grid
// takes every cell from the nearest old one.
void FlowSolver::fitHeat(int oldNx, int oldNy) {
  if (!heat_) return;
  HeatState& h = *heat_;
  const double ref = h.setting.referenceTemperature;
  if (oldNx == m_nx && oldNy == m_ny) {
    for (int x = 0; x < m_nx; ++x)
      for (int y = 0; y < m_ny; ++y) {
        const std::size_t k = cellsOf(x, m_ny) + y;
        const bool fluid = m_geomat[x][y] == CellType::Fluid;
        if (fluid && !heatFluid_[k]) {
          double sum = 0.0;
          int n = 0;
          for (int i = 1; i < heatQ; ++i) {
            const int sx = x + ex[i], sy = y + ey[i];
            if (sx < 0 || sy < 0 || sx >= m_nx || sy >= m_ny) continue;
            const std::size_t j = cellsOf(sx, m_ny) + sy;
            if (!heatFluid_[j] || m_geomat[sx][sy] != CellType::Fluid) continue;
            sum += temperatureOf(h.g, sx, sy);
            ++n;
          }
          setEquilibrium(h.g, x, y, n > 0 ? sum / n : ref, m_ux[x][y], m_uy[x][y]);
        } else if (!fluid) {
          for (int i = 0; i < heatQ; ++i) h.g.at(x, y, i) = 0.0;
        }
      }
  } else {
    auto nearest = [](int i, int nNew, int nOld) {
      return std::min(nOld - 1, static_cast<int>((static_cast<long>(i) * 2 + 1) * nOld / (2L * nNew)));
    };
    auto resample = [&](const std::vector<double>& v) {
      if (v.empty() || oldNx <= 0 || oldNy <= 0) return std::vector<double>{};
      std::vector<double> out(cellsOf(m_nx, m_ny));
      for (int x = 0; x < m_nx; ++x)
        for (int y = 0; y < m_ny; ++y)
          out[cellsOf(x, m_ny) + y] = v[cellsOf(nearest(x, m_nx, oldNx), oldNy) + nearest(y, m_ny, oldNy)];
      return out;
    };
    std::vector<double> old(cellsOf(oldNx, oldNy));
    for (int x = 0; x < oldNx; ++x)
      for (int y = 0; y < oldNy; ++y)
        old[cellsOf(x, oldNy) + y] = heatFluid_[cellsOf(x, oldNy) + y] ? temperatureOf(h.g, x, y) : ref;
    const std::vector<double> t = resample(old);
    HeatSetting setting = h.setting;
    setting.condition = resample(setting.condition);
    setting.value = resample(setting.value);
    setting.initialTemperature = resample(setting.initialTemperature);
    setHeat(std::move(setting));
    for (int x = 0; x < m_nx; ++x)
      for (int y = 0; y < m_ny; ++y)
        if (m_geomat[x][y] == CellType::Fluid && !t.empty())
          setEquilibrium(heat_->g, x, y, t[cellsOf(x, m_ny) + y], m_ux[x][y], m_uy[x][y]);
    fillHeatForce();
  }
  for (int x = 0; x < m_nx; ++x)
    for (int y = 0; y < m_ny; ++y) heatFluid_[cellsOf(x, m_ny) + y] = m_geomat[x][y] == CellType::Fluid;
}

}  // namespace Hydrova::LB
