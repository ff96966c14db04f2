// Checkpoints: a run stopped, saved, restored into a new object and continued gives the bits
// of one that never stopped; damaged files are refused with a reason; a failed save leaves
// the previous checkpoint as it was.

#include <hydrova/simulation/Checkpoint.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <hydrova/core/WallShapes.hpp>
#include <hydrova/lattice/CellType.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using Host::EventArgs;
using Host::Object;
using LB::Q;
using LB::MC::CheckpointError;
using LB::MC::CheckpointInfo;
using LB::MC::CollisionOperator;
using LB::MC::LBComputationMCNative;

namespace {

namespace fs = std::filesystem;

// A channel with every kind of cell: a parabolic inlet, an outlet, an obstacle off the axis
// (so the flow is not symmetric), an Inactive island, a cell of an unknown code and one of a
// NaN code; placed away from the origin so that the world placement is carried too.
GeoMatrix channel() {
  GeoMatrix geo(29, 13, -1.5, 2.25, 0.125);
  geo.fillRect(0, 0, 29, 1, CellValues::wall());
  geo.fillRect(0, 12, 29, 13, CellValues::wall());
  for (int y = 1; y < 12; ++y) {
    const double s = (y - 0.5) / 11.0;
    // s is the height across the 11 fluid rows with the walls half a cell outside them: 0.5/11 at
    // y = 1, 0.5 at y = 6, where the speed peaks at 0.3 * 0.25 = 0.075.
    geo.setCell(0, y, CellValues::velocity(0.3 * s * (1 - s), 0.0));
  }
  geo.fillRect(28, 1, 29, 12, CellValues::density(1.0));
  geo.fillDisc(8.0, 6.6, 2.2, CellValues::wall());
  geo.setCell(18, 3, CellValues::inactive());
  geo.setCell(18, 4, CellValues::inactive());
  geo.setCell(20, 9, {7.5, 1.0, 0.0, 0.0});
  // NaN differs from itself under ==, so this cell forces the comparisons of geometry and cell
  // types below to go by bytes.
  geo.setCell(21, 9, {std::numeric_limits<double>::quiet_NaN(), 1.0, 0.0, 0.0});
  return geo;
}

constexpr double nue = 0.02;

// Steps a simulation object by whole notifications of one step each, stopping the worker
// from its handler so that exactly the steps asked for are done; `atStep` runs there too.
class Stepper {
public:
  // The handler holds this and Stepper does not remove it, so a simulation must not run again once
  // its Stepper is gone. A temporary such as Stepper(sim).run(...) is fine for a single run, since
  // it lives to the end of that statement.
  explicit Stepper(LBComputationMCNative& sim) : sim_(sim) {
    sim_.add_TimeStepsCalculated([this](Object&, const EventArgs&) {
      // The count is taken once into n, so that atStep and the test for the target see the same
      // step. atStep comes before Stop, so a save made in it happens while the run is still going,
      // even at the last step.
      const int n = ++done_;
      if (atStep) atStep(n);
      if (n == target_) sim_.Stop();
    });
  }
  void run(CollisionOperator op, int threads, int steps) {
    // The target is cumulative over the runs of one Stepper: after 37 steps, a run of 5 aims at
    // 42. It is set before Run, because the handler compares against it from the first step on. At
    // least one step must be asked for: with 0 the count is already past the target at the first
    // notification and Stop is not reached.
    target_ = done_ + steps;
    sim_.SetThreads(threads);
    sim_.Run(op);
    EXPECT_FALSE(sim_.WaitUntilAtRest());  // the run has ended
    // Holds only if the run ended at the very notification that called Stop; a further step would
    // make done_ larger than the target.
    ASSERT_EQ(done_.load(), target_);
  }
  std::function<void(int)> atStep;  // set only while no run is going

private:
  LBComputationMCNative& sim_;
  // Raised in the handler on the worker and read by the thread that calls run, hence atomic.
  std::atomic<int> done_{0};
  int target_ = 0;
};

// Compares bytes, not values: equal NaNs count as the same, while 0.0 and -0.0, which == takes for
// equal, count as different.
bool sameBits(const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

bool sameState(const LBComputationMCNative& a, const LBComputationMCNative& b) {
  // Widened before the product, so that the count is not formed in int.
  const std::size_t cells = static_cast<std::size_t>(a.nx()) * static_cast<std::size_t>(a.ny());
  // The sizes come first: && stops at a mismatch, so memcmp does not read past the end of the
  // smaller object's blocks.
  return a.nx() == b.nx() && a.ny() == b.ny() &&
         sameBits(a.distributions().data(), b.distributions().data(), cells * Q) &&
         sameBits(a.Rho().data(), b.Rho().data(), cells) && sameBits(a.Ux().data(), b.Ux().data(), cells) &&
         sameBits(a.Uy().data(), b.Uy().data(), cells) &&
         sameBits(a.cellTypes().data(), b.cellTypes().data(), cells);
}

// A file that cannot be opened gives an empty string and no error.
std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates, so that a short case written over a longer one under the same name leaves none of its
// tail. The stream is closed on return, and the bytes are then there for the reader that follows.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives a test a folder of its own, named after the test and removed at its end.
class Checkpoints : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hydrova-checkpoint-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that was killed before TearDown may have left; the test that counts the
    // files in the folder needs it empty at the start.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& name) const { return dir_ / name; }

  fs::path dir_;
};

TEST_F(Checkpoints, AResumedRunHasTheBitsOfAnUninterruptedOne) {
  struct Case {
    CollisionOperator op;
    int threads;
  };
  const Case cases[] = {{CollisionOperator::BGK, 1}, {CollisionOperator::BGK, 3},
                        {CollisionOperator::MRT, 1}, {CollisionOperator::MRT, 3},
                        {CollisionOperator::StableMRT, 3}};
  // The uninterrupted reference does 37 + 23 = 60 steps; the resumed run must reach the same bits
  // with 23 steps after loading.
  constexpr int before = 37, after = 23;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "operator " << int(c.op) << ", threads " << c.threads);
    const GeoMatrix geo = channel();
    LBComputationMCNative whole(geo, nue, 1);
    Stepper(whole).run(c.op, c.threads, before + after);
    // The second reference stops at step 37 and shows what the file has to contain, independently
    // of the object that is saved during its run.
    LBComputationMCNative atRest(geo, nue, 1);
    Stepper(atRest).run(c.op, c.threads, before);

    // Saved from the handler, mid-run, at the step it names; the run goes on past it.
    LBComputationMCNative first(geo, nue, 1);
    Stepper firstSteps(first);
    const fs::path path = file("run.hpcp");
    firstSteps.atStep = [&](int n) {
      if (n == before) LB::MC::SaveCheckpoint(first, geo, path.string(), {n, c.op, "{\"steps\": 60}"});
    };
    // Goes on to step 42, so a save that picked up any later state than that of step 37 would
    // differ from atRest.
    firstSteps.run(c.op, c.threads, before + 5);

    LB::MC::RestoredSimulation r = LB::MC::LoadCheckpoint(path.string());
    EXPECT_EQ(r.info.steps, before);
    EXPECT_EQ(r.simulation->Steps(), before);  // the restored flow counts on from there
    EXPECT_EQ(r.info.collision, c.op);
    EXPECT_EQ(r.info.record, "{\"steps\": 60}");
    EXPECT_EQ(r.simulation->nue(), nue);
    EXPECT_EQ(r.simulation->timeSteps(), 1);
    ASSERT_EQ(r.geometry.SizeX(), geo.SizeX());
    EXPECT_EQ(r.geometry.origin().X, geo.origin().X);
    EXPECT_EQ(r.geometry.origin().Y, geo.origin().Y);
    EXPECT_EQ(r.geometry.spacing(), geo.spacing());
    for (int x = 0; x < geo.SizeX(); ++x)
      for (int y = 0; y < geo.SizeY(); ++y)
        for (GeoLayer l : {GeoLayer::Type, GeoLayer::Rho, GeoLayer::Ux, GeoLayer::Uy}) {
          // Copied into variables, since memcmp needs addresses; ASSERT_EQ on the doubles would
          // fail at the NaN code of cell (21, 9).
          const double a = r.geometry.Matrix(x, y, l), b = geo.Matrix(x, y, l);
          ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << ", " << y;
        }
    EXPECT_TRUE(sameState(*r.simulation, atRest));  // every field as saved, not only what the next step reads
    // A new Stepper counts from 0 whatever Steps() says, so it asks for the remaining 23 and not
    // for 60.
    Stepper(*r.simulation).run(c.op, c.threads, after);
    EXPECT_TRUE(sameState(*r.simulation, whole));

    // Saved at rest from a host thread after the same steps: the same file, byte for byte.
    LB::MC::SaveCheckpoint(atRest, geo, file("rest.hpcp").string(), {before, c.op, "{\"steps\": 60}"});
    // Equal bytes also mean that nothing which differs between the two saves, such as the moment
    // of saving or the calling thread, goes into the file.
    EXPECT_EQ(bytesOf(file("rest.hpcp")), bytesOf(path));
  }
}

TEST_F(Checkpoints, SavedWithItsStepsWhileTheWorkerRunsTheCountIsThatOfTheState) {
  const GeoMatrix geo = channel();
  LBComputationMCNative running(geo, nue, 1);
  // No Stepper here: the worker runs freely until Stop, so the steps at which the saves fall
  // differ from one execution to the next. The test therefore takes the count from the file and
  // replays that many steps.
  running.Run(CollisionOperator::BGK);
  std::vector<fs::path> paths;
  for (int k = 0; k < 3; ++k) {
    paths.push_back(file("running-" + std::to_string(k) + ".hpcp"));
    // The -1 is a count that SaveCheckpoint refuses, so these saves succeed only because
    // SaveCheckpointWithSteps puts the count of the saved state in its place.
    LB::MC::SaveCheckpointWithSteps(running, geo, paths.back().string(), {-1, CollisionOperator::BGK, "{}"});
  }
  running.Stop();
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const LB::MC::RestoredSimulation r = LB::MC::LoadCheckpoint(path.string());
    EXPECT_EQ(r.simulation->Steps(), r.info.steps);
    LBComputationMCNative again(geo, nue, 1);
    // The first save may come before the first step. Stepper cannot do a run of 0 steps, so the
    // freshly built object is then compared as it is.
    if (r.info.steps > 0) Stepper(again).run(CollisionOperator::BGK, 1, static_cast<int>(r.info.steps));
    EXPECT_TRUE(sameState(again, *r.simulation)) << "step " << r.info.steps;
  }
}

TEST_F(Checkpoints, DamagedFilesAreRefusedWithTheirReason) {
  const GeoMatrix geo = channel();
  LBComputationMCNative sim(geo, nue, 1);
  Stepper(sim).run(CollisionOperator::MRT, 2, 10);
  const fs::path good = file("good.hpcp");
  LB::MC::SaveCheckpoint(sim, geo, good.string(), {10, CollisionOperator::MRT, "record"});
  const std::string bytes = bytesOf(good);
  // The header takes 88 bytes, the record "record" six more, so the fields start at byte 94. The
  // fixed offsets used in the cases below count from the start of the file.
  const std::size_t header = 88, fieldsAt = header + 6;  // after the six-byte record

  // Overwrites n bytes in place and leaves the old checksum. The cases built with it expect the
  // reason of the header field, not of the checksum, so both readers must judge those fields
  // before they compare the checksum.
  auto at = [](std::string s, std::size_t offset, const void* value, std::size_t n) {
    return s.replace(offset, n, static_cast<const char*>(value), n);
  };
  // Changes a single bit. Byte 50 lies among the low-order bytes of the viscosity at 48 to 55 on a
  // little-endian machine, so the value stays plausible and only the checksum can tell.
  auto flipped = [&](std::size_t offset) {
    std::string s = bytes;
    s[offset] = static_cast<char>(s[offset] ^ 0x10);
    return s;
  };
  // 0x04030201 is 0x01020304 with its bytes reversed, as a machine of the other byte order would
  // have written it.
  const std::uint32_t version3 = 3, swappedMark = 0x04030201u;
  // The real grid is 29 by 13: a width of 30 asks for 13 cells more than the payload holds. The
  // huge sizes ask for about 4.6e18 cells, which must be refused by comparison with the payload
  // and not by trying to allocate them.
  const std::int32_t wider = 30, huge = std::numeric_limits<std::int32_t>::max();
  // 2^40 bytes is 1 TiB, far above the limit of 64 MiB.
  const std::uint64_t longRecord = std::uint64_t{1} << 40;
  struct Case {
    const char* name;
    std::string contents;
    // A part of the expected message, not the whole of it.
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "shorter than its magic number"},
      {"cut inside the magic number", bytes.substr(0, 5), "shorter than its magic number"},
      {"cut inside the header", bytes.substr(0, 40), "is truncated"},
      {"cut inside the record", bytes.substr(0, header + 3), "is truncated"},
      {"cut inside the fields", bytes.substr(0, fieldsAt + 1000), "is truncated"},
      {"cut inside the checksum", bytes.substr(0, bytes.size() - 1), "is truncated"},
      {"a byte too many", bytes + "x", "1 bytes more than its header announces"},
      {"a flipped byte in the distributions", flipped(bytes.size() - 100), "checksum does not match"},
      {"a flipped byte in the viscosity", flipped(50), "checksum does not match"},
      {"a flipped byte in the record", flipped(header + 1), "checksum does not match"},
      {"a foreign file", "P5\n29 13\n255\n" + bytes.substr(14), "is not a checkpoint of this library"},
      {"a newer version", at(bytes, 8, &version3, 4), "format version 3, newer than this library reads (2)"},
      {"the other byte order", at(bytes, 12, &swappedMark, 4), "the other byte order"},
      {"a width that does not fit the payload", at(bytes, 16, &wider, 4), "do not fit its payload"},
      {"sizes beyond memory", at(at(bytes, 16, &huge, 4), 20, &huge, 4), "do not fit its payload"},
      {"a record beyond its limit", at(bytes, 72, &longRecord, 8), "longer than 64 MiB"},
  };
  for (const Case& c : cases) {
    const fs::path p = file("damaged.hpcp");
    write(p, c.contents);
    // Both readers must refuse the same files. That includes the flipped byte in the
    // distributions, so ReadCheckpointInfo has to check the whole file although it returns none of
    // the fields.
    for (int reader = 0; reader < 2; ++reader) {
      try {
        if (reader == 0)
          LB::MC::LoadCheckpoint(p.string());
        else
          LB::MC::ReadCheckpointInfo(p.string());
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const CheckpointError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(c.reason), std::string::npos) << c.name << ": " << what;
        // The message must also name the file that was refused.
        EXPECT_NE(what.find(p.string()), std::string::npos) << c.name << ": " << what;
      }
    }
  }
  EXPECT_THROW(LB::MC::LoadCheckpoint(file("missing.hpcp").string()), CheckpointError);
  // The undamaged file still reads, so the refusals above come from the changes made to the
  // copies.
  const CheckpointInfo info = LB::MC::ReadCheckpointInfo(good.string());
  EXPECT_EQ(info.steps, 10);
  EXPECT_EQ(info.collision, CollisionOperator::MRT);
  EXPECT_EQ(info.record, "record");
}

// The checksum of a checkpoint's bytes before it (FNV-1a over 8-byte words, a last partial
// word byte by byte), put back after a field was changed: files whose values are unsound
// though they are whole.
std::string resealed(std::string s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // n leaves out the 8 bytes of the checksum itself, and whole is n rounded down to full words:
  // for n = 94 it is 88, and the last six bytes go in singly. s must hold at least 8 bytes, or the
  // subtraction wraps.
  const std::size_t n = s.size() - 8, whole = n - n % 8;
  for (std::size_t k = 0; k < whole; k += 8) {
    std::uint64_t w;
    // Copied because a word inside a string need not be aligned; it is read in the byte order of
    // the machine.
    std::memcpy(&w, s.data() + k, 8);
    h = (h ^ w) * 0x100000001b3ull;
  }
  // Without the cast, a byte above 127 would be sign-extended where char is signed and would
  // change the upper bits of the hash as well.
  for (std::size_t k = whole; k < n; ++k) h = (h ^ static_cast<unsigned char>(s[k])) * 0x100000001b3ull;
  std::memcpy(s.data() + n, &h, 8);
  return s;
}

// The type of value decides how many bytes are overwritten, which is why the calls spell out
// std::int32_t{0} or std::int64_t{-20}. Calls can be nested: the outer one seals the file again
// after its own change.
template <class T>
std::string withField(std::string s, std::size_t offset, T value) {
  std::memcpy(s.data() + offset, &value, sizeof value);
  return resealed(std::move(s));
}

TEST_F(Checkpoints, WholeFilesWithUnsoundValuesAreRefusedByBothReaders) {
  const GeoMatrix geo = channel();
  LBComputationMCNative sim(geo, nue, 1);
  const fs::path good = file("good.hpcp");
  LB::MC::SaveCheckpoint(sim, geo, good.string(), {10, CollisionOperator::BGK, "{}"});
  const std::string bytes = bytesOf(good);
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Offsets: origin 24 and 32, spacing 40, viscosity 48, steps per notification 56, steps 64.
  // What the simulation and the geometry judge shows only when they are built.
  const struct {
    const char* name;
    std::string contents;
    const char* reason;
    bool onlyWhenBuilt;
  } cases[] = {
      {"spacing NaN", withField(bytes, 40, nan), "a cell spacing of nan", false},
      {"spacing 0", withField(bytes, 40, 0.0), "a cell spacing of 0 (it must be above 0 and finite)", false},
      {"spacing negative", withField(bytes, 40, -0.125), "a cell spacing of -0.125", false},
      {"spacing infinite", withField(bytes, 40, inf), "a cell spacing of inf", false},
      {"origin infinite", withField(bytes, 24, -inf), "an origin of (-inf, 2.25)", false},
      {"origin NaN", withField(bytes, 32, nan), "an origin of (-1.5, nan)", false},
      {"viscosity NaN", withField(bytes, 48, nan), "a viscosity of nan", false},
      {"no steps per notification", withField(bytes, 56, std::int32_t{0}), "0 time steps per notification", false},
      {"negative steps per notification", withField(bytes, 56, std::int32_t{-3}), "-3 time steps per notification",
       false},
      {"negative step count", withField(bytes, 64, std::int64_t{-20}), "a step count of -20", false},
      {"grid beyond doubles", withField(withField(bytes, 24, 1e300), 40, 1e-300), "geometry that cannot be built",
       true},
      {"viscosity the simulation refuses", withField(bytes, 48, 10.0), "a state the simulation refuses", true},
  };
  for (const auto& c : cases) {
    const fs::path p = file("unsound.hpcp");
    write(p, c.contents);
    for (const bool whole : {true, false}) {
      // ReadCheckpointInfo builds neither a geometry nor a simulation, so it has no reason to
      // refuse these cases.
      if (!whole && c.onlyWhenBuilt) continue;
      SCOPED_TRACE(std::string(c.name) + (whole ? ", LoadCheckpoint" : ", ReadCheckpointInfo"));
      try {
        if (whole)
          LB::MC::LoadCheckpoint(p.string());
        else
          LB::MC::ReadCheckpointInfo(p.string());
        ADD_FAILURE() << "accepted";
      } catch (const CheckpointError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        EXPECT_NE(what.find(p.string()), std::string::npos) << what;
      } catch (const std::exception& e) {
        // An exception that the constructors throw must reach the caller as a CheckpointError with
        // the path; any other type counts as a failure here.
        ADD_FAILURE() << "not a CheckpointError: " << e.what();
      }
    }
  }
}

// A grid without cells, however wide or tall, is saved and restored without memory for its
// width or its height.
TEST_F(Checkpoints, AGridWithoutCellsNeedsNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory does not fit the limit";
#endif
  const std::string path = file("empty.hpcp").string();
  // 2^28 columns or rows without a cell: one double for each would take 2 GiB, and a single byte
  // for each would already use up the 256 MiB allowed below.
  for (const auto& [nx, ny] : {std::pair{1 << 28, 0}, std::pair{0, 1 << 28}}) {
    SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny));
    const auto inLittleMemory = [&] {
      const rlimit limit{256 << 20, 256 << 20};
      // Lowers the limit of the whole process for good, so this may run only in the child process
      // that EXPECT_EXIT starts.
      setrlimit(RLIMIT_DATA, &limit);
      const GeoMatrix empty(nx, ny);
      LBComputationMCNative sim(empty, nue, 1);
      LB::MC::SaveCheckpoint(sim, empty, path, {0, std::nullopt, ""});
      const LB::MC::RestoredSimulation r = LB::MC::LoadCheckpoint(path);
      // Ends the child with a code, as EXPECT_EXIT expects; a failed allocation that throws would
      // not get here, and the test would fail.
      std::exit(r.geometry.SizeX() == nx && r.simulation->nx() == nx && r.simulation->ny() == ny ? 0 : 1);
    };
    EXPECT_EXIT(inLittleMemory(), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(Checkpoints, AFailedSaveLeavesThePreviousCheckpoint) {
  const GeoMatrix geo = channel();
  LBComputationMCNative sim(geo, nue, 1);
  const fs::path path = file("run.hpcp");
  LB::MC::SaveCheckpoint(sim, geo, path.string(), {0, std::nullopt, ""});
  const std::string before = bytesOf(path);
  // A missing collision operator is restored as missing and not as some default.
  EXPECT_EQ(LB::MC::LoadCheckpoint(path.string()).info.collision, std::nullopt);

  // Same size as the saved grid, with one cell set to wall.
  GeoMatrix other = geo;
  other.setCell(10, 10, CellValues::wall());
  GeoMatrix smaller(28, 13);
  LB::MC::CheckpointInfo tooLong;
  // One byte above the limit of 64 MiB, that is 67,108,865 bytes.
  tooLong.record.assign((std::size_t{64} << 20) + 1, 'x');
  const std::function<void()> failures[] = {
      [&] { LB::MC::SaveCheckpoint(sim, other, path.string()); },    // not the storage's cell types
      [&] { LB::MC::SaveCheckpoint(sim, smaller, path.string()); },  // not its size
      [&] { LB::MC::SaveCheckpoint(sim, geo, path.string(), tooLong); },
      [&] { LB::MC::SaveCheckpoint(sim, geo, path.string(), {-1, std::nullopt, ""}); },  // unreadable steps
      [&] { LB::MC::SaveCheckpoint(sim, geo, (dir_ / "no such folder" / "run.hpcp").string()); },
  };
  // After each failure the old file must still have its bytes and be the only entry in the folder.
  for (const auto& save : failures) {
    EXPECT_THROW(save(), CheckpointError);
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
  }
}

}  // namespace

TEST_F(Checkpoints, TheCoresCheckpointsAndTheSimulationObjectsAreOneFormat) {
  // A flow of the core saved and loaded by the simulation object, whose worker goes on; its
  // checkpoint loaded by the core, which goes on by advance: the bits of the flow stepped
  // without a stop.
  const GeoMatrix geo = channel();
  LB::FlowSolver uninterrupted(geo, nue), flow(geo, nue);
  // The operator is set on both flows before any step, since they are compared bit for bit at the
  // end.
  for (LB::FlowSolver* f : {&uninterrupted, &flow}) f->setCollision(CollisionOperator::MRT);
  // 12 steps in one go, against 4 in the core, 5 in the simulation object and 3 in the core again.
  uninterrupted.advance(12);
  flow.advance(4);
  LB::SaveFlowCheckpoint(flow, geo, file("core.hpcp").string(), 1, "the core's");

  LB::MC::RestoredSimulation r = LB::MC::LoadCheckpoint(file("core.hpcp").string());
  EXPECT_EQ(r.info.steps, 4);
  EXPECT_EQ(r.info.record, "the core's");
  EXPECT_EQ(r.simulation->Steps(), 4);
  Stepper stepper(*r.simulation);
  stepper.run(*r.info.collision, 2, 5);
  // Stepper counts notifications, so 4 + 5 = 9 holds only if the restored object notifies after
  // every single step.
  EXPECT_EQ(r.simulation->Steps(), 9);
  LB::MC::SaveCheckpoint(*r.simulation, r.geometry, file("object.hpcp").string(),
                         {r.simulation->Steps(), CollisionOperator::MRT, "the object's"});

  LB::RestoredFlow back = LB::LoadFlowCheckpoint(file("object.hpcp").string());
  EXPECT_EQ(back.flow.steps(), 9);
  EXPECT_EQ(back.flow.collision(), CollisionOperator::MRT);
  back.flow.advance(3);
  const std::size_t cells = uninterrupted.distributions().cells();
  EXPECT_TRUE(sameBits(back.flow.distributions().data(), uninterrupted.distributions().data(), cells * Q));
  EXPECT_TRUE(sameBits(back.flow.rho().data(), uninterrupted.rho().data(), cells));
  EXPECT_TRUE(sameBits(back.flow.ux().data(), uninterrupted.ux().data(), cells));
}

// Periodic edges and a body force: written in tagged chunks of format version 2 (a flow
// without them stays of version 1), restored with the flow, and a resumed run keeps the bits.
TEST_F(Checkpoints, AdditionsTravelInTaggedChunksAndAResumedRunKeepsTheirBits) {
  const GeoMatrix geo = channel();
  // Must be applied to both objects before their first step, or the reference and the saved run
  // would follow different flows.
  auto withAdditions = [&](LBComputationMCNative& sim, bool field) {
    sim.SetPeriodic({true, false});
    if (!field) return sim.SetBodyForce(2e-5, -1e-6);
    LB::ScalarField fx(29, 13), fy(29, 13);
    for (int x = 0; x < 29; ++x)
      for (int y = 0; y < 13; ++y) fx[x][y] = 1e-5 * (1 + std::sin(x + 2.0 * y));
    sim.SetBodyForceField(std::move(fx), std::move(fy));
  };
  for (const bool field : {false, true}) {
    SCOPED_TRACE(field ? "a force per cell" : "a uniform force");
    LBComputationMCNative uninterrupted(geo, nue, 1), saved(geo, nue, 1);
    withAdditions(uninterrupted, field);
    withAdditions(saved, field);
    Stepper(uninterrupted).run(CollisionOperator::MRT, 2, 11);
    Stepper(saved).run(CollisionOperator::MRT, 3, 5);
    const fs::path p = file("additions.hpcp");
    // The info passed here names neither the edges nor the force, yet both are read back below:
    // the save takes them from the simulation. The runs use 2, 3 and 1 threads, and 5 + 6 steps
    // must give the bits of 11.
    LB::MC::SaveCheckpoint(saved, geo, p.string(), {5, CollisionOperator::MRT, "r"});
    // The version is stored from byte 8 on; its first byte holds the whole number for small
    // versions in little-endian order.
    EXPECT_EQ(bytesOf(p)[8], 2) << "format version 2";
    const CheckpointInfo info = LB::MC::ReadCheckpointInfo(p.string());
    EXPECT_EQ(info.periodic, (LB::Periodicity{true, false}));
    ASSERT_TRUE(info.force.has_value());
    EXPECT_EQ(info.force->uniform(), !field);

    LB::MC::RestoredSimulation r = LB::MC::LoadCheckpoint(p.string());
    EXPECT_EQ(r.simulation->Periodic(), (LB::Periodicity{true, false}));
    ASSERT_TRUE(r.simulation->BodyForce().has_value());
    EXPECT_EQ(r.simulation->BodyForce()->fieldX, saved.BodyForce()->fieldX);
    Stepper(*r.simulation).run(CollisionOperator::MRT, 1, 6);
    EXPECT_TRUE(sameState(uninterrupted, *r.simulation));
  }
  LBComputationMCNative plain(geo, nue, 1);
  const fs::path p = file("plain.hpcp");
  LB::MC::SaveCheckpoint(plain, geo, p.string(), {0, CollisionOperator::BGK, ""});
  EXPECT_EQ(bytesOf(p)[8], 1) << "a flow without additions keeps format version 1";
}

TEST_F(Checkpoints, InterpolatedWallsAndOutflowEdgesTravelWithEitherSaveAndResumeToTheBits) {
  // A cylinder of links, an open top and right, and an edge that wraps; saved by both saves
  // of the simulation object, each of which takes every addition of the simulation's own.
  GeoMatrix geo = channel();
  // Done before the simulations are built, so that they and the saves get the same geometry; a
  // save whose geometry does not match the cell types is refused.
  const LB::InterpolatedWalls walls =
      LB::addWallShapes(geo, {LB::WallCircle{16.3, 6.2, 2.1}}, LB::WallInterpolation::Quadratic);
  // With no links at all, the comparisons of walls below would hold without showing anything.
  ASSERT_FALSE(walls.empty());
  const LB::OutflowEdges edges{{{LB::GridEdge::Right, 0.08}, {LB::GridEdge::Top, 0.2}}};
  auto withAdditions = [&](LBComputationMCNative& sim) {
    sim.SetInterpolatedWalls(walls);
    sim.SetOutflowEdges(edges);
    sim.SetPeriodic({false, true});
  };
  for (const bool withSteps : {false, true}) {
    SCOPED_TRACE(withSteps ? "SaveCheckpointWithSteps" : "SaveCheckpoint");
    LBComputationMCNative uninterrupted(geo, nue, 1), saved(geo, nue, 1);
    withAdditions(uninterrupted);
    withAdditions(saved);
    Stepper(uninterrupted).run(CollisionOperator::BGK, 2, 12);
    Stepper(saved).run(CollisionOperator::BGK, 3, 7);
    const fs::path p = file("links.hpcp");
    // This save is given 0 although 7 steps are done, and puts in the count itself; the plain save
    // needs the true 7 from the caller.
    if (withSteps)
      LB::MC::SaveCheckpointWithSteps(saved, geo, p.string(), {0, CollisionOperator::BGK, "r"});
    else
      LB::MC::SaveCheckpoint(saved, geo, p.string(), {7, CollisionOperator::BGK, "r"});
    const CheckpointInfo info = LB::MC::ReadCheckpointInfo(p.string());
    EXPECT_EQ(info.walls, walls);
    EXPECT_EQ(info.outflow, edges);
    EXPECT_EQ(info.periodic, (LB::Periodicity{false, true}));
    LB::MC::RestoredSimulation r = LB::MC::LoadCheckpoint(p.string());
    EXPECT_EQ(r.simulation->InterpolatedWallsInUse(), walls);
    EXPECT_EQ(r.simulation->OutflowEdgesInUse(), edges);
    Stepper(*r.simulation).run(CollisionOperator::BGK, 1, 5);
    EXPECT_TRUE(sameState(uninterrupted, *r.simulation));
  }
}

TEST_F(Checkpoints, ExtensionChunksThatAreUnknownOrDamagedAreRefused) {
  const GeoMatrix geo = channel();
  LBComputationMCNative sim(geo, nue, 1);
  // One addition is needed for the file to have an extension section at all.
  sim.SetPeriodic({false, true});
  const fs::path good = file("good.hpcp");
  LB::MC::SaveCheckpoint(sim, geo, good.string(), {0, CollisionOperator::BGK, ""});
  const std::string bytes = bytesOf(good);
  // The section: "PERI", its length 4 (uint64), its code (uint32), before the checksum.
  const std::size_t chunk = bytes.size() - 8 - 16;
  ASSERT_EQ(bytes.substr(chunk, 4), "PERI");
  const struct {
    const char* name;
    std::string contents;
    // withField seals each file again, so the checksum matches and the chunk itself has to be
    // judged. A length of 5 runs past the 4 bytes left in the section; a length of 2 fits into it
    // but is not the 4 bytes that "PERI" needs.
    const char* reason;
  } cases[] = {
      {"an unknown tag", withField(bytes, chunk, std::array<char, 4>{'L', 'I', 'N', 'K'}),
       "extension chunk \"LINK\" that this version of the library does not know"},
      {"a length beyond the section", withField(bytes, chunk + 4, std::uint64_t{5}), "longer than the section"},
      {"a length of its own kind's", withField(bytes, chunk + 4, std::uint64_t{2}), "has 2 bytes, not 4"},
      {"an unknown code", withField(bytes, chunk + 12, std::uint32_t{7}), "periodic edges of code 7"},
      {"a newer version", withField(bytes, 8, std::uint32_t{3}), "format version 3, newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = file("damaged.hpcp");
    write(p, c.contents);
    for (const bool whole : {true, false}) {
      try {
        if (whole)
          LB::MC::LoadCheckpoint(p.string());
        else
          LB::MC::ReadCheckpointInfo(p.string());
        ADD_FAILURE() << "accepted";
      } catch (const CheckpointError& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      }
    }
  }
}
