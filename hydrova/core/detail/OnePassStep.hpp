#pragma once
// Internal to the core. The time step of the worker and of FlowSolver::advance: collision
// and streaming in one pass over the distributions, split into column bands, one per
// thread, with vector arithmetic over groups of four cells. It gives the bits of collideBGK,
// collideMRT or collideStableMRT followed by propagate (Kernels.hpp), which stay as the
// reference. The pool and its barrier are StepPool.hpp, the layouts ColumnLayout.hpp, the
// kernels of a band OnePassKernels.hpp.
//
// Why one pass is exact. Streaming moves population i into (x, y) from (x - ex, y - ey) if
// that source is inside and active, else keeps the cell's own collided value. So column x
// can be written as soon as columns x - 1, x and x + 1 are collided, provided their collided
// values are still at hand. Each band sweeps its columns from left to right: it collides
// column x + 1 in place, keeping copies of the planes that column x needs from it (3, 6, 7,
// moving left), then writes the new column x in place from its own collided values, the
// copies of the planes 1, 5, 8 of column x - 1 (moving right) saved before x - 1 was
// overwritten, and a copy of its own planes 2 and 4 (moving along the column). A band first
// collides its own first and last columns and copies the planes its neighbours need from
// them; a barrier separates that from the sweep, so no band ever reads another band's
// storage. Every population is read from memory once (when its column is collided) and
// written back once; the copies hold a few planes and stay in cache. Across periodic left and
// right edges the first band reads the last band's copy of its last column and the last band
// the first band's copy of its first; along periodic bottom and top edges a column's first
// and last rows take their sources from its other end (row 0's plane 4 kept aside, since row
// 0 is written before the last row reads it).

#include <cstdint>
#include <vector>

#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/FlowState.hpp"
#include "hydrova/core/detail/ColumnLayout.hpp"
#include "hydrova/core/detail/OnePassKernels.hpp"
#include "hydrova/core/detail/StepPool.hpp"

namespace Hydrova::LB::detail {

/// Which kernels the steppers created from now on use: the best the processor has (AVX2
/// where it has it) or the portable ones, which give the same bits. For tests and benchmarks.
enum class KernelChoice { Best, Portable };
void chooseKernels(KernelChoice choice);

class OnePassStepper {
public:
  /// A stepper with up to `threads` threads for each step (StepPool), with the same bits
  /// on every count.
  explicit OnePassStepper(int threads);
  OnePassStepper(const OnePassStepper&) = delete;
  OnePassStepper& operator=(const OnePassStepper&) = delete;

  /// Takes the cell types (byte codes) and sizes; again whenever they or the storage change.
  void setTypes(const ScalarField& geomat, int nx, int ny);
  /// One time step with the types of the last setTypes; the storage is in layout `in`
  /// before and in `out` afterwards. Without `storeFields` the density and velocity are
  /// left as they were (the distributions' bits are the same either way).
  void step(const FieldRefs& s, CollisionOperator op, double tau, Layout in, Layout out, bool storeFields = true);
  /// Rearranges every column of the distributions from layout `from` to `to`.
  void convert(const FieldRefs& s, Layout from, Layout to);
  /// The steps a block can take at most, for up to `wanted` (at least 1): each band must be
  /// as wide as the block has steps for each of its edges that is a seam (next to another
  /// band, or an edge that wraps with `wrapX`).
  int blockLevels(int wanted, bool wrapX) const;
  /// `levels` time steps (blockLevels' at most) in one sweep over the storage, with the bits
  /// of as many calls of step; the density and velocity are stored by the last step where
  /// `storeLast`, by the others where `storeEarlier`. With one level, step itself.
  void block(const FieldRefs& s, CollisionOperator op, double tau, int levels, Layout in, Layout out,
             bool storeEarlier, bool storeLast);

  int threads() const { return pool_.threads(); }
  bool usesAvx2() const { return avx2_; }
  /// Runs a task of the caller's on the step's threads (StepPool::run), between steps; sync
  /// inside it is StepPool::sync.
  void runOnThreads(StepPool::Task task, void* context) { pool_.run(task, context); }
  void sync() { pool_.sync(); }

private:
  // A band of columns and its buffers of planes copied out of collided columns (three
  // planes of planeStride(ny) doubles each; BandBuffers says which).
  struct Band {
    std::vector<double> firstLeftward, lastRightward;  // three planes each; the neighbours read them
    std::vector<double> saved[3];                      // three planes each
    int x0 = 0, x1 = 0;                                // columns x0 <= x < x1
    // A block's: per level three copies and the planes the seam reads, and the seam's copies
    // (BlockBuffers), three planes each, levels x 4 + 3 in all.
    std::vector<double> blockPlanes;
  };
  struct Job {
    bool convert = false;
    FieldRefs s;
    CollisionOperator collision = CollisionOperator::BGK;
    double tau = 1.0;
    Layout in = Layout::Canonical, out = Layout::Canonical;
    bool storeFields = true;
    int levels = 1;  // of a block
    bool storeEarlier = true;
  };
  void run();
  static void work(void* stepper, int thread);
  static void workBlock(void* stepper, int thread);
  Sweep sweepOf(const Job& job) const;

  StepPool pool_;
  bool avx2_;
  int nx_ = 0, ny_ = 0;
  std::vector<std::uint8_t> codes_;        // [x * ny + y]
  std::vector<std::uint8_t> hasInactive_;  // per column
  std::vector<Band> bands_;
  Job job_;
};

}  // namespace Hydrova::LB::detail
