// Checkpoints: written field by field through a checksum, read back with every size checked
// against the file before anything is allocated or built.

#include "hydrova/core/Checkpoint.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "hydrova/lattice/D2Q9.hpp"

namespace Hydrova::LB {

namespace {

using Geometries::GeoLayer;
using Geometries::GeoMatrix;

constexpr char magic[8] = {'H', 'Y', 'D', 'V', 'C', 'K', 'P', 'T'};
constexpr std::uint32_t formatVersion = 1;
constexpr std::uint32_t versionWithExtensions = 2;  // the newest this library reads
constexpr char periodicTag[4] = {'P', 'E', 'R', 'I'}, forceTag[4] = {'F', 'O', 'R', 'C'};
// Interpolated walls: scheme (uint32), 0 (uint32), then per link x, y, direction (int32
// each), 0 (int32) and q (double). Outflow edges: per edge its code (uint32), 0 (uint32) and
// its speed (double).
constexpr char wallsTag[4] = {'W', 'A', 'L', 'L'}, outflowTag[4] = {'O', 'U', 'T', 'F'};
constexpr char heatTag[4] = {'H', 'E', 'A', 'T'};

// The bytes of a "HEAT" chunk of these flags: two words, four numbers, and a double a cell for
// each flagged field, five for the populations and two for the force fields.
std::uint64_t heatChunkBytes(std::uint32_t flags, std::uint64_t cells) {
  const std::uint64_t fields = ((flags & 1u) != 0) + ((flags & 2u) != 0) + ((flags & 4u) != 0) + heatQ +
                               ((flags & 8u) != 0 ? 2 : 0);
  return 8 + 4 * sizeof(double) + fields * sizeof(double) * cells;
}
constexpr std::uint64_t wallLinkBytes = 4 * sizeof(std::int32_t) + sizeof(double);
constexpr std::uint64_t outflowEdgeBytes = 2 * sizeof(std::uint32_t) + sizeof(double);
constexpr std::uint32_t byteOrderMark = 0x01020304u, otherByteOrder = 0x04030201u;
constexpr std::uint64_t headerBytes = 88, checksumBytes = 8;
constexpr std::uint64_t maxRecordBytes = std::uint64_t{64} << 20;
// Doubles per cell: four geometry layers, the storage's types, rho, ux and uy, nine populations.
constexpr std::uint64_t doublesPerCell = 8 + Q;
constexpr GeoLayer geometryLayers[] = {GeoLayer::Type, GeoLayer::Rho, GeoLayer::Ux, GeoLayer::Uy};

// FNV-1a, 64 bits, over 8-byte words (the bytes of the whole file in sequence, whatever the
// pieces they come in; a last partial word byte by byte): every single changed byte changes
// the sum, since each step is a bijection of the state for a given word, and it needs no
// table or library. Words, not bytes: one multiplication per eight bytes.
class Checksum {
public:
  void add(const void* data, std::size_t n) {
    if (n == 0) return;  // an empty field's storage may be a null pointer
    const auto* p = static_cast<const unsigned char*>(data);
    if (pendingBytes_ > 0) {  // complete the word begun by the last piece
      const std::size_t take = std::min(n, sizeof pending_ - pendingBytes_);
      std::memcpy(pending_ + pendingBytes_, p, take);
      pendingBytes_ += take;
      p += take;
      n -= take;
      if (pendingBytes_ < sizeof pending_) return;
      mix(pending_);
      pendingBytes_ = 0;
    }
    for (; n >= 8; n -= 8, p += 8) mix(p);
    if (n > 0) {  // fewer than eight left, and nothing pending
      std::memcpy(pending_, p, n);
      pendingBytes_ = n;
    }
  }
  std::uint64_t value() const {
    std::uint64_t h = h_;
    for (std::size_t k = 0; k < pendingBytes_; ++k) h = (h ^ pending_[k]) * prime;
    return h;
  }

private:
  static constexpr std::uint64_t prime = 0x100000001b3ull;
  void mix(const unsigned char* word) {
    std::uint64_t w;
    std::memcpy(&w, word, sizeof w);
    h_ = (h_ ^ w) * prime;
  }
  std::uint64_t h_ = 0xcbf29ce484222325ull;
  unsigned char pending_[8] = {};
  std::size_t pendingBytes_ = 0;
};

std::int32_t operatorCode(const std::optional<CollisionOperator>& op) {
  if (!op) return -1;
  switch (*op) {
    case CollisionOperator::BGK: return 0;
    case CollisionOperator::MRT: return 1;
    case CollisionOperator::StableMRT: return 2;
  }
  return -1;
}

std::string errnoText() { return std::strerror(errno); }

// The file of a checkpoint being written: buffered, through the checksum, and on the disk
// (fsync) before it is closed, so that the rename publishes whole contents even after a
// crash of the machine. Every failure names the file and the system's reason.
class Writer {
public:
  explicit Writer(const std::filesystem::path& path) : path_(path.string()) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) throw failure(errno);
    buffer_.reserve(bufferBytes);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (fd_ >= 0) ::close(fd_);
  }

  void bytes(const void* p, std::size_t n) {
    sum_.add(p, n);
    raw(p, n);
  }
  template <class T>
  void put(const T& v) {
    bytes(&v, sizeof v);
  }
  void finish() {
    const std::uint64_t s = sum_.value();
    raw(&s, sizeof s);
    flush();
    // A full disk may only show when the data reaches it, and a network file system at close.
    if (::fsync(fd_) != 0) throw failure(errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) throw failure(errno);
  }

private:
  static constexpr std::size_t bufferBytes = std::size_t{1} << 20;

  void raw(const void* p, std::size_t n) {
    if (n == 0) return;
    if (buffer_.size() + n > bufferBytes) flush();
    if (n >= bufferBytes) return writeAll(static_cast<const char*>(p), n);
    buffer_.insert(buffer_.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
  }
  void flush() {
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void writeAll(const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw failure(w < 0 ? errno : ENOSPC);
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  CheckpointError failure(int error) const {
    return CheckpointError("cannot write the checkpoint " + path_ + ": " + std::strerror(error));
  }

  std::string path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  Checksum sum_;
};

// Two cell types are the same code when their bits are (a NaN code matches itself).
bool sameCode(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The parsed header; every size in it checked against the others and the file's length.
struct Header {
  std::int32_t nx = 0, ny = 0;
  double originX = 0, originY = 0, spacing = 1;
  double nue = 0;
  std::int32_t timeSteps = 0, op = -1;
  std::int64_t steps = 0;
  std::uint64_t recordBytes = 0, payloadBytes = 0;
  std::size_t cells = 0;
  std::uint64_t extensionBytes = 0;  // at the payload's end, version 2 only
};

// What is wrong with the values of a header whose sizes fit: empty when nothing. The writer
// asks too, so that it never writes a file the reader refuses.
std::string unsoundField(const Header& h) {
  auto shown = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string(text);
  };
  if (!std::isfinite(h.spacing) || !(h.spacing > 0.0))
    return "a cell spacing of " + shown(h.spacing) + " (it must be above 0 and finite)";
  if (!std::isfinite(h.originX) || !std::isfinite(h.originY))
    return "an origin of (" + shown(h.originX) + ", " + shown(h.originY) + ") (it must be finite)";
  if (!std::isfinite(h.nue)) return "a viscosity of " + shown(h.nue) + " (it must be finite)";
  if (h.timeSteps <= 0)
    return std::to_string(h.timeSteps) + " time steps per notification (they must be 1 or more)";
  if (h.steps < 0) return "a step count of " + std::to_string(h.steps) + " (it must not be negative)";
  return {};
}

class Reader {
public:
  explicit Reader(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) throw CheckpointError("cannot open the checkpoint " + path + ": " + errnoText());
    std::error_code ec;
    fileBytes_ = std::filesystem::file_size(path, ec);
    if (ec) throw CheckpointError("cannot read the checkpoint " + path + ": " + ec.message());
  }

  Header header() {
    if (fileBytes_ < sizeof magic)
      throw fail("is not a checkpoint: " + std::to_string(fileBytes_) + " bytes, shorter than its magic number");
    char m[8];
    bytes(m, sizeof m);
    if (std::memcmp(m, magic, sizeof m) != 0)
      throw fail("is not a checkpoint of this library (it does not begin with \"HYDVCKPT\")");
    if (fileBytes_ < headerBytes + checksumBytes)
      throw fail("is truncated: " + std::to_string(fileBytes_) + " bytes, fewer than the header's " +
                 std::to_string(headerBytes + checksumBytes));
    const auto version = get<std::uint32_t>();
    const auto mark = get<std::uint32_t>();
    if (mark == otherByteOrder)
      throw fail("was written on a machine of the other byte order, which this version does not convert");
    if (mark != byteOrderMark) throw fail("is corrupted: its byte-order mark is damaged");
    if (version > versionWithExtensions)
      throw fail("has format version " + std::to_string(version) + ", newer than this library reads (" +
                 std::to_string(versionWithExtensions) + "); a newer version of the library reads it");
    if (version == 0) throw fail("is corrupted: format version 0");
    Header h;
    h.nx = get<std::int32_t>();
    h.ny = get<std::int32_t>();
    h.originX = get<double>();
    h.originY = get<double>();
    h.spacing = get<double>();
    h.nue = get<double>();
    h.timeSteps = get<std::int32_t>();
    h.op = get<std::int32_t>();
    h.steps = get<std::int64_t>();
    h.recordBytes = get<std::uint64_t>();
    h.payloadBytes = get<std::uint64_t>();
    const std::string sizes = std::to_string(h.nx) + " x " + std::to_string(h.ny) + " cells";
    if (h.nx < 0 || h.ny < 0) throw fail("is corrupted: a negative size, " + sizes);
    if (h.recordBytes > maxRecordBytes)
      throw fail("is corrupted: a record of " + std::to_string(h.recordBytes) + " bytes, longer than 64 MiB");
    // Sizes beyond the address space cannot match a real file's length: refused as misfits.
    const std::uint64_t cells = std::uint64_t(std::uint32_t(h.nx)) * std::uint64_t(std::uint32_t(h.ny));
    const std::uint64_t fieldBytes = cells * doublesPerCell * sizeof(double);  // < 2^62 * 136: checked below
    const bool overflows = cells != 0 && fieldBytes / cells != doublesPerCell * sizeof(double);
    const std::uint64_t baseBytes = h.recordBytes + fieldBytes;
    const bool fits = version == formatVersion ? h.payloadBytes == baseBytes : h.payloadBytes >= baseBytes;
    if (overflows || !fits)
      throw fail("is corrupted: its sizes (" + sizes + ", a record of " + std::to_string(h.recordBytes) +
                 " bytes) do not fit its payload of " + std::to_string(h.payloadBytes) + " bytes");
    const std::uint64_t expected = headerBytes + h.payloadBytes + checksumBytes;
    if (fileBytes_ < expected)
      throw fail("is truncated: " + std::to_string(fileBytes_) + " bytes of the " + std::to_string(expected) +
                 " its header announces");
    if (fileBytes_ > expected)
      throw fail("is corrupted: " + std::to_string(fileBytes_ - expected) +
                 " bytes more than its header announces");
    if (h.op < -1 || h.op > 2) throw fail("is corrupted: an unknown collision operator code " + std::to_string(h.op));
    h.cells = static_cast<std::size_t>(cells);
    h.extensionBytes = h.payloadBytes - baseBytes;
    return h;
  }

  std::string record(const Header& h) {
    std::string r(static_cast<std::size_t>(h.recordBytes), '\0');
    bytes(r.data(), r.size());
    return r;
  }

  void doubles(double* to, std::size_t n) { bytes(to, n * sizeof(double)); }

  // The extension section's bytes, through the checksum; parsed once it has held.
  std::vector<unsigned char> extensionSection(const Header& h) {
    std::vector<unsigned char> section(static_cast<std::size_t>(h.extensionBytes));
    bytes(section.data(), section.size());
    return section;
  }

  // The chunks of the extension section into `info`; every tag known, every length its own.
  void readExtensions(const Header& h, const std::vector<unsigned char>& section, CheckpointInfo& info) const {
    std::size_t at = 0;
    auto take = [&](void* to, std::size_t n) {
      if (n == 0) return;  // an empty field's data() may be null
      std::memcpy(to, section.data() + at, n);
      at += n;
    };
    while (at < section.size()) {
      char tag[4];
      std::uint64_t length = 0;
      if (section.size() - at < sizeof tag + sizeof length)
        throw fail("is corrupted: its extension section ends inside a chunk's tag and length");
      take(tag, sizeof tag);
      take(&length, sizeof length);
      const std::string name(tag, sizeof tag);
      if (length > section.size() - at)
        throw fail("is corrupted: its extension chunk \"" + name + "\" is longer than the section");
      const std::size_t end = at + static_cast<std::size_t>(length);
      auto expect = [&](std::uint64_t bytes) {
        if (length != bytes)
          throw fail("is corrupted: its extension chunk \"" + name + "\" has " + std::to_string(length) +
                     " bytes, not " + std::to_string(bytes));
      };
      if (std::memcmp(tag, periodicTag, sizeof tag) == 0) {
        expect(4);
        std::uint32_t bits = 0;
        take(&bits, sizeof bits);
        if (bits > 3) throw fail("is corrupted: periodic edges of code " + std::to_string(bits));
        info.periodic = {(bits & 1u) != 0, (bits & 2u) != 0};
      } else if (std::memcmp(tag, forceTag, sizeof tag) == 0) {
        std::uint32_t kind = 0, unused = 0;
        if (length < 8) expect(8);
        take(&kind, sizeof kind);
        take(&unused, sizeof unused);
        BodyForceSetting force;
        if (kind == 0) {
          expect(8 + 2 * sizeof(double));
          take(&force.fx, sizeof force.fx);
          take(&force.fy, sizeof force.fy);
        } else if (kind == 1) {
          expect(8 + 2 * sizeof(double) * std::uint64_t(h.cells));
          force.fieldX.resize(h.cells);
          force.fieldY.resize(h.cells);
          take(force.fieldX.data(), h.cells * sizeof(double));
          take(force.fieldY.data(), h.cells * sizeof(double));
        } else {
          throw fail("is corrupted: a body force of kind " + std::to_string(kind));
        }
        info.force = std::move(force);
      } else if (std::memcmp(tag, wallsTag, sizeof tag) == 0) {
        if (length < 8 || (length - 8) % wallLinkBytes != 0)
          throw fail("is corrupted: its extension chunk \"WALL\" has " + std::to_string(length) +
                     " bytes, not 8 and a whole number of links");
        std::uint32_t scheme = 0, unused = 0;
        take(&scheme, sizeof scheme);
        take(&unused, sizeof unused);
        if (scheme > 1) throw fail("is corrupted: interpolated walls of scheme " + std::to_string(scheme));
        info.walls.scheme = static_cast<WallInterpolation>(scheme);
        info.walls.links.resize(static_cast<std::size_t>((length - 8) / wallLinkBytes));
        for (WallLink& l : info.walls.links) {
          std::int32_t v[4];
          take(v, sizeof v);
          take(&l.q, sizeof l.q);
          l.x = v[0];
          l.y = v[1];
          l.direction = v[2];
        }
      } else if (std::memcmp(tag, outflowTag, sizeof tag) == 0) {
        if (length % outflowEdgeBytes != 0)
          throw fail("is corrupted: its extension chunk \"OUTF\" has " + std::to_string(length) +
                     " bytes, not a whole number of edges");
        info.outflow.edges.resize(static_cast<std::size_t>(length / outflowEdgeBytes));
        for (ConvectiveOutflow& e : info.outflow.edges) {
          std::uint32_t code = 0, unused = 0;
          take(&code, sizeof code);
          take(&unused, sizeof unused);
          take(&e.speed, sizeof e.speed);
          if (code > 3) throw fail("is corrupted: an outflow edge of code " + std::to_string(code));
          e.edge = static_cast<GridEdge>(code);
        }
      } else if (std::memcmp(tag, heatTag, sizeof tag) == 0) {
        std::uint32_t flags = 0, unused = 0;
        if (length < 8 + 4 * sizeof(double)) expect(8 + 4 * sizeof(double));
        take(&flags, sizeof flags);
        take(&unused, sizeof unused);
        if (flags > 15) throw fail("is corrupted: heat of flags " + std::to_string(flags));
        expect(heatChunkBytes(flags, h.cells));
        CheckpointInfo::Heat heat;
        for (double* v : {&heat.setting.diffusivity, &heat.setting.buoyancyX, &heat.setting.buoyancyY,
                          &heat.setting.referenceTemperature})
          take(v, sizeof(double));
        auto field = [&](std::vector<double>& v, std::size_t perCell) {
          v.resize(h.cells * perCell);
          take(v.data(), v.size() * sizeof(double));
        };
        if (flags & 1u) field(heat.setting.condition, 1);
        if (flags & 2u) field(heat.setting.value, 1);
        if (flags & 4u) field(heat.setting.initialTemperature, 1);
        field(heat.populations, heatQ);
        if (flags & 8u) {
          field(heat.forceX, 1);
          field(heat.forceY, 1);
        }
        info.heat = std::move(heat);
      } else {
        throw fail("holds an extension chunk \"" + name +
                   "\" that this version of the library does not know; a newer version reads it");
      }
      at = end;
    }
  }

  // The next n bytes, only through the checksum.
  void skip(std::uint64_t n) {
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(n, std::uint64_t{1} << 20)));
    for (; n > 0;) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, chunk.size()));
      bytes(chunk.data(), take);
      n -= take;
    }
  }

  void checkFields(const Header& h) const {
    if (const std::string problem = unsoundField(h); !problem.empty()) throw fail("is corrupted: it holds " + problem);
  }

  void checkChecksum() {
    const std::uint64_t computed = sum_.value();
    std::uint64_t stored = 0;
    in_.read(reinterpret_cast<char*>(&stored), sizeof stored);
    if (!in_) throw fail("is truncated: it ends before its checksum");
    if (stored != computed) throw fail("is corrupted: its checksum does not match its contents");
  }

  CheckpointError fail(const std::string& what) const { return CheckpointError("the checkpoint " + path_ + " " + what); }

private:
  void bytes(void* to, std::size_t n) {
    in_.read(static_cast<char*>(to), static_cast<std::streamsize>(n));
    if (!in_) throw fail("cannot be read to the length its header announces (it changed meanwhile, or a read failed)");
    sum_.add(to, n);
  }
  template <class T>
  T get() {
    T v;
    bytes(&v, sizeof v);
    return v;
  }

  std::string path_;
  std::ifstream in_;
  std::uint64_t fileBytes_ = 0;
  Checksum sum_;
};

// The extension section of `info`'s additions: empty without any.
std::vector<unsigned char> extensionSection(const CheckpointInfo& info, std::size_t cells) {
  std::vector<unsigned char> section;
  // resize and copy rather than insert: GCC 12 sees a false overflow in the inlined insert
  auto append = [&](const void* p, std::size_t n) {
    if (n == 0) return;  // an empty field's data() may be null
    const std::size_t at = section.size();
    section.resize(at + n);
    std::memcpy(section.data() + at, p, n);
  };
  auto chunk = [&](const char* tag, std::uint64_t length) {
    append(tag, 4);
    append(&length, sizeof length);
  };
  if (info.periodic.any()) {
    const std::uint32_t bits = (info.periodic.x ? 1u : 0u) | (info.periodic.y ? 2u : 0u);
    chunk(periodicTag, sizeof bits);
    append(&bits, sizeof bits);
  }
  if (info.force) {
    const BodyForceSetting& force = *info.force;
    const std::uint32_t kind = force.uniform() ? 0 : 1, unused = 0;
    chunk(forceTag, 8 + 2 * sizeof(double) * (force.uniform() ? 1 : cells));
    append(&kind, sizeof kind);
    append(&unused, sizeof unused);
    if (force.uniform()) {
      append(&force.fx, sizeof force.fx);
      append(&force.fy, sizeof force.fy);
    } else {
      append(force.fieldX.data(), cells * sizeof(double));
      append(force.fieldY.data(), cells * sizeof(double));
    }
  }
  if (!info.walls.empty()) {
    const std::uint32_t scheme = static_cast<std::uint32_t>(info.walls.scheme), unused = 0;
    chunk(wallsTag, 8 + wallLinkBytes * info.walls.links.size());
    append(&scheme, sizeof scheme);
    append(&unused, sizeof unused);
    for (const WallLink& l : info.walls.links) {
      const std::int32_t v[4] = {l.x, l.y, l.direction, 0};
      append(v, sizeof v);
      append(&l.q, sizeof l.q);
    }
  }
  if (!info.outflow.empty()) {
    chunk(outflowTag, outflowEdgeBytes * info.outflow.edges.size());
    for (const ConvectiveOutflow& e : info.outflow.edges) {
      const std::uint32_t code = static_cast<std::uint32_t>(e.edge), unused = 0;
      append(&code, sizeof code);
      append(&unused, sizeof unused);
      append(&e.speed, sizeof e.speed);
    }
  }
  if (info.heat) {
    const CheckpointInfo::Heat& heat = *info.heat;
    const HeatSetting& s = heat.setting;
    const std::uint32_t flags = (s.condition.empty() ? 0u : 1u) | (s.value.empty() ? 0u : 2u) |
                                (s.initialTemperature.empty() ? 0u : 4u) | (heat.forceX.empty() ? 0u : 8u),
                        unused = 0;
    chunk(heatTag, heatChunkBytes(flags, cells));
    append(&flags, sizeof flags);
    append(&unused, sizeof unused);
    for (const double* v : {&s.diffusivity, &s.buoyancyX, &s.buoyancyY, &s.referenceTemperature})
      append(v, sizeof(double));
    for (const std::vector<double>* v : {&s.condition, &s.value, &s.initialTemperature, &heat.populations,
                                         &heat.forceX, &heat.forceY})
      append(v->data(), v->size() * sizeof(double));
  }
  return section;
}

CheckpointInfo infoOf(const Header& h, std::string record) {
  CheckpointInfo info;
  info.steps = h.steps;
  if (h.op >= 0) info.collision = static_cast<CollisionOperator>(h.op);
  info.record = std::move(record);
  return info;
}

// A name beside the target that no other writer uses at the same moment.
std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
  static std::random_device device;
  std::filesystem::path t = target;
  t += ".tmp-" + std::to_string(device());
  return t;
}

}  // namespace

namespace {

// Writes a checkpoint of nx x ny cells whose payload fields `fields` writes (after the
// record, before the extensions), under a temporary name renamed over `path` once whole.
void writeCheckpoint(Header h, int nx, int ny, const std::string& path, const CheckpointInfo& info,
                     const std::function<void(Writer&)>& fields) {
  if (info.record.size() > maxRecordBytes)
    throw CheckpointError("a checkpoint record of " + std::to_string(info.record.size()) +
                          " bytes is longer than 64 MiB");
  h.steps = info.steps;
  if (const std::string problem = unsoundField(h); !problem.empty())
    throw CheckpointError("cannot write the checkpoint " + path + ": it would hold " + problem);
  const std::filesystem::path target(path);
  const std::size_t cells = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  if (info.force && !info.force->uniform() && (info.force->fieldX.size() != cells || info.force->fieldY.size() != cells))
    throw CheckpointError("cannot write the checkpoint " + path + ": its body force has " +
                          std::to_string(info.force->fieldX.size()) + " values for " + std::to_string(cells) + " cells");
  if (info.heat) {
    const CheckpointInfo::Heat& heat = *info.heat;
    const HeatSetting& s = heat.setting;
    bool fits = heat.populations.size() == cells * heatQ && heat.forceX.size() == heat.forceY.size() &&
                (heat.forceX.empty() || heat.forceX.size() == cells);
    for (const std::vector<double>* v : {&s.condition, &s.value, &s.initialTemperature})
      fits = fits && (v->empty() || v->size() == cells);
    if (!fits)
      throw CheckpointError("cannot write the checkpoint " + path + ": its heat's fields are not of " +
                            std::to_string(cells) + " cells");
  }
  const std::filesystem::path temp = temporaryBeside(target);
  Writer w(temp);  // a name nobody else has: nothing to clean up when it cannot be made
  try {
    {
      const std::vector<unsigned char> extensions = extensionSection(info, cells);
      w.bytes(magic, sizeof magic);
      w.put(extensions.empty() ? formatVersion : versionWithExtensions);
      w.put(byteOrderMark);
      w.put(std::int32_t(nx));
      w.put(std::int32_t(ny));
      w.put(h.originX);
      w.put(h.originY);
      w.put(h.spacing);
      w.put(h.nue);
      w.put(h.timeSteps);
      w.put(operatorCode(info.collision));
      w.put(h.steps);
      w.put(std::uint64_t(info.record.size()));
      w.put(std::uint64_t(info.record.size() + cells * doublesPerCell * sizeof(double) + extensions.size()));
      w.bytes(info.record.data(), info.record.size());
      fields(w);
      w.bytes(extensions.data(), extensions.size());
    }
    w.finish();
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) throw CheckpointError("cannot rename the checkpoint " + temp.string() + " to " + path + ": " + ec.message());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw;
  }
}

}  // namespace

void SaveFlowCheckpoint(const FlowState& s, double nue, std::int32_t timeSteps, const GeoMatrix& geometry,
                        const std::string& path, const CheckpointInfo& info) {
  Header h;
  h.originX = geometry.origin().X;
  h.originY = geometry.origin().Y;
  h.spacing = geometry.spacing();
  h.nue = nue;
  h.timeSteps = timeSteps;
  const std::size_t cells = static_cast<std::size_t>(s.nx) * static_cast<std::size_t>(s.ny);
  // A state with heat takes its own along, whatever `info` holds (a loaded one's setting only).
  std::optional<CheckpointInfo> withHeat;
  if (s.heat) {
    withHeat = info;
    withHeat->heat = CheckpointInfo::Heat{s.heat->setting, fluidPopulations(*s.heat, s.types), {}, {}};
    if (!s.heat->forceX.empty()) {
      withHeat->heat->forceX.assign(s.heat->forceX.data(), s.heat->forceX.data() + cells);
      withHeat->heat->forceY.assign(s.heat->forceY.data(), s.heat->forceY.data() + cells);
    }
  }
  writeCheckpoint(h, s.nx, s.ny, path, withHeat ? *withHeat : info, [&](Writer& w) {
    if (geometry.SizeX() != s.nx || geometry.SizeY() != s.ny)
      throw CheckpointError("the geometry of " + std::to_string(geometry.SizeX()) + " x " +
                            std::to_string(geometry.SizeY()) + " cells is not the simulation's " +
                            std::to_string(s.nx) + " x " + std::to_string(s.ny));
    // A grid without cells has no columns to walk, however wide it is.
    const int columns = s.ny > 0 ? s.nx : 0;
    for (int x = 0; x < columns; ++x)
      for (int y = 0; y < s.ny; ++y)
        if (!sameCode(geometry.Matrix(x, y, GeoLayer::Type), s.types[x][y]))
          throw CheckpointError("the geometry's cell (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") is not of the type the simulation's storage has there");
    std::vector<double> layer(columns > 0 ? static_cast<std::size_t>(s.ny) : 0);
    for (GeoLayer l : geometryLayers)
      for (int x = 0; x < columns; ++x) {
        for (int y = 0; y < s.ny; ++y) layer[static_cast<std::size_t>(y)] = geometry.Matrix(x, y, l);
        w.bytes(layer.data(), layer.size() * sizeof(double));
      }
    for (const ScalarField* field : {&s.types, &s.rho, &s.ux, &s.uy}) w.bytes(field->data(), cells * sizeof(double));
    w.bytes(s.f.data(), cells * Q * sizeof(double));
  });
}

void SaveCheckpointByColumns(const CheckpointShape& shape, const std::vector<int>& bounds,
                             const CheckpointColumnSource& columns, const std::string& path) {
  if (bounds.size() < 2 || bounds.front() != 0 || bounds.back() != shape.nx ||
      !std::is_sorted(bounds.begin(), bounds.end()))
    throw CheckpointError("cannot write the checkpoint " + path + ": column ranges that do not cover the grid");
  Header h;
  h.originX = shape.originX;
  h.originY = shape.originY;
  h.spacing = shape.spacing;
  h.nue = shape.nue;
  h.timeSteps = shape.timeSteps;
  writeCheckpoint(h, shape.nx, shape.ny, path, shape.info, [&](Writer& w) {
    std::vector<double> part;
    for (int section = 0; section < checkpointSections; ++section) {
      const std::size_t perCell = section == static_cast<int>(CheckpointSection::Distributions) ? Q : 1;
      for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const int x0 = bounds[k], x1 = bounds[k + 1];
        part.assign(static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(shape.ny) * perCell, 0.0);
        if (!part.empty()) columns(static_cast<CheckpointSection>(section), x0, x1, part.data());
        w.bytes(part.data(), part.size() * sizeof(double));
      }
    }
  });
}

void SaveFlowCheckpoint(const FlowSolver& flow, const GeoMatrix& geometry, const std::string& path,
                        std::int32_t timeSteps, const std::string& record) {
  SaveFlowCheckpoint(flow.state(), flow.nue(), timeSteps, geometry, path,
                     {flow.steps(), flow.collision(), record, flow.periodic(), flow.bodyForce(),
                      flow.interpolatedWalls(), flow.outflowEdges()});
}

CheckpointShape ReadCheckpointShape(const std::string& path) {
  Reader r(path);
  const Header h = r.header();
  std::string record = r.record(h);
  r.skip(h.payloadBytes - h.recordBytes - h.extensionBytes);
  const std::vector<unsigned char> extensions = r.extensionSection(h);
  r.checkChecksum();
  r.checkFields(h);
  CheckpointShape shape;
  shape.nx = h.nx;
  shape.ny = h.ny;
  shape.originX = h.originX;
  shape.originY = h.originY;
  shape.spacing = h.spacing;
  shape.nue = h.nue;
  shape.timeSteps = h.timeSteps;
  shape.info = infoOf(h, std::move(record));
  r.readExtensions(h, extensions, shape.info);
  return shape;
}

CheckpointInfo ReadCheckpointInfo(const std::string& path) { return ReadCheckpointShape(path).info; }

void ReadCheckpointColumns(const std::string& path, const CheckpointShape& shape, CheckpointSection section, int x0,
                           int x1, double* out) {
  if (x0 < 0 || x1 > shape.nx || x1 < x0)
    throw CheckpointError("cannot read columns " + std::to_string(x0) + " to " + std::to_string(x1) + " of the " +
                          std::to_string(shape.nx) + " of the checkpoint " + path);
  const std::uint64_t cells = std::uint64_t(shape.nx) * std::uint64_t(shape.ny);
  const std::uint64_t column = std::uint64_t(shape.ny) * sizeof(double);
  const int index = static_cast<int>(section);
  const bool distributions = section == CheckpointSection::Distributions;
  const std::uint64_t at = headerBytes + shape.info.record.size() + std::uint64_t(index) * cells * sizeof(double) +
                           std::uint64_t(x0) * column * (distributions ? Q : 1);
  const std::uint64_t bytes = std::uint64_t(x1 - x0) * column * (distributions ? Q : 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CheckpointError("cannot open the checkpoint " + path + ": " + errnoText());
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(bytes));
  if (!in) throw CheckpointError("cannot read the checkpoint " + path + ": it ended or changed since it was checked");
}

RestoredFlow LoadFlowCheckpoint(const std::string& path) {
  Reader r(path);
  const Header h = r.header();
  std::string record = r.record(h);
  std::vector<double> geo(4 * h.cells), fields(4 * h.cells), f(Q * h.cells);
  r.doubles(geo.data(), geo.size());
  r.doubles(fields.data(), fields.size());
  r.doubles(f.data(), f.size());
  const std::vector<unsigned char> extensions = r.extensionSection(h);
  r.checkChecksum();
  r.checkFields(h);
  CheckpointInfo info = infoOf(h, std::move(record));
  r.readExtensions(h, extensions, info);

  // The contents are as written; what follows checks what the writer could not have got wrong
  // only by a fault of its own.
  const std::size_t ny = static_cast<std::size_t>(h.ny);
  std::optional<GeoMatrix> built;
  try {
    built.emplace(h.nx, h.ny, h.originX, h.originY, h.spacing);
  } catch (const std::invalid_argument& e) {  // a placement beyond the range of doubles
    throw r.fail("holds a geometry that cannot be built: " + std::string(e.what()));
  }
  GeoMatrix& geometry = *built;
  for (int x = 0; x < (h.cells > 0 ? h.nx : 0); ++x)  // no columns to walk on a grid without cells
    for (int y = 0; y < h.ny; ++y) {
      const std::size_t k = static_cast<std::size_t>(x) * ny + static_cast<std::size_t>(y);
      for (std::size_t l = 0; l < 4; ++l) geometry.Set(x, y, geometryLayers[l], geo[l * h.cells + k]);
    }
  std::optional<FlowSolver> made;
  try {
    made.emplace(geometry, h.nue);
  } catch (const std::runtime_error& e) {
    throw r.fail("holds a state the simulation refuses: " + std::string(e.what()));
  }
  FlowSolver& flow = *made;
  const ScalarField& types = flow.cellTypes();
  for (std::size_t k = 0; k < h.cells; ++k)
    if (!sameCode(types.data()[k], fields[k])) throw r.fail("is inconsistent: its storage's cell types are not its geometry's");
  if (h.cells > 0) {  // an empty grid's storage is null pointers
    const FieldRefs storage = flow.storage();
    std::memcpy(storage.rho->data(), fields.data() + h.cells, h.cells * sizeof(double));
    std::memcpy(storage.ux->data(), fields.data() + 2 * h.cells, h.cells * sizeof(double));
    std::memcpy(storage.uy->data(), fields.data() + 3 * h.cells, h.cells * sizeof(double));
    std::memcpy(storage.f->data(), f.data(), f.size() * sizeof(double));
  }
  flow.setPeriodic(info.periodic);
  if (info.force) {
    try {
      flow.setBodyForce(*info.force);
    } catch (const std::invalid_argument& e) {
      throw r.fail("holds a body force the simulation refuses: " + std::string(e.what()));
    }
  }
  try {
    flow.setInterpolatedWalls(info.walls);
    flow.setOutflowEdges(info.outflow);
  } catch (const std::invalid_argument& e) {
    throw r.fail("holds walls or edges the simulation refuses: " + std::string(e.what()));
  }
  if (info.heat) {
    try {
      flow.restoreHeat(info.heat->setting, info.heat->populations, info.heat->forceX, info.heat->forceY);
    } catch (const std::invalid_argument& e) {
      throw r.fail("holds heat the simulation refuses: " + std::string(e.what()));
    }
    info.heat->populations = {};  // they live in the flow now
    info.heat->forceX = {};
    info.heat->forceY = {};
  }
  flow.setSteps(info.steps);
  flow.setCollision(info.collision.value_or(CollisionOperator::BGK));
  return {std::move(flow), std::move(geometry), std::move(info), h.timeSteps};
}

}  // namespace Hydrova::LB
