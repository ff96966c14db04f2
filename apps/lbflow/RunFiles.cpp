#include "apps/lbflow/RunFiles.hpp"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "apps/common/Picture.hpp"
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/simulation/Checkpoint.hpp>

namespace Hydrova::Flow {

using Catalogue::FlowSetup;
using Catalogue::InputError;
using Catalogue::Quantity;
using LB::MC::LBComputationMCNative;
using LB::MC::LBVisComputationMCNative;

namespace {

std::string padded(std::int64_t v, int width) {
  std::ostringstream s;
  s << std::setw(width) << std::setfill('0') << v;
  return s.str();
}

std::string inFolder(const std::string& dir, const std::string& file) {
  return QDir(QString::fromStdString(dir)).filePath(QString::fromStdString(file)).toStdString();
}

// Whether two folders are one (both exist and lead to the same place).
bool sameFolder(const std::string& a, const std::string& b) {
  const QString ca = QFileInfo(QString::fromStdString(a)).canonicalFilePath();
  return !ca.isEmpty() && ca == QFileInfo(QString::fromStdString(b)).canonicalFilePath();
}

// What runs killed in `dir` while they wrote left behind: the temporary files of the
// programs' outputs, SaveCheckpoint's of the run's checkpoint (its path + ".tmp-" and a
// number) and the rewrite of a time series being continued. The folder is the caller's.
void removeLeftovers(const std::string& dir, const std::string& name) {
  removeAbandonedTemporaries(dir);
  QDir folder(QString::fromStdString(dir));
  const QString run = QString::fromStdString(name);
  for (const QString& f : folder.entryList({run + "-checkpoint.hpcp.tmp-*", run + "-forces.csv.continued",
                                            run + "-probes.csv.continued"},
                                           QDir::Files | QDir::Hidden))
    folder.remove(f);
}

// The .vti files of the run `name` in `folder` up to step `upTo`, by step, named as the .pvd
// in `listedIn` reaches them: what a resumed run's series begins with. The files that exist,
// not the frames the options imply: the stop step of an interrupted run is among them.
std::vector<std::pair<std::int64_t, std::string>> earlierVtkFiles(const std::string& folder, const std::string& name,
                                                                   std::int64_t upTo, const std::string& listedIn) {
  const QDir source(QString::fromStdString(folder));
  const QRegularExpression file("^" + QRegularExpression::escape(QString::fromStdString(name)) + "_([0-9]{9})\\.vti$");
  std::map<std::int64_t, QString> found;
  for (const QString& f : source.entryList({QString::fromStdString(name) + "_*.vti"}, QDir::Files))
    if (const QRegularExpressionMatch m = file.match(f); m.hasMatch() && m.captured(1).toLongLong() <= upTo)
      found[m.captured(1).toLongLong()] = f;
  const QDir list(QString::fromStdString(listedIn));
  std::vector<std::pair<std::int64_t, std::string>> series;
  for (const auto& [step, f] : found)
    series.emplace_back(step, sameFolder(folder, listedIn) ? f.toStdString()
                                                           : list.relativeFilePath(source.absoluteFilePath(f)).toStdString());
  return series;
}

std::string title(const RunPlan& plan, std::int64_t step) {
  const FlowSetup& setup = plan.setup;
  std::ostringstream t;
  if (setup.heat && setup.heat->rayleigh > 0.0)
    t << setup.name << "   Ra " << printed(setup.heat->rayleigh) << "   Pr " << printed(setup.heat->prandtl);
  else
    t << setup.name << "   Re " << printed(setup.re) << "   U " << printed(setup.u);
  if (plan.units) t << " (" << printed(plan.units->speed(setup.u)) << " m/s)";
  t << "   " << Catalogue::collisionLabel(plan.options.collision) << "   step " << step;
  if (plan.units) t << " (" << printed(plan.units->time(static_cast<double>(step))) << " s)";
  return t.str();
}

}  // namespace

RunFolder openFolder(const RunPlan& plan, std::int64_t startSteps, FlowMonitor& monitor) {
  const Options& o = plan.options;
  const std::string& name = plan.setup.name;
  RunFolder folder;
  folder.recordFile = inFolder(o.outputDir, name + "-run.json");
  const bool resuming = !o.resumeFrom.empty();
  // A resumed run goes on with the files of the checkpoint's folder, in it or in another.
  if (resuming) folder.resumedFrom = QFileInfo(QString::fromStdString(o.resumeFrom)).absolutePath().toStdString();
  const bool folderExisted = QFileInfo::exists(QString::fromStdString(o.outputDir));
  try {
    prepareOutputFolder(o.outputDir);
    folder.lock = lockOutputFolder(o.outputDir);
    removeLeftovers(o.outputDir, name);
    folder.intoSourceFolder = resuming && sameFolder(folder.resumedFrom, o.outputDir);
    std::optional<FlowMonitor::Continuation> continuation;
    if (resuming)
      continuation = FlowMonitor::Continuation{
          startSteps, folder.intoSourceFolder ? std::string() : inFolder(folder.resumedFrom, name)};
    monitor.open(inFolder(o.outputDir, name), continuation);
    writeFileAtomically(folder.recordFile, plan.record.toJson());
  } catch (const std::runtime_error& e) {  // OutputError, or a time-series file
    if (!folderExisted) {
      for (const std::string& f : monitor.filesFor(inFolder(o.outputDir, name))) std::remove(f.c_str());
      folder.lock.reset();
      QDir().rmdir(QString::fromStdString(o.outputDir));
    }
    throw InputError(e.what());
  }
  return folder;
}

std::string RunFiles::path(const std::string& file) const { return inFolder(plan_.options.outputDir, file); }
std::string RunFiles::checkpointPath() const { return checkpointFile(path(plan_.setup.name)); }
std::string RunFiles::olderCheckpointPath() const { return olderCheckpointFile(path(plan_.setup.name)); }
std::string RunFiles::stem(Quantity q) const { return plan_.setup.name + "-" + Catalogue::quantityName(q); }

void RunFiles::continueFrom(const RunFolder& folder, std::int64_t startSteps) {
  const Options& o = plan_.options;
  lastCheckpoint_ = startSteps;
  if (folder.intoSourceFolder)
    for (const std::string& file : {checkpointPath(), olderCheckpointPath()})
      if (QFileInfo(QString::fromStdString(file)) == QFileInfo(QString::fromStdString(o.resumeFrom)))
        newestCheckpoint_ = file;
  // The series lists the files up to the checkpoint as the run that wrote them did, the
  // state where a signal stopped it too; in another folder, where they are.
  if (o.vtk) series_ = earlierVtkFiles(folder.resumedFrom, plan_.setup.name, startSteps, o.outputDir);
}

void RunFiles::saveCheckpoint(LBComputationMCNative& sim, std::int64_t steps) {
  if (steps == lastCheckpoint_) return;
  const std::string file = checkpointPath(), older = olderCheckpointPath();
  // Not when the newest whole one is the older already (a resume from it): the file under
  // the newest name is then damaged or none, and the whole one must stay.
  if (newestCheckpoint_ != older && QFileInfo::exists(QString::fromStdString(file))) {
    if (std::rename(file.c_str(), older.c_str()) != 0)
      throw OutputError("cannot keep " + file + " as " + older + ": " + std::strerror(errno));
    if (newestCheckpoint_ == file) newestCheckpoint_ = older;
  }
  record_.steps = steps;
  LB::MC::CheckpointInfo info;
  info.steps = steps;
  info.collision = plan_.options.collision;
  info.record = record_.toJson().toStdString();
  try {
    LB::MC::SaveCheckpoint(sim, plan_.setup.geo, file, info);
  } catch (const LB::MC::CheckpointError& e) {
    std::string message = e.what();
    if (!newestCheckpoint_.empty())
      message += "; the newest whole checkpoint is " + newestCheckpoint_ + ", of step " +
                 std::to_string(lastCheckpoint_) + ", which --resume " + plan_.options.outputDir + " takes";
    throw OutputError(message);
  }
  newestCheckpoint_ = file;
  lastCheckpoint_ = steps;
}

void RunFiles::writePictures(LBVisComputationMCNative& vis, const LBComputationMCNative& sim, std::int64_t steps) {
  for (Quantity q : plan_.plots) {
    const PictureRequest request{q, plan_.options.arrows, plan_.options.isolines, plan_.scale, title(plan_, steps),
                                 plan_.options.colours};
    const std::string file = path(stem(q) + ".png");
    savePng(drawPicture(vis, sim, plan_.setup.geo, request, plan_.units).image, file);
    written.push_back(file);
  }
}

void RunFiles::writeFrames(const FrameStore& frames, std::int64_t offset) {
  if (frames.size() == 0) return;
  const Options& o = plan_.options;
  const std::vector<Quantity>& plots = plan_.plots;
  LBComputationMCNative replay(plan_.setup.geo, plan_.physics.nue, 1);
  LBVisComputationMCNative replayVis(replay);
  const bool mp4 = o.animate && Mp4Writer::available();
  std::vector<std::unique_ptr<GifWriter>> gifs;
  std::vector<std::unique_ptr<Mp4Writer>> videos;
  for (Quantity q : plots) {
    const std::string file = path(stem(q));
    if (o.animate)
      gifs.push_back(std::make_unique<GifWriter>(
          file + ".gif", 8, colourMapPalette(o.colours.map.value_or(Catalogue::defaultColourMap(q)))));
    if (mp4) videos.push_back(std::make_unique<Mp4Writer>(file + ".mp4", 12));
  }
  for (std::size_t k = 0; k < frames.size(); ++k) {
    frames.load(k, replay);
    for (std::size_t i = 0; i < plots.size(); ++i) {
      const Quantity q = plots[i];
      const PictureRequest request{q,           o.arrows, o.isolines, plan_.scale, title(plan_, frames.step(k)),
                                   frames.choiceFor(q, o.colours)};
      const QImage image = drawPicture(replayVis, replay, plan_.setup.geo, request, plan_.units).image;
      if (o.frameEvery > 0)
        savePng(image, path(stem(q) + "-" + padded(offset + static_cast<std::int64_t>(k) + 1, 5) + ".png"));
      if (o.animate) gifs[i]->add(image);
      if (mp4) videos[i]->add(image);
    }
  }
  for (std::size_t i = 0; i < plots.size(); ++i) {
    const std::string file = path(stem(plots[i]));
    if (o.animate) {
      gifs[i]->finish();
      written.push_back(file + ".gif");
    }
    if (mp4) {
      videos[i]->finish();
      written.push_back(file + ".mp4");
    }
  }
}

void RunFiles::writeVtk(const LBComputationMCNative& sim, std::int64_t steps) {
  if (!series_.empty() && series_.back().first == steps) return;
  const FlowFields fields{plan_.setup.geo, sim.Rho(), sim.Ux(), sim.Uy(), sim.cellTypes()};
  if (vort_.empty()) vort_ = LB::ScalarField(plan_.setup.geo.SizeX(), plan_.setup.geo.SizeY());
  vorticity(fields, vort_);
  const std::string file = plan_.setup.name + "_" + padded(steps, 9) + ".vti";
  // A flow that carries heat adds its temperature and the heat each cell gave the fluid.
  LB::ScalarField temperature, into;
  std::vector<VtkScalar> extra;
  if (plan_.setup.heat) {
    temperature = sim.Temperature();
    into = sim.HeatIntoFluid();
    if (!temperature.empty()) extra = {{"temperature", &temperature}, {"heat_into_fluid", &into}};
  }
  writeFileAtomically(path(file),
                      vtkImageData(fields, vort_, *vtkEncodingFromName(plan_.options.vtkFormat), plan_.units, extra));
  series_.emplace_back(steps, file);
  // Rewritten at every entry, so an interrupted run still leaves a complete series.
  writeFileAtomically(path(plan_.setup.name + ".pvd"), pvdCollection(series_, plan_.units));
}

void RunFiles::writeLastVtk(const LBComputationMCNative& sim, std::int64_t steps) {
  writeVtk(sim, steps);
  written.push_back(path(series_.back().second));
  written.push_back(path(plan_.setup.name + ".pvd"));
}

void RunFiles::writeCsv(const LBComputationMCNative& sim) {
  const FlowFields fields{plan_.setup.geo, sim.Rho(), sim.Ux(), sim.Uy(), sim.cellTypes()};
  const std::string alongX = path(plan_.setup.name + "-profile-x.csv"),
                    alongY = path(plan_.setup.name + "-profile-y.csv");
  writeFileAtomically(alongX, csvCentreLine(fields, 'x', plan_.units));
  writeFileAtomically(alongY, csvCentreLine(fields, 'y', plan_.units));
  written.push_back(alongX);
  written.push_back(alongY);
}

}  // namespace Hydrova::Flow
