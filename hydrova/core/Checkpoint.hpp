#pragma once
// Checkpoints: the complete state of a flow in one file, so that a run stopped and resumed
// gives the same bits as one that never stopped. The format's one home; the simulation
// object's SaveCheckpoint and LoadCheckpoint (simulation/Checkpoint.hpp) write and read it
// through here.
//
// The file, in the byte order of the machine that wrote it (recorded by the mark; a reader
// of the other order refuses it rather than guess):
//   offset  bytes  field
//        0      8  magic "HYDVCKPT"
//        8      4  format version (uint32), 1
//       12      4  byte-order mark 0x01020304 (uint32)
//       16      4  nx (int32)
//       20      4  ny (int32)
//       24      8  origin x (double), the geometry's world placement
//       32      8  origin y (double)
//       40      8  spacing (double)
//       48      8  nue (double)
//       56      4  time steps per notification (int32)
//       60      4  collision operator (int32: 0 BGK, 1 MRT, 2 high-Re MRT, -1 none given)
//       64      8  steps done (int64, counted by the host)
//       72      8  record bytes r (uint64)
//       80      8  payload bytes (uint64): r + 8 * nx * ny * 17
//       88      r  record: the host's own text (lbflow keeps its run record there, as JSON)
//                  the geometry's Type, Rho, Ux and Uy layers, then the storage's cell types,
//                  rho, ux and uy (nx * ny doubles each, x-major), then the distributions
//                  (nx * ny * 9 doubles, [x][y][i])
//  88+payload   8  checksum (uint64): FNV-1a (64 bits) over every byte before it, taken as
//                  8-byte words in the file's byte order (the last partial word byte by byte)
//
// A flow with our additions (periodic edges, a body force) is written as format version 2:
// the same header and payload, the payload followed, still inside it and under the checksum,
// by an extension section of tagged chunks, each
//        4  tag (four ASCII characters)
//        8  length n (uint64) of its contents
//        n  contents
// Tags: "PERI" (uint32: bit 0 x wraps, bit 1 y wraps), "FORC" (uint32 0 uniform or 1 per
// cell, uint32 0, then fx and fy as doubles, or the nx * ny doubles of fx and then of fy,
// x-major), "HEAT" (uint32 flags: bit 0 conditions, bit 1 values, bit 2 an initial
// temperature, bit 3 force fields follow; uint32 0; the diffusivity, buoyancy x and y and
// reference temperature as doubles; then the flagged fields of nx * ny doubles in that order,
// each x-major, with the nx * ny * 5 populations ([x][y][i]) after the initial temperature
// and the force fields' x and then y last). A reader refuses a chunk it does not know, or knows in another length, with a
// CheckpointError naming it; further settings come as further tags. A flow without
// additions is written as version 1, byte for byte as before.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hydrova/contracts/GeoMatrix.hpp"
#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/FlowAdditions.hpp"
#include "hydrova/core/FlowSolver.hpp"
#include "hydrova/core/FlowState.hpp"
#include "hydrova/core/Heat.hpp"
#include "hydrova/lattice/OutflowEdges.hpp"
#include "hydrova/lattice/WallLinks.hpp"

namespace Hydrova::LB {

/// What a checkpoint carries beside the flow's own state.
struct CheckpointInfo {
  std::int64_t steps = 0;                      ///< time steps done, as the host counts them
  std::optional<CollisionOperator> collision;  ///< the operator of the run, if the host gives it
  std::string record;                          ///< the host's own text, at most 64 MiB
  /// Our additions, none by default (the file is then of version 1): the edges that wrap,
  /// and the body force. A simulation object's or a flow's save takes its own.
  Periodicity periodic{};
  std::optional<BodyForceSetting> force{};
  /// The interpolated walls' links and the open outflow edges, none by default.
  InterpolatedWalls walls{};
  OutflowEdges outflow{};
  /// The temperature the flow carries: its setting, the Fluid cells' populations
  /// (fluidPopulations) and the force fields the next step takes (empty without buoyancy).
  /// A save from a state with heat takes the state's own when this is empty; a load moves the
  /// populations and fields into the flow and leaves the setting here.
  struct Heat {
    HeatSetting setting;
    std::vector<double> populations, forceX, forceY;
  };
  std::optional<Heat> heat{};
};

/// A checkpoint that cannot be written, or a file that is not one this version reads
/// (truncated, corrupted, foreign, newer, of the other byte order, of sizes that do not fit).
class CheckpointError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Writes `state`, one moment between two steps, with the viscosity `nue`, the steps per
/// notification `timeSteps` of a simulation object built from the file, and `geometry`, the
/// geometry the storage was built from (the host's cell types, prescribed values and world
/// placement). The file is written under a temporary name beside `path`, flushed to the disk
/// and renamed over it once complete, so `path` holds the old checkpoint or the new one, never
/// a part. Throws CheckpointError when it cannot be written (nothing at `path` changed, no
/// temporary file left), when `geometry`'s size or cell types are not the storage's, or when
/// it would hold what LoadFlowCheckpoint refuses (a negative step count, no steps per
/// notification, a viscosity or placement that is not finite).
void SaveFlowCheckpoint(const FlowState& state, double nue, std::int32_t timeSteps,
                        const Geometries::GeoMatrix& geometry, const std::string& path, const CheckpointInfo& info);
/// The same for a flow of one's own: its state, viscosity, step count and operator, with
/// `record`; a simulation object built from the file notifies after every `timeSteps` steps.
void SaveFlowCheckpoint(const FlowSolver& flow, const Geometries::GeoMatrix& geometry, const std::string& path,
                        std::int32_t timeSteps, const std::string& record = {});

/// A flow as a checkpoint left it.
struct RestoredFlow {
  /// Built from the geometry and the viscosity, its storage then set to the saved bits, its
  /// step count the saved one and its operator the saved one (BGK when none was given).
  FlowSolver flow;
  Geometries::GeoMatrix geometry;  ///< as given when it was saved
  CheckpointInfo info;
  std::int32_t timeSteps = 0;  ///< the steps per notification it was saved with
};

/// Reads a checkpoint into a new flow. Throws CheckpointError, naming the file and saying
/// what is wrong, for every file that is not a whole checkpoint of this version, and for one
/// whose checksum holds but whose values cannot be a flow's (a spacing or origin that is not
/// finite, a viscosity the flow refuses, no steps per notification, a negative step count);
/// std::bad_alloc when the sizes are more than memory holds.
RestoredFlow LoadFlowCheckpoint(const std::string& path);

/// The sections of a checkpoint's fields, in the file's order: nx * ny doubles each (x-major),
/// nine a cell for the distributions.
enum class CheckpointSection { GeometryType, GeometryRho, GeometryUx, GeometryUy, Types, Rho, Ux, Uy, Distributions };
inline constexpr int checkpointSections = 9;

/// What a checkpoint holds beside its fields.
struct CheckpointShape {
  int nx = 0, ny = 0;
  double originX = 0.0, originY = 0.0, spacing = 1.0;
  double nue = 0.0;
  std::int32_t timeSteps = 1;
  CheckpointInfo info;
};

/// Fills `out` with the columns [x0, x1) of a section ((x1 - x0) * ny doubles, nine a cell for
/// the distributions).
using CheckpointColumnSource = std::function<void(CheckpointSection section, int x0, int x1, double* out)>;

/// A checkpoint whose fields come in column ranges, from parts that no one holds whole (the
/// bands of a distributed run): for each section in order, `columns` for each range between
/// consecutive `bounds` (0 first, nx last). The same file as SaveFlowCheckpoint's for the same
/// contents, written as safely; that the geometry's types are the storage's is the caller's to
/// keep. Throws CheckpointError as SaveFlowCheckpoint does.
void SaveCheckpointByColumns(const CheckpointShape& shape, const std::vector<int>& bounds,
                             const CheckpointColumnSource& columns, const std::string& path);
/// The shape of a checkpoint: the whole file is read through the checksum and the header's
/// values are checked, as ReadCheckpointInfo does; nothing is built.
CheckpointShape ReadCheckpointShape(const std::string& path);
/// The columns [x0, x1) of a section of the checkpoint that ReadCheckpointShape read, into
/// `out`; CheckpointError when the file cannot be read there.
void ReadCheckpointColumns(const std::string& path, const CheckpointShape& shape, CheckpointSection section, int x0,
                           int x1, double* out);

/// The header and record alone, for a host that needs its record before it decides: the whole
/// file is read through the checksum and the header's values are checked, but nothing is
/// built, so what only the flow or the geometry refuses (a viscosity out of its range, a
/// placement beyond the range of doubles) shows at LoadFlowCheckpoint. Throws as it does.
CheckpointInfo ReadCheckpointInfo(const std::string& path);

}  // namespace Hydrova::LB
