#include "apps/lbflow/RunRecord.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace Hydrova::Flow {

using Catalogue::colourMapName;
using Catalogue::collisionName;
using Catalogue::FlowSetup;
using Catalogue::InputError;
using Catalogue::Quantity;
using Catalogue::quantityName;

namespace {

enum class Kind { Preset, Flag, Number, Whole, Text, List };

struct OptionKind {
  const char* name;
  Kind kind;
};

// Every option a record may hold, with the JSON type of its value. A list takes an array of
// strings (or one string, as on the command line).
constexpr OptionKind optionKinds[] = {
    {"preset", Kind::Preset},       {"geometry", Kind::Text},        {"re", Kind::Number},
    {"ra", Kind::Number},           {"pr", Kind::Number},
    {"u", Kind::Number},            {"size", Kind::Text},            {"length", Kind::Number},
    {"inlet-ux", Kind::Number},     {"inlet-uy", Kind::Number},      {"outlet-rho", Kind::Number},
    {"threshold", Kind::Whole},     {"inlet", Kind::Text},           {"outlet", Kind::Text},
    {"lid", Kind::Text},            {"collision", Kind::Text},      {"steps", Kind::Whole},          {"every", Kind::Whole},
    {"threads", Kind::Whole},       {"steps-per-sweep", Kind::Whole}, {"until-steady", Kind::Number},  {"plot", Kind::List},
    {"arrows", Kind::Whole},        {"isolines", Kind::Whole},       {"colormap", Kind::Text},
    {"range", Kind::Text},          {"scale", Kind::Number},         {"frame-every", Kind::Whole},
    {"frames", Kind::Whole},  // the old name of frame-every, in older records
    {"allow-large-output", Kind::Flag},
    {"animate", Kind::Flag},        {"vtk", Kind::Flag},             {"vtk-format", Kind::Text},
    {"csv", Kind::Flag},            {"forces", Kind::Flag},          {"probe", Kind::List},
    {"periodic", Kind::Text},       {"force", Kind::Text},           {"units", Kind::Text},          {"physical", Kind::Text},        {"output", Kind::Text},
    {"quiet", Kind::Flag},          {"checkpoint-every", Kind::Whole},
    {"walls", Kind::Text},          {"shape", Kind::List},           {"open-outlet", Kind::Flag},
};

// The keys of a record beside "options"; their values are for people and are not read.
constexpr const char* recordKeys[] = {"program", "version", "options", "derived", "machine", "started",
                                      "ended",   "steps",   "end",     "resumed", "heat"};

// Numbers as the shortest text that reads back to the same double.
QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

QString typeName(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
      return "null";
    case QJsonValue::Bool:
      return "true or false";
    case QJsonValue::Double:
      return "a number";
    case QJsonValue::String:
      return "a string";
    case QJsonValue::Array:
      return "an array";
    case QJsonValue::Object:
      return "an object";
    case QJsonValue::Undefined:
      break;
  }
  return "nothing";
}

[[noreturn]] void fail(const QString& text) { throw InputError(text.toStdString()); }

template <std::size_t N>
QString joined(const std::array<double, N>& v) {
  QStringList parts;
  for (double x : v) parts << shortest(x);
  return parts.join(',');
}

}  // namespace

QJsonObject resolvedOptions(const Options& o, const FlowSetup& setup, const std::vector<Quantity>& plots, int threads,
                            double scale) {
  QJsonObject j;
  const bool image = !o.geometryFile.empty();
  if (image) {
    j["geometry"] = QFileInfo(QString::fromStdString(o.geometryFile)).absoluteFilePath();
    j["length"] = setup.length;
    // Only when given: without it, a mask's own inlet velocities are taken.
    if (o.inletUx) j["inlet-ux"] = *o.inletUx;
    j["inlet-uy"] = o.inletUy;
    j["outlet-rho"] = o.outletRho;
    if (o.threshold) {
      j["threshold"] = *o.threshold;
      j["inlet"] = QString::fromStdString(o.inletSide);
      j["outlet"] = QString::fromStdString(o.outletSide);
    }
  } else {
    j["preset"] = QString::fromStdString(o.preset);
    if (o.movingLid) j["lid"] = "moving";  // only when given: a record of the default stays as it was
    j["size"] = QString::number(setup.geo.SizeX()) + "x" + QString::number(setup.geo.SizeY());
  }
  // A buoyant flow's Reynolds number follows from its Rayleigh and Prandtl numbers.
  if (setup.heat && setup.heat->rayleigh > 0.0)
    j["ra"] = setup.heat->rayleigh;
  else
    j["re"] = setup.re;
  if (setup.heat) j["pr"] = setup.heat->prandtl;
  j["u"] = setup.u;
  j["collision"] = collisionName(o.collision);
  // Only when asked for, so that the records of runs without them stay as they were.
  if (o.walls != Catalogue::WallModel::Staircase) j["walls"] = Catalogue::entryOf(Catalogue::wallModelTable, o.walls).name;
  if (o.openOutlet) j["open-outlet"] = true;
  if (!o.shapes.empty()) {
    QJsonArray shapes;
    for (const std::string& t : o.shapes) shapes.append(QString::fromStdString(t));
    j["shape"] = shapes;
  }
  j["steps"] = static_cast<qint64>(o.steps.value_or(setup.defaultSteps));
  j["every"] = o.every;
  j["threads"] = threads;
  if (o.stepsPerSweep) j["steps-per-sweep"] = *o.stepsPerSweep;
  if (o.untilSteady) j["until-steady"] = *o.untilSteady;
  QJsonArray plotNames;
  for (Quantity q : plots) plotNames.append(quantityName(q));
  if (plots.empty()) plotNames.append("none");
  j["plot"] = plotNames;
  j["arrows"] = o.arrows;
  j["isolines"] = o.isolines;
  if (o.colours.map) j["colormap"] = colourMapName(*o.colours.map);
  if (o.colours.full) j["range"] = "full";
  if (o.colours.fixed) j["range"] = shortest(o.colours.fixed->min) + "," + shortest(o.colours.fixed->max);
  j["scale"] = scale;
  j["frame-every"] = o.frameEvery;
  j["allow-large-output"] = o.allowLargeOutput;
  j["animate"] = o.animate;
  j["vtk"] = o.vtk;
  j["vtk-format"] = QString::fromStdString(o.vtkFormat);
  j["csv"] = o.csv;
  j["forces"] = o.forces;
  QJsonArray probes;
  for (const auto& [x, y] : o.probes) probes.append(shortest(x) + "," + shortest(y));
  j["probe"] = probes;
  if (o.periodic) j["periodic"] = o.periodic->x ? (o.periodic->y ? "xy" : "x") : (o.periodic->y ? "y" : "none");
  if (o.force) j["force"] = shortest(o.force->first) + "," + shortest(o.force->second);
  if (o.units) j["units"] = joined(*o.units);
  if (o.physical) j["physical"] = joined(*o.physical);
  j["output"] = QString::fromStdString(o.outputDir);
  j["quiet"] = o.quiet;
  j["checkpoint-every"] = o.checkpointEvery;
  return j;
}

const QStringList& flowDefiningOptions() {
  // Everything that shapes the geometry, the viscosity, the notification interval (the
  // checkpoint's step count is a multiple of it) and the columns of the time series.
  static const QStringList names{"preset",     "geometry",  "size",    "re",        "ra",    "pr",    "u",     "length",
                                 "inlet-ux",   "inlet-uy",  "outlet-rho", "threshold", "inlet", "outlet",
                                 "collision",  "every",     "forces",  "probe",     "units", "physical",
                                 "lid",        "periodic",  "force",      "walls",
                                 "shape",      "open-outlet"};
  return names;
}

QStringList optionArguments(const QJsonObject& options, const QString& source,
                            const std::function<bool(const QString& name)>& skip) {
  QStringList args;
  for (auto it = options.begin(); it != options.end(); ++it) {
    const QString name = it.key();
    const QJsonValue v = it.value();
    const OptionKind* known = nullptr;
    for (const OptionKind& k : optionKinds)
      if (name == k.name) known = &k;
    if (!known) fail(source + ": unknown option \"" + name + "\" in \"options\"");
    auto wrongType = [&](const char* wanted) {
      fail(source + ": option \"" + name + "\" must be " + wanted + ", not " + typeName(v));
    };
    switch (known->kind) {
      case Kind::Preset:
        // Passed on as the one positional argument: it must not read as an option.
        if (!v.isString()) wrongType("a string");
        if (v.toString().startsWith('-'))
          fail(source + ": option \"preset\" must be the name of a preset, not \"" + v.toString() + "\"");
        break;
      case Kind::Flag:
        if (!v.isBool()) wrongType("true or false");
        break;
      case Kind::Number:
        if (!v.isDouble()) wrongType("a number");
        break;
      case Kind::Whole:
        if (!v.isDouble()) wrongType("a whole number");
        if (v.toDouble() != std::floor(v.toDouble()))
          fail(source + ": option \"" + name + "\" must be a whole number, not " + shortest(v.toDouble()));
        // Read as the integer the text gives, not as its nearest double (2^53 + 1 stays itself);
        // one beyond 64 bits has no integer value, which the two defaults reveal.
        if (v.toInteger(0) != v.toInteger(1))
          fail(source + ": option \"" + name + "\" must be a whole number of at most 64 bits, not " +
               shortest(v.toDouble()));
        break;
      case Kind::Text:
        if (!v.isString()) wrongType("a string");
        break;
      case Kind::List:
        if (v.isArray()) {
          for (const QJsonValue& item : v.toArray())
            if (!item.isString()) fail(source + ": option \"" + name + "\" must be an array of strings");
        } else if (!v.isString()) {
          wrongType("an array of strings");
        }
        break;
    }
    if (skip && skip(name)) continue;
    const QString option = "--" + name + "=";
    switch (known->kind) {
      case Kind::Preset:
        args << v.toString();
        break;
      case Kind::Flag:
        if (v.toBool()) args << "--" + name;
        break;
      case Kind::Number:
        args << option + shortest(v.toDouble());
        break;
      case Kind::Whole:
        args << option + QString::number(v.toInteger());
        break;
      case Kind::Text:
        args << option + v.toString();
        break;
      case Kind::List:
        if (v.isString())
          args << option + v.toString();
        else
          for (const QJsonValue& item : v.toArray()) args << option + item.toString();
        break;
    }
  }
  return args;
}

QJsonObject recordOptions(const QByteArray& text, const QString& source) {
  if (text.size() > maxRunRecordBytes)
    fail(source + ": " + QString::number(text.size()) + " bytes, more than the " +
         QString::number(maxRunRecordBytes >> 20) + " MiB a run record may have");
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError)
    fail(source + ": not valid JSON (" + error.errorString() + " at byte " + QString::number(error.offset) + ")");
  if (!doc.isObject()) fail(source + ": not a run record (a JSON object with \"options\")");
  const QJsonObject record = doc.object();
  for (auto it = record.begin(); it != record.end(); ++it)
    if (std::find(std::begin(recordKeys), std::end(recordKeys), it.key()) == std::end(recordKeys))
      fail(source + ": unknown key \"" + it.key() + "\" (a run record has " +
           QStringList(std::begin(recordKeys), std::end(recordKeys)).join(", ") + ")");
  if (!record.value("options").isObject())
    fail(source + ": not a run record (a JSON object with \"options\", an object of the long option names)");
  return record.value("options").toObject();
}

QJsonObject readRunFile(const QString& path) {
  const QString source = "--config " + path;
  const QFileInfo info(path);
  if (info.isDir()) {
    QStringList records = QDir(path).entryList({"*-run.json"}, QDir::Files, QDir::Name);
    for (QString& r : records) r = QDir(path).filePath(r);
    fail(source + ": is a folder; give a run record" +
         (records.isEmpty() ? QString(" (NAME-run.json), of which it holds none") : " in it: " + records.join(", ")));
  }
  if (!info.exists()) fail(source + ": cannot read the file (no such file)");
  // Neither a device nor a pipe, which would be read without end.
  if (!info.isFile()) fail(source + ": not a regular file");
  if (info.size() > maxRunRecordBytes)
    fail(source + ": " + QString::number(info.size()) + " bytes, more than the " +
         QString::number(maxRunRecordBytes >> 20) + " MiB a run record may have");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) fail(source + ": cannot read the file (" + file.errorString() + ")");
  return recordOptions(file.read(maxRunRecordBytes + 1), source);  // one more: a file grown meanwhile shows
}

QString isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate); }

QByteArray RunRecord::toJson() const {
  QJsonObject j;
  j["program"] = "lbflow";
  j["version"] = HYDROVA_VERSION;
  j["options"] = options;
  j["derived"] = QJsonObject{{"viscosity", viscosity}, {"tau", tau}, {"mach", mach}, {"reynolds", reynolds}};
  QJsonObject machine{{"threads", machineThreads}};
  if (processes > 1) machine["processes"] = processes;
  j["machine"] = machine;
  j["started"] = started;
  if (!ended.isEmpty()) j["ended"] = ended;
  j["steps"] = static_cast<qint64>(steps);
  QJsonObject how{{"state", end}};
  if (!signal.isEmpty()) how["signal"] = signal;
  if (!message.isEmpty()) how["message"] = message;
  j["end"] = how;
  if (heat) {
    QJsonObject h{{"diffusivity", heat->setting.diffusivity},
                  {"buoyancy", QJsonArray{heat->setting.buoyancyX, heat->setting.buoyancyY}},
                  {"reference temperature", heat->setting.referenceTemperature},
                  {"prandtl", heat->prandtl}};
    if (heat->rayleigh > 0.0) h["rayleigh"] = heat->rayleigh;
    if (!nusselt.isEmpty()) h["nusselt"] = nusselt;
    if (heatImbalance) h["imbalance"] = *heatImbalance;
    j["heat"] = h;
  }
  if (!resumedFrom.isEmpty())
    j["resumed"] = QJsonObject{{"checkpoint", resumedFrom}, {"steps", static_cast<qint64>(resumedAt)}};
  return QJsonDocument(j).toJson(QJsonDocument::Indented);
}

}  // namespace Hydrova::Flow
