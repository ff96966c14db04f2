// lbflow and lbvalidate under mpirun against the same programs run alone: every output file
// the same to the byte (a run record without its times and machine, a checkpoint's state and
// record), a checkpoint of one process count resumed on another, and a process that fails
// ending the whole job with its message. The programs run as child processes, as a user
// starts them.

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <map>
#include <string>

#include "QtTestApp.hpp"
#include "apps/common/Output.hpp"
#include <hydrova/simulation/Checkpoint.hpp>

using namespace Hydrova;

namespace {

struct Ran {
  int status = -1;
  QString out, err;
};

// A command in the English messages of the C locale, with the stop signals at their
// defaults, allowed to start mpirun as root and with more processes than cores.
void startCommand(QProcess& p, const QString& program, const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C");
  env.remove("LANGUAGE");
  // mpirun's, as every test under it has it: root allowed, more processes than cores, and so on.
  if (program == MPIEXEC_BINARY)
    for (const QString& setting : QString(MPI_TEST_ENVIRONMENT).split(' ', Qt::SkipEmptyParts)) {
      const qsizetype eq = setting.indexOf('=');
      const QString name = setting.left(eq), value = setting.mid(eq + 1);
      env.insert(name, name == "ASAN_OPTIONS" && env.contains(name) ? env.value(name) + ":" + value : value);
    }
  p.setProcessEnvironment(env);
  p.setChildProcessModifier([] {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
  });
  p.start(program, args);
}

// What a command prints and its status; a command that does not end within two minutes is
// killed, and the test fails rather than waits.
Ran runCommand(const QString& program, const QStringList& args) {
  QProcess p;
  startCommand(p, program, args);
  if (!p.waitForStarted(60000)) return {-1, {}, "cannot start " + program};
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return {-1, p.readAllStandardOutput(), p.readAllStandardError() + "\n(killed after two minutes)"};
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
          p.readAllStandardError()};
}

// `program args` alone for one process, else under mpirun with `processes`.
Ran run(const QString& program, const QStringList& args, int processes) {
  if (processes == 1) return runCommand(program, args);
  return runCommand(MPIEXEC_BINARY, QStringList{"-n", QString::number(processes), "--oversubscribe", program} + args);
}

Ran lbflow(const QStringList& args, int processes) { return run(LBFLOW_BINARY, args, processes); }

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A run record as every process count writes it: without the times, the machine and the
// folder (each run of a test writes into one of its own).
QByteArray recordWithoutTimes(const QByteArray& json) {
  QJsonObject record = QJsonDocument::fromJson(json).object();
  for (const char* key : {"started", "ended", "machine"}) record.remove(key);
  QJsonObject options = record["options"].toObject();
  options.remove("output");
  record["options"] = options;
  QJsonObject resumed = record["resumed"].toObject();
  if (!resumed.isEmpty()) {
    resumed["checkpoint"] = QFileInfo(resumed["checkpoint"].toString()).fileName();  // in the test's own folder
    record["resumed"] = resumed;
  }
  return QJsonDocument(record).toJson();
}

// The distributions and the density and velocity fields of a checkpoint, as raw bytes.
QByteArray stateOf(const LB::MC::RestoredSimulation& r) {
  const auto& f = r.simulation->distributions();
  QByteArray bytes(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.cells() * 9 * sizeof(double)));
  for (const LB::ScalarField* field : {&r.simulation->Rho(), &r.simulation->Ux(), &r.simulation->Uy()})
    bytes.append(reinterpret_cast<const char*>(field->data()), static_cast<qsizetype>(field->size() * sizeof(double)));
  return bytes;
}
QByteArray stateOf(const QString& checkpoint) { return stateOf(LB::MC::LoadCheckpoint(checkpoint.toStdString())); }

// A checkpoint as every process count writes it: its step count, collision, record (without
// times) and the bits of its state.
QByteArray checkpointContent(const QString& path) {
  const LB::MC::RestoredSimulation r = LB::MC::LoadCheckpoint(path.toStdString());
  return "step " +
         QByteArray::number(static_cast<qint64>(r.info.steps)) + ", collision " +
         QByteArray::number(r.info.collision ? static_cast<int>(*r.info.collision) : -1) + "\n" +
         recordWithoutTimes(QByteArray::fromStdString(r.info.record)) + stateOf(r);
}

// Every file of a run's folder (hidden ones too: no lock may be left) in the form that must
// be equal for every process count.
std::map<QString, QByteArray> outputs(const QString& dir) {
  std::map<QString, QByteArray> files;
  for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
    const QString path = QDir(dir).filePath(name);
    files[name] = name.endsWith("-run.json") ? recordWithoutTimes(bytesOf(path))
                  : name.endsWith(".hpcp")   ? checkpointContent(path)
                                             : bytesOf(path);
  }
  return files;
}

// What a run prints on its standard output but its process count and the line of its speed,
// with its folder as OUT.
QString withoutCountsAndSpeed(const QString& out, const QString& dir) {
  QStringList kept;
  for (const QString& line : out.split('\n'))
    if (!line.contains("MLUPS"))
      kept << QString(line).replace(dir, "OUT").remove(QRegularExpression("(?<= collision on )[0-9]+ processes x "));
  return kept.join('\n');
}

void expectSameOutputs(const QString& expected, const QString& actual) {
  const std::map<QString, QByteArray> want = outputs(expected), got = outputs(actual);
  QStringList wantNames, gotNames;
  for (const auto& [name, bytes] : want) wantNames << name;
  for (const auto& [name, bytes] : got) gotNames << name;
  ASSERT_EQ(gotNames, wantNames);
  for (const auto& [name, bytes] : want) EXPECT_TRUE(got.at(name) == bytes) << name.toStdString() << " differs";
}

struct Job {
  const char* name;
  QStringList args;
};

void PrintTo(const Job& job, std::ostream* os) { *os << job.name; }

// Small grids, every kind of output and the kinds of runs the presets make: forces and
// probes on walls of cells and interpolated ones, a moving lid, periodic edges under a body
// force, an open outflow edge. The threads are given: by default they are the cores a
// process may use, which mpirun narrows.
const Job jobs[] = {
    {"cylinder", {"cylinder", "--size", "60x20", "--steps", "40", "--every", "10", "--probe", "5,5", "--probe",
                  "30.5,9", "--vtk", "--vtk-format", "binary", "--csv", "--frames", "2", "--plot", "vorticity,speed",
                  "--checkpoint-every", "2", "--threads", "2"}},
    {"interpolated", {"cylinder", "--size", "64x24", "--walls", "interpolated", "--shape", "circle:40,8,3",
                      "--steps", "30", "--every", "10", "--collision", "mrt", "--probe", "50,12", "--vtk",
                      "--checkpoint-every", "1", "--threads", "1"}},
    {"moving_lid", {"cavity", "--size", "24x24", "--lid", "moving", "--steps", "40", "--every", "10", "--probe",
                    "12,12", "--csv", "--vtk", "--vtk-format", "ascii", "--checkpoint-every", "4", "--threads", "3"}},
    {"periodic_channel", {"periodic-channel", "--size", "40x12", "--steps", "40", "--every", "20", "--csv", "--probe",
                          "20,6", "--collision", "mrt-stable", "--checkpoint-every", "1", "--threads", "2"}},
    {"open_cylinder", {"open-cylinder", "--size", "80x40", "--steps", "40", "--every", "10", "--probe", "70,16",
                       "--vtk", "--checkpoint-every", "2", "--threads", "2"}},
};

class LbflowDistributed : public ::testing::TestWithParam<Job> {};

// Alone and on 2, 3 and 4 processes (more than some bands' width and than the cores of a
// small machine): the same files, and the same summary on the standard output.
TEST_P(LbflowDistributed, WritesTheBytesOfOneProcess) {
  const Job& job = GetParam();
  QTemporaryDir dirs;
  const QString alone = dirs.filePath("run-1");
  const Ran one = lbflow(job.args + QStringList{"-o", alone}, 1);
  ASSERT_EQ(one.status, 0) << one.err.toStdString();
  ASSERT_GT(outputs(alone).size(), 2u);
  for (int processes : {2, 3, 4}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    const QString dir = dirs.filePath("run-" + QString::number(processes));
    const Ran many = lbflow(job.args + QStringList{"-o", dir}, processes);
    ASSERT_EQ(many.status, 0) << many.err.toStdString();
    expectSameOutputs(alone, dir);
    EXPECT_EQ(withoutCountsAndSpeed(many.out, dir).toStdString(), withoutCountsAndSpeed(one.out, alone).toStdString());
    EXPECT_TRUE(many.out.contains(" collision on " + QString::number(processes) + " processes x "))
        << many.out.toStdString();
    // Only the first process speaks: its warnings are those of the run alone.
    EXPECT_EQ(many.err.count("warning"), one.err.count("warning")) << many.err.toStdString();
    const QString record = QDir(dir).filePath(QString(job.args[0]) + "-run.json");
    EXPECT_EQ(QJsonDocument::fromJson(bytesOf(record))["machine"]["processes"].toInt(), processes);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, LbflowDistributed, ::testing::ValuesIn(jobs),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

// A checkpoint written by two processes at step 20 goes on to step 40 on three: the files of
// one process that ran to 40 without a stop.
TEST(LbflowDistributedCheckpoint, ResumesOnAnotherProcessCount) {
  const QStringList wake{"cylinder", "--size", "60x20", "--every", "10", "--probe", "30.5,9", "--csv",
                         "--checkpoint-every", "1", "--threads", "2"};
  QTemporaryDir dirs;
  const QString whole = dirs.filePath("whole"), parts = dirs.filePath("parts");
  ASSERT_EQ(lbflow(wake + QStringList{"--steps", "40", "-o", whole}, 1).status, 0);
  const Ran first = lbflow(wake + QStringList{"--steps", "20", "-o", parts}, 2);
  ASSERT_EQ(first.status, 0) << first.err.toStdString();
  const QString checkpoint = QDir(parts).filePath("cylinder-checkpoint.hpcp");
  ASSERT_EQ(LB::MC::ReadCheckpointInfo(checkpoint.toStdString()).steps, 20);
  const Ran resumed = lbflow({"--resume", checkpoint, "--steps", "40"}, 3);
  ASSERT_EQ(resumed.status, 0) << resumed.err.toStdString();
  EXPECT_TRUE(resumed.out.contains("from step 20")) << resumed.out.toStdString();
  // The checkpoint's state at step 40 is the uninterrupted run's (its record says it was resumed).
  EXPECT_TRUE(stateOf(QDir(parts).filePath("cylinder-checkpoint.hpcp")) ==
              stateOf(QDir(whole).filePath("cylinder-checkpoint.hpcp")));
  for (const char* name : {"cylinder-forces.csv", "cylinder-probes.csv", "cylinder-profile-x.csv",
                           "cylinder-profile-y.csv", "cylinder-speed.png"})
    EXPECT_TRUE(bytesOf(QDir(parts).filePath(name)) == bytesOf(QDir(whole).filePath(name))) << name << " differs";
}

// One process that cannot hold its band (its data limited to 40 MB, enough for the program,
// not for a third of a grid of 1200 x 1200 cells) ends the job: a nonzero status, a message
// naming it, every process ended, and the folder free for the next run. Not where a
// sanitizer maps its shadow memory, which no such limit admits.
TEST(LbflowDistributedFailure, AProcessThatFailsEndsTheJobAndFreesTheFolder) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limit of the data segment";
#endif
  QTemporaryDir dirs;
  const QString out = dirs.filePath("out");
  const QStringList job{"cavity", "--size", "1200x1200", "--re", "5000", "--steps", "20", "--every", "10",
                        "--threads", "1", "--plot", "none", "-q", "-o", out};
  const QString limited = "if [ \"$OMPI_COMM_WORLD_RANK\" = 2 ]; then ulimit -d 40000; fi; exec \"$0\" \"$@\"";
  const Ran failed = run("sh", QStringList{"-c", limited, LBFLOW_BINARY} + job, 3);
  EXPECT_NE(failed.status, 0);
  EXPECT_TRUE(failed.err.contains("error: process 2 of 3: cannot hold its band of 402 x 1200 cells"))
      << failed.err.toStdString();
  const Ran again = lbflow({"channel", "--size", "40x12", "--steps", "20", "--every", "10", "-o", out}, 2);
  EXPECT_EQ(again.status, 0) << again.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(Flow::lockFileName)));
}

// lbvalidate's rows on three processes are those of one, for a flow that wraps around on both
// axes, one through an open outflow edge (lbflow's table has the body force) and one that
// carries heat (stepped on the first process); its progress comes from the first process alone.
TEST(LbvalidateDistributed, PrintsTheRowsOfOneProcess) {
  // Each line but the one of the time taken, and the progress without its clock.
  const auto withoutTimes = [](const QString& text) {
    QStringList lines = text.split('\n');
    lines.removeIf([](const QString& line) { return line.contains(" rows, "); });
    return lines.join('\n').replace(QRegularExpression("^\\[ *[0-9.]+ s\\] ", QRegularExpression::MultilineOption), "");
  };
  for (const char* flow : {"taylor-green", "pulse-outflow", "heated-cavity"}) {
    SCOPED_TRACE(flow);
    const QStringList args{"--quick", "--only", flow, "--threads", "2"};
    const Ran one = run(LBVALIDATE_BINARY, args, 1), many = run(LBVALIDATE_BINARY, args, 3);
    ASSERT_EQ(one.status, 0) << one.out.toStdString() << one.err.toStdString();
    ASSERT_EQ(many.status, 0) << many.out.toStdString() << many.err.toStdString();
    EXPECT_TRUE(one.out.contains("| ok")) << one.out.toStdString();
    EXPECT_EQ(withoutTimes(many.out).toStdString(), withoutTimes(one.out).toStdString());
    EXPECT_EQ(withoutTimes(many.err).toStdString(), withoutTimes(one.err).toStdString());
    EXPECT_TRUE(many.out.contains(" s (quick, on 3 processes)\n")) << many.out.toStdString();
  }
}

// Runs the event loop until `done` holds, re-checked whenever a file in `dir` changes; false
// when the process ended first or after a minute.
bool waitInFolder(const QString& dir, QProcess& process, const std::function<bool()>& done) {
  QFileSystemWatcher watcher;
  QEventLoop loop;
  QTimer timeout;
  timeout.setSingleShot(true);
  const auto watchAll = [&] {
    if (QFileInfo::exists(dir)) watcher.addPath(dir);
    for (const QString& f : QDir(dir).entryList(QDir::Files | QDir::Hidden)) watcher.addPath(QDir(dir).filePath(f));
  };
  QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, [&] {
    watchAll();
    loop.quit();
  });
  QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The folder is made by the run: its parent is watched until then.
  watcher.addPath(QFileInfo(dir).absolutePath());
  watchAll();
  timeout.start(60000);
  while (!done() && process.state() != QProcess::NotRunning && timeout.isActive()) loop.exec();
  return done();
}

// SIGUSR1 to mpirun, which passes it on to every process, stops the run as Ctrl+C stops one
// alone: the files of the state reached, the record says so, the others end.
TEST(LbflowDistributedStop, SigusrToMpirunStopsTheRunWithItsFiles) {
  QTemporaryDir dirs;
  const QString out = dirs.filePath("out");
  QProcess mpirun;
  startCommand(mpirun, MPIEXEC_BINARY,
               {"-n", "3", "--oversubscribe", LBFLOW_BINARY, "cavity", "--size", "24x24", "--steps", "1000000000",
                "--every", "10", "--probe", "5,5", "--checkpoint-every", "1", "--threads", "1", "-o", out});
  const QString probes = QDir(out).filePath("cavity-probes.csv");
  ASSERT_TRUE(waitInFolder(out, mpirun, [&] { return bytesOf(probes).count('\n') >= 2; }))
      << mpirun.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(mpirun.processId()), SIGUSR1);
  ASSERT_TRUE(mpirun.waitForFinished(60000));
  const QString stdOut = mpirun.readAllStandardOutput();
  EXPECT_EQ(mpirun.exitCode(), 128 + SIGUSR1) << mpirun.readAllStandardError().toStdString();
  const QJsonObject end = QJsonDocument::fromJson(bytesOf(QDir(out).filePath("cavity-run.json")))["end"].toObject();
  EXPECT_EQ(end, (QJsonObject{{"state", "interrupted"}, {"signal", "SIGUSR1"}}));
  // The checkpoint is of the step the run ended at.
  const QString checkpoint = QDir(out).filePath("cavity-checkpoint.hpcp");
  ASSERT_TRUE(QFileInfo::exists(checkpoint));
  const std::int64_t steps = LB::MC::ReadCheckpointInfo(checkpoint.toStdString()).steps;
  EXPECT_TRUE(stdOut.contains("interrupted at time step " + QString::number(steps) + " by SIGUSR1"))
      << stdOut.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(Flow::lockFileName)));
}

}  // namespace

// Heat steps on one process: a heat run under mpirun is refused before it steps, the whole
// job ends with status 2, and no folder is made.
TEST(LbflowDistributedHeat, AHeatRunOnSeveralProcessesIsRefused) {
  QTemporaryDir dirs;
  const QString out = dirs.filePath("out");
  const Ran refused = lbflow({"convection", "--size", "20x20", "--steps", "20", "--every", "10", "-o", out}, 2);
  EXPECT_EQ(refused.status, 2) << refused.err.toStdString();
  EXPECT_TRUE(refused.err.contains("lbflow: error: convection carries heat, which steps on one process, not on the 2 "
                                   "of this job: run it without mpirun (or with -n 1)"))
      << refused.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(out));
}
