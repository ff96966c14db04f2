/*
 * Runs lbflow on small grids and checks its status, its console text and the exact names and bytes
 * of the files it leaves. The helper that calls runLbflow inside the test process captures both
 * streams and takes hooks, so a test can raise a signal, throw or stop the clock at a chosen step;
 * the LbflowProgram tests start the built binary, where limits, kills and exit codes need a
 * process of their own. Output goes to temporary folders, so what can leak from one test to the
 * next is process-wide: signal handlers and the thread limit, which have to be reset before a test
 * ends. The resume and record tests compare a stopped or repeated run byte for byte with one that
 * ran straight through, which holds only while the solver gives the same bits for any number of
 * threads.
 */
#include "apps/lbflow/Runner.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "QtTestApp.hpp"
#include "VtkReader.hpp"
#include "apps/common/Output.hpp"
#include "apps/common/Animation.hpp"
#include "apps/common/Picture.hpp"
#include "apps/common/Setup.hpp"
#include <hydrova/host/Cores.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/core/detail/ThreadStart.hpp>
#include <hydrova/simulation/Checkpoint.hpp>

using namespace Hydrova;
using namespace Hydrova::Flow;
using Geometries::GeoLayer;
using Testing::readVtk;

namespace {

// What one run inside the test process left: the value runLbflow returned, to be compared with
// Success, BadInput, RunFailed, Interrupted or signalStatus(), and the complete text of its two
// streams.
struct Result {
  int status;
  std::string out, err;
};

// Runs the program as a function call. The program's name goes in front because the arguments are
// read like argv, where the first entry is not an option. The hooks are taken by value, so that
// switching the terminal off here, whatever the caller set, does not change the caller's own copy.
Result lbflow(QStringList args, RunHooks hooks = {}) {
  args.prepend("lbflow");
  hooks.terminal = false;
  std::ostringstream out, err;
  const int status = runLbflow(args, out, err, hooks);
  return {status, out.str(), err.str()};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Hidden files are listed too, so a lock or temporary file whose name starts with a dot makes an
// exact comparison fail. The order by name lets callers compare with a literal list: '-' comes
// before '.', and '.' before '_', so x-run.json, x.pvd, x_000000040.vti. A folder that does not
// exist gives an empty list.
QStringList files(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
QStringList files(const QTemporaryDir& dir) { return files(dir.path()); }

// The lbflow program in the English messages of the C locale, with the stop signals at
// their defaults whatever the test runner chose.
void startLbflow(QProcess& p, const QStringList& args, std::function<void()> inChild = {}) {
  // The tests compare the system's own error texts, such as "File too large", so the messages must
  // not depend on the user's locale. LANGUAGE goes as well because gettext reads its list of
  // preferred languages from it.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C");
  env.remove("LANGUAGE");
  p.setProcessEnvironment(env);
  // The modifier runs in the child between fork and exec. A signal that is ignored stays ignored
  // across exec, so a test runner started under nohup would otherwise pass that on to lbflow.
  // Resource limits and ignored signals that inChild sets reach the program in the same way. The
  // lambda copies inChild because the process object keeps the modifier after this function has
  // returned.
  p.setChildProcessModifier([inChild] {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    if (inChild) inChild();
  });
  p.start(LBFLOW_BINARY, args);
}

// Runs the event loop until `done` holds, re-checked whenever the folder changes; false
// when the process ended first or after a minute.
bool waitInFolder(const QString& dir, QProcess& process, const std::function<bool()>& done) {
  // Each event that could change the answer only makes the inner loop quit, and the condition is
  // then asked again by the caller's function. That way no event has to say what it means, and
  // several changes reported as one do no harm.
  QFileSystemWatcher watcher({dir});
  QEventLoop loop;
  QTimer timeout;
  timeout.setSingleShot(true);
  // The folder for files that appear, its files for rows appended to them.
  auto watchFiles = [&] {
    // Called again after each change of the folder, because a file created since then is not
    // watched yet. Adding a path that is already watched has no effect.
    for (const QString& f : QDir(dir).entryList(QDir::Files | QDir::Hidden)) watcher.addPath(QDir(dir).filePath(f));
  };
  watchFiles();
  QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, [&] {
    watchFiles();
    loop.quit();
  });
  QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The condition is tested before the loop is first entered, so one that already holds returns
  // without waiting for an event. The timer fires once and is then inactive, which ends the outer
  // loop as well as the inner one.
  timeout.start(60000);
  while (!done() && process.state() != QProcess::NotRunning && timeout.isActive()) loop.exec();
  // Asked once more at the end, so a condition that came true just as the process finished or the
  // time ran out still counts.
  return done();
}

// A run that only a signal ends, writing a probe row at every notification.
const QStringList endlessCavity{"cavity", "--size", "24x24", "--steps", "1000000000", "--every",
                                "10",     "--probe",  "5,5", "--scale", "4"};

// Whether the probe file of a run has a row: its first notification has been handled.
bool sampled(const QTemporaryDir& dir) {
  // Line ends are counted rather than lines, so a half-written row does not count: the header with
  // its line end and "10,0.0" without one give 1, which is false, and the finished row gives 2. A
  // file that does not exist yet gives false as well.
  QFile f(dir.filePath("cavity-probes.csv"));
  return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') >= 2;
}

// A 30 x 12 duct: walls at top and bottom, inlet on the left, outlet on the right.
QString ductImage(const QTemporaryDir& dir) {
  // Colours carry the meaning of the cells: black is wall, red inlet, blue outlet and white fluid.
  // The coloured columns cover rows 1 to 10, so the four corners stay wall. Runs on this picture
  // name their files after its base name, so duct.png gives duct-run.json.
  QImage image(30, 12, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int x = 0; x < 30; ++x) {
    image.setPixel(x, 0, qRgb(0, 0, 0));
    image.setPixel(x, 11, qRgb(0, 0, 0));
  }
  for (int row = 1; row < 11; ++row) {
    image.setPixel(0, row, qRgb(255, 0, 0));
    image.setPixel(29, row, qRgb(0, 0, 255));
  }
  const QString path = dir.filePath("duct.png");
  image.save(path);
  return path;
}

// A duct as a paint program draws it: an anti-aliased obstacle, or black pencil on paper.
QString drawnDuct(const QTemporaryDir& dir, bool blackAndWhite) {
  // The shapes lie off the pixel grid on purpose, so that anti-aliasing leaves grey pixels. The
  // upper wall is 1.5 pixels thick: row 0 is fully dark and row 1 half covered. The ellipse spans
  // x from 10.9 to 17.7, so its rim is grey too. The sketch has neither pure white nor pure black,
  // with paper near 235 and pencil at 40, and its run splits the two with a threshold of 128.
  QImage image(40, 16, QImage::Format_RGB32);
  image.fill(blackAndWhite ? qRgb(235, 235, 228) : qRgb(255, 255, 255));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(blackAndWhite ? 40 : 0, blackAndWhite ? 40 : 0, blackAndWhite ? 40 : 0));
  p.drawRect(QRectF(0, 0, 40, 1.5));
  p.drawRect(QRectF(0, 14.5, 40, 1.5));
  p.drawEllipse(QPointF(14.3, 7.7), 3.4, 3.4);
  // Inlet and outlet are drawn with anti-aliasing off, so that their pixels are exactly red and
  // blue. They cover rows 2 to 13, which leaves the two rows of each wall, the half-covered one
  // included, untouched. The black and white sketch has no coloured cells at all.
  if (!blackAndWhite) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, 2, 1, 12), QColor(255, 0, 0));
    p.fillRect(QRect(39, 2, 1, 12), QColor(0, 0, 255));
  }
  // Ends the painting before the picture is saved, so that the file holds everything that was
  // drawn.
  p.end();
  const QString path = dir.filePath(blackAndWhite ? "sketch.png" : "drawn.png");
  image.save(path);
  return path;
}

// A file that cannot be opened, text that is not JSON and a document that is not an object all
// give an empty object. Looking up a key in it yields an undefined value, which reads as 0 or as
// an empty string, so a comparison with a real expected value fails instead of crashing.
QJsonObject jsonFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// A file that cannot be read gives the same empty array as an empty file. Comparisons therefore
// take their names from a listing of the expected folder, where a file missing on the other side
// shows up as a difference.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The distributions and the density and velocity fields a checkpoint holds, as raw bytes.
QByteArray stateIn(const QString& checkpoint) {
  // Nine doubles per cell for the distributions, followed by the three fields. Comparing raw bytes
  // asks for the same bits, which is stricter than comparing numbers: 0.0 and -0.0 differ here.
  // The restored simulation has to stay alive while its data is copied, because f and the fields
  // are references into it.
  const LB::MC::RestoredSimulation r = LB::MC::LoadCheckpoint(checkpoint.toStdString());
  const auto& f = r.simulation->distributions();
  QByteArray bytes(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.cells() * 9 * sizeof(double)));
  for (const LB::ScalarField* field : {&r.simulation->Rho(), &r.simulation->Ux(), &r.simulation->Uy()})
    bytes.append(reinterpret_cast<const char*>(field->data()), static_cast<qsizetype>(field->size() * sizeof(double)));
  return bytes;
}

// The data files of a run, which a resumed or repeated run must write with the same bytes:
// everything but the pictures of frames (drawn on the colour range of the frames a run
// holds), the run's record and checkpoints (their times differ).
QStringList dataFiles(const QString& dir) {
  // Frame pictures are recognised by "-0", as in cylinder-vorticity-00003.png. The VTK files have
  // an underscore before their digits, as in cylinder_000000040.vti, and so stay in the list, as
  // do the final pictures, which carry no number.
  QStringList data;
  for (const QString& f : files(dir))
    if (!f.contains("-0") && !f.endsWith("-run.json") && !f.endsWith(".hpcp")) data << f;
  return data;
}

// The check on the number of names keeps an empty or nearly empty folder from passing without a
// comparison. The names come from the expected folder alone, so extra files in the other one go
// unnoticed here; a caller that cares compares the two listings as well.
void expectSameData(const QString& expected, const QString& actual) {
  const QStringList names = dataFiles(expected);
  EXPECT_GT(names.size(), 5) << names.join(' ').toStdString();
  for (const QString& name : names)
    EXPECT_EQ(bytesOf(QDir(actual).filePath(name)), bytesOf(QDir(expected).filePath(name))) << name.toStdString();
}

}  // namespace

// Each case runs 40 steps with a notification every 10 and compares the complete list of files, so
// a missing file fails the test and so does an unexpected one, such as a lock left behind. The
// first case names no preset and still has to give the cylinder.
TEST(LbflowRun, EveryPresetAndAnImageRunEndToEnd) {
  QTemporaryDir images;
  const struct {
    QStringList args;
    const char* name;
    QStringList pictures;
    int w, h;
  } cases[] = {
      {{"--size", "60x20"}, "cylinder", {"speed", "vorticity"}, 60, 20},
      {{"cylinder", "--size", "60x20", "--collision", "mrt", "--plot", "pressure,uy", "--arrows", "6", "--isolines",
        "8"},
       "cylinder",
       {"pressure", "uy"},
       60,
       20},
      {{"cavity", "--size", "24x24", "--re", "50", "--collision", "mrt-stable"}, "cavity", {"speed"}, 24, 24},
      {{"channel", "--size", "40x12"}, "channel", {"ux"}, 40, 12},
      {{"step", "--size", "60x16", "--plot", "vorticity"}, "step", {"vorticity"}, 60, 16},
      {{"--geometry", ductImage(images), "--re", "10"}, "duct", {"speed"}, 30, 12},
      {{"--geometry", drawnDuct(images, false), "--re", "10"}, "drawn", {"speed"}, 40, 16},
      {{"--geometry", drawnDuct(images, true), "--threshold", "128", "--re", "10"}, "sketch", {"speed"}, 40, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QTemporaryDir dir;
    // Without --frames the VTK series holds the final state alone, which is why one .vti file, of
    // step 40, is expected although there were four notifications.
    const Result r = lbflow(c.args + QStringList{"--steps", "40", "--every", "10", "--vtk", "--csv", "-o", dir.path()});
    ASSERT_EQ(r.status, Success) << r.err;
    EXPECT_TRUE(contains(r.out, "reached 40 time steps")) << r.out;
    EXPECT_TRUE(contains(r.out, "tau ")) << r.out;
    QStringList expected{QString(c.name) + "-profile-x.csv", QString(c.name) + "-profile-y.csv",
                         QString(c.name) + "-run.json", QString(c.name) + ".pvd", QString(c.name) + "_000000040.vti"};
    for (const QString& q : c.pictures) expected << QString(c.name) + "-" + q + ".png";
    if (QString(c.name) == "cylinder") {  // its forces are measured by default
      expected << "cylinder-forces.csv";
      EXPECT_TRUE(contains(r.out, "C_D ")) << r.out;
    }
    // Forces and pictures are appended at the end, while the listing of the folder is ordered by
    // name, so the expected list has to be sorted before the two are compared.
    expected.sort();
    EXPECT_EQ(files(dir), expected);
    // None of the cases gives --scale, so the size of a picture follows from the grid alone. For
    // the drawn pictures this also shows that one pixel became one cell.
    for (const QString& q : c.pictures) {
      const QImage png(dir.filePath(QString(c.name) + "-" + q + ".png"));
      EXPECT_EQ(png.size(), pictureSize(c.w, c.h, defaultScale(c.w, c.h))) << q.toStdString();
    }
  }
}

// The numbers in the second case can be followed by hand. Length 0.01, speed 0.05 and viscosity
// 1e-6 give Re = 0.01 * 0.05 / 1e-6 = 500. The cylinder is 4 cells wide on this grid, so a cell is
// 0.01 / 4 = 0.0025 m. In the first case a change of 1e-15 per step is out of reach within 40
// steps, and missing it is still a success, with a message that says how far off the run was.
TEST(LbflowRun, MeasurementsTheirUnitsAndAMissedSteadyState) {
  const struct {
    QStringList args;
    std::vector<const char*> out;  // in the console output
    const char* file;              // written, with this first line
    const char* header;
  } cases[] = {
      {{"cavity", "--size", "24x24", "--until-steady", "1e-15", "--probe", "11.5,11.5"},
       {"reached 40 time steps without becoming steady (the change per step was ", " times --until-steady 1e-15)"},
       "cavity-probes.csv",
       "step [1],ux_1 [lattice],uy_1 [lattice],p_1 [lattice]"},
      {{"cylinder", "--size", "60x20", "--physical", "0.01,0.05,1e-6,1000"},
       {"Re 500", "physical units: 1 cell = 0.0025 m", "viscosity 1e-06 m^2/s", "N/m at the end"},
       "cylinder-forces.csv",
       "step [1],time [s],Fx [lattice],Fy [lattice],C_D [1],C_L [1],Fx [N/m],Fy [N/m]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QTemporaryDir dir;
    const Result r = lbflow(c.args + QStringList{"--steps", "40", "--every", "10", "--plot", "none", "-o", dir.path()});
    ASSERT_EQ(r.status, Success) << r.err;
    for (const char* text : c.out) EXPECT_TRUE(contains(r.out, text)) << text << " in " << r.out;
    QFile file(dir.filePath(c.file));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The text is trimmed first, because the line end after the last row would otherwise give an
    // empty sixth element.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);  // the header and a row per notification
    EXPECT_EQ(lines[0], c.header);
    EXPECT_TRUE(lines[4].startsWith("40,"));
  }
}

TEST(LbflowRun, BadInputIsOneLineWithStatusTwoAndLeavesNoFile) {
  QTemporaryDir dir;
  // Opening the file for writing creates it empty. It serves twice: as something that is not an
  // image, and as a plain file standing where an output folder is wanted.
  const QString file = dir.filePath("plain-file");
  QFile(file).open(QIODevice::WriteOnly);
  QImage tiny(2, 2, QImage::Format_RGB32);
  tiny.fill(Qt::white);
  tiny.save(dir.filePath("tiny.png"));
  QTemporaryDir out;

  // For --re 0.01 the message follows from U L = 2.6: the viscosity is 2.6 / 0.01 = 260 and tau is
  // about 3 * 260 + 0.5. The largest tau of 1.5 allows a viscosity of 1/3, hence Re of at least
  // 2.6 * 3 = 7.8. With --physical, 0.1 * 1 / 0.001 gives 100, which contradicts the 50. The probe
  // at x = 560 is the first column past a grid whose last is 559.
  const struct {
    QStringList args;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "Unknown option 'bogus' (see lbflow --help)"},
      {{"--steps", "1e3"}, "--steps: '1e3' is not a whole number"},
      {{"--geometry", dir.filePath("none.png")}, "no such file"},
      {{"--geometry", dir.path()}, "is a folder"},
      {{"--geometry", file}, "cannot read the image"},
      {{"--geometry", dir.filePath("tiny.png")}, "2x2 pixels; it needs at least 3x3"},
      {{"-o", file}, "exists and is not a folder"},
      {{"-o", file + "/sub"}, "cannot create the folder"},
      {{"cavity", "--size", "900000x900000"}, "GiB"},
      {{"--re", "0.01"}, "gives the viscosity 260 and tau 780, but the simulation takes tau up to 1.5 (a larger one"},
      {{"--re", "0.01"}, "Re must be at least 7.8 at this U and length; raise --re, lower --u, or lower the size"},
      {{"--size", "30x20"}, "too small for its cylinder"},
      {{"--scale", "60"}, "more than 16384 on a side"},
      {{"cavity", "--forces"}, "--forces: the geometry has no obstacle"},
      {{"--probe", "560,3"}, "--probe 560,3 lies outside the grid (x from 0 to 559"},
      {{"--physical", "0.1,1,0.001,1000", "--re", "50"}, "U L / NU = 100, --re says 50"},
  };
  // The folder is made only for an accepted run: none is left behind by refused input.
  const QString fresh = out.filePath("fresh");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QStringList args = c.args;
    // Cases that test -o itself keep their own value. The others are sent to a path that does not
    // exist yet, so a folder made too early would be found after the run.
    if (!args.contains("-o")) args << "-o" << fresh;
    const Result r = lbflow(args);
    EXPECT_EQ(r.status, BadInput);
    // Searching backwards from position 0 can match only at the start of the text, so this tests
    // for the prefix and not for the words somewhere in the message.
    EXPECT_EQ(r.err.rfind("lbflow: error: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_FALSE(contains(r.err, "waehlen")) << r.err;  // the library's own texts stay inside
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_TRUE(files(out).isEmpty()) << files(out).join(' ').toStdString();
  }
}

// 200 steps with a notification every 10 give 20 notifications, and every second one is a frame,
// so the animation, the numbered pictures and the console message must all agree on 10.
TEST(LbflowRun, AnimationsAndFramesShareOneColourRange) {
  QTemporaryDir dir;
  const Result r = lbflow({"channel", "--size", "40x12", "--steps", "200", "--every", "10", "--frames", "2",
                           "--animate", "--plot", "ux", "-o", dir.path()});
  ASSERT_EQ(r.status, Success) << r.err;
  // Ten frames (every second notification of twenty), read back by Qt's own GIF reader.
  QImageReader gif(dir.filePath("channel-ux.gif"));
  EXPECT_EQ(gif.imageCount(), 10);
  EXPECT_EQ(gif.size(), pictureSize(40, 12, defaultScale(40, 12)));
  EXPECT_TRUE(gif.read().size() == gif.size());
  const bool mp4 = QFileInfo::exists(dir.filePath("channel-ux.mp4"));
  // The MP4 must exist exactly when a writer is available on this machine. Without one the run
  // still succeeds, with the GIF alone.
  EXPECT_EQ(mp4, Mp4Writer::available());
  if (mp4) {
    EXPECT_GT(QFileInfo(dir.filePath("channel-ux.mp4")).size(), 1000);
  }
  // The numbered frames: one colour range for all, so their colour bars are the same.
  const QImage first(dir.filePath("channel-ux-00001.png")), last(dir.filePath("channel-ux-00010.png"));
  ASSERT_FALSE(first.isNull() || last.isNull());
  // A row through the colour bar, counted up from the lower edge of the picture. It depends on how
  // the picture is laid out, so a change of the margins or of the bar there has to be followed
  // here. Every seventh pixel along the row is compared.
  const int bar = first.height() - 12 - 20 - 7;
  for (int x = 0; x < first.width(); x += 7) EXPECT_EQ(first.pixel(x, bar), last.pixel(x, bar)) << x;
  // Without this check the equal colour bars would prove nothing, as the same picture written
  // twice would have them too.
  EXPECT_NE(first, last);  // while the flow itself changed
  EXPECT_TRUE(contains(r.out, "wrote 10 numbered frames")) << r.out;
}

// Notifications at 20, 40 and 60 are all frames. The final state is the frame of step 60 again, so
// the series must hold three entries and not four.
TEST(LbflowRun, VtkSeriesOfFramesReadsBack) {
  QTemporaryDir dir;
  const QStringList args{"channel", "--size",   "40x12", "--steps", "60", "--every",
                         "20",      "--frames", "1",     "--vtk",   "--vtk-format", "ascii", "-o", dir.path()};
  const Result r = lbflow(args);
  ASSERT_EQ(r.status, Success) << r.err;
  EXPECT_EQ(files(dir),
            (QStringList{"channel-run.json", "channel-ux-00001.png", "channel-ux-00002.png", "channel-ux-00003.png",
                         "channel-ux.png", "channel.pvd", "channel_000000020.vti", "channel_000000040.vti", "channel_000000060.vti"}));

  const Testing::VtkFile series = readVtk(dir.filePath("channel.pvd"));
  ASSERT_TRUE(series.wellFormed);
  ASSERT_EQ(series.dataSets.size(), 3u);  // the last frame is the final state: listed once
  EXPECT_EQ(series.dataSets[2], std::make_pair(60LL, QString("channel_000000060.vti")));

  const Testing::VtkFile v = readVtk(dir.filePath(series.dataSets[2].second));
  ASSERT_TRUE(v.wellFormed);
  EXPECT_EQ(v.fileType, "ImageData");
  EXPECT_EQ(v.wholeExtent, "0 39 0 11 0 0");
  for (const char* name : {"density", "speed", "vorticity", "cell_type"})
    ASSERT_EQ(v.arrays.at(name).values.size(), 480u) << name;
  ASSERT_EQ(v.arrays.at("velocity").values.size(), 3 * 480u);
  // Values are stored row by row with x running fastest, and the components of a vector lie next
  // to each other. The second velocity component at (0, 5) is therefore the value at (5 * 40 + 0)
  // * 3 + 1 = 601.
  auto at = [&](const char* name, int x, int y, int component = 0) {
    const auto& a = v.arrays.at(name);
    return a.values[(static_cast<std::size_t>(y) * 40 + x) * a.components + component];
  };
  // Boundary cells keep their prescribed values; the set-up says which.
  Options o;
  // Repeats the preset and size from the command line, so that the set-up built here prescribes
  // the same inlet speeds as the run did. If the arguments above change, these have to change with
  // them.
  o.preset = "channel";
  o.width = 40;
  o.height = 12;
  const Catalogue::FlowSetup setup = buildSetup(o);
  // Four places with four different codes: a corner, the left edge, the right edge and the
  // interior. The corner belongs to the wall and not to the inlet, although it lies in the same
  // column.
  EXPECT_EQ(at("cell_type", 0, 0), 1.0);
  EXPECT_EQ(at("cell_type", 0, 5), 2.0);
  EXPECT_EQ(at("cell_type", 39, 5), 3.0);
  EXPECT_EQ(at("cell_type", 20, 5), 0.0);
  // Compared for exact equality, so the ASCII format has to write enough digits for a double to be
  // read back without change.
  EXPECT_EQ(at("velocity", 0, 5), setup.geo.Matrix(0, 5, GeoLayer::Ux));
  EXPECT_EQ(at("velocity", 0, 5, 1), 0.0);
  EXPECT_EQ(at("density", 39, 5), 1.0);
  // After 60 steps the flow has entered the channel: forward along the centre line.
  EXPECT_GT(at("velocity", 10, 6), 0.01);
}

TEST(LbflowRun, InterruptedRunStillWritesItsFiles) {
  QTemporaryDir dir;
  auto testHandler = [](int) {};
  const auto previous = std::signal(SIGINT, testHandler);
  RunHooks hooks;
  // The signal is raised from within the notification of step 30, and raise() returns only after
  // the handler has run. The run therefore sees the request at a known step, and the file names
  // below can contain 30.
  hooks.afterNotification = [](std::int64_t steps) {
    if (steps == 30) std::raise(SIGINT);
  };
  const Result r = lbflow(
      {"cavity", "--size", "32x32", "--steps", "100000", "--every", "10", "--vtk", "--vtk-format", "ascii", "--csv", "-o", dir.path()},
      hooks);
  // std::signal returns the handler it replaces, so one call both puts back the test program's own
  // handler and reveals which one the run had left in place.
  EXPECT_EQ(std::signal(SIGINT, previous), testHandler);  // the run put the caller's handler back
  ASSERT_EQ(r.status, Interrupted) << r.err;
  EXPECT_TRUE(contains(r.out, "interrupted at time step 30")) << r.out;
  EXPECT_EQ(files(dir), (QStringList{"cavity-profile-x.csv", "cavity-profile-y.csv", "cavity-run.json",
                                     "cavity-speed.png", "cavity.pvd", "cavity_000000030.vti"}));
  const Testing::VtkFile v = readVtk(dir.filePath("cavity_000000030.vti"));
  ASSERT_TRUE(v.wellFormed);
  EXPECT_EQ(v.arrays.at("density").values.size(), 32u * 32u);
}

TEST(LbflowRun, StopSignalsStopTheRunAndASecondOneWouldEndTheProgram) {
  constexpr int stops[] = {SIGINT, SIGTERM, SIGHUP};
  void (*const testHandler)(int) = [](int) {};
  const struct {
    int signal;
    const char* name;
    bool hangupIgnored;  // as under nohup: the run must leave it ignored
  } cases[] = {{SIGINT, "SIGINT", false}, {SIGTERM, "SIGTERM", false}, {SIGHUP, "SIGHUP", false},
               {SIGTERM, "SIGTERM", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.hangupIgnored ? ", SIGHUP ignored" : ""));
    // Gives each signal a known starting point before each case: the test's own handler, or
    // ignored for SIGHUP in the last case. What the run restores at its end is compared with
    // exactly this.
    for (int s : stops) std::signal(s, s == SIGHUP && c.hangupIgnored ? SIG_IGN : testHandler);
    // What each stop signal would do right after the first one arrived.
    std::map<int, void (*)(int)> afterFirst;
    RunHooks hooks;
    hooks.afterNotification = [&](std::int64_t steps) {
      if (steps != 30) return;
      std::raise(c.signal);
      for (int s : stops) {
        // sigaction with a null new action only reads the current one. std::signal would have to
        // install something to find out, and would so change the very state under test.
        struct sigaction now {};
        sigaction(s, nullptr, &now);
        afterFirst[s] = now.sa_handler;
      }
    };
    QTemporaryDir dir;
    const Result r =
        lbflow({"cavity", "--size", "24x24", "--steps", "100000", "--every", "10", "-o", dir.path()}, hooks);
    // The status follows the shell's habit of 128 plus the signal's number, so a caller can tell
    // an interrupt from a termination request.
    EXPECT_EQ(r.status, signalStatus(c.signal)) << r.err;
    EXPECT_TRUE(contains(r.out, std::string("interrupted at time step 30 by ") + c.name)) << r.out;
    EXPECT_EQ(files(dir), (QStringList{"cavity-run.json", "cavity-speed.png"}));
    for (int s : stops) {
      const bool ignored = s == SIGHUP && c.hangupIgnored;
      // Once the first signal has arrived, the others and the same one again are back at their
      // defaults, so a second Ctrl+C ends a program that is slow to stop. A SIGHUP that was
      // ignored before the run must stay ignored even then.
      EXPECT_EQ(afterFirst[s], ignored ? SIG_IGN : SIG_DFL) << "signal " << s;
      EXPECT_EQ(std::signal(s, SIG_DFL), ignored ? SIG_IGN : testHandler) << "signal " << s;  // put back
    }
  }
}

// One step per notification: the run ends at its target, and nothing of it is measured or
// written after it.
TEST(LbflowRun, OneStepPerNotificationEndsAtItsTarget) {
  QTemporaryDir dir;
  const Result r = lbflow({"channel", "--size", "40x12", "--steps", "5", "--every", "1", "--probe", "10,5", "--csv",
                           "-o", dir.path()});
  ASSERT_EQ(r.status, Success) << r.err;
  EXPECT_TRUE(contains(r.out, "reached 5 time steps")) << r.out;
  QFile probes(dir.filePath("channel-probes.csv"));
  ASSERT_TRUE(probes.open(QIODevice::ReadOnly));
  // With one step per notification the probe file shows an off-by-one directly: a sixth row would
  // mean that the run measured once more after its target, and a fourth as the last that it
  // stopped early.
  EXPECT_EQ(probes.readAll().count('\n'), 1 + 5);  // the header and a row per step
  EXPECT_EQ(jsonFile(dir.filePath("channel-run.json"))["steps"].toDouble(), 5.0);
}

TEST(LbflowRun, ASecondRunIntoTheSameFolderIsRefused) {
  QTemporaryDir dir;
  const QStringList args{"channel", "--size", "40x12", "--steps", "20", "--every", "10", "-o", dir.path()};
  {
    // Holds the folder as another run would. The lock belongs to this very process, which is why
    // the message is expected to name the test program's own process id. At the end of the block
    // the lock object is destroyed and releases the folder, so the same arguments succeed
    // afterwards.
    QLockFile other(dir.filePath(lockFileName));
    ASSERT_TRUE(other.tryLock());
    const Result refused = lbflow(args);
    EXPECT_EQ(refused.status, BadInput);
    EXPECT_TRUE(contains(refused.err, "--output " + dir.path().toStdString() + ": another run (process " +
                                          std::to_string(QCoreApplication::applicationPid()) + ")"))
        << refused.err;
    EXPECT_EQ(files(dir), QStringList{lockFileName});  // nothing written, the other's lock kept
  }
  const Result r = lbflow(args);
  ASSERT_EQ(r.status, Success) << r.err;
  EXPECT_EQ(files(dir), (QStringList{"channel-run.json", "channel-ux.png"}));  // the run's lock is gone
}

// Two ways to end before the step limit. For the steady run, 100000 steps are a ceiling that must
// not be reached, which the check against "steady after 100000" makes sure of.
TEST(LbflowRun, StopsWhenSteadyOrDiverged) {
  QTemporaryDir dir;
  const Result steady = lbflow(
      {"channel", "--size", "40x12", "--until-steady", "1e-4", "--steps", "100000", "--every", "50", "-o", dir.path()});
  ASSERT_EQ(steady.status, Success) << steady.err;
  EXPECT_TRUE(contains(steady.out, "steady after ")) << steady.out;
  EXPECT_FALSE(contains(steady.out, "steady after 100000")) << steady.out;
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("channel-ux.png")));

  QTemporaryDir bad;
  const Result diverged =
      lbflow({"cavity", "--re", "1e6", "-u", "0.4", "--size", "32x32", "--steps", "20000", "-o", bad.path()});
  // The warned tau can be worked out: with a length of 30 cells the viscosity is 0.4 * 30 / 1e6 =
  // 1.2e-5, and 3 * 1.2e-5 + 0.5 = 0.500036. So close to 0.5 and at such a speed the flow blows
  // up, and the run must report that as a failure after its warnings.
  EXPECT_EQ(diverged.status, RunFailed);
  EXPECT_TRUE(contains(diverged.err, "warning: the characteristic speed 0.4")) << diverged.err;
  EXPECT_TRUE(contains(diverged.err, "warning: tau 0.500036 is close to 0.5")) << diverged.err;
  EXPECT_TRUE(contains(diverged.err, "error: the flow diverged by step")) << diverged.err;
  // The record is kept, since it says how the run ended, but no picture is drawn from diverged
  // numbers.
  EXPECT_EQ(files(bad), QStringList{"cavity-run.json"});
}

TEST(LbflowProgram, RunsWithoutADisplayAndReportsStatus) {
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The test program has set this variable for itself and a child would inherit it. It is removed
  // so that the binary has to manage without a display on its own, not thanks to the test's
  // environment.
  env.remove("QT_QPA_PLATFORM");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  // Returns exit status, standard output and standard error, in this order. A run that does not
  // finish within a minute is recorded as a failure here, and the checks on its results follow all
  // the same.
  auto run = [&](const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(LBFLOW_BINARY, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return std::make_tuple(p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError());
  };
  const auto [helpStatus, help, helpErr] = run({"--help"});
  EXPECT_EQ(helpStatus, 0);
  EXPECT_TRUE(help.contains("Usage:"));

  const auto [badStatus, badOut, badErr] = run({"--every", "zero"});
  EXPECT_EQ(badStatus, 2);
  EXPECT_EQ(badErr, "lbflow: error: --every: 'zero' is not a whole number\n");

  const auto [status, out, err] =
      run({"channel", "--size", "40x12", "--steps", "20", "--every", "10", "-o", dir.path()});
  EXPECT_EQ(status, 0) << err.toStdString();
  EXPECT_EQ(QImage(dir.filePath("channel-ux.png")).size(), pictureSize(40, 12, defaultScale(40, 12)));
}

// The in-process tests see the value runLbflow returns; here the same signals go to a real
// process, to check the status its parent gets. The numbers are 128 + 2, 128 + 15 and 128 + 1.
TEST(LbflowProgram, StopSignalsEndItWithTheirStatusAfterWritingTheOutput) {
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    QTemporaryDir dir;
    QProcess p;
    startLbflow(p, endlessCavity + QStringList{"-o", dir.path()});
    // A probe row is written from a notification, so the handlers are in place by then.
    ASSERT_TRUE(waitInFolder(dir.path(), p, [&] { return sampled(dir); }))
        << p.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), c.signal);
    ASSERT_TRUE(p.waitForFinished(60000));
    // QProcess reports a process that a signal killed as crashed. A normal exit means that the
    // program caught the signal, wrote its files and then returned the status itself.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.status) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().contains("interrupted at time step"));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("cavity-speed.png")));
    EXPECT_TRUE(files(dir).filter(QRegularExpression("^\\.")).isEmpty())
        << files(dir).join(' ').toStdString();  // neither the lock nor a temporary file is left
  }
}

TEST(LbflowProgram, ALockLeftByAKilledRunIsTakenOver) {
  QTemporaryDir dir;
  QProcess p;
  startLbflow(p, endlessCavity + QStringList{"-o", dir.path()});
  // Well into the run, so that the lock file is complete.
  ASSERT_TRUE(waitInFolder(dir.path(), p, [&] { return sampled(dir); }));
  // This kill cannot be caught, so the program has no chance to remove its lock.
  p.kill();
  ASSERT_TRUE(p.waitForFinished(60000));
  // Makes sure that there is a lock to take over; without it the second run would succeed for the
  // wrong reason. That run uses another preset, since the lock belongs to the folder and not to a
  // run's name.
  ASSERT_TRUE(QFileInfo::exists(dir.filePath(lockFileName)));
  const Result r = lbflow({"channel", "--size", "40x12", "--steps", "20", "--every", "10", "-o", dir.path()});
  EXPECT_EQ(r.status, Success) << r.err;
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(lockFileName)));
}

// The system's lock on the file decides, not what the file says: a lock file left by a run
// killed while it wrote it, by a run on another host name (a container before a restart) or
// by a process that is gone blocks nobody.
TEST(LbflowRun, ALockFileNoLiveProcessHoldsIsTakenOver) {
  // Three leftovers: an empty file; one with another host's name; and one with this machine's own
  // name and id but a process number far above what the system hands out, so that no process can
  // have it.
  const QByteArray contents[] = {"", "4242\nlbflow\nanother-host\n8d1f0e\n", "2147483646\nlbflow\n" +
                                 QSysInfo::machineHostName().toUtf8() + "\n" + QSysInfo::machineUniqueId() + "\n"};
  for (const QByteArray& lockText : contents) {
    SCOPED_TRACE(lockText.toStdString());
    QTemporaryDir dir;
    QFile lockFile(dir.filePath(lockFileName));
    ASSERT_TRUE(lockFile.open(QIODevice::WriteOnly));
    lockFile.write(lockText);
    lockFile.close();
    const Result r = lbflow({"channel", "--size", "40x12", "--steps", "20", "--every", "10", "-o", dir.path()});
    EXPECT_EQ(r.status, Success) << r.err;
    // The listing contains no lock file, so the run replaced the stale one by its own and removed
    // that at the end.
    EXPECT_EQ(files(dir), (QStringList{"channel-run.json", "channel-ux.png"}));
  }
}

// A failure on the way out ends the record as failed and releases the folder; nothing escapes.
TEST(LbflowRun, AFailureAfterTheStartEndsTheRecordAndFreesTheFolder) {
  QTemporaryDir dir;
  // The clock hook needs to know on which thread it is called, so the id of the thread that calls
  // lbflow is kept here. The counter is atomic because other threads may read the clock too.
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<int> reads{0};
  RunHooks hooks;
  // The clock is read at the start and then, on this thread, only once the run is at rest.
  hooks.clock = [&] {
    // The first reading passes, so that the run can start. A later one on the calling thread
    // throws, while other threads go on getting 0, which keeps the exception away from a worker
    // thread, where nobody could catch it.
    if (reads++ > 0 && std::this_thread::get_id() == main) throw std::runtime_error("the clock stopped");
    return 0.0;
  };
  const Result r = lbflow({"cavity", "--size", "16x16", "--steps", "20", "--every", "10", "-q", "-o", dir.path()}, hooks);
  EXPECT_EQ(r.status, RunFailed);
  EXPECT_EQ(r.err, "lbflow: error: the clock stopped\n");
  const QJsonObject end = jsonFile(dir.filePath("cavity-run.json"))["end"].toObject();
  // The whole object is compared, so a leftover key from another way of ending, such as a signal's
  // name, would fail the test too.
  EXPECT_EQ(end, (QJsonObject{{"state", "failed"}, {"message", "the clock stopped"}}));
  EXPECT_EQ(files(dir), QStringList{"cavity-run.json"});
}

TEST(LbflowProgram, AFailedWriteNamesTheSystemsReasonAndLeavesNoFile) {
  // Files may grow to 4 KiB; beyond, a write fails with EFBIG instead of the signal.
  auto smallFiles = [] {
    // Both the soft and the hard limit are set, and they carry over into the program. The signal
    // for exceeding the limit is ignored because its default is to kill the process, and then the
    // failed write would never be reported.
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
  };
  const QStringList cavity{"cavity", "--size", "24x24", "--steps", "20", "--every", "10"};
  const struct {
    QStringList args;
    const char* file;
  } cases[] = {{{"--plot", "speed"}, "cavity-speed.png"}, {{"--plot", "none", "--vtk"}, "cavity_000000020.vti"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    QTemporaryDir dir;
    QProcess p;
    startLbflow(p, cavity + c.args + QStringList{"-o", dir.path()}, smallFiles);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), RunFailed);
    // The reason is the system's own text for EFBIG, which is expected in English because
    // startLbflow sets the C locale.
    EXPECT_TRUE(p.readAllStandardError().contains(
        ("lbflow: error: cannot write " + dir.filePath(c.file) + ": File too large\n").toUtf8()));
    // The record stays below 4 KiB and is written. The picture or VTK file that failed must not
    // remain as a fragment that looks like a result.
    EXPECT_EQ(files(dir), QStringList{"cavity-run.json"});
  }
}

TEST(LbflowProgram, AnImageWithoutMemoryForItsThirtyTwoBitCopyIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory does not fit the limit";
#endif
  // One bit a pixel reads in 2 MB; the 32-bit copy needs 64 MB, more than the limit.
  QTemporaryDir dir;
  // 4000 * 4000 pixels at one bit each are 2,000,000 bytes, and at 32 bits 64,000,000, while the
  // limit set below is 33,554,432. Reading the file therefore succeeds and only the conversion
  // fails, which is the path under test.
  QImage image(4000, 4000, QImage::Format_Mono);
  image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  image.fill(1);
  ASSERT_TRUE(image.save(dir.filePath("large.png")));
  QProcess p;
  startLbflow(p, {"--geometry", dir.filePath("large.png"), "--plot", "none", "-o", dir.filePath("out")}, [] {
    // This limit counts the memory that the process allocates for its data. It is set in the child
    // alone, so the test program itself is not affected.
    const rlimit limit{32 << 20, 32 << 20};
    setrlimit(RLIMIT_DATA, &limit);
  });
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  // Running out of memory for the picture counts as bad input and ends with a message, not with an
  // escaped exception, and it happens before the output folder is made.
  EXPECT_EQ(p.exitCode(), BadInput);
  EXPECT_TRUE(
      p.readAllStandardError().contains("not enough memory for a 32-bit copy of the image of 4000x4000 pixels"));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
}

// A cylinder wake with every time series and data file, on a grid small enough to be quick.
const QStringList wake{"cylinder", "--size", "60x20", "--every", "10", "--probe", "5,5", "--probe", "30.5,9",
                       "--vtk", "--vtk-format", "binary", "--csv", "--frames", "2", "--plot", "vorticity",
                       "--checkpoint-every", "2"};

TEST(LbflowCheckpoint, AResumedRunEqualsOneThatNeverStopped) {
  // Stopped at step 30 (the third notification): by reaching a --steps of 30, by a signal,
  // or by a failure at step 60 after a checkpoint at 40, the row of step 50 written after it;
  // resumed in the checkpoint's folder or, with -o, in another one.
  enum class Stop { Steps, Signal, Crash };
  const struct {
    const char* collision;
    const char* threads;
    Stop stop;
    std::int64_t resumedAt;
    bool elsewhere;
  } cases[] = {{"bgk", "1", Stop::Steps, 30, false},
               {"mrt", "3", Stop::Signal, 30, false},
               {"bgk", "3", Stop::Crash, 40, false},
               {"mrt", "2", Stop::Signal, 30, true},
               {"bgk", "2", Stop::Crash, 40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.collision) + " on " + c.threads + " threads, stop " + std::to_string(int(c.stop)) +
                 (c.elsewhere ? ", resumed in another folder" : ""));
    // With a notification every 10 steps and a checkpoint at every second one, checkpoints fall on
    // 20, 40 and 60 and on the step at which a run ends. That is why a run that stops at 30 is
    // resumed from 30, while a crash falls back to 40.
    const QStringList run = wake + QStringList{"--collision", c.collision, "--threads", c.threads};
    QTemporaryDir whole, parts, other;
    const Result uninterrupted = lbflow(run + QStringList{"--steps", "70", "-o", whole.path()});
    ASSERT_EQ(uninterrupted.status, Success);

    RunHooks hooks;
    // A handler that does nothing stands in for the default one, so that the raised signal cannot
    // end the test program once the run has put back what it found.
    const auto previous = std::signal(SIGINT, [](int) {});
    if (c.stop == Stop::Signal)
      hooks.afterNotification = [](std::int64_t steps) {
        if (steps == 30) std::raise(SIGINT);
      };
    if (c.stop == Stop::Crash)
      hooks.afterNotification = [](std::int64_t steps) {
        // Step 60 would be due for a checkpoint, but the exception comes first, so the newest one
        // on disk is that of step 40. The rows of steps 50 and 60 may already be in the time
        // series by then, and the resumed run must not leave them there twice.
        if (steps == 60) throw std::runtime_error("crash");
      };
    const Result first =
        lbflow(run + QStringList{"--steps", c.stop == Stop::Steps ? "30" : "70", "-o", parts.path()}, hooks);
    std::signal(SIGINT, previous);
    EXPECT_EQ(first.status, c.stop == Stop::Steps ? Success : c.stop == Stop::Signal ? Interrupted : RunFailed)
        << first.err;
    const QString checkpoint = parts.filePath("cylinder-checkpoint.hpcp");
    ASSERT_EQ(LB::MC::ReadCheckpointInfo(checkpoint.toStdString()).steps, c.resumedAt);
    // A picture of the first run's folder before the resume, to show later that a resume into
    // another folder changes nothing in the old one.
    std::map<QString, QByteArray> before;
    for (const QString& f : files(parts)) before[f] = bytesOf(parts.filePath(f));

    // The options come from the checkpoint; --steps and --threads may change.
    const QString into = c.elsewhere ? other.filePath("resumed") : parts.path();
    // The checkpoint brings the other options along. The thread count is set to 2 for each case,
    // so some cases go on with another number than they began with and still have to reach the
    // same bits.
    QStringList resume{"--resume", checkpoint, "--steps", "70", "--threads", "2"};
    if (c.elsewhere) resume << "-o" << into;
    const Result resumed = lbflow(resume);
    ASSERT_EQ(resumed.status, Success) << resumed.err;
    EXPECT_TRUE(contains(resumed.out, "from step " + std::to_string(c.resumedAt))) << resumed.out;
    EXPECT_EQ(stateIn(QDir(into).filePath("cylinder-checkpoint.hpcp")),
              stateIn(whole.filePath("cylinder-checkpoint.hpcp")));
    // Every data file as the uninterrupted run wrote it: the time series, profiles and
    // pictures where the resumed run wrote them, the frames before the checkpoint where they were.
    if (c.elsewhere) {
      for (const char* series : {"cylinder-forces.csv", "cylinder-probes.csv", "cylinder-profile-x.csv"})
        EXPECT_TRUE(QFileInfo::exists(QDir(into).filePath(series))) << series;
      for (const auto& [f, bytes] : before) EXPECT_EQ(bytesOf(parts.filePath(f)), bytes) << "changed: " << f.toStdString();
    }
    const QStringList names = dataFiles(whole.path());
    EXPECT_GT(names.size(), 5) << names.join(' ').toStdString();
    for (const QString& name : names) {
      // The series files are left out, since the resumed one has an extra entry or paths into the
      // other folder. They are compared entry by entry below.
      if (name.endsWith(".pvd")) continue;
      // A resume into another folder leaves the earlier frames where they were, so a file is
      // looked for in the new folder first and in the old one otherwise.
      const QString at = QFileInfo::exists(QDir(into).filePath(name)) ? QDir(into).filePath(name) : parts.filePath(name);
      EXPECT_EQ(bytesOf(at), bytesOf(whole.filePath(name))) << name.toStdString();
    }
    // The series lists the uninterrupted run's states, and the one the first run ended at
    // (a failed run writes none): each entry leads to its file from the folder of the series.
    const Testing::VtkFile series = readVtk(QDir(into).filePath("cylinder.pvd")), wholeSeries = readVtk(whole.filePath("cylinder.pvd"));
    ASSERT_TRUE(series.wellFormed);
    std::vector<long long> steps, expectedSteps;
    for (const auto& [step, file] : wholeSeries.dataSets) expectedSteps.push_back(step);
    // The straight run lists 20, 40, 60 and 70. A first run that stopped in an orderly way also
    // wrote its final state at 30, which belongs after the 20: 20, 30, 40, 60, 70.
    if (c.stop != Stop::Crash) expectedSteps.insert(expectedSteps.begin() + 1, 30);
    for (const auto& [step, file] : series.dataSets) {
      steps.push_back(step);
      const QString name = QFileInfo(file).fileName();
      // Entries are relative to the folder of the series, and for a resume elsewhere they lead out
      // of it. Canonical paths make the two spellings comparable. States up to the checkpoint must
      // lead to the first run's folder, later ones to the resumed run's.
      EXPECT_EQ(QFileInfo(QDir(into).filePath(file)).canonicalFilePath(),
                QFileInfo(QDir(step <= c.resumedAt ? parts.path() : into).filePath(name)).canonicalFilePath())
          << file.toStdString();
      // The state of step 30 has no counterpart in the straight run, so its bytes cannot be
      // compared.
      if (QFileInfo::exists(whole.filePath(name))) {
        EXPECT_EQ(bytesOf(QDir(into).filePath(file)), bytesOf(whole.filePath(name))) << file.toStdString();
      }
    }
    EXPECT_EQ(steps, expectedSteps);
    // The summary of the forces covers the whole run, the samples before the checkpoint too.
    const auto summary = [](const std::string& out) {
      const std::size_t at = out.find("  C_D ");
      return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_EQ(summary(resumed.out), summary(uninterrupted.out));
    // Frames at steps 20, 40 and 60, numbered on from those before the checkpoint; the
    // frames of a run that failed are never drawn.
    QStringList frames = files(parts).filter("vorticity-0");
    if (c.elsewhere) frames += files(into).filter("vorticity-0");
    frames.sort();
    // Step 20 gives frame 1, step 40 frame 2 and step 60 frame 3. After the crash only frame 3
    // exists, since the failed run drew no pictures, yet its number still counts the two frames
    // before it.
    EXPECT_EQ(frames, c.stop == Stop::Crash ? QStringList{"cylinder-vorticity-00003.png"}
                                            : files(whole).filter("vorticity-0"));
    const QJsonObject record = jsonFile(QDir(into).filePath("cylinder-run.json"));
    EXPECT_EQ(record["resumed"].toObject()["steps"].toDouble(), double(c.resumedAt));
    EXPECT_EQ(record["steps"].toDouble(), 70.0);
  }
}

TEST(LbflowCheckpoint, EveryPresetResumesWithAndWithoutMeasurements) {
  QTemporaryDir images;
  const QStringList cases[] = {
      {"cavity", "--size", "16x16"},
      {"cavity", "--size", "16x16", "--probe", "5,5"},
      {"channel", "--size", "40x12"},
      {"step", "--size", "40x12", "--probe", "20,6", "--units", "0.001,1e-5,1000"},
      {"cylinder", "--size", "60x20"},  // forces are always measured here
      {"taylor-green", "--size", "16x16"},
      {"periodic-channel", "--size", "20x12", "--probe", "10,6"},
      {"channel", "--size", "40x12", "--periodic", "y", "--force", "1e-5,0"},
      {"cylinder", "--size", "60x20", "--probe", "30,10", "--physical", "0.01,0.05,1e-6,1000"},
      // The links are not in the checkpoint: the resumed run takes them from its options again.
      {"cylinder", "--size", "60x20", "--walls", "interpolated", "--shape", "ellipse:40,10,3,2,30"},
      {"channel", "--size", "40x12", "--open-outlet"},  // the outflow's values of the step before, from the state
      {"--geometry", ductImage(images), "--re", "10"},
      {"--geometry", drawnDuct(images, false), "--re", "10", "--forces", "--probe", "10,8"},
  };
  for (const QStringList& c : cases) {
    SCOPED_TRACE(c.join(' ').toStdString());
    // A checkpoint at each notification leaves two files in the end, the newest and the one before
    // it. Both folders must therefore hold the same names, with the states of steps 40 and 30.
    const QStringList run = c + QStringList{"--every", "10", "--checkpoint-every", "1", "--csv"};
    QTemporaryDir whole, parts;
    ASSERT_EQ(lbflow(run + QStringList{"--steps", "40", "-o", whole.path()}).status, Success);
    ASSERT_EQ(lbflow(run + QStringList{"--steps", "20", "-o", parts.path()}).status, Success);
    // The folder alone is given to --resume, so the program also has to find out by itself which
    // run it holds.
    const Result resumed = lbflow({"--resume", parts.path(), "--steps", "40"});
    ASSERT_EQ(resumed.status, Success) << resumed.err;
    EXPECT_EQ(files(parts), files(whole));
    // Here the pictures are compared as well, because without --frames there is just the final
    // one, and its colour range cannot depend on where the run was split.
    for (const QString& name : files(whole))
      if (name.endsWith(".csv") || name.endsWith(".png")) {
        EXPECT_EQ(bytesOf(parts.filePath(name)), bytesOf(whole.filePath(name))) << name.toStdString();
      }
    // The expression ends in "-checkpoint.hpcp", so the older file, which has ".1" before its
    // ending, does not match.
    const QString checkpoint = files(whole).filter(QRegularExpression("-checkpoint\\.hpcp$")).value(0);
    EXPECT_EQ(stateIn(parts.filePath(checkpoint)), stateIn(whole.filePath(checkpoint)));
  }
}

// A copy of the files of `from` in a new folder `to`.
QString copyOfFolder(const QString& from, const QString& to) {
  // Copies the plain files and no subfolders. The target has to be new, because QFile::copy does
  // not overwrite a file that is already there.
  QDir().mkpath(to);
  for (const QString& f : files(from)) QFile::copy(QDir(from).filePath(f), QDir(to).filePath(f));
  return to;
}

// A run stopped while it wrote a checkpoint leaves the newest under the older name and a
// temporary file; a flipped bit damages one. A resume of the folder, the run or its newest
// checkpoint takes the newest whole one, says which when it is the older, and cleans up.
TEST(LbflowCheckpoint, AResumeTakesTheNewestWholeCheckpointOfAFolderOrARun) {
  const QStringList cavity{"cavity", "--size", "16x16", "--every", "10", "--checkpoint-every", "1", "--probe", "5,5"};
  QTemporaryDir whole, base, copies;
  ASSERT_EQ(lbflow(cavity + QStringList{"--steps", "40", "-o", whole.path()}).status, Success);
  ASSERT_EQ(lbflow(cavity + QStringList{"--steps", "30", "-o", base.path()}).status, Success);  // at 30, 20 before

  // Imitates a run that died between renaming and writing: the step-30 state is under the older
  // name, the newest is missing, and a fragment lies beside it. The older file has to be removed
  // first, since QFile::rename refuses to replace an existing one.
  const auto cutShort = [](const QString& dir) {
    QFile::remove(QDir(dir).filePath("cavity-checkpoint.1.hpcp"));
    QFile::rename(QDir(dir).filePath("cavity-checkpoint.hpcp"), QDir(dir).filePath("cavity-checkpoint.1.hpcp"));
    QFile partial(QDir(dir).filePath("cavity-checkpoint.hpcp.tmp-1234567"));
    partial.open(QIODevice::WriteOnly);
    partial.write("HYDVCKPT\x01");
  };
  // Flips a single bit in the middle of the file. Opening it for reading and writing keeps its
  // contents, and peek does not move the position, so the changed byte is written exactly where
  // the old one was read.
  const auto flipped = [](const QString& dir) {
    QFile f(QDir(dir).filePath("cavity-checkpoint.hpcp"));
    f.open(QIODevice::ReadWrite);
    f.seek(f.size() / 2);
    const char byte = f.peek(1)[0];
    f.write(QByteArray(1, static_cast<char>(byte ^ 4)));
  };
  // The expected step shows which file was really used. The cut-short case still resumes at 30,
  // because the rename kept that state whole, and the damaged one falls back to 20, the checkpoint
  // before.
  const struct {
    const char* name;
    QString given;  // in the folder
    std::function<void(const QString&)> damage;
    const char* takes;
    std::int64_t from;
    const char* why;  // in the warning; none when the newest is taken
  } cases[] = {
      {"folder", "", {}, "cavity-checkpoint.hpcp", 30, nullptr},
      {"run", "cavity", {}, "cavity-checkpoint.hpcp", 30, nullptr},
      {"cut-short", "cavity-checkpoint.hpcp", cutShort, "cavity-checkpoint.1.hpcp", 30, "cavity-checkpoint.hpcp is missing"},
      {"damaged", "", flipped, "cavity-checkpoint.1.hpcp", 20, "is corrupted: its checksum does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy of the same base run, so the damage done by one does not
    // reach the next.
    const QString dir = copyOfFolder(base.path(), copies.filePath(c.name));
    if (c.damage) c.damage(dir);
    const Result r = lbflow({"--resume", QDir(dir).filePath(c.given), "--steps", "40"});
    ASSERT_EQ(r.status, Success) << r.err;
    const std::string taken = QDir(dir).filePath(c.takes).toStdString();
    EXPECT_TRUE(contains(r.out, "from step " + std::to_string(c.from) + " of " + taken)) << r.out;
    // Falling back to the older file must be announced with the reason, the file and the step,
    // while taking the newest must not raise any warning.
    if (c.why) {
      EXPECT_TRUE(contains(r.err, "warning: ")) << r.err;
      EXPECT_TRUE(contains(r.err, c.why)) << r.err;
      EXPECT_TRUE(contains(r.err, "resuming from the checkpoint before it, " + taken + ", at step " +
                                      std::to_string(c.from)))
          << r.err;
    } else {
      EXPECT_FALSE(contains(r.err, "warning")) << r.err;
    }
    EXPECT_TRUE(files(dir).filter(".tmp").isEmpty()) << files(dir).join(' ').toStdString();
    // Wherever the resume began, the run ends at 40 and has rotated its files once more, so the
    // newest holds step 40 and the older one step 30, exactly as in the run without a stop. The
    // damaged file has been replaced on the way.
    for (const char* same : {"cavity-checkpoint.hpcp", "cavity-checkpoint.1.hpcp"})
      EXPECT_EQ(stateIn(QDir(dir).filePath(same)), stateIn(whole.filePath(same))) << same;
    EXPECT_EQ(bytesOf(QDir(dir).filePath("cavity-probes.csv")), bytesOf(whole.filePath("cavity-probes.csv")));
  }
}

TEST(LbflowProgram, AFullDiskNamesTheNewestWholeCheckpoint) {
  QTemporaryDir dir;
  // This run leaves checkpoints of steps 20 and 10. The resume below has no room to write the one
  // of step 30.
  ASSERT_EQ(lbflow({"cavity", "--size", "16x16", "--steps", "20", "--every", "10", "--checkpoint-every", "1", "-o",
                    dir.path()})
                .status,
            Success);
  // Files may grow to 4 KiB: the record fits, a checkpoint does not.
  QProcess p;
  startLbflow(p, {"--resume", dir.path(), "--steps", "40"}, [] {
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
  });
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), RunFailed);
  const QString err = p.readAllStandardError();
  const QString older = dir.filePath("cavity-checkpoint.1.hpcp");
  // The name ends in a temporary suffix because the new checkpoint is first written beside the
  // real one, so that a write that fails does not harm a whole checkpoint.
  EXPECT_TRUE(err.contains("lbflow: error: at step 30: cannot write the checkpoint " + dir.filePath("cavity-checkpoint.hpcp.tmp-")))
      << err.toStdString();
  EXPECT_TRUE(err.endsWith(": File too large; the newest whole checkpoint is " + older + ", of step 20, which --resume " +
                           dir.path() + " takes\n"))
      << err.toStdString();
  // The step-20 checkpoint has already moved to the older name when the write fails, so it is the
  // only one left. The picture is that of the first run, and the fragment of the new checkpoint
  // has been removed.
  EXPECT_EQ(files(dir), (QStringList{"cavity-checkpoint.1.hpcp", "cavity-run.json", "cavity-speed.png"}));
  EXPECT_EQ(jsonFile(dir.filePath("cavity-run.json"))["end"].toObject()["state"].toString(), "failed");
  // Where the message says.
  const Result again = lbflow({"--resume", dir.path(), "--steps", "40"});
  EXPECT_EQ(again.status, Success) << again.err;
  EXPECT_TRUE(contains(again.err, "resuming from the checkpoint before it, " + older.toStdString())) << again.err;
}

TEST(LbflowCheckpoint, TheCheckpointBeforeTheNewestIsKept) {
  QTemporaryDir dir;
  ASSERT_EQ(lbflow({"channel", "--size", "40x12", "--steps", "50", "--every", "10", "--checkpoint-every", "2", "-o",
                    dir.path()})
                .status,
            Success);
  // At notifications 2 and 4, and at the end.
  EXPECT_EQ(LB::MC::ReadCheckpointInfo(dir.filePath("channel-checkpoint.hpcp").toStdString()).steps, 50);
  EXPECT_EQ(LB::MC::ReadCheckpointInfo(dir.filePath("channel-checkpoint.1.hpcp").toStdString()).steps, 40);
  // Without --steps the resumed run takes the 50 from the checkpoint's own record and so has
  // nothing left to do. This is refused as bad input instead of ending at once as a success.
  const Result done = lbflow({"--resume", dir.filePath("channel-checkpoint.hpcp")});
  EXPECT_EQ(done.status, BadInput);
  EXPECT_TRUE(contains(done.err, "the checkpoint is at step 50, the run's end (--steps 50)")) << done.err;
}

TEST(LbflowRecord, ARunRepeatsFromItsRecord) {
  QTemporaryDir first, again;
  const Result r = lbflow(wake + QStringList{"--collision", "mrt", "--steps", "40", "-o", first.path()});
  ASSERT_EQ(r.status, Success) << r.err;
  EXPECT_TRUE(contains(r.out, "wrote " + first.filePath("cylinder-run.json").toStdString())) << r.out;
  const QJsonObject record = jsonFile(first.filePath("cylinder-run.json"));
  EXPECT_EQ(record["program"].toString(), "lbflow");
  EXPECT_FALSE(record["version"].toString().isEmpty());
  EXPECT_EQ(record["steps"].toDouble(), 40.0);
  EXPECT_EQ(record["end"].toObject()["state"].toString(), "completed");
  EXPECT_GT(record["machine"].toObject()["threads"].toDouble(), 0.0);
  EXPECT_TRUE(QDateTime::fromString(record["started"].toString(), Qt::ISODate).isValid());
  EXPECT_TRUE(QDateTime::fromString(record["ended"].toString(), Qt::ISODate).isValid());
  const QJsonObject derived = record["derived"].toObject();
  // Worked out: 0.1 * 4 / 100 = 0.004 for the viscosity, so tau is 3 * 0.004 + 0.5 = 0.512. The
  // Mach number is the speed divided by the lattice's speed of sound, 1 / sqrt(3), about 0.173.
  EXPECT_EQ(derived["viscosity"].toDouble(), 0.1 * 4 / 100);  // U D / Re, the cylinder's diameter 4
  EXPECT_EQ(derived["reynolds"].toDouble(), 100.0);
  EXPECT_DOUBLE_EQ(derived["tau"].toDouble(), 3 * 0.004 + 0.5);
  EXPECT_DOUBLE_EQ(derived["mach"].toDouble(), 0.1 * std::sqrt(3.0));
  // The defaults are written out.
  const QJsonObject options = record["options"].toObject();
  EXPECT_EQ(options["size"].toString(), "60x20");
  EXPECT_EQ(options["re"].toDouble(), 100.0);
  EXPECT_EQ(options["collision"].toString(), "mrt");
  EXPECT_EQ(options["probe"].toArray(), (QJsonArray{"5,5", "30.5,9"}));
  EXPECT_EQ(options["vtk-format"].toString(), "binary");

  // The record is given as it was written, with nothing but another output folder. Every other
  // option, the defaults included, has to come out of the file.
  const Result repeated = lbflow({"--config", first.filePath("cylinder-run.json"), "-o", again.path()});
  ASSERT_EQ(repeated.status, Success) << repeated.err;
  EXPECT_EQ(files(again), files(first));
  expectSameData(first.path(), again.path());
  // expectSameData leaves out the numbered frames, because a resumed run may draw them on another
  // colour range. Here both runs hold the same frames, so one of them can be compared byte for
  // byte.
  EXPECT_EQ(bytesOf(again.filePath("cylinder-vorticity-00002.png")), bytesOf(first.filePath("cylinder-vorticity-00002.png")));
  EXPECT_EQ(stateIn(again.filePath("cylinder-checkpoint.hpcp")), stateIn(first.filePath("cylinder-checkpoint.hpcp")));

  // The command line replaces the record's values.
  QTemporaryDir shorter;
  // An option that can hold a list is replaced as a whole and not added to: with --plot speed the
  // recorded vorticity must no longer be drawn.
  const Result changed = lbflow({"--config", first.filePath("cylinder-run.json"), "--steps", "20", "--plot", "speed",
                                 "-o", shorter.path()});
  ASSERT_EQ(changed.status, Success) << changed.err;
  EXPECT_TRUE(contains(changed.out, "reached 20 time steps")) << changed.out;
  EXPECT_TRUE(QFileInfo::exists(shorter.filePath("cylinder-speed.png")));
  EXPECT_FALSE(QFileInfo::exists(shorter.filePath("cylinder-vorticity.png")));
}

TEST(LbflowRecord, TheRecordSaysHowTheRunEnded) {
  auto previous = std::signal(SIGTERM, [](int) {});
  RunHooks hooks;
  hooks.afterNotification = [](std::int64_t steps) {
    if (steps == 20) std::raise(SIGTERM);
  };
  QTemporaryDir stopped, diverged;
  EXPECT_EQ(lbflow({"cavity", "--size", "24x24", "--steps", "1000", "--every", "10", "-o", stopped.path()}, hooks).status,
            signalStatus(SIGTERM));
  std::signal(SIGTERM, previous);
  const QJsonObject interrupted = jsonFile(stopped.filePath("cavity-run.json"));
  // The object is compared as a whole, so an interrupted run names its signal and carries no error
  // message, while a diverged one below has its own state and a text.
  EXPECT_EQ(interrupted["end"].toObject(), (QJsonObject{{"state", "interrupted"}, {"signal", "SIGTERM"}}));
  EXPECT_EQ(interrupted["steps"].toDouble(), 20.0);

  EXPECT_EQ(lbflow({"cavity", "--re", "1e6", "-u", "0.4", "--size", "32x32", "--steps", "20000", "-o", diverged.path()})
                .status,
            RunFailed);
  const QJsonObject failed = jsonFile(diverged.filePath("cavity-run.json"))["end"].toObject();
  EXPECT_EQ(failed["state"].toString(), "diverged");
  EXPECT_FALSE(failed["message"].toString().isEmpty());
}

TEST(LbflowRecord, BadRecordsAndDamagedCheckpointsAreRefused) {
  QTemporaryDir dir;
  // Returns the path of the file it wrote, so that the tables below can create their input in the
  // same place as the message they expect for it.
  auto write = [&](const char* name, const QByteArray& text) {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return dir.filePath(name);
  };
  // A checkpoint to damage.
  const QString good = dir.filePath("run");
  ASSERT_EQ(lbflow({"channel", "--size", "40x12", "--steps", "20", "--every", "10", "--checkpoint-every", "1", "-o", good})
                .status,
            Success);
  const QByteArray checkpoint = bytesOf(good + "/channel-checkpoint.hpcp");
  // Two kinds of damage: one bit in the middle of the file, and one letter inside the run record.
  // Both keep the length, so the size alone gives nothing away and the checksum has to find them.
  QByteArray flipped = checkpoint, flippedRecord = checkpoint;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
  const qsizetype presetAt = checkpoint.indexOf("\"channel\"");
  flippedRecord[presetAt + 2] = 'e';  // "cevity"-like: the checksum finds it before the parser does
  // A whole checkpoint whose record names no preset lbflow has.
  QDir().mkpath(dir.filePath("misnamed"));
  const QString misnamed = dir.filePath("misnamed/channel-checkpoint.hpcp");
  {
    // Loads the whole checkpoint, changes the preset's name in its record and saves it again,
    // which computes a checksum that matches. The file is thus whole, and the refusal has to come
    // from reading the options.
    LB::MC::RestoredSimulation r = LB::MC::LoadCheckpoint((good + "/channel-checkpoint.hpcp").toStdString());
    r.info.record = QString::fromStdString(r.info.record).replace("\"channel\"", "\"chanel\"").toStdString();
    LB::MC::SaveCheckpoint(*r.simulation, r.geometry, misnamed.toStdString(), r.info);
  }
  // Folders of checkpoints: none, two runs', a damaged one without the one before.
  for (const char* folder : {"none", "two", "damaged"}) QDir().mkpath(dir.filePath(folder));
  // The same file under two run names, one of them with the older ending, is enough to make the
  // folder ambiguous: an older checkpoint counts as belonging to a run too.
  QFile::copy(good + "/channel-checkpoint.hpcp", dir.filePath("two/channel-checkpoint.hpcp"));
  QFile::copy(good + "/channel-checkpoint.hpcp", dir.filePath("two/cavity-checkpoint.1.hpcp"));
  write("damaged/channel-checkpoint.hpcp", flipped);
  // A run whose time series is gone: a resume cannot continue it, here or elsewhere.
  const QString lost = dir.filePath("lost");
  ASSERT_EQ(lbflow({"channel", "--size", "40x12", "--steps", "20", "--every", "10", "--checkpoint-every", "1",
                    "--probe", "5,5", "-q", "-o", lost})
                .status,
            Success);
  // The checkpoint stays whole, but rows up to step 20 can no longer be continued. The resume must
  // refuse this instead of starting a probe file with a gap.
  QFile::remove(lost + "/channel-probes.csv");

  // Some numbers are chosen with care. 9007199254740993 is 2^53 + 1, which a double cannot hold,
  // so the message shows whether the digits were kept exactly. The large file has 2 * 1048576
  // spaces and two braces, 2097154 bytes, and is otherwise valid JSON, so its size alone is the
  // reason to refuse it.
  const struct {
    QStringList args;
    std::string error;
  } cases[] = {
      {{"--config", write("broken.json", "{\"options\": {")}, "broken.json: not valid JSON ("},
      {{"--config", write("list.json", "[1, 2]")}, "not a run record"},
      {{"--config", write("flat.json", R"({"re": 100})")}, "unknown key \"re\" (a run record has program"},
      {{"--config", write("unknown.json", R"({"options": {"rey": 100}})")}, "unknown option \"rey\" in \"options\""},
      {{"--config", write("text.json", R"({"options": {"re": "100"}})")}, "option \"re\" must be a number, not a string"},
      {{"--config", write("half.json", R"({"options": {"steps": 2.5}})")}, "option \"steps\" must be a whole number, not 2.5"},
      {{"--config", write("flag.json", R"({"options": {"vtk": 1}})")}, "option \"vtk\" must be true or false"},
      {{"--config", write("range.json", R"({"options": {"re": -3}})")}, "--re: -3 is out of range"},
      {{"--config", dir.filePath("none.json")}, "none.json: cannot read the file (no such file)"},
      {{"--config", write("option.json", R"({"options": {"preset": "--csv"}})")},
       "option.json: option \"preset\" must be the name of a preset, not \"--csv\""},
      {{"--config", write("exact.json", R"({"options": {"every": 9007199254740993}})")},
       "exact.json: --every: 9007199254740993 is out of range (1 to 1000000)"},
      {{"--config", write("wide.json", R"({"options": {"every": 1e30}})")}, "a whole number of at most 64 bits, not 1e+30"},
      {{"--config", write("typo.json", R"({"options": {"preset": "cevity"}})")}, "typo.json: unknown preset 'cevity'"},
      {{"--config", good}, "is a folder; give a run record in it: " + (good + "/channel-run.json").toStdString()},
      {{"--config", write("huge.json", QByteArray(2 << 20, ' ') + "{}")}, "huge.json: 2097154 bytes, more than the 1 MiB"},
      {{"--resume", misnamed}, "--resume " + misnamed.toStdString() + " (its run record): unknown preset 'chanel'"},
      {{"--resume", write("record-flipped.hpcp", flippedRecord)}, "record-flipped.hpcp is corrupted: its checksum"},
      {{"--resume", dir.filePath("none")}, "the folder holds no checkpoint"},
      {{"--resume", lost}, "cannot read " + (lost + "/channel-probes.csv").toStdString() + " to continue it"},
      {{"--resume", dir.filePath("two")}, "checkpoints of several runs (cavity, channel); give one of them, for example"},
      {{"--resume", dir.filePath("nothing/channel")}, "no checkpoint of the run"},
      {{"--resume", dir.filePath("damaged")},
       "is corrupted: its checksum does not match its contents, and there is no checkpoint before it"},
      {{"--resume", write("flipped.hpcp", flipped)}, "flipped.hpcp: "},
      {{"--resume", write("short.hpcp", checkpoint.left(100))}, "short.hpcp: "},
      {{"--resume", write("foreign.hpcp", "not a checkpoint at all")}, "foreign.hpcp: "},
      {{"--resume", good + "/channel-checkpoint.hpcp", "--re", "30"},
       "--re 30 is not the checkpoint's 20; a resumed run continues the same flow"},
      {{"--resume", good + "/channel-checkpoint.hpcp", "--config", good + "/channel-run.json"}, "give one of the two"},
  };
  const QString fresh = dir.filePath("fresh");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // A target of 40 steps lies beyond the checkpoints' 20, so no case is refused merely because
    // its run is already finished. The output folder does not exist and must not be made.
    const Result r = lbflow(c.args + QStringList{"--steps", "40", "-o", fresh});
    EXPECT_EQ(r.status, BadInput);
    EXPECT_EQ(r.err.rfind("lbflow: error: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_FALSE(contains(r.err, "waehlen")) << r.err;  // the library's own texts stay inside
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(QFileInfo::exists(fresh));
  }
  // The library's own words for what is wrong with the file.
  try {
    // Takes the library's own message for the same file and looks for it word for word in what
    // lbflow prints, so a change of the library's text needs no change here.
    LB::MC::LoadCheckpoint(dir.filePath("flipped.hpcp").toStdString());
    ADD_FAILURE() << "a damaged checkpoint was read";
  } catch (const LB::MC::CheckpointError& e) {
    EXPECT_TRUE(contains(lbflow({"--resume", dir.filePath("flipped.hpcp")}).err, e.what())) << e.what();
  }
}

// Three reasons why a run gets other than what it asked for: 40 threads on 12 columns leave 12; a
// system that allows 3 of 6 leaves 3; and one that allows none makes the run fail, with the 6
// asked for still in the record.
TEST(LbflowRecord, TheMessagesAndTheRecordSayTheThreadsTheRunUsed) {
  const struct {
    const char* name;
    const char* threads;
    int live;  // threads the system lets the solver have alive; -1: no limit
    int status;
    int used;
    const char* said;
  } cases[] = {
      {"more threads than the grid's 12 columns", "40", -1, Success, 12,
       "the run uses 12 of the 40 threads asked for (one per column of the grid"},
      {"the system makes only some", "6", 3, Success, 3, "the run uses 3 of the 6 threads asked for (the system could"},
      {"the system makes none", "6", 0, RunFailed, 6, "Run: the system could not make a thread for the run's worker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    // The limit holds for the whole process while this object lives. It is optional, so that the
    // case without a limit creates none at all.
    std::optional<LB::detail::ThreadLimitForTests> limit;
    if (c.live >= 0) limit.emplace(c.live);
    const Result r =
        lbflow({"cavity", "--size", "12x12", "--steps", "20", "--every", "10", "--threads", c.threads, "-o", dir.path()});
    // Lifted before the checks, so that no later case or test runs short of threads.
    limit.reset();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    const QJsonObject record = jsonFile(QDir(dir.path()).filePath("cavity-run.json"));
    // Two different numbers under the same key: in the options the threads the run used, and under
    // the machine the cores that are available here, whatever the run did with them.
    EXPECT_EQ(record["options"].toObject()["threads"].toInt(), c.used);
    EXPECT_EQ(record["machine"].toObject()["threads"].toInt(), Host::availableCores());
  }
}

// ---- Our addition: flows that carry heat ----

TEST(LbflowHeat, EveryHeatPresetRunsAndWritesItsOutputs) {
  const struct {
    QStringList args;
    const char* name;
    int w, h;
    QByteArray heatHeader;  // one Nusselt column per heated wall or body, not the inlet held at T 0
    std::vector<const char*> out;
  } cases[] = {
      {{"convection", "--size", "20x20", "--ra", "1e3"}, "convection", 20, 20,
       "step [1],Nu_1 [1],Nu_2 [1],imbalance [1]",
       {"MRT collision", "heat: Ra 1000, Pr 0.71: diffusivity 0.039, buoyancy 0.0001852 per unit of temperature above 0.5", "body 1 (T 1) ", "body 2 (T 0) -"}},
      {{"benard", "--size", "24x14", "--pr", "1"}, "benard", 24, 14, "step [1],Nu_1 [1],Nu_2 [1],imbalance [1]",
       {"heat: Ra 10000, Pr 1: ", "over the layer height 12"}},
      {{"heated-cylinder", "--size", "60x20", "--units", "0.001,1e-4,1000"}, "heated-cylinder", 60, 20,
       "step [1],time [s],Nu_1 [1],imbalance [1]",
       {"BGK collision", "buoyancy 0 per unit of temperature above 0 (none: forced convection)", "C_D ",
        "body 1 (T 1) "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QTemporaryDir dir;
    const Result r = lbflow(c.args + QStringList{"--steps", "40", "--every", "10", "--vtk", "--vtk-format", "ascii",
                                                 "--plot", "temperature", "--isolines", "6", "-o", dir.path()});
    ASSERT_EQ(r.status, Success) << r.err;
    for (const char* text : c.out) EXPECT_TRUE(contains(r.out, text)) << text << " in " << r.out;
    const QString name = c.name;
    QStringList expected{name + "-heat.csv", name + "-run.json", name + "-temperature.png", name + ".pvd",
                         name + "_000000040.vti"};
    // Of the three presets only this one has an obstacle in a stream, whose forces are measured
    // without being asked for.
    if (name == "heated-cylinder") expected << name + "-forces.csv";
    expected.sort();
    EXPECT_EQ(files(dir), expected);
    EXPECT_EQ(QImage(dir.filePath(name + "-temperature.png")).size(), pictureSize(c.w, c.h, defaultScale(c.w, c.h)));
    const QList<QByteArray> rows = bytesOf(dir.filePath(name + "-heat.csv")).trimmed().split('\n');
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], c.heatHeader);
    EXPECT_TRUE(rows[4].startsWith("40,"));
    // The heated cylinder runs with --units, which puts a time column after the step, so its first
    // Nusselt number is in column 2 and that of the others in column 1.
    const double lastNusselt = rows[4].split(',')[name == "heated-cylinder" ? 2 : 1].toDouble();

    const Testing::VtkFile vti = readVtk(dir.filePath(name + "_000000040.vti"));
    ASSERT_TRUE(vti.wellFormed);
    ASSERT_TRUE(vti.arrays.count("temperature") && vti.arrays.count("heat_into_fluid"));
    const std::vector<double>& t = vti.arrays.at("temperature").values;
    ASSERT_EQ(t.size(), std::size_t(c.w) * c.h);
    // Exact equality, because a wall held at temperature 1 is written with that value, and the
    // fluid must not become hotter than its hottest wall.
    EXPECT_EQ(*std::max_element(t.begin(), t.end()), 1.0);  // the hot wall's cells

    const QJsonObject record = jsonFile(dir.filePath(name + "-run.json"));
    const QJsonObject heat = record["heat"].toObject();
    EXPECT_GT(heat["diffusivity"].toDouble(), 0.0);
    // The record has one entry per heated body, as many as the header has Nusselt columns, so the
    // two outputs cannot disagree on what was measured.
    EXPECT_EQ(heat["nusselt"].toArray().size(), c.heatHeader.count("Nu_"));
    // The number read back from the last row has to equal the one in the record exactly, so the
    // CSV file must carry enough digits for that.
    EXPECT_EQ(heat["nusselt"].toArray()[0].toObject()["mean"].toDouble(), lastNusselt);
    EXPECT_TRUE(heat.contains("imbalance"));
    const QJsonObject options = record["options"].toObject();
    // A preset driven by buoyancy records Ra and one with a forced stream records Re. Writing both
    // would give a repeated run two sources for the same viscosity.
    EXPECT_EQ(options.contains("ra"), name != "heated-cylinder");
    EXPECT_EQ(options.contains("re"), name == "heated-cylinder");
    EXPECT_TRUE(options.contains("pr"));
  }
}

// The diffusivity must not exceed 0.5. For convection it falls with the square root of Ra * Pr: 10
// * 0.01 = 0.1 gives 17.5, and 0.5 * 0.71 = 0.355 gives 9.3. The message names the option that the
// user gave, so the same limit is reported under --pr in one case and under --ra in the other.
TEST(LbflowHeat, BadNumbersOfHeatAreRefusedNamingTheirOption) {
  const struct {
    QStringList args;
    const char* error;
  } cases[] = {
      {{"convection", "--ra", "0"}, "--ra: 0 is out of range (above 0, at most 1e12)"},
      {{"convection", "--pr", "-1"}, "--pr: -1 is out of range (above 0, at most 1e6)"},
      {{"benard", "--ra", "abc"}, "--ra: 'abc' is not a finite number"},
      {{"cavity", "--ra", "1e4"}, "--ra: cavity has no buoyancy"},
      {{"heated-cylinder", "--ra", "1e4"}, "heated-cylinder carries heat by forced convection"},
      {{"cylinder", "--pr", "1"}, "--pr: cylinder carries no heat"},
      {{"convection", "--re", "100"}, "--re: the viscosity of convection follows from --ra and --pr"},
      {{"convection", "--physical", "0.1,1,0.001,1000"}, "--physical: it fixes the Reynolds number"},
      {{"convection", "--ra", "10", "--pr", "0.01"}, "--pr 0.01: the thermal diffusivity nu / Pr = 17.5"},
      {{"convection", "--ra", "0.5"}, "--ra 0.5: the thermal diffusivity nu / Pr = 9.3"},
      {{"heated-cylinder", "--pr", "0.01"}, "--pr 0.01: the thermal diffusivity nu / Pr = 2.6 cells^2 per step lies "
                                            "outside (0, 0.5], which the temperature lattice takes; raise --pr or --re"},
      {{"heated-cylinder", "--re", "5", "--pr", "0.71"}, "--pr 0.71: the thermal diffusivity"},
  };
  QTemporaryDir out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Result r = lbflow(c.args + QStringList{"-o", out.filePath("fresh")});
    EXPECT_EQ(r.status, BadInput);
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(files(out).isEmpty());
  }
}

// A heat run resumed from its checkpoint writes what a run straight through wrote, and its
// record repeats it: the record holds Ra and Pr, not the Reynolds number they give.
TEST(LbflowHeat, AResumedOrRepeatedHeatRunWritesTheSameBytes) {
  const QStringList cases[] = {
      {"convection", "--size", "20x20", "--ra", "2e3", "--threads", "2"},
      {"benard", "--size", "20x12"},
      {"heated-cylinder", "--size", "60x20", "--pr", "2", "--probe", "30,10"},
  };
  for (const QStringList& c : cases) {
    SCOPED_TRACE(c.join(' ').toStdString());
    const QStringList run = c + QStringList{"--every", "10", "--checkpoint-every", "1", "--csv", "--vtk"};
    QTemporaryDir whole, parts, again;
    ASSERT_EQ(lbflow(run + QStringList{"--steps", "40", "-o", whole.path()}).status, Success);
    // The first part asks for 3 threads, so the comparison also shows that the split of the grid
    // among threads leaves no trace in the files.
    ASSERT_EQ(lbflow(run + QStringList{"--steps", "20", "--threads", "3", "-o", parts.path()}).status, Success);
    const Result resumed = lbflow({"--resume", parts.path(), "--steps", "40"});
    ASSERT_EQ(resumed.status, Success) << resumed.err;
    // The preset's name is the first argument of each case and also the start of its file names,
    // so c[0] leads to the record.
    const Result repeated = lbflow({"--config", whole.filePath(c[0] + "-run.json"), "-o", again.path()});
    ASSERT_EQ(repeated.status, Success) << repeated.err;
    EXPECT_EQ(files(again), files(whole));
    // The resumed run's folder also holds the state its first part ended at.
    for (const QString& name : files(whole))
      if (name.endsWith(".csv") || name.endsWith(".png") || name.endsWith(".vti")) {
        EXPECT_EQ(bytesOf(parts.filePath(name)), bytesOf(whole.filePath(name))) << name.toStdString();
        EXPECT_EQ(bytesOf(again.filePath(name)), bytesOf(whole.filePath(name))) << name.toStdString();
      }
    const QString checkpoint = c[0] + "-checkpoint.hpcp";
    // stateIn covers the flow. The temperature is compared through the files above, as the VTK
    // output holds it for each cell.
    EXPECT_EQ(stateIn(parts.filePath(checkpoint)), stateIn(whole.filePath(checkpoint)));
    // The heat section contains means over the run, so it can be equal only if the resumed run
    // took over the samples gathered before step 20.
    EXPECT_EQ(jsonFile(parts.filePath(c[0] + "-run.json"))["heat"], jsonFile(whole.filePath(c[0] + "-run.json"))["heat"]);
    // Another preset given beside the record replaces its flow, the heat's numbers with it.
    if (c[0] == "convection") {
      QTemporaryDir other;
      const Result layer = lbflow({"--config", whole.filePath("convection-run.json"), "benard", "--size", "20x12",
                                   "--steps", "20", "-o", other.path()});
      ASSERT_EQ(layer.status, Success) << layer.err;
      // The record says Ra 2e3 and the command line gives no --ra. The 1e4 is the default of
      // benard, which shows that the numbers of the old flow were dropped together with its
      // preset.
      EXPECT_EQ(jsonFile(other.filePath("benard-run.json"))["heat"].toObject()["rayleigh"].toDouble(), 1e4);
    }
  }
}
