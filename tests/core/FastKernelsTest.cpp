// The fast time steps against the straightforward kernels (collide, then propagate), bit for
// bit over the whole storage: the one-pass step of the worker and of FlowSolver::advance,
// and the two-pass fused step, the second reference of the benchmark and the set-up fuzzer.
// For every operator on a table of grid shapes, cell-type layouts and relaxation times,
// over several steps so that values the first step moved are collided and moved again.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <hydrova/core/detail/OnePassKernels.hpp>
#include <hydrova/core/detail/OnePassStep.hpp>
#include <hydrova/core/detail/ThreadStart.hpp>
#include <hydrova/core/detail/TimeStepper.hpp>
#include <hydrova/core/detail/WallLinkPass.hpp>
#include <hydrova/core/detail/OutflowPass.hpp>

#include "tests/core/KernelTestGrid.hpp"
#include "tests/support/FusedStep.hpp"

using namespace Hydrova::LB;
using Hydrova::LB::CollisionOperator;
using Hydrova::Testing::fusedStepBGK;
using Hydrova::Testing::fusedStepMRT;
using namespace Hydrova::LB::test;

namespace {

constexpr double F = CellType::Fluid;
constexpr double W = CellType::Wall;
constexpr double V = CellType::VelocityBoundary;
constexpr double R = CellType::DensityBoundary;
constexpr double I = CellType::Inactive;
constexpr double M = CellType::MovingWall;
constexpr double SY = CellType::SlipWallY;
constexpr double SX = CellType::SlipWallX;

using Layout = std::function<double(int x, int y, int nx, int ny)>;

struct NamedLayout {
  const char* name;
  Layout type;
};

// Every code the rules tell apart, and the near misses and odd values that match none
// (they collide as nothing but stream as active sources). 11 entries: with the cell
// index below, neighbours differ in every direction.
const std::vector<double> kCodes{F, W, V, R, I, 7.5, -0.0, std::nextafter(4.0, 5.0),
                                 std::nextafter(4.0, 3.0), std::numeric_limits<double>::quiet_NaN(), I};

const NamedLayout kLayouts[] = {
    {"fluid", [](int, int, int, int) { return F; }},
    // Walls top and bottom, a density inlet, a velocity outlet.
    {"channel",
     [](int x, int y, int nx, int ny) {
       if (y == 0 || y == ny - 1) return W;
       if (x == 0) return R;
       if (x == nx - 1) return V;
       return F;
     }},
    // Inactive at the edges and corners and in a diagonal stripe, Fluid elsewhere.
    {"inactive edges",
     [](int x, int y, int nx, int ny) {
       const bool edge = x == 0 || y == ny - 1 || (x == nx - 1 && y % 2 == 0);
       return edge || (x + y) % 4 == 1 ? I : F;
     }},
    {"every code", [](int x, int y, int, int ny) { return kCodes[(x * ny + 3 * y + x) % kCodes.size()]; }},
    // A cavity under a moving lid: its groups along the lid mix Fluid and MovingWall cells.
    {"moving lid",
     [](int x, int y, int nx, int ny) {
       if (y == ny - 1) return M;
       return x == 0 || x == nx - 1 || y == 0 ? W : F;
     }},
    // Slip walls on every side, Wall corners, a moving wall across the middle column.
    {"slip box",
     [](int x, int y, int nx, int ny) {
       const bool side = x == 0 || x == nx - 1, edge = y == 0 || y == ny - 1;
       if (side && edge) return W;
       if (edge) return SY;
       if (side) return SX;
       return x == nx / 2 && y % 3 != 0 ? M : F;
     }},
    // Every code, the wall kinds with and without Fluid beside them in a group of four.
    {"every wall kind",
     [](int x, int y, int, int ny) {
       static const double codes[] = {F, M, F, F, SY, W, M, SX, F, V, M, M, SX, SY, I, R, 9.5};
       return codes[(x * ny + 5 * y + x) % std::size(codes)];
     }},
};

struct Shape {
  int nx, ny;
};
const Shape kShapes[] = {{0, 3}, {3, 0}, {1, 1}, {1, 5}, {5, 1}, {2, 2},
                         {2, 7}, {7, 2}, {6, 9}, {13, 8}};

const double kTaus[] = {0.55, 1.0, 1.9};

struct FusedOperator {
  const char* name;
  CollideFn collide;
  CollideFn step;  // the two-pass step; none for the high-Reynolds MRT, which only the one-pass step runs
  CollisionOperator op;
};
const FusedOperator kOperators[] = {{"BGK", collideBGK, fusedStepBGK, CollisionOperator::BGK},
                                    {"MRT", collideMRT, fusedStepMRT, CollisionOperator::MRT},
                                    {"high-Re MRT", collideStableMRT, nullptr, CollisionOperator::StableMRT}};

TestGrid makeGrid(const Shape& shape, const NamedLayout& layout) {
  TestGrid g(shape.nx, shape.ny);
  g.fillDistinct();
  for (int x = 0; x < g.nx; ++x)
    for (int y = 0; y < g.ny; ++y) g.geomat[x][y] = layout.type(x, y, g.nx, g.ny);
  return g;
}

bool sameBits(const double* a, const double* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

}  // namespace

TEST(FastKernels, FusedStepMatchesCollideThenPropagateBitForBit) {
  constexpr int Steps = 4;
  for (const FusedOperator& op : kOperators)
    if (op.step)
    for (const Shape& shape : kShapes)
      for (const NamedLayout& layout : kLayouts)
        for (const double tau : kTaus) {
          SCOPED_TRACE(testing::Message() << op.name << ", " << shape.nx << " x " << shape.ny << ", "
                                          << layout.name << ", tau " << tau);
          TestGrid reference = makeGrid(shape, layout);
          TestGrid fast = makeGrid(shape, layout);
          for (int step = 1; step <= Steps; ++step) {
            op.collide(reference.refs(), tau);
            propagate(reference.f, reference.geomat, reference.nx, reference.ny);
            op.step(fast.refs(), tau);

            const std::size_t cells = reference.rho.size();
            EXPECT_TRUE(sameBits(fast.f.data(), reference.f.data(), cells * Q)) << "f after step " << step;
            EXPECT_TRUE(sameBits(fast.rho.data(), reference.rho.data(), cells)) << "rho after step " << step;
            EXPECT_TRUE(sameBits(fast.ux.data(), reference.ux.data(), cells)) << "ux after step " << step;
            EXPECT_TRUE(sameBits(fast.uy.data(), reference.uy.data(), cells)) << "uy after step " << step;
          }
        }
}

// ---- The one-pass step on column bands ----

namespace {

using Hydrova::LB::detail::KernelChoice;
using Hydrova::LB::detail::OnePassStepper;
using StorageLayout = Hydrova::LB::detail::Layout;

// Sizes that leave partial vectors and uneven bands, prime ones, and the degenerate ones.
const Shape kBandShapes[] = {{0, 5}, {5, 0}, {1, 1}, {1, 9}, {9, 1},   {2, 3},  {3, 2},
                             {4, 4}, {7, 5}, {13, 17}, {31, 7}, {16, 11}, {23, 29}};
const int kThreads[] = {1, 2, 3, 7, 16};

struct Kernels {
  const char* name;
  KernelChoice choice;
};
const Kernels kKernels[] = {{"best", KernelChoice::Best}, {"portable", KernelChoice::Portable}};

// Resets the kernel choice whatever a test does.
struct KernelsChosen {
  explicit KernelsChosen(KernelChoice c) { Hydrova::LB::detail::chooseKernels(c); }
  ~KernelsChosen() { Hydrova::LB::detail::chooseKernels(KernelChoice::Best); }
};

void expectSameStorage(const TestGrid& fast, const TestGrid& reference, bool distributions, int step) {
  const std::size_t cells = reference.rho.size();
  if (distributions) {
    EXPECT_TRUE(sameBits(fast.f.data(), reference.f.data(), cells * Q)) << "f after step " << step;
  }
  EXPECT_TRUE(sameBits(fast.rho.data(), reference.rho.data(), cells)) << "rho after step " << step;
  EXPECT_TRUE(sameBits(fast.ux.data(), reference.ux.data(), cells)) << "ux after step " << step;
  EXPECT_TRUE(sameBits(fast.uy.data(), reference.uy.data(), cells)) << "uy after step " << step;
}

}  // namespace

TEST(FastKernels, OnePassStepMatchesCollideThenPropagateOnEveryBandAndLayout) {
  // The storage is canonical after steps 3, 4 and at the end; in cell groups otherwise,
  // as between two notifications of a run.
  const StorageLayout outs[] = {StorageLayout::CellGroups, StorageLayout::CellGroups, StorageLayout::Canonical,
                                StorageLayout::Canonical,    StorageLayout::CellGroups, StorageLayout::CellGroups};
  int index = 0;
  for (const Kernels& kernels : kKernels) {
    const KernelsChosen chosen(kernels.choice);
    for (const FusedOperator& op : kOperators)
      for (const Shape& shape : kBandShapes)
        for (const NamedLayout& layout : kLayouts)
          for (const int threads : kThreads) {
            const double tau = kTaus[index++ % std::size(kTaus)];
            SCOPED_TRACE(testing::Message() << kernels.name << ", " << op.name << ", " << shape.nx << " x "
                                            << shape.ny << ", " << layout.name << ", " << threads
                                            << " threads, tau " << tau);
            TestGrid reference = makeGrid(shape, layout);
            TestGrid fast = makeGrid(shape, layout);
            OnePassStepper stepper(threads);
            stepper.setTypes(fast.geomat, fast.nx, fast.ny);
            const CollisionOperator kind = op.op;
            StorageLayout in = StorageLayout::Canonical;
            for (int step = 1; step <= static_cast<int>(std::size(outs)); ++step) {
              op.collide(reference.refs(), tau);
              propagate(reference.f, reference.geomat, reference.nx, reference.ny);
              const StorageLayout out = outs[step - 1];
              stepper.step(fast.refs(), kind, tau, in, out);
              in = out;
              expectSameStorage(fast, reference, out == StorageLayout::Canonical, step);
            }
            stepper.convert(fast.refs(), in, StorageLayout::Canonical);
            expectSameStorage(fast, reference, true, static_cast<int>(std::size(outs)));
          }
  }
}

TEST(FastKernels, OnePassStepStaysExactOverManyStepsOnManyThreads) {
  // A channel with an Inactive island and an obstacle, long enough for the flow to develop.
  const NamedLayout island{"channel with an island", [](int x, int y, int nx, int ny) {
                             if (y == 0 || y == ny - 1) return W;
                             if (x == 0) return V;
                             if (x == nx - 1) return R;
                             if (x > 10 && x < 14 && y > 5 && y < 9) return I;
                             if ((x - 30) * (x - 30) + (y - 12) * (y - 12) < 16) return W;
                             return F;
                           }};
  for (const FusedOperator& op : kOperators) {
    SCOPED_TRACE(op.name);
    TestGrid reference = makeGrid({61, 25}, island);
    TestGrid fast = makeGrid({61, 25}, island);
    OnePassStepper stepper(7);
    stepper.setTypes(fast.geomat, fast.nx, fast.ny);
    const CollisionOperator kind = op.op;
    for (int step = 1; step <= 300; ++step) {
      op.collide(reference.refs(), 0.6);
      propagate(reference.f, reference.geomat, reference.nx, reference.ny);
      const StorageLayout in = step == 1 || step % 50 == 1 ? StorageLayout::Canonical : StorageLayout::CellGroups;
      const StorageLayout out = step % 50 == 0 ? StorageLayout::Canonical : StorageLayout::CellGroups;
      stepper.step(fast.refs(), kind, 0.6, in, out);
      if (out == StorageLayout::Canonical) expectSameStorage(fast, reference, true, step);
    }
  }
}

TEST(FastKernels, AStepperRefusedSomeOfItsThreadsStepsOnThoseItGot) {
  using Hydrova::LB::detail::ThreadLimitForTests;
  const struct {
    int live;     // pool threads the system lets live
    int threads;  // the stepper's, with the calling one
  } cases[] = {{0, 1}, {2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.live << " pool threads allowed");
    const ThreadLimitForTests limit(c.live);
    {
      TestGrid reference = makeGrid({23, 29}, kLayouts[1]);
      TestGrid fast = makeGrid({23, 29}, kLayouts[1]);
      OnePassStepper stepper(5);
      EXPECT_EQ(stepper.threads(), c.threads);
      stepper.setTypes(fast.geomat, fast.nx, fast.ny);
      for (int step = 1; step <= 4; ++step) {
        collideMRT(reference.refs(), 0.8);
        propagate(reference.f, reference.geomat, reference.nx, reference.ny);
        stepper.step(fast.refs(), CollisionOperator::MRT, 0.8, StorageLayout::Canonical, StorageLayout::Canonical);
        expectSameStorage(fast, reference, true, step);
      }
    }
    // The threads of a stepper that went count no more.
    EXPECT_EQ(OnePassStepper(5).threads(), c.threads);
  }
}

TEST(FastKernels, TheVectorPathRunsOnlyWhereItIsBuiltAndTheProcessorHasIt) {
  using Hydrova::LB::detail::avx2Supported;
#if defined(HYDROVA_PORTABLE_KERNELS) || !defined(__x86_64__)
  EXPECT_FALSE(avx2Supported()) << "a build of the portable kernels alone has no AVX2 path";
#endif
  {
    const KernelsChosen chosen(KernelChoice::Best);
    EXPECT_EQ(OnePassStepper(1).usesAvx2(), avx2Supported());
  }
  const KernelsChosen chosen(KernelChoice::Portable);
  EXPECT_FALSE(OnePassStepper(1).usesAvx2());
}

// ---- Periodic edges and a body force ----

namespace {

struct Additions {
  const char* name;
  Periodicity periodic;
  bool forced;
};
const Additions kAdditions[] = {{"periodic x", {true, false}, false},   {"periodic y", {false, true}, false},
                                {"periodic xy", {true, true}, false},   {"forced", {false, false}, true},
                                {"periodic x, forced", {true, false}, true}, {"periodic y, forced", {false, true}, true},
                                {"periodic xy, forced", {true, true}, true}};

// A force different in every cell, of the size a driven flow has.
struct ForceFields {
  ForceFields(int nx, int ny) : fx(nx, ny), fy(nx, ny) {
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) {
        fx[x][y] = 1e-4 * (1.0 + std::sin(0.7 * x + 1.3 * y));
        fy[x][y] = -2e-5 * (1.0 + std::cos(1.1 * x - 0.4 * y));
      }
  }
  ScalarField fx, fy;
};

FieldRefs withAdditions(TestGrid& g, const Additions& a, const ForceFields& force) {
  FieldRefs s = g.refs();
  s.periodic = a.periodic;
  if (a.forced) {
    s.forceX = &force.fx;
    s.forceY = &force.fy;
  }
  return s;
}

void referenceStep(const FusedOperator& op, TestGrid& g, const FieldRefs& s, double tau) {
  op.collide(s, tau);
  if (s.periodic.any())
    propagatePeriodic(g.f, g.geomat, g.nx, g.ny, s.periodic);
  else
    propagate(g.f, g.geomat, g.nx, g.ny);
}

}  // namespace

TEST(FastKernels, PeriodicStreamingWrapsEachAxisAndSkipsInactiveSources) {
  // One population in flight in each direction from the corner cell (0, 0), on a grid whose
  // cell (2, 0) is Inactive: x wraps 3 -> 0, y wraps 5 -> 0.
  TestGrid g(3, 5);
  g.geomat[2][0] = CellType::Inactive;
  for (int i = 0; i < Q; ++i) g.f[0][0][i] = 10.0 + i;
  g.f[2][0][3] = 99.0;  // Inactive: moves nowhere
  propagatePeriodic(g.f, g.geomat, 3, 5, {true, true});
  for (int i = 1; i < Q; ++i) {
    const int x = (0 + ex[i] + 3) % 3, y = (0 + ey[i] + 5) % 5;
    EXPECT_EQ(g.f[x][y][i], 10.0 + i) << "direction " << i;
  }
  EXPECT_EQ(g.f[1][0][3], 0.0) << "from the Inactive cell nothing comes; the cell keeps its own";
  TestGrid closed(3, 5);
  for (int i = 0; i < Q; ++i) closed.f[0][0][i] = 10.0 + i;
  propagatePeriodic(closed.f, closed.geomat, 3, 5, {false, true});
  EXPECT_EQ(closed.f[0][0][1], 11.0) << "a closed edge: the cell keeps its own";
  EXPECT_EQ(closed.f[0][4][4], 14.0) << "the wrapping one";
}

TEST(FastKernels, OnePassStepWithPeriodicEdgesAndABodyForceMatchesTheReference) {
  const Shape shapes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {7, 5}, {13, 17}, {16, 11}};
  const StorageLayout outs[] = {StorageLayout::CellGroups, StorageLayout::Canonical, StorageLayout::CellGroups,
                                StorageLayout::Canonical};
  int index = 0;
  for (const Kernels& kernels : kKernels) {
    const KernelsChosen chosen(kernels.choice);
    for (const FusedOperator& op : kOperators)
      for (const Additions& additions : kAdditions)
        for (const Shape& shape : shapes)
          for (const NamedLayout& layout : kLayouts)
            for (const int threads : {1, 2, 3, shape.nx}) {
              const double tau = kTaus[index++ % std::size(kTaus)];
              SCOPED_TRACE(testing::Message() << kernels.name << ", " << op.name << ", " << additions.name << ", "
                                              << shape.nx << " x " << shape.ny << ", " << layout.name << ", "
                                              << threads << " threads, tau " << tau);
              TestGrid reference = makeGrid(shape, layout);
              TestGrid fast = makeGrid(shape, layout);
              const ForceFields force(shape.nx, shape.ny);
              const FieldRefs r = withAdditions(reference, additions, force);
              const FieldRefs s = withAdditions(fast, additions, force);
              OnePassStepper stepper(threads);
              stepper.setTypes(fast.geomat, fast.nx, fast.ny);
              StorageLayout in = StorageLayout::Canonical;
              for (int step = 1; step <= static_cast<int>(std::size(outs)); ++step) {
                referenceStep(op, reference, r, tau);
                const StorageLayout out = outs[step - 1];
                stepper.step(s, op.op, tau, in, out);
                in = out;
                expectSameStorage(fast, reference, out == StorageLayout::Canonical, step);
              }
            }
  }
}

// ---- Interpolated walls and outflow edges: the passes after the streaming ----

namespace {

using Hydrova::LB::detail::TimeStepper;
using Hydrova::LB::detail::OutflowPass;
using Hydrova::LB::detail::WallLinkPass;

// Scattered Wall cells, so that links meet the grid's edge, Inactive and boundary cells and
// each other, and every fallback of both schemes is taken somewhere.
const NamedLayout kWallLayout{"scattered walls", [](int x, int y, int nx, int) {
                                if ((7 * x + 3 * y) % 5 == 0) return W;
                                if (x == 0) return V;
                                if (x == nx - 1 && y % 3 == 0) return R;
                                if ((x + 2 * y) % 11 == 4) return I;
                                return F;
                              }};

// Every link from a Fluid cell to a Wall cell, with q from a cycle that holds both ends,
// half-way and both sides of it, a few links the pass must leave out, and one given twice.
InterpolatedWalls linksOf(const TestGrid& g, WallInterpolation scheme) {
  const double qs[] = {1.0, 0.05, 0.5, 0.31, 0.77, std::nextafter(0.5, 0.0)};
  InterpolatedWalls walls{scheme, {}};
  for (int x = 0; x < g.nx; ++x)
    for (int y = 0; y < g.ny; ++y)
      for (int i = 1; i < Q; ++i) {
        const int wx = x + ex[i], wy = y + ey[i];
        const bool inside = wx >= 0 && wy >= 0 && wx < g.nx && wy < g.ny;
        const bool link = inside && g.geomat[x][y] == F && g.geomat[wx][wy] == W;
        const bool leftOut = (x + y + i) % 13 == 0;  // from a wall, to fluid, off the grid
        if (link || leftOut) walls.links.push_back({x, y, i, qs[walls.links.size() % std::size(qs)]});
      }
  if (!walls.links.empty()) {  // a link given twice: its last q counts
    WallLink again = walls.links.front();
    again.q = 0.9;
    walls.links.push_back(again);
  }
  return walls;
}

}  // namespace

TEST(FastKernels, InterpolatedWallsAndOutflowEdgesGiveTheReferenceBitsOnEveryBandAndLayout) {
  // Every edge open, at different speeds, so that the edges' corners meet.
  const OutflowEdges edges{{{GridEdge::Right, 0.1}, {GridEdge::Top, 0.577}, {GridEdge::Left, 0.3},
                            {GridEdge::Bottom, 1.0}}};
  const WallInterpolation schemes[] = {WallInterpolation::Linear, WallInterpolation::Quadratic};
  int index = 0;
  for (const Kernels& kernels : kKernels) {
    const KernelsChosen chosen(kernels.choice);
    for (const FusedOperator& op : kOperators)
      for (const WallInterpolation scheme : schemes)
        for (const Shape& shape : kBandShapes)
          for (const int threads : kThreads) {
            const double tau = kTaus[index++ % std::size(kTaus)];
            SCOPED_TRACE(testing::Message() << kernels.name << ", " << op.name << ", "
                                            << (scheme == WallInterpolation::Linear ? "linear" : "quadratic") << ", "
                                            << shape.nx << " x " << shape.ny << ", " << threads << " threads");
            TestGrid reference = makeGrid(shape, kWallLayout);
            TestGrid fast = makeGrid(shape, kWallLayout);
            const InterpolatedWalls walls = linksOf(reference, scheme);
            WallLinkPass pass;
            pass.prepare(&walls, reference.geomat, reference.nx, reference.ny);
            OutflowPass outflow;
            outflow.prepare(&edges, reference.geomat, reference.nx, reference.ny, reference.f.data(),
                            StorageLayout::Canonical);
            TimeStepper stepper(threads);
            FieldRefs s = fast.refs();
            s.walls = &walls;
            s.outflow = &edges;
            // Seen after steps 3 and 4 and at the end; in cell groups between.
            const bool seen[] = {false, false, true, true, false, true};
            for (int step = 1; step <= static_cast<int>(std::size(seen)); ++step) {
              op.collide(reference.refs(), tau);
              propagate(reference.f, reference.geomat, reference.nx, reference.ny);
              pass.apply(reference.f.data(), StorageLayout::Canonical);
              outflow.apply(reference.f.data(), StorageLayout::Canonical);
              stepper.step(s, op.op, tau, seen[step - 1]);
              expectSameStorage(fast, reference, seen[step - 1], step);
            }
          }
  }
}

TEST(FastKernels, InterpolatedWallsAtHalfWayBounceTheCellsOwnCollidedValueBack) {
  // q = 1/2 in either scheme is half-way bounce-back within the step, to the bit.
  for (const WallInterpolation scheme : {WallInterpolation::Linear, WallInterpolation::Quadratic}) {
    TestGrid bounced = makeGrid({13, 17}, kWallLayout);
    TestGrid interpolated = makeGrid({13, 17}, kWallLayout);
    InterpolatedWalls walls = linksOf(bounced, scheme);
    for (WallLink& l : walls.links) l.q = 0.5;
    WallLinkPass pass;
    pass.prepare(&walls, interpolated.geomat, interpolated.nx, interpolated.ny);
    for (int step = 1; step <= 3; ++step) {
      for (TestGrid* g : {&bounced, &interpolated}) {
        collideMRT(g->refs(), 0.7);
        propagate(g->f, g->geomat, g->nx, g->ny);
      }
      pass.apply(interpolated.f.data(), StorageLayout::Canonical);
      for (const WallLink& l : walls.links) {
        const int wx = l.x + ex[l.direction], wy = l.y + ey[l.direction];
        if (wx < 0 || wy < 0 || wx >= bounced.nx || wy >= bounced.ny) continue;
        if (bounced.geomat[l.x][l.y] == F && bounced.geomat[wx][wy] == W)
          bounced.f[l.x][l.y][opposite[l.direction]] = bounced.f[wx][wy][l.direction];
      }
      expectSameStorage(interpolated, bounced, true, step);
    }
  }
}

// ---- Density and velocity stored on the seen steps alone ----

namespace {

// The additions of a step with the fields stored on seen steps only: none, the periodic
// edges and forces, and the passes after the streaming (interpolated walls, outflow edges).
struct SeenOnlyCase {
  const char* name;
  Periodicity periodic;
  bool forced;
  bool passes;
};
const SeenOnlyCase kSeenOnlyCases[] = {{"plain", {}, false, false},
                                       {"periodic xy, forced", {true, true}, true, false},
                                       {"periodic x", {true, false}, false, false},
                                       {"forced", {false, false}, true, false},
                                       {"walls and outflow", {}, false, true},
                                       {"walls and outflow, periodic y, forced", {false, true}, true, true}};

// The storage of g with a case's additions: its wrapping edges and force and, where it has
// the passes after the streaming, `walls` and two open edges.
FieldRefs refsOf(TestGrid& g, const SeenOnlyCase& c, const ForceFields& force, const InterpolatedWalls& walls) {
  static const OutflowEdges edges{{{GridEdge::Right, 0.1}, {GridEdge::Top, 0.577}}};
  FieldRefs s = withAdditions(g, {c.name, c.periodic, c.forced}, force);
  if (c.passes) {
    s.walls = &walls;
    s.outflow = &edges;
  }
  return s;
}

}  // namespace

TEST(FastKernels, FieldsStoredOnSeenStepsOnlyKeepTheDistributionsAndTheSeenFieldsBits) {
  std::vector<NamedLayout> layouts(std::begin(kLayouts), std::end(kLayouts));
  layouts.push_back(kWallLayout);
  const Shape shapes[] = {{1, 1}, {7, 5}, {16, 11}};
  // Unseen steps between seen ones, and an unseen last step, as a pause between two
  // notifications leaves the storage.
  const bool seen[] = {false, false, true, true, false, true, false};
  int index = 0;
  for (const Kernels& kernels : kKernels) {
    const KernelsChosen chosen(kernels.choice);
    for (const FusedOperator& op : kOperators)
      for (const SeenOnlyCase& c : kSeenOnlyCases)
        for (const Shape& shape : shapes)
          for (const NamedLayout& layout : layouts)
            for (const int threads : {1, 4}) {
              const double tau = kTaus[index++ % std::size(kTaus)];
              SCOPED_TRACE(testing::Message() << kernels.name << ", " << op.name << ", " << c.name << ", "
                                              << shape.nx << " x " << shape.ny << ", " << layout.name << ", "
                                              << threads << " threads, tau " << tau);
              TestGrid every = makeGrid(shape, layout);
              TestGrid seenOnly = makeGrid(shape, layout);
              const ForceFields force(shape.nx, shape.ny);
              const InterpolatedWalls walls = linksOf(every, WallInterpolation::Quadratic);
              const FieldRefs a = refsOf(every, c, force, walls), b = refsOf(seenOnly, c, force, walls);
              TimeStepper today(threads), lazy(threads);
              lazy.setFieldsWhenSeenOnly(true);
              for (int step = 1; step <= static_cast<int>(std::size(seen)); ++step) {
                const bool look = seen[step - 1];
                today.step(a, op.op, tau, look);
                lazy.step(b, op.op, tau, look);
                // The same layout on both sides, so the storage compares as it lies; the
                // fields only where they are seen (stale between, by design).
                EXPECT_TRUE(sameBits(seenOnly.f.data(), every.f.data(), every.rho.size() * Q)) << "f, step " << step;
                EXPECT_EQ(lazy.fieldsCurrent(), look || shape.nx * shape.ny == 0);
                if (look) expectSameStorage(seenOnly, every, false, step);
              }
              // A pause after an unseen step: the distributions canonical, and the fields
              // known to be stale, so the host takes a seen step before it looks.
              today.makeCanonical(a);
              lazy.makeCanonical(b);
              EXPECT_TRUE(sameBits(seenOnly.f.data(), every.f.data(), every.rho.size() * Q));
              EXPECT_FALSE(lazy.fieldsCurrent());
            }
  }
}

// ---- Several steps in one sweep over memory ----

namespace {

// Widths that give seams at uneven places, bands narrower than a block wants (it then takes
// fewer steps), partial vectors and single rows.
const Shape kBlockShapes[] = {{9, 5}, {17, 7}, {40, 9}, {64, 13}, {23, 29}, {33, 1}};
// Steps a sweep asked for, in turn over the cases.
const int kWanted[] = {2, 3, 8};

}  // namespace

namespace {

// makeGrid with prescribed velocities and densities of a flow that stays finite over many
// steps on wide grids too: a diverged cell's NaN may carry either operand's payload, as the
// compiler orders a sum.
TestGrid gentleGrid(const Shape& shape, const NamedLayout& layout) {
  TestGrid g = makeGrid(shape, layout);
  for (int x = 0; x < g.nx; ++x)
    for (int y = 0; y < g.ny; ++y) {
      g.rho[x][y] = 1.0 + 0.01 * std::sin(0.7 * x + 0.3 * y);
      g.ux[x][y] = 0.03 * std::cos(0.4 * x - 0.9 * y);
      g.uy[x][y] = 0.02 * std::sin(0.5 * x + 1.1 * y);
    }
  return g;
}

}  // namespace

TEST(FastKernels, ABlockOfStepsGivesTheBitsOfAsManySteps) {
  // Wrapping left and right edges make seams of their own; a force has entry points of its
  // own; a wrapping bottom and top stay inside each column's streaming.
  const Additions additions[] = {{"closed", {}, false},
                                 {"periodic x", {true, false}, false},
                                 {"periodic y, forced", {false, true}, true},
                                 {"periodic xy, forced", {true, true}, true}};
  // The block's layouts before and after, and which of its steps store the fields.
  const struct {
    StorageLayout in, out;
    bool storeEarlier, storeLast;
  } ends[] = {{StorageLayout::Canonical, StorageLayout::CellGroups, true, true},
              {StorageLayout::CellGroups, StorageLayout::Canonical, false, true},
              {StorageLayout::Canonical, StorageLayout::Canonical, false, false}};
  int index = 0, blocked = 0;
  for (const Kernels& kernels : kKernels) {
    const KernelsChosen chosen(kernels.choice);
    for (const int threads : {1, 2, 3, 5}) {
      // One pair of pools for every case: setTypes takes each grid anew.
      OnePassStepper one(threads), many(threads);
      for (const FusedOperator& op : kOperators)
        for (const Additions& a : additions)
          for (const Shape& shape : kBlockShapes)
            for (const NamedLayout& layout : kLayouts) {
              const int wanted = kWanted[index % std::size(kWanted)];
              const double tau = kTaus[index % std::size(kTaus)];
              const auto& end = ends[index++ % std::size(ends)];
              SCOPED_TRACE(testing::Message() << kernels.name << ", " << op.name << ", " << a.name << ", " << shape.nx
                                              << " x " << shape.ny << ", " << layout.name << ", " << threads
                                              << " threads, " << wanted << " steps a sweep, tau " << tau);
              TestGrid stepped = gentleGrid(shape, layout);
              TestGrid swept = gentleGrid(shape, layout);
              const ForceFields force(shape.nx, shape.ny);
              const FieldRefs r = withAdditions(stepped, a, force), s = withAdditions(swept, a, force);
              one.setTypes(stepped.geomat, shape.nx, shape.ny);
              many.setTypes(swept.geomat, shape.nx, shape.ny);
              const int levels = many.blockLevels(wanted, a.periodic.x);
              ASSERT_LE(levels, wanted);
              blocked += levels > 1;
              // Two blocks, the second from where the first left the storage.
              StorageLayout in = end.in;
              for (int block = 0; block < 2; ++block) {
                for (int j = 1; j <= levels; ++j) {
                  const bool last = j == levels;
                  one.step(r, op.op, tau, j == 1 ? in : StorageLayout::CellGroups,
                           last ? end.out : StorageLayout::CellGroups, last ? end.storeLast : end.storeEarlier);
                }
                many.block(s, op.op, tau, levels, in, end.out, end.storeEarlier, end.storeLast);
                in = end.out;
                expectSameStorage(swept, stepped, true, (block + 1) * levels);
              }
            }
    }
  }
  EXPECT_GT(blocked, index / 2) << "most cases must take more than one step a sweep";
}

TEST(FastKernels, TimeStepsInSweepsOfSeveralGiveTheBitsOfOneAtATime) {
  std::vector<NamedLayout> layouts(std::begin(kLayouts), std::end(kLayouts));
  layouts.push_back(kWallLayout);
  // Runs of steps as a host asks for them, the last of each seen or not.
  const struct {
    int count;
    bool seen;
  } runs[] = {{5, false}, {1, true}, {8, true}, {3, false}, {13, true}};
  // The operators, shapes and thread counts in turn: the table of blocks covers them all.
  int index = 0;
  for (const SeenOnlyCase& c : kSeenOnlyCases)
    for (const NamedLayout& layout : layouts)
      for (const int perSweep : {0, 2, 3, 8})
        for (const bool seenOnly : {false, true}) {
          const FusedOperator& op = kOperators[index / 3 % std::size(kOperators)];
          const Shape shape = kBlockShapes[index / 9 % std::size(kBlockShapes)];
          const int threads = 1 + index % 3;
          const double tau = kTaus[index++ / 2 % std::size(kTaus)];
          SCOPED_TRACE(testing::Message() << op.name << ", " << c.name << ", " << shape.nx << " x " << shape.ny
                                          << ", " << layout.name << ", " << threads << " threads, " << perSweep
                                          << " steps a sweep" << (seenOnly ? ", fields when seen" : "")
                                          << ", tau " << tau);
          TestGrid stepped = gentleGrid(shape, layout);
          TestGrid swept = gentleGrid(shape, layout);
          const ForceFields force(shape.nx, shape.ny);
          const InterpolatedWalls walls = linksOf(stepped, WallInterpolation::Quadratic);
          const FieldRefs a = refsOf(stepped, c, force, walls), b = refsOf(swept, c, force, walls);
          TimeStepper one(threads), many(threads);
          many.setStepsPerSweep(perSweep);
          one.setFieldsWhenSeenOnly(seenOnly);
          many.setFieldsWhenSeenOnly(seenOnly);
          int done = 0;
          for (const auto& run : runs) {
            for (int k = 1; k <= run.count; ++k) one.step(a, op.op, tau, run.seen && k == run.count);
            many.steps(b, op.op, tau, run.count, run.seen);
            done += run.count;
            // Both leave the storage in the same layout; the fields where they are seen.
            EXPECT_TRUE(sameBits(swept.f.data(), stepped.f.data(), stepped.rho.size() * Q)) << "f, step " << done;
            EXPECT_EQ(many.canonical(), one.canonical());
            EXPECT_EQ(many.fieldsCurrent(), one.fieldsCurrent());
            if (run.seen || !seenOnly) expectSameStorage(swept, stepped, false, done);
          }
        }
}
