// A flow that no process holds whole, run by every process of an mpirun job together: the
// bits of one process's flow of the whole grid, and a grid that one process's memory cannot
// hold, run on bands that fit.

#include <hydrova/distributed/BandedFlow.hpp>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <hydrova/core/Checkpoint.hpp>
#include <hydrova/core/WallShapes.hpp>
#include <hydrova/distributed/detail/Transport.hpp>
#include <hydrova/lattice/CellType.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoMatrix;

namespace {

const Distributed::Session* session = nullptr;

// A channel with a cylinder; any range of its columns alone.
GeoMatrix channelColumns(int nx, int ny, int x0, int x1) {
  GeoMatrix geo(x1 - x0, ny, x0, 0.0);
  const double cx = nx * 0.3, cy = ny * 0.45, r = ny * 0.12;
  for (int x = x0; x < x1; ++x)
    for (int y = 0; y < ny; ++y) {
      const double dx = x - cx, dy = y - cy;
      CellValues v = CellValues::fluid();
      if (y == 0 || y == ny - 1 || dx * dx + dy * dy <= r * r) v = CellValues::wall();
      else if (x == 0) v = CellValues::velocity(0.05, 0.0);
      else if (x == nx - 1) v = CellValues::density(1.0);
      geo.setCell(x - x0, y, v);
    }
  return geo;
}

bool sameBits(const LB::ScalarField& a, const LB::ScalarField& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Case {
  const char* name;
  Distributed::BandedRunSetting setting;
  bool curvedWalls;
};

TEST(BandedFlow, GivesTheBitsOfOneProcessOnTheWholeGrid) {
  Distributed::BandedRunSetting open;
  open.nx = 57, open.ny = 19, open.nue = 0.02, open.collision = LB::CollisionOperator::MRT, open.threads = 2;
  open.outflow = {{{LB::GridEdge::Right, 0.05}, {LB::GridEdge::Top, 0.02}}};
  Distributed::BandedRunSetting wrapping;
  wrapping.nx = 46, wrapping.ny = 16, wrapping.nue = 0.05, wrapping.periodic = {true, true};
  wrapping.forceX = 1e-5, wrapping.forceY = -1e-6;
  const Case cases[] = {{"open channel, curved walls, MRT", open, true},
                        {"wrapping channel, force, BGK", wrapping, false}};
  for (Case c : cases) {
    const int nx = c.setting.nx, ny = c.setting.ny;
    GeoMatrix whole = channelColumns(nx, ny, 0, nx);
    if (c.curvedWalls)
      c.setting.walls = LB::addWallShapes(whole, {LB::WallCircle{nx * 0.55, ny * 0.5, 3.3}, LB::WallCircle{nx * 0.8, 4.6, 2.4}},
                                          LB::WallInterpolation::Quadratic);
    Distributed::BandedFlow banded(*session, c.setting, [&](int x0, int x1) {
      GeoMatrix part(x1 - x0, ny);
      for (int x = x0; x < x1; ++x)
        for (int y = 0; y < ny; ++y)
          part.setCell(x - x0, y,
                       {whole.Matrix(x, y, Geometries::GeoLayer::Type), whole.Matrix(x, y, Geometries::GeoLayer::Rho),
                        whole.Matrix(x, y, Geometries::GeoLayer::Ux), whole.Matrix(x, y, Geometries::GeoLayer::Uy)});
      return part;
    });
    banded.advance(150);
    LB::ScalarField rho, ux, uy;
    banded.gatherFields(rho, ux, uy);
    if (!session->first()) continue;
    LB::FlowSolver one(whole, c.setting.nue);
    one.setCollision(c.setting.collision);
    one.setPeriodic(c.setting.periodic);
    one.setBodyForce(c.setting.forceX, c.setting.forceY);
    one.setInterpolatedWalls(c.setting.walls);
    one.setOutflowEdges(c.setting.outflow);
    one.advance(150);
    EXPECT_TRUE(sameBits(rho, one.rho())) << c.name;
    EXPECT_TRUE(sameBits(ux, one.ux())) << c.name;
    EXPECT_TRUE(sameBits(uy, one.uy())) << c.name;
  }
}

// A name every process of the job gives alike.
std::string jobFile(const std::string& name) {
  const char* job = std::getenv("PMIX_NAMESPACE");
  std::string tag = job ? job : "alone";
  for (char& c : tag)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  return testing::TempDir() + "banded-" + tag + "-" + name;
}

std::vector<char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BandedFlow, ChecksOneProcesssCheckpointFileAndResumesOnAnyCount) {
  Distributed::BandedRunSetting setting;
  setting.nx = 61, setting.ny = 17, setting.nue = 0.03, setting.collision = LB::CollisionOperator::StableMRT;
  setting.periodic = {false, true};
  setting.forceX = 2e-6;
  setting.outflow = {{{LB::GridEdge::Right, 0.06}}};
  GeoMatrix whole = channelColumns(setting.nx, setting.ny, 0, setting.nx);
  setting.walls = LB::addWallShapes(whole, {LB::WallCircle{33.4, 8.2, 3.1}});
  auto columns = [&](int x0, int x1) {
    GeoMatrix part(x1 - x0, setting.ny, x0, 0.0);
    for (int x = x0; x < x1; ++x)
      for (int y = 0; y < setting.ny; ++y)
        part.setCell(x - x0, y,
                     {whole.Matrix(x, y, Geometries::GeoLayer::Type), whole.Matrix(x, y, Geometries::GeoLayer::Rho),
                      whole.Matrix(x, y, Geometries::GeoLayer::Ux), whole.Matrix(x, y, Geometries::GeoLayer::Uy)});
    return part;
  };
  const std::string banded = jobFile("banded.ckpt"), alone = jobFile("alone.ckpt");
  Distributed::BandedFlow flow(*session, setting, columns);
  flow.advance(60);
  flow.save(banded, 25, "a record");

  // One process's flow of the whole grid writes the same file; it resumes the banded one,
  // and the bands resume its own.
  std::optional<LB::FlowSolver> one;
  if (session->first()) {
    one.emplace(whole, setting.nue);
    one->setCollision(setting.collision);
    one->setPeriodic(setting.periodic);
    one->setBodyForce(setting.forceX, setting.forceY);
    one->setInterpolatedWalls(setting.walls);
    one->setOutflowEdges(setting.outflow);
    one->advance(60);
    LB::SaveFlowCheckpoint(*one, whole, alone, 25, "a record");
    const std::vector<char> written = bytesOf(banded);
    EXPECT_GT(written.size(), 61u * 17u * 17u * 8u);
    EXPECT_EQ(written, bytesOf(alone));
  }
  Distributed::detail::barrier();
  const auto resumed = Distributed::BandedFlow::resume(*session, alone, 2);
  resumed->advance(40);
  EXPECT_EQ(resumed->steps(), 100);
  LB::ScalarField rho, ux, uy;
  resumed->gatherFields(rho, ux, uy);
  if (session->first()) {
    LB::RestoredFlow fromBands = LB::LoadFlowCheckpoint(banded);
    fromBands.flow.advance(40);
    one->advance(40);
    EXPECT_TRUE(sameBits(fromBands.flow.ux(), one->ux()));
    EXPECT_TRUE(sameBits(rho, one->rho()));
    EXPECT_TRUE(sameBits(ux, one->ux()));
    EXPECT_TRUE(sameBits(uy, one->uy()));
  }
  Distributed::detail::barrier();
  if (session->first()) {
    std::filesystem::remove(banded);
    std::filesystem::remove(alone);
  }
  // A file that is not a checkpoint is refused on every process alike.
  EXPECT_THROW(Distributed::BandedFlow::resume(*session, jobFile("missing.ckpt"), 1), LB::CheckpointError);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(HYDROVA_TSAN)
// The address space this process has mapped now, in bytes.
std::size_t mappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kilobytes = 0;
  while (status >> key)
    if (key == "VmSize:") {
      status >> kilobytes;
      break;
    }
  return kilobytes * 1024;
}

TEST(BandedFlow, RunsAGridThatOneProcessCannotHold) {
  if (session->size() < 3) GTEST_SKIP() << "needs three processes or more";
  // 2400 x 1600 cells: about 400 MB of flow and 180 MB of geometry for one process; a
  // limit of 320 MB beyond what each process has mapped now.
  const int nx = 2400, ny = 1600;
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  rlimit limited = old;
  limited.rlim_cur = mappedBytes() + (std::size_t{320} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  if (session->first()) {
    EXPECT_THROW(LB::FlowSolver(channelColumns(nx, ny, 0, nx), 0.02), std::bad_alloc);
  }
  {
    Distributed::BandedRunSetting setting;
    setting.nx = nx, setting.ny = ny, setting.nue = 0.02;
    Distributed::BandedFlow banded(*session, setting, [&](int x0, int x1) { return channelColumns(nx, ny, x0, x1); });
    banded.advance(3);
    EXPECT_EQ(banded.steps(), 3);
    if (session->first()) {
      EXPECT_GT(banded.bandFlow().ux()[1][ny / 2], 0.0);  // the inlet's flow
    }
  }
  setrlimit(RLIMIT_AS, &old);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  Distributed::Session s;
  session = &s;
  testing::InitGoogleTest(&argc, argv);
  // Every process runs the tests (their calls are collective); the first one reports.
  if (!s.first()) {
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  return RUN_ALL_TESTS();
}
