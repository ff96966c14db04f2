#include "apps/common/Measurement.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/analysis/Probes.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/ThermalCondition.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

namespace Hydrova::Flow {

using Catalogue::InputError;

namespace Analysis = LB::Analysis;

namespace {

std::string fmt(double v, int significant = 4) {
  std::ostringstream s;
  s.precision(significant);
  s << v;
  return s.str();
}

// "_k". Appended rather than concatenated: GCC 12 warns about "_" + std::string falsely.
std::string suffix(int k) {
  std::string s(1, '_');
  s.append(std::to_string(k));
  return s;
}

}  // namespace

FlowMonitor::FlowMonitor(const LB::ScalarField& types, MeasurementRequest request) : request_(std::move(request)) {
  if (request_.forces) {
    labels_ = Analysis::findObstacles(types);
    if (labels_.count == 0)
      throw InputError("--forces: the geometry has no obstacle (a group of wall cells that does not touch the edge "
                       "of the domain)");
    drag_.resize(static_cast<std::size_t>(labels_.count));
    lift_.resize(static_cast<std::size_t>(labels_.count));
    lastForce_.resize(static_cast<std::size_t>(labels_.count));
  }
  if (request_.heat) {
    // Walls and bodies only: an inlet that holds a temperature brings its fluid in, it is no
    // surface a Nusselt number is of.
    for (Analysis::HeatedBody& body : Analysis::heatedBodies(types, request_.heat->condition, request_.heat->value))
      if (std::all_of(body.surface.begin(), body.surface.end(),
                      [&](const std::pair<int, int>& c) { return LB::isWallCode(types[c.first][c.second]); }))
        bodies_.push_back(std::move(body));
  }
  probes_.resize(request_.probes.size());
  for (const auto& [x, y] : request_.probes)
    if (!(x >= 0 && y >= 0 && x <= types.nx() - 1 && y <= types.ny() - 1))
      throw InputError("--probe " + fmt(x, 8) + "," + fmt(y, 8) + " lies outside the grid (x from 0 to " +
                       std::to_string(types.nx() - 1) + ", y from 0 to " + std::to_string(types.ny() - 1) + ")");
}

FlowMonitor::~FlowMonitor() = default;

std::vector<std::string> FlowMonitor::filesFor(const std::string& prefix) const {
  std::vector<std::string> f;
  if (request_.forces) f.push_back(prefix + "-forces.csv");
  if (!request_.probes.empty()) f.push_back(prefix + "-probes.csv");
  if (request_.heat) f.push_back(prefix + "-heat.csv");
  return f;
}

void FlowMonitor::open(const std::string& prefix, const std::optional<Continuation>& continuation) {
  auto writer = [&](const std::string& ending, std::vector<Analysis::Column> columns) {
    if (!continuation) return std::make_unique<Analysis::TimeSeriesWriter>(prefix + ending, std::move(columns));
    const std::string from = continuation->fromPrefix.empty() ? std::string() : continuation->fromPrefix + ending;
    return std::make_unique<Analysis::TimeSeriesWriter>(
        prefix + ending, std::move(columns),
        Analysis::TimeSeriesWriter::Continue{static_cast<double>(continuation->step), from});
  };
  const std::optional<Analysis::Units>& units = request_.units;
  if (request_.forces) {
    std::vector<Analysis::Column> columns{{"step", "1"}};
    if (units) columns.push_back({"time", "s"});
    for (int k = 1; k <= labels_.count; ++k) {
      const std::string n = labels_.count > 1 ? suffix(k) : std::string();
      columns.insert(columns.end(), {{"Fx" + n, "lattice"}, {"Fy" + n, "lattice"}, {"C_D" + n, "1"}, {"C_L" + n, "1"}});
      if (units) columns.insert(columns.end(), {{"Fx" + n, "N/m"}, {"Fy" + n, "N/m"}});
    }
    forceColumns_ = columns.size();
    forcesFile_ = writer("-forces.csv", std::move(columns));
  }
  if (!request_.probes.empty()) {
    std::vector<Analysis::Column> columns{{"step", "1"}};
    if (units) columns.push_back({"time", "s"});
    for (std::size_t j = 1; j <= request_.probes.size(); ++j) {
      const std::string n = suffix(static_cast<int>(j));
      columns.insert(columns.end(), {{"ux" + n, "lattice"}, {"uy" + n, "lattice"}, {"p" + n, "lattice"}});
      if (units) columns.insert(columns.end(), {{"ux" + n, "m/s"}, {"uy" + n, "m/s"}, {"p-p0" + n, "Pa"}});
    }
    probeColumns_ = columns.size();
    probesFile_ = writer("-probes.csv", std::move(columns));
  }
  if (request_.heat) {
    std::vector<Analysis::Column> columns{{"step", "1"}};
    if (units) columns.push_back({"time", "s"});
    for (std::size_t k = 1; k <= bodies_.size(); ++k) columns.push_back({"Nu" + suffix(static_cast<int>(k)), "1"});
    columns.push_back({"imbalance", "1"});
    heatColumns_ = columns.size();
    heatFile_ = writer("-heat.csv", std::move(columns));
  }
  if (continuation) takeBackSamples();
}

// The samples of the rows a continued run kept, in the columns open() lays out.
void FlowMonitor::takeBackSamples() {
  // The heat's last row is what the summary and the record say until the next sample.
  if (heatFile_ && !heatFile_->keptRows().empty()) {
    const std::vector<double>& last = heatFile_->keptRows().back();
    if (last.size() != heatColumns_)
      throw std::runtime_error(heatFile_->path() + ": a row of " + std::to_string(last.size()) + " values, not the " +
                               std::to_string(heatColumns_) + " of its columns");
    const std::size_t first = request_.units ? 2 : 1;
    lastNusselt_.assign(last.begin() + static_cast<std::ptrdiff_t>(first), last.end() - 1);
    lastImbalance_ = last.back();
  }
  if (!forcesFile_ && !probesFile_) return;  // nothing else is measured: no rows to take back
  const std::size_t physical = request_.units ? 1 : 0;
  // Each row is read by column below: one narrower than the layout would be read past its end.
  auto rowsOf = [](const Analysis::TimeSeriesWriter* file, std::size_t width) {
    if (!file) return static_cast<const std::vector<std::vector<double>>*>(nullptr);
    for (const std::vector<double>& row : file->keptRows())
      if (row.size() != width)
        throw std::runtime_error(file->path() + ": a row of " + std::to_string(row.size()) + " values, not the " +
                                 std::to_string(width) + " of its columns");
    return &file->keptRows();
  };
  const std::vector<std::vector<double>>* forceRows = rowsOf(forcesFile_.get(), forceColumns_);
  const std::vector<std::vector<double>>* probeRows = rowsOf(probesFile_.get(), probeColumns_);
  if (forceRows && probeRows && forceRows->size() != probeRows->size())
    throw std::runtime_error(forcesFile_->path() + " and " + probesFile_->path() +
                             " do not hold the same steps: they are not of one run");
  const std::vector<std::vector<double>>& rows = forceRows ? *forceRows : *probeRows;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    times_.push_back(rows[r][0]);
    if (forceRows) {
      std::size_t c = 1 + physical;
      for (std::size_t k = 0; k < drag_.size(); ++k, c += 4 + 2 * physical) {
        const std::vector<double>& row = (*forceRows)[r];
        lastForce_[k] = {row[c], row[c + 1]};
        drag_[k].push_back(row[c + 2]);
        lift_[k].push_back(row[c + 3]);
      }
    }
    if (probeRows) {
      const std::vector<double>& row = (*probeRows)[r];
      if (row[0] != rows[r][0]) throw std::runtime_error(probesFile_->path() + " is not of the same steps as its forces");
      std::size_t c = 1 + physical;
      for (std::size_t j = 0; j < probes_.size(); ++j, c += 3 + 3 * physical)
        probes_[j].push_back({row[c], row[c + 1], 3.0 * row[c + 2], row[c + 2]});
    }
  }
}

void FlowMonitor::sample(LB::MC::LBComputationMCNative& sim, std::int64_t step) {
  if (!active()) return;
  std::vector<Analysis::Vec2> forces;
  std::vector<Analysis::ProbeValue> probes;
  sim.Inspect([&](const LB::MC::FlowState& s) {
    if (request_.forces)
      forces = request_.walls.empty() ? Analysis::obstacleForces(s.f, s.types, s.ux, s.uy, labels_)
                                      : Analysis::interpolatedWallForces(s.f, s.types, labels_, request_.walls);
    for (const auto& [x, y] : request_.probes) probes.push_back(Analysis::probe(s.rho, s.ux, s.uy, s.types, x, y));
  });
  const std::optional<Analysis::Units>& units = request_.units;
  const double t = static_cast<double>(step);
  times_.push_back(t);
  if (request_.forces) {
    std::vector<double> row{t};
    if (units) row.push_back(units->time(t));
    for (std::size_t k = 0; k < forces.size(); ++k) {
      const Analysis::Coefficients c =
          Analysis::coefficientsOf(forces[k], 1.0, request_.referenceSpeed, request_.referenceLength);
      drag_[k].push_back(c.drag);
      lift_[k].push_back(c.lift);
      lastForce_[k] = forces[k];
      row.insert(row.end(), {forces[k].x, forces[k].y, c.drag, c.lift});
      if (units) row.insert(row.end(), {units->forcePerDepth(forces[k].x), units->forcePerDepth(forces[k].y)});
    }
    if (forcesFile_) forcesFile_->write(row);
  }
  for (std::size_t j = 0; j < probes.size(); ++j) probes_[j].push_back(probes[j]);
  if (probesFile_) {
    std::vector<double> row{t};
    if (units) row.push_back(units->time(t));
    for (const Analysis::ProbeValue& p : probes) {
      row.insert(row.end(), {p.ux, p.uy, p.pressure});
      if (units)
        row.insert(row.end(), {units->speed(p.ux), units->speed(p.uy), units->pressure(p.pressure - 1.0 / 3.0)});
    }
    probesFile_->write(row);
  }
  if (request_.heat) {
    // On the worker thread in a handler, or at rest: a copy of this moment.
    const LB::ScalarField into = sim.HeatIntoFluid();
    if (into.empty()) return;
    std::vector<double> row{t};
    if (units) row.push_back(units->time(t));
    lastNusselt_.clear();
    for (const Analysis::HeatedBody& body : bodies_) {
      const double nu =
          Analysis::nusseltOf(body, into, request_.heat->length, request_.heat->diffusivity, 1.0).mean;
      lastNusselt_.push_back(nu);
      row.push_back(nu);
    }
    lastImbalance_ = Analysis::heatBalance(into).imbalance();
    row.push_back(*lastImbalance_);
    heatFile_->write(row);
  }
}

std::vector<BodyNusselt> FlowMonitor::lastNusselt() const {
  std::vector<BodyNusselt> result;
  for (std::size_t k = 0; k < lastNusselt_.size() && k < bodies_.size(); ++k) {
    const Analysis::HeatedBody& b = bodies_[k];
    const bool fixed = b.condition == LB::ThermalCondition::FixedTemperature;
    result.push_back({"body " + std::to_string(k + 1) + " (" + (fixed ? "T " : "flux ") + fmt(b.value) + ")",
                      lastNusselt_[k]});
  }
  return result;
}

std::vector<std::string> FlowMonitor::files() const {
  std::vector<std::string> f;
  if (forcesFile_) f.push_back(forcesFile_->path());
  if (probesFile_) f.push_back(probesFile_->path());
  if (heatFile_) f.push_back(heatFile_->path());
  return f;
}

ForceSummary FlowMonitor::summary(int k) const {
  return Analysis::forceSummaryOf(times_, drag(k), lift(k), request_.referenceLength, request_.referenceSpeed);
}

std::vector<std::string> FlowMonitor::describe() const {
  std::vector<std::string> lines;
  if (const std::vector<BodyNusselt> nusselt = lastNusselt(); !nusselt.empty()) {
    std::ostringstream o;
    o << "mean Nusselt numbers at the end:";
    for (std::size_t k = 0; k < nusselt.size(); ++k) o << (k == 0 ? " " : ", ") << nusselt[k].body << " " << fmt(nusselt[k].mean, 6);
    o << " (over the " << request_.lengthName << " " << fmt(request_.referenceLength) << " and a temperature difference of 1)";
    if (lastImbalance_) o << "; heat balance off by " << fmt(*lastImbalance_, 3) << " of what comes in";
    lines.push_back(o.str());
  }
  if (!request_.forces || times_.empty()) return lines;
  for (int k = 0; k < labels_.count; ++k) {
    const ForceSummary s = summary(k);
    std::ostringstream o;
    o << (labels_.count > 1 ? "obstacle " + std::to_string(k + 1) + ": " : std::string());
    if (s.periods.periodic) {
      o << "C_D " << fmt(s.drag.mean) << " +- " << fmt(s.drag.amplitude, 3) << ", C_L " << fmt(s.lift.mean, 3)
        << " +- " << fmt(s.lift.amplitude) << " over the last " << s.periods.periods << " periods of the lift (their "
        << "lengths within " << fmt(100.0 * s.periods.spread, 2) << " %); "
        << "Strouhal number " << fmt(s.strouhal) << " (a period of " << fmt(1.0 / s.periods.frequency) << " steps";
      if (request_.units) o << ", " << fmt(request_.units->time(1.0 / s.periods.frequency)) << " s";
      o << ")";
    } else {
      o << "C_D " << fmt(s.drag.mean) << ", C_L " << fmt(s.lift.mean, 3) << " at the end (no Strouhal number: the "
        << "lift has no regular periods of a swing that matters at the end of the run; steady, or not yet shedding)";
    }
    if (request_.units) {
      const Analysis::Vec2 f = force(k);
      o << "; force " << fmt(request_.units->forcePerDepth(f.x)) << ", " << fmt(request_.units->forcePerDepth(f.y))
        << " N/m at the end";
    }
    o << " (reference speed " << fmt(request_.referenceSpeed) << ", " << request_.lengthName << " "
      << fmt(request_.referenceLength) << ")";
    lines.push_back(o.str());
  }
  return lines;
}

std::optional<std::pair<double, double>> parsePoint(const std::string& text) {
  std::istringstream in(text);
  double x = 0, y = 0;
  char comma = 0;
  if (!(in >> x >> comma >> y) || comma != ',' || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  in >> std::ws;
  if (!in.eof()) return std::nullopt;
  return std::pair{x, y};
}

}  // namespace Hydrova::Flow
