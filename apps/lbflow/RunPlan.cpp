#include "apps/lbflow/RunPlan.hpp"

#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <iomanip>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "apps/common/Animation.hpp"
#include "apps/common/OutputEstimate.hpp"
#include "apps/common/Picture.hpp"
#include "apps/common/Setup.hpp"
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/catalogue/Soundness.hpp>
#include <hydrova/host/Cores.hpp>
#include <hydrova/simulation/Checkpoint.hpp>

namespace Hydrova::Flow {

using Catalogue::FlowSetup;
using Catalogue::InputError;
using Catalogue::Quantity;
using LB::MC::LBComputationMCNative;

std::string printed(double v, int significant) {
  std::ostringstream s;
  s << std::setprecision(significant) << v;
  return s.str();
}

namespace {

bool sameValue(const QJsonValue& a, const QJsonValue& b) {
  if (a.isDouble() && b.isDouble()) return a.toDouble() == b.toDouble();
  return a == b;
}

std::string shown(const QJsonValue& v) {
  if (v.isUndefined()) return "(none)";
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest).toStdString();
  if (v.isBool()) return v.toBool() ? "on" : "off";
  if (v.isArray()) {
    QStringList items;
    for (const QJsonValue& item : v.toArray()) items << item.toString();
    return items.isEmpty() ? "(none)" : items.join(' ').toStdString();
  }
  return v.toString().toStdString();
}

}  // namespace

RunPlan prepare(const Options& given, int defaultThreads) {
  RunPlan plan;
  Options& o = plan.options;
  o = given;
  FlowSetup& setup = plan.setup;
  try {
    setup = buildSetup(o);
  } catch (const std::bad_alloc&) {
    throw InputError("not enough memory for the geometry");
  }
  const int nx = setup.geo.SizeX(), ny = setup.geo.SizeY();
  plan.measuringForces = o.forces || setup.measuresForces;
  o.every = notificationInterval(o, plan.measuringForces);
  try {
    if (o.units) plan.units = LB::Analysis::Units::fromScales((*o.units)[0], (*o.units)[1], (*o.units)[2]);
    if (o.physical)
      plan.units =
          LB::Analysis::Units::fromFlow((*o.physical)[0], setup.length, (*o.physical)[1], setup.u, (*o.physical)[3]);
  } catch (const std::invalid_argument& e) {
    throw InputError(std::string(o.units ? "--units: " : "--physical: ") + e.what());
  }

  if (!o.noPictures)
    for (Quantity q : o.plots.empty() ? setup.defaultPlots : o.plots)
      if (std::find(plan.plots.begin(), plan.plots.end(), q) == plan.plots.end()) plan.plots.push_back(q);
  plan.scale = o.scale.value_or(defaultScale(nx, ny));
  if (!plan.plots.empty()) {
    const QSize picture = pictureSize(nx, ny, plan.scale);
    if (picture.width() > 16384 || picture.height() > 16384)
      throw InputError("--scale " + printed(plan.scale) + ": the pictures would be " + std::to_string(picture.width()) +
                       "x" + std::to_string(picture.height()) +
                       " pixels, more than 16384 on a side; give a smaller --scale");
  }

  plan.physics = Catalogue::physicsOf(setup.re, setup.u, setup.length,
                                      Catalogue::lbflowControls(setup.fromImage, o.collision));
  const bool buoyant = setup.heat && setup.heat->rayleigh > 0.0;
  if (const std::string refusal =
          Catalogue::tauRefusal(setup.re, setup.u, setup.length, setup.lengthName,
                                {buoyant ? "raise --ra (Re = sqrt(Ra / Pr))" : "raise --re", "lower --u",
                                 setup.fromImage ? "lower --length" : "lower the size"});
      !refusal.empty())
    throw InputError(refusal);
  plan.steps = o.steps.value_or(setup.defaultSteps);
  plan.target = (plan.steps + o.every - 1) / o.every * o.every;
  plan.threads = o.threads > 0 ? o.threads : defaultThreads > 0 ? defaultThreads : Host::availableCores();
  plan.stepsPerSweep = o.stepsPerSweep.value_or(0);
  // About 100 frames over the run for an animation unless --frame-every says how often. They
  // are kept (on disk) until the end, to be drawn on the run's colour range.
  plan.frameEvery = o.frameEvery > 0 ? o.frameEvery
                    : o.animate      ? static_cast<int>(std::max<std::int64_t>(1, plan.target / o.every / 100))
                                     : 0;

  RunRecord& record = plan.record;
  record.options = resolvedOptions(o, setup, plan.plots, plan.threads, plan.scale);
  record.viscosity = plan.physics.nue;
  record.tau = plan.physics.tau;
  record.mach = plan.physics.mach;
  record.reynolds = setup.re;
  if (setup.heat) {
    record.heat = setup.heat;
    // The scalars only: the fields are in the checkpoints.
    record.heat->setting.condition.clear();
    record.heat->setting.value.clear();
    record.heat->setting.initialTemperature.clear();
  }
  record.machineThreads = Host::availableCores();
  record.started = isoNow();
  return plan;
}

// A resumed run continues the flow of its checkpoint: the state, and the options that made
// it, come from there.
Start resume(RunPlan& plan, const ParseResult& parsed, std::ostream& err) {
  const Options& o = plan.options;
  if (o.resumeFrom.empty()) return {};
  const std::string source = "--resume " + o.resumeFrom;
  for (const QString& name : flowDefiningOptions()) {
    const QJsonValue before = parsed.resumedOptions.value(name), now = plan.record.options.value(name);
    if (!sameValue(before, now))
      throw InputError(source + ": --" + name.toStdString() + " " + shown(now) + " is not the checkpoint's " +
                       shown(before) + "; a resumed run continues the same flow");
  }
  LB::MC::RestoredSimulation restored;
  try {
    restored = LB::MC::LoadCheckpoint(o.resumeFrom);
  } catch (const LB::MC::CheckpointError& e) {
    throw InputError(source + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw InputError(source + ": not enough memory for the checkpoint's grid");
  }
  Start start{std::move(restored.simulation), restored.info.steps};
  if (restored.geometry.SizeX() != plan.setup.geo.SizeX() || restored.geometry.SizeY() != plan.setup.geo.SizeY() ||
      start.sim->timeSteps() != o.every || start.steps < 0 || start.steps % o.every != 0)
    throw InputError(source + ": the checkpoint's grid or steps do not match its run record");
  if (start.steps >= plan.target)
    throw InputError(source + ": the checkpoint is at step " + std::to_string(start.steps) +
                     ", the run's end (--steps " + std::to_string(plan.steps) + "); give a larger --steps to go on");
  if (!parsed.resumeWarning.empty()) err << "lbflow: warning: " << parsed.resumeWarning << '\n';
  plan.setup.geo = std::move(restored.geometry);
  plan.record.resumedFrom = QFileInfo(QString::fromStdString(o.resumeFrom)).absoluteFilePath();
  plan.record.resumedAt = start.steps;
  plan.record.steps = start.steps;
  return start;
}

void announce(const RunPlan& plan, std::int64_t startSteps, const std::vector<std::string>& warnings,
              std::ostream& out, std::ostream& err) {
  const Options& o = plan.options;
  const FlowSetup& setup = plan.setup;
  const bool mp4 = o.animate && Mp4Writer::available();
  const auto shapeFor = [&](int every) {
    const std::int64_t frames = every > 0 ? plan.target / o.every / every - startSteps / o.every / every : 0;
    const int series = (plan.measuringForces ? 1 : 0) + (o.probes.empty() ? 0 : 1);
    return OutputShape{setup.geo.SizeX(), setup.geo.SizeY(), plan.scale, static_cast<int>(plan.plots.size()),
                       frames, o.frameEvery > 0 && every > 0, o.animate, mp4, series,
                       (plan.target - startSteps) / o.every};
  };
  for (const std::string& w : warnings) err << "lbflow: warning: " << w << '\n';
  if (const std::string refusal = largeOutputRefusal(o, plan.frameEvery, shapeFor); !refusal.empty())
    throw InputError(refusal);
  const Catalogue::Physics& ph = plan.physics;
  if (!o.quiet) {
    out << "lbflow: " << setup.description << '\n'
        << "  Re " << printed(setup.re, 6) << ", U " << printed(setup.u) << " (Mach " << printed(ph.mach, 3) << "), "
        << setup.lengthName << " " << printed(setup.length) << " cells: viscosity " << printed(ph.nue) << ", tau "
        << printed(ph.tau, 6) << '\n'
        << "  " << Catalogue::collisionLabel(o.collision) << " collision on "
        << (plan.processes > 1 ? std::to_string(plan.processes) + " processes x " : std::string()) << plan.threads
        << (plan.threads == 1 ? " thread, " : " threads, ") << plan.target << " time steps, a notification every "
        << o.every;
    if (plan.target != plan.steps) out << " (" << plan.steps << " rounded up to a multiple of " << o.every << ")";
    if (!o.resumeFrom.empty()) out << ", from step " << startSteps << " of " << o.resumeFrom;
    if (o.untilSteady) out << ", or until the change per step is below " << printed(*o.untilSteady);
    out << '\n';
    if (setup.heat) {
      const LB::HeatSetting& h = setup.heat->setting;
      out << "  heat: ";
      if (setup.heat->rayleigh > 0.0) out << "Ra " << printed(setup.heat->rayleigh, 6) << ", ";
      out << "Pr " << printed(setup.heat->prandtl, 6) << ": diffusivity " << printed(h.diffusivity)
          << ", buoyancy " << printed(h.buoyancyY) << " per unit of temperature above " << printed(h.referenceTemperature)
          << (setup.heat->rayleigh > 0.0 ? "" : " (none: forced convection)") << '\n';
    }
    if (plan.units)
      out << "  physical units: " << plan.units->describe() << "; U " << printed(plan.units->speed(setup.u)) << " m/s, "
          << setup.lengthName << " " << printed(plan.units->length(setup.length)) << " m, viscosity "
          << printed(plan.units->viscosity(ph.nue)) << " m^2/s\n";
    out << std::flush;
  }
  for (const std::string& w : ph.warnings) err << "lbflow: warning: " << w << '\n';
  err << std::flush;
}

std::unique_ptr<LBComputationMCNative> simulationFor(const RunPlan& plan, Start&& start) {
  std::unique_ptr<LBComputationMCNative> sim = std::move(start.sim);
  const bool fresh = !sim;
  try {
    if (fresh) sim = std::make_unique<LBComputationMCNative>(plan.setup.geo, plan.physics.nue, plan.options.every);
    applyAdditions(*sim, plan.setup, fresh);
  } catch (const std::bad_alloc&) {
    throw InputError("not enough memory for a grid of " + std::to_string(plan.setup.geo.SizeX()) + "x" +
                     std::to_string(plan.setup.geo.SizeY()) + " cells");
  } catch (const std::runtime_error& e) {
    throw InputError(e.what());
  }
  sim->SetThreads(plan.threads);
  // Every reader of the fields (the monitor, the frames, the files, the steady test) runs at a
  // notification or at rest: the steps between need not store them.
  sim->SetFieldsWhenSeenOnly(true);
  // No reader needs a pause at an exact step either: Ctrl+C stops a sweep later at most.
  sim->SetStepsPerSweep(plan.stepsPerSweep);
  return sim;
}

}  // namespace Hydrova::Flow
