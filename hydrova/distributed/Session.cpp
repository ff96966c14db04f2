/*
 * Connects the process to an MPI job and lets the first process drive runs that are shared among
 * all of them. distributeRuns installs a factory for a stepper that broadcasts an order before
 * each part of a run, while the other processes sit in serve and carry out the same order on their
 * own band. A Load hands out the shape, links and fields and must precede Step and Store; Release
 * drops the bands and Quit ends serve. The communicator, rank and size live at namespace scope,
 * set by the Session constructor and used by all the transport functions, so a session must exist
 * before they can reach other processes.
 */
#include "hydrova/distributed/Session.hpp"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hydrova/core/DistributedStepping.hpp"
#include "hydrova/host/Cores.hpp"
#include "hydrova/distributed/ColumnBands.hpp"
#include "hydrova/distributed/detail/BandFlow.hpp"
#include "hydrova/distributed/detail/Transport.hpp"
#include "hydrova/lattice/D2Q9.hpp"

namespace Hydrova::Distributed {

// Counts both directions across one seam: 1000 rows with nine populations give 2 * 2 * 1000 * 9 *
// 8 = 288000 bytes. The 64-bit factor comes early so that the product is not formed in int.
std::int64_t seamBytesPerStep(int ny) {
  return 2 * std::int64_t{ghostColumns} * ny * LB::Q * static_cast<std::int64_t>(sizeof(double));
}

namespace {

using detail::BandFlow;
using detail::receiveDoubles;
using detail::RunShape;
using detail::sendDoubles;

// What the first process asks of the others, broadcast before each part of the exchange.
enum class Order : std::int32_t { Load, Step, Store, Release, Quit };
// Broadcast as raw bytes, so it must stay a plain struct of fixed-size members with the same
// layout on every process.
struct Command {
  std::int32_t order = 0;
  std::int32_t op = 0;
  double tau = 0.0;
  std::int32_t steps = 1;  // of a Step, between two exchanges
};

// Tags of the point-to-point messages.
constexpr int toRightGhosts = 1;  // a band's first own columns, to its left neighbour
// Needs a tag of its own: where two bands wrap around, the left and right neighbour are the same
// process, and only the tags tell its two messages apart.
constexpr int toLeftGhosts = 2;   // its last own columns, to its right neighbour
constexpr int bandData = 3;       // the first process's storage to a band and back

// Stays null when the program runs without MPI; the agreeing, broadcasting and waiting functions
// below then act for this process alone.
MPI_Comm comm = MPI_COMM_NULL;
int commRank = 0, commSize = 1;

[[noreturn]] void fail(const std::string& what) { Session::abort(what); }

void check(int status, const char* what) {
  if (status != MPI_SUCCESS) {
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    MPI_Error_string(status, text, &length);
    fail(std::string(what) + ": " + std::string(text, static_cast<std::size_t>(length)));
  }
}

}  // namespace

namespace detail {

// Whole fields can hold more doubles than one message counts: in pieces.
constexpr std::size_t pieceDoubles = std::size_t{1} << 27;

// Pieces of 2^27 doubles keep each count within an int. The receiver cuts its n into the same
// pieces, so both sides must pass the same n; for n = 0 no message is sent.
void sendDoubles(const double* p, std::size_t n, int to) {
  for (std::size_t done = 0; done < n; done += pieceDoubles) {
    const int count = static_cast<int>(std::min(pieceDoubles, n - done));
    check(MPI_Send(p + done, count, MPI_DOUBLE, to, bandData, comm), "sending a band's storage");
  }
}

void receiveDoubles(double* p, std::size_t n, int from) {
  for (std::size_t done = 0; done < n; done += pieceDoubles) {
    const int count = static_cast<int>(std::min(pieceDoubles, n - done));
    check(MPI_Recv(p + done, count, MPI_DOUBLE, from, bandData, comm, MPI_STATUS_IGNORE), "receiving a band's storage");
  }
}


// Refreshes the ghosts on both sides from the neighbours' nearest own columns. Every process with
// a band must call it at the same point, and a process without one must not.
void exchangeGhosts(double* f, const ColumnBand& b, std::size_t fColumn, int bands) {
  if (bands < 2) return;
  const int last = bands - 1;
  // A side without ghosts has no neighbour, marked by -1; at the ends of the split, ghosts mean
  // that the grid wraps, so the neighbour is the band at the other end.
  const int left = b.leftGhosts > 0 ? (commRank == 0 ? last : commRank - 1) : -1;
  const int right = b.rightGhosts > 0 ? (commRank == last ? 0 : commRank + 1) : -1;
  const int count = ghostColumns * static_cast<int>(fColumn);
  auto at = [&](int column) { return f + static_cast<std::size_t>(column) * fColumn; };
  // Nothing blocks until all messages are posted, so bands that form a ring cannot end up waiting
  // for each other.
  MPI_Request requests[4];
  int n = 0;
  if (left >= 0) {
    check(MPI_Irecv(at(0), count, MPI_DOUBLE, left, toLeftGhosts, comm, &requests[n++]), "a seam");
    check(MPI_Isend(at(b.leftGhosts), count, MPI_DOUBLE, left, toRightGhosts, comm, &requests[n++]), "a seam");
  }
  if (right >= 0) {
    // First right ghost column: with 2 left ghosts and 50 own columns it is 52, so 52 and 53 are
    // received while 50 and 51 are sent.
    const int own = b.leftGhosts + b.width();
    check(MPI_Irecv(at(own), count, MPI_DOUBLE, right, toRightGhosts, comm, &requests[n++]), "a seam");
    check(MPI_Isend(at(own - ghostColumns), count, MPI_DOUBLE, right, toLeftGhosts, comm, &requests[n++]), "a seam");
  }
  // Until this returns, the ghosts may be incomplete and the columns being sent must not be
  // changed.
  check(MPI_Waitall(n, requests, MPI_STATUSES_IGNORE), "a seam");
}

// The minimum over ones and zeros is 1 only if every process succeeded. Collective, so a process
// that failed must call it too.
bool allSucceeded(bool mine) {
  if (comm == MPI_COMM_NULL) return mine;
  int all = mine ? 1 : 0;
  check(MPI_Allreduce(MPI_IN_PLACE, &all, 1, MPI_INT, MPI_MIN, comm), "agreeing on a result");
  return all != 0;
}

std::string broadcastText(const std::string& text) {
  if (comm == MPI_COMM_NULL) return text;
  // The length goes first so that the others can make room; all of them then know whether a second
  // broadcast follows. The argument counts on the first process alone.
  std::uint64_t n = text.size();
  check(MPI_Bcast(&n, 1, MPI_UINT64_T, 0, comm), "broadcasting a text");
  std::string out = commRank == 0 ? text : std::string(static_cast<std::size_t>(n), '\0');
  if (n > 0) check(MPI_Bcast(out.data(), static_cast<int>(n), MPI_CHAR, 0, comm), "broadcasting a text");
  return out;
}

int sessionRank() { return commRank; }
int sessionSize() { return commSize; }
void barrier() {
  if (comm != MPI_COMM_NULL) check(MPI_Barrier(comm), "waiting for every process");
}

}  // namespace detail

namespace {

void broadcast(Command c) { check(MPI_Bcast(&c, sizeof c, MPI_BYTE, 0, comm), "broadcasting an order"); }

// One process's side of a run: its band, if the split gave it one.
struct BandSide {
  std::vector<ColumnBand> bands;
  std::unique_ptr<BandFlow> band;
  int nx = 0, ny = 0;

  // The first process holds band 0 and so on; -1 marks a process that the split left without a
  // band.
  int bandOf(int rank) const { return rank < static_cast<int>(bands.size()) ? rank : -1; }

  // The ghosts are used up by c.steps steps and then refreshed, so every band must run the same
  // number of steps between two exchanges.
  void step(const Command& c) {
    if (!band) return;
    band->steps(static_cast<LB::CollisionOperator>(c.op), c.tau, c.steps);
    detail::exchangeGhosts(band->f.data(), band->band(), band->fColumn(), static_cast<int>(bands.size()));
  }
};

// The columns [from, to) of a grid field (wrapping around), with `per` doubles a cell.
void copyColumns(const double* grid, int nx, std::size_t column, int first, int count, double* out) {
  for (int k = 0; k < count; ++k) {
    // One shift by nx is enough, since a band reaches at most its ghosts beyond an edge: with nx =
    // 100 and first = -2, the copy takes 98, 99, 0, 1 and so on.
    int x = first + k;
    if (x < 0) x += nx;
    if (x >= nx) x -= nx;
    std::memcpy(out + static_cast<std::size_t>(k) * column, grid + static_cast<std::size_t>(x) * column,
                column * sizeof(double));
  }
}

// The fields a band receives, in order, with their doubles per cell.
template <typename Visit>
void forEachBandField(BandFlow& band, bool forced, Visit visit) {
  // This order is the order of the messages in a load, so the first process's list of grid fields
  // must follow it.
  visit(band.geomat.data(), band.scalarColumn());
  visit(band.rho.data(), band.scalarColumn());
  visit(band.ux.data(), band.scalarColumn());
  visit(band.uy.data(), band.scalarColumn());
  visit(band.f.data(), band.fColumn());
  if (forced) {
    visit(band.forceX.data(), band.scalarColumn());
    visit(band.forceY.data(), band.scalarColumn());
  }
}

std::vector<double> packWalls(const LB::InterpolatedWalls* walls) {
  std::vector<double> out;
  if (walls == nullptr) return out;
  // Four doubles a link let the links travel as one MPI type; a double holds the int members
  // exactly.
  out.reserve(walls->links.size() * 4);
  for (const LB::WallLink& l : walls->links) {
    out.push_back(l.x);
    out.push_back(l.y);
    out.push_back(l.direction);
    out.push_back(l.q);
  }
  return out;
}

LB::InterpolatedWalls unpackWalls(const std::vector<double>& packed, int scheme) {
  LB::InterpolatedWalls walls;
  walls.scheme = static_cast<LB::WallInterpolation>(scheme);
  // Takes whole groups of four only, so an empty list gives no links.
  for (std::size_t k = 0; k + 3 < packed.size(); k += 4)
    walls.links.push_back({static_cast<int>(packed[k]), static_cast<int>(packed[k + 1]),
                           static_cast<int>(packed[k + 2]), packed[k + 3]});
  return walls;
}

// The band of this process from a shape and the split, refusing a seam that one message
// cannot carry.
std::unique_ptr<BandFlow> makeBand(const BandSide& side, const RunShape& shape) {
  const int mine = side.bandOf(commRank);
  if (mine < 0) return nullptr;
  // Computed in size_t and compared with the largest int, because exchangeGhosts passes this
  // product as a message count. Two columns of nine populations allow up to 119304647 rows.
  if (static_cast<std::size_t>(shape.ny) * LB::Q * ghostColumns > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    fail("a grid of " + std::to_string(shape.ny) + " rows has seams too large for one message");
  // An exception ends the job, as the first process would go on sending to a band that does not
  // exist.
  try {
    return std::make_unique<BandFlow>(side.bands[static_cast<std::size_t>(mine)], shape);
  } catch (const std::exception& e) {
    const ColumnBand& b = side.bands[static_cast<std::size_t>(mine)];
    fail("cannot hold its band of " + std::to_string(b.storedColumns()) + " x " + std::to_string(shape.ny) +
         " cells (" + e.what() + ")");
  }
}

// The others' side of a load: the shape, the links, then their band's storage.
void receiveLoad(BandSide& side) {
  // Must take the same broadcasts and messages, in the same order, as loadOrFail gives out: shape,
  // links if there are any, then the fields.
  RunShape shape;
  check(MPI_Bcast(&shape, sizeof shape, MPI_BYTE, 0, comm), "broadcasting a run's shape");
  std::vector<double> links(static_cast<std::size_t>(shape.walls) * 4);
  if (!links.empty()) check(MPI_Bcast(links.data(), static_cast<int>(links.size()), MPI_DOUBLE, 0, comm), "links");
  side.nx = shape.nx;
  side.ny = shape.ny;
  // Frees the former band before the new one is built, so that the two are not held at once.
  side.band.reset();
  // Splits by the count the first process settled on, not by the size of the job: the shape's
  // count already reflects outflow edges that forbid a split.
  side.bands = splitColumns(shape.nx, shape.bands, shape.periodicX != 0);
  side.band = makeBand(side, shape);
  // Only now, because a process without a band still had to join the two broadcasts.
  if (!side.band) return;
  forEachBandField(*side.band, shape.forced != 0, [&](double* p, std::size_t column) {
    receiveDoubles(p, column * static_cast<std::size_t>(side.band->band().storedColumns()), 0);
  });
  side.band->takeWalls(unpackWalls(links, shape.wallScheme));
  side.band->filled();
}

// Sends own columns without ghosts, populations first and then density and velocities, as store
// receives them.
void sendStore(BandSide& side) {
  if (!side.band) return;
  side.band->makeCanonical();
  BandFlow& b = *side.band;
  const int own = b.band().leftGhosts, w = b.band().width();
  sendDoubles(b.fAt(own), b.fColumn() * static_cast<std::size_t>(w), 0);
  for (LB::ScalarField* field : {&b.rho, &b.ux, &b.uy})
    sendDoubles((*field)[own], b.scalarColumn() * static_cast<std::size_t>(w), 0);
}

// The first process's stepper: its own band and the orders to the others.
class FirstProcessStepper final : public LB::DistributedStepper {
public:
  FirstProcessStepper(int threads, std::atomic<bool>& inUse) : threads_(threads), inUse_(inUse) {}
  // Release goes out only if a Load did. The flag is cleared after it, so the next run's Load
  // cannot overtake this Release.
  ~FirstProcessStepper() override {
    if (loaded_) broadcast({static_cast<std::int32_t>(Order::Release), 0, 0.0});
    inUse_.store(false);
  }

  int threads() const override { return side_.band ? side_.band->threads() : threads_; }

  // Once the Load order is out, the others wait for its data, so a failure here ends the job
  // instead of reaching the caller.
  void load(const LB::FieldRefs& s) override {
    try {
      loadOrFail(s);
    } catch (const std::exception& e) {
      fail(std::string("cannot share the run: ") + e.what());
    }
  }

  void step(LB::CollisionOperator op, double tau) override { steps(op, tau, 1); }

  // A step reaches one column, so the ghosts carry as many steps as they have columns; the
  // passes after the streaming (interpolated walls, outflow edges) reach two in one step.
  int stepsBetweenExchanges() const override { return afterStreaming_ ? 1 : ghostColumns; }

  // Runs at most stepsBetweenExchanges() steps whatever the count: 5 runs as 2, or as 1 with
  // interpolated walls or outflow edges. A caller must take its step count from there.
  void steps(LB::CollisionOperator op, double tau, int count) override {
    const Command c{static_cast<std::int32_t>(Order::Step), static_cast<std::int32_t>(op), tau,
                    std::clamp(count, 1, stepsBetweenExchanges())};
    // Sent before the first process steps its own band, since the exchange at the end of that step
    // needs the others to take part.
    broadcast(c);
    side_.step(c);
  }

  // Brings the bands back into the whole grid's fields. The bands own neighbouring ranges without
  // overlap, so each part goes straight to its columns.
  void store(const LB::FieldRefs& s) override {
    broadcast({static_cast<std::int32_t>(Order::Store), 0, 0.0});
    const std::size_t fColumn = static_cast<std::size_t>(s.ny) * LB::Q, column = static_cast<std::size_t>(s.ny);
    for (std::size_t r = 0; r < side_.bands.size(); ++r) {
      const ColumnBand& b = side_.bands[r];
      const std::size_t w = static_cast<std::size_t>(b.width());
      double* f = s.f->data() + static_cast<std::size_t>(b.x0) * fColumn;
      if (r == 0) {
        BandFlow& own = *side_.band;
        own.makeCanonical();
        std::memcpy(f, own.fAt(b.leftGhosts), w * fColumn * sizeof(double));
        LB::ScalarField* mine[3] = {&own.rho, &own.ux, &own.uy};
        LB::ScalarField* grid[3] = {s.rho, s.ux, s.uy};
        for (int k = 0; k < 3; ++k)
          std::memcpy((*grid[k])[b.x0], (*mine[k])[b.leftGhosts], w * column * sizeof(double));
        continue;
      }
      const int from = static_cast<int>(r);
      receiveDoubles(f, w * fColumn, from);
      for (LB::ScalarField* field : {s.rho, s.ux, s.uy}) receiveDoubles((*field)[b.x0], w * column, from);
    }
  }

private:
  void loadOrFail(const LB::FieldRefs& s) {
    broadcast({static_cast<std::int32_t>(Order::Load), 0, 0.0});
    // Set as soon as the order is out, so that the destructor tells the others to release.
    loaded_ = true;
    RunShape shape;
    shape.nx = s.nx;
    shape.ny = s.ny;
    shape.periodicX = s.periodic.x;
    shape.periodicY = s.periodic.y;
    shape.forced = s.forceX != nullptr && s.forceY != nullptr;
    shape.wallScheme = s.walls ? static_cast<int>(s.walls->scheme) : 0;
    const std::vector<double> links = packWalls(s.walls);
    shape.walls = static_cast<int>(links.size() / 4);
    if (s.outflow)
      for (const LB::ConvectiveOutflow& e : s.outflow->edges) {
        // At most four edges are passed on in the shape.
        if (shape.outflowEdges == 4) break;
        shape.outflowEdge[shape.outflowEdges] = static_cast<int>(e.edge);
        shape.outflowSpeed[shape.outflowEdges++] = e.speed;
      }
    shape.threads = threads_;
    // Decides for the whole run how many steps may pass between two exchanges.
    afterStreaming_ = shape.walls > 0 || shape.outflowEdges > 0;
    // Given the fields' references rather than just the wrap, so that the rule for outflow edges
    // applies; the others learn the resulting count from the shape.
    side_.bands = splitColumns(s.nx, commSize, s);
    shape.bands = static_cast<int>(side_.bands.size());
    check(MPI_Bcast(&shape, sizeof shape, MPI_BYTE, 0, comm), "broadcasting a run's shape");
    std::vector<double> mutableLinks = links;
    if (!mutableLinks.empty())
      check(MPI_Bcast(mutableLinks.data(), static_cast<int>(mutableLinks.size()), MPI_DOUBLE, 0, comm), "links");
    side_.nx = s.nx;
    side_.ny = s.ny;
    side_.band = makeBand(side_, shape);
    const std::size_t column = static_cast<std::size_t>(s.ny), fColumn = column * LB::Q;
    std::vector<double> buffer;
    for (std::size_t r = 0; r < side_.bands.size(); ++r) {
      const ColumnBand& b = side_.bands[r];
      const int stored = b.storedColumns(), first = b.firstStoredColumn();
      auto fill = [&](const double* grid, std::size_t perColumn, double* out) {
        copyColumns(grid, s.nx, perColumn, first, stored, out);
      };
      const double* gridFields[7] = {s.geomat->data(), s.rho->data(), s.ux->data(), s.uy->data(), s.f->data(),
                                     shape.forced ? s.forceX->data() : nullptr,
                                     shape.forced ? s.forceY->data() : nullptr};
      if (r == 0) {
        // Pairs the fields by position, so gridFields must list them as forEachBandField visits
        // them.
        int k = 0;
        forEachBandField(*side_.band, shape.forced != 0,
                         [&](double* p, std::size_t perColumn) { fill(gridFields[k++], perColumn, p); });
        continue;
      }
      const std::size_t perColumn[7] = {column, column, column, column, fColumn, column, column};
      // The last two entries are the force fields and null without a force; the receivers take
      // five or seven fields by the same flag.
      for (int k = 0; k < (shape.forced ? 7 : 5); ++k) {
        buffer.resize(perColumn[k] * static_cast<std::size_t>(stored));
        fill(gridFields[k], perColumn[k], buffer.data());
        sendDoubles(buffer.data(), buffer.size(), static_cast<int>(r));
      }
    }
    if (side_.band) {
      side_.band->takeWalls(s.walls ? *s.walls : LB::InterpolatedWalls{});
      side_.band->filled();
    }
  }

  int threads_;
  std::atomic<bool>& inUse_;
  BandSide side_;
  bool loaded_ = false;
  bool afterStreaming_ = false;  // the run has interpolated walls or outflow edges
};

// Allows one shared run at a time, because each of the other processes holds a single band.
std::atomic<bool> runInUse{false};

}  // namespace

// Leaves the session without a communicator when the process was not launched as part of a job,
// and then every later call works locally. Otherwise it joins a running MPI or starts one, and
// remembers which, for the destructor.
Session::Session() {
  int initialised = 0;
  MPI_Initialized(&initialised);
  // Only a process that mpirun started (or one whose MPI is up already) joins a job: a
  // program run on its own never starts MPI's machinery.
  const bool launched = std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr ||
                        std::getenv("PMI_SIZE") != nullptr;
  if (!initialised && !launched) return;
  int provided = 0;
  if (!initialised) {
    // The first process's worker thread makes the run's calls while its host (a script with
    // mpi4py, say) may make its own: every thread may call, where MPI allows it.
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_MULTIPLE, &provided) != MPI_SUCCESS) {
      std::fprintf(stderr, "error: MPI could not be initialised\n");
      std::exit(1);
    }
    initialisedHere_ = true;
  } else {
    MPI_Query_thread(&provided);
  }
  if (provided < MPI_THREAD_SERIALIZED)
    abort("MPI runs at a thread level below MPI_THREAD_SERIALIZED; the runs' steps are called from their worker "
          "thread (with mpi4py: set mpi4py.rc.thread_level = \"multiple\" before importing MPI)");
  // A duplicate keeps these messages apart from any that the host program sends on the world
  // communicator.
  MPI_Comm_dup(MPI_COMM_WORLD, &comm);
  MPI_Comm_rank(comm, &commRank);
  MPI_Comm_size(comm, &commSize);
  rank_ = commRank;
  size_ = commSize;
  MPI_Comm here = MPI_COMM_NULL;
  // Groups the processes that can share memory, which gives the number on this machine.
  MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &here);
  MPI_Comm_size(here, &processesHere_);
  MPI_Comm_free(&here);
}

int Session::coresPerProcess() const {
  const int mine = Host::availableCores(), here = std::max(1, processesHere_);
  // Masks that fit side by side into the machine are taken for the processes' own (mpirun
  // binding each to its cores); otherwise they share theirs.
  const int machine = static_cast<int>(std::thread::hardware_concurrency());
  // On 16 hardware threads with four processes, masks of 4 fit (4 * 4 = 16) and each keeps its 4;
  // masks of 16 do not (64), so each gets 16 / 4 = 4. An unknown machine size of 0 goes to the
  // sharing rule.
  if (machine > 0 && mine * here <= machine) return mine;
  return std::max(1, mine / here);
}

Session::~Session() {
  if (comm == MPI_COMM_NULL) return;
  // The hook is removed before Quit goes out, so no new stepper is made for processes that have
  // stopped listening.
  if (rank_ == 0 && size_ > 1 && !ended_) {
    LB::setDistributedStepping({});
    broadcast({static_cast<std::int32_t>(Order::Quit), 0, 0.0});
  }
  int finalised = 0;
  MPI_Finalized(&finalised);
  // Skipped when the host has finalised MPI already, after which a communicator can no longer be
  // freed; MPI is finalised here only if this session started it.
  if (!finalised) MPI_Comm_free(&comm);
  comm = MPI_COMM_NULL;
  if (initialisedHere_ && !finalised) MPI_Finalize();
}

void Session::distributeRuns() {
  if (size_ <= 1 || rank_ != 0) return;
  LB::setDistributedStepping([](int threads) -> std::unique_ptr<LB::DistributedStepper> {
    bool expected = false;
    // A second run made while one is active gets no stepper; the exchange makes the test and the
    // claim one atomic step.
    if (!runInUse.compare_exchange_strong(expected, true)) return nullptr;
    return std::make_unique<FirstProcessStepper>(threads, runInUse);
  });
}

// Blocks until Quit on every process but the first, where it returns 0 at once, as it does in a
// job of one.
int Session::serve() {
  if (size_ <= 1 || rank_ == 0) return 0;
  // These processes end on the first one's Quit order; stopping on a signal of their own would
  // leave it waiting in a broadcast or an exchange.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  BandSide side;
  try {
    for (;;) {
      Command c;
      check(MPI_Bcast(&c, sizeof c, MPI_BYTE, 0, comm), "waiting for an order");
      switch (static_cast<Order>(c.order)) {
        case Order::Load:
          receiveLoad(side);
          break;
        case Order::Step:
          side.step(c);
          break;
        case Order::Store:
          sendStore(side);
          break;
        case Order::Release:
          // Frees the band's storage while the process waits for the next run.
          side = BandSide{};
          break;
        case Order::Quit:
          ended_ = true;
          return 0;
      }
    }
  } catch (const std::exception& e) {
    abort(e.what());
  }
}

// Ends all processes of the job through MPI_Abort while MPI is running; std::exit covers the time
// before it starts and after it is finalised. The message is flushed first, as MPI_Abort may end
// the process without doing so.
void Session::abort(const std::string& message, int status) {
  std::fprintf(stderr, "error: process %d of %d: %s\n", commRank, commSize, message.c_str());
  std::fflush(stderr);
  int initialised = 0, finalised = 0;
  MPI_Initialized(&initialised);
  MPI_Finalized(&finalised);
  if (initialised && !finalised) MPI_Abort(MPI_COMM_WORLD, status);
  std::exit(status);
}

}  // namespace Hydrova::Distributed
