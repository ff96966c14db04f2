#include "apps/common/Output.hpp"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QSysInfo>
#include <QtEndian>

#include <lzma.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <hydrova/host/Cores.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/visualisation/Vorticity.hpp>

namespace Hydrova::Flow {

using LB::CellType;

namespace {

// Shortest text that reads back to the same double, independent of the locale (the
// Qt application sets the C locale from the environment, which may use commas).
void append(QByteArray& out, double v) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, static_cast<qsizetype>(r.ptr - buffer));
}

void append(QByteArray& out, long long v) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, static_cast<qsizetype>(r.ptr - buffer));
}

bool isFluid(const FlowFields& s, int x, int y) { return s.type[x][y] == CellType::Fluid; }

int typeCode(double t) {
  return t == CellType::Fluid              ? 0
         : t == CellType::Wall             ? 1
         : t == CellType::VelocityBoundary ? 2
         : t == CellType::DensityBoundary  ? 3
         : t == CellType::Inactive         ? 4
         : t == CellType::MovingWall       ? 5
         : t == CellType::SlipWallY        ? 6
         : t == CellType::SlipWallX        ? 7
                                           : -1;
}

template <class F>
void dataArray(QByteArray& out, const char* type, const char* name, int components, int nx, int ny, F value) {
  out += "        <DataArray type=\"";
  out += type;
  out += "\" Name=\"";
  out += name;
  out += "\"";
  if (components > 1) {
    out += " NumberOfComponents=\"";
    append(out, static_cast<long long>(components));
    out += "\"";
  }
  out += " format=\"ascii\">\n";
  for (int y = 0; y < ny; ++y) {
    out += "         ";
    for (int x = 0; x < nx; ++x) {
      out += ' ';
      value(out, x, y);
    }
    out += '\n';
  }
  out += "        </DataArray>\n";
}

// What the system says about an error number, e.g. "No space left on device".
std::string systemReason(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);  // the GNU variant: may return a static text
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A new file `folder/stem.tmp-<pid>-<n>` (O_EXCL: never one that exists) whose permissions
// follow the umask as a plain file's do. -1 with errno set when it cannot be created. The
// process id tells removeAbandonedTemporaries whose it is.
int createTemporary(const std::string& folder, const std::string& stem, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "/" + stem + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;  // EEXIST: left by an earlier process of the same id
  }
  return -1;
}

// mkdir -p; 0 or the errno of the step that failed.
int makeFolders(const std::string& dir) {
  for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string prefix = dir.substr(0, end);
    struct stat st;
    if (!prefix.empty() && ::stat(prefix.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    } else if (!prefix.empty() && !S_ISDIR(st.st_mode)) {
      return ENOTDIR;
    }
    if (end == std::string::npos) return 0;
  }
}

}  // namespace

void writeFileAtomically(const std::string& path, const QByteArray& bytes) {
  const auto [folder, file] = splitPath(path);
  auto fail = [&](int error) { return OutputError("cannot write " + path + ": " + systemReason(error)); };
  std::string temporary;
  int fd = createTemporary(folder, "." + file, temporary);
  if (fd < 0) throw fail(errno);
  auto discard = [&](int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return fail(error);
  };
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw discard(n < 0 ? errno : ENOSPC);
    data += n;
    left -= n;
  }
  // A full disk may only show when the data reaches it, and a network file system at close.
  if (::fsync(fd) != 0) throw discard(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) throw discard(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) throw discard(errno);
}

void prepareOutputFolder(const std::string& dir) {
  const QFileInfo info(QString::fromStdString(dir));
  if (info.exists() && !info.isDir()) throw OutputError("--output " + dir + ": exists and is not a folder");
  if (const int error = makeFolders(dir))
    throw OutputError("--output " + dir + ": cannot create the folder: " + systemReason(error));
  // The permission bits do not tell everything (read-only mounts, root's rights): try it.
  std::string probe;
  const int fd = createTemporary(dir, ".lbflow-probe", probe);
  if (fd < 0) throw OutputError("--output " + dir + ": cannot create files there: " + systemReason(errno));
  ::close(fd);
  ::unlink(probe.c_str());
}

FolderLock::~FolderLock() {
  // Removed while still locked: a run that opened the file meanwhile finds it gone once it has
  // the lock, and makes a new one.
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::unique_ptr<FolderLock> lockOutputFolder(const std::string& dir) {
  const std::string name = QDir(QString::fromStdString(dir)).filePath(lockFileName).toStdString();
  const auto cannot = [&](int error) {
    return OutputError("--output " + dir + ": cannot lock the folder with " + name + ": " + systemReason(error));
  };
  // The system's lock, not the file's contents, says whether a run holds the folder: it goes
  // with its process, so a killed run, a full disk while the file was written, a restart or
  // another host name never leave a lock behind that blocks the next run.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw cannot(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      char text[256] = {};
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      ::close(fd);
      if (error != EWOULDBLOCK) throw cannot(error);
      // The holder wrote its process id and host, one a line.
      const QStringList lines = QString::fromUtf8(text, n > 0 ? n : 0).split('\n');
      std::string other = "another run";
      bool isNumber = false;
      const qint64 pid = lines.value(0).toLongLong(&isNumber);
      if (isNumber) {
        other += " (process " + std::to_string(pid);
        const QString host = lines.value(2);
        if (!host.isEmpty() && host != QSysInfo::machineHostName()) other += " on " + host.toStdString();
        other += ")";
      }
      throw OutputError("--output " + dir + ": " + other +
                        " is writing into this folder; wait for it to end or choose another folder");
    }
    // Locked, but perhaps a file the run before removed after this one opened it.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(name.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    const std::string info =
        std::to_string(::getpid()) + "\nlbflow\n" + QSysInfo::machineHostName().toStdString() + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, info.data(), info.size(), 0) != static_cast<ssize_t>(info.size())) {
      const int error = errno;
      ::unlink(name.c_str());
      ::close(fd);
      throw cannot(error);
    }
    return std::unique_ptr<FolderLock>(new FolderLock(name, fd));
  }
  throw OutputError("--output " + dir + ": cannot lock the folder: its lock file " + name +
                    " keeps being replaced");
}

void removeAbandonedTemporaries(const std::string& dir) {
  // createTemporary's names.
  static const QRegularExpression temporary("^\\..+\\.tmp-([0-9]+)-[0-9]+$");
  const QStringList names = QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& file : names) {
    const QRegularExpressionMatch m = temporary.match(file);
    if (!m.hasMatch()) continue;
    bool ok = false;
    const long pid = m.captured(1).toLong(&ok);
    const bool gone = ok && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (!gone) continue;  // a process of that id runs: perhaps it is still writing
    ::unlink(QDir(QString::fromStdString(dir)).filePath(file).toStdString().c_str());
  }
}

void vorticity(const FlowFields& s, LB::ScalarField& out) {
  LB::MC::vorticityField(s.ux, s.uy, [&](int x, int y) { return isFluid(s, x, y); }, out);
}

namespace {

// The arrays of the document, each a name, a VTK type, its components and the bytes of
// its values, x fastest, little-endian.
struct BinaryArray {
  const char* name;
  const char* type;
  int components;
  QByteArray bytes;
};

template <class T>
void appendLittleEndian(QByteArray& out, T v) {
  char b[sizeof(T)];
  qToLittleEndian(v, b);
  out.append(b, sizeof(T));
}

// The values of one point as the document stores them: in the units of `u` (all scales 1,
// the default, keeps the lattice values to the bit).
struct PointValues {
  double rho, ux, uy, speed, vorticity, pressure;
};

PointValues pointValues(const FlowFields& s, const LB::ScalarField& vort, const LB::Analysis::Units& u, int x, int y) {
  const double vx = s.ux[x][y], vy = s.uy[x][y];
  return {u.density(s.rho[x][y]), u.speed(vx),
          u.speed(vy),           u.speed(std::sqrt(vx * vx + vy * vy)),
          u.frequency(vort[x][y]), u.pressureOfDensity(s.rho[x][y])};
}

std::vector<BinaryArray> binaryArrays(const FlowFields& s, const LB::ScalarField& vort, const LB::Analysis::Units& u,
                                      const std::vector<VtkScalar>& extra) {
  const int nx = s.geo.SizeX(), ny = s.geo.SizeY();
  const qsizetype points = static_cast<qsizetype>(nx) * ny;
  std::vector<BinaryArray> arrays{{"density", "Float64", 1, {}},  {"velocity", "Float64", 3, {}},
                                  {"speed", "Float64", 1, {}},    {"vorticity", "Float64", 1, {}},
                                  {"pressure", "Float64", 1, {}}, {"cell_type", "Int8", 1, {}}};
  for (BinaryArray& a : arrays) a.bytes.reserve(points * a.components * (a.type[0] == 'I' ? 1 : 8));
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      const PointValues p = pointValues(s, vort, u, x, y);
      appendLittleEndian(arrays[0].bytes, p.rho);
      appendLittleEndian(arrays[1].bytes, p.ux);
      appendLittleEndian(arrays[1].bytes, p.uy);
      appendLittleEndian(arrays[1].bytes, 0.0);
      appendLittleEndian(arrays[2].bytes, p.speed);
      appendLittleEndian(arrays[3].bytes, p.vorticity);
      appendLittleEndian(arrays[4].bytes, p.pressure);
      arrays[5].bytes.append(static_cast<char>(typeCode(s.type[x][y])));
    }
  for (const VtkScalar& e : extra) {
    BinaryArray a{e.name, "Float64", 1, {}};
    a.bytes.reserve(points * 8);
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) appendLittleEndian(a.bytes, (*e.field)[x][y]);
    arrays.push_back(std::move(a));
  }
  return arrays;
}

// An .xz stream of one block, as vtkLZMADataCompressor reads it. The fastest preset with a
// dictionary no larger than the block: the preset's own (1 MiB) costs more to set up than
// compressing a block takes.
QByteArray lzma(const QByteArray& block) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 0)) throw OutputError("LZMA: no preset 0");
  options.dict_size = std::max<std::uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<std::uint32_t>(block.size()));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> out(lzma_stream_buffer_bound(static_cast<std::size_t>(block.size())));
  std::size_t size = 0;
  const lzma_ret r = lzma_stream_buffer_encode(const_cast<lzma_filter*>(filters), LZMA_CHECK_CRC32, nullptr,
                                               reinterpret_cast<const std::uint8_t*>(block.constData()),
                                               static_cast<std::size_t>(block.size()), out.data(), &size,
                                               out.size());
  if (r != LZMA_OK) throw OutputError("LZMA compression failed (" + std::to_string(static_cast<int>(r)) + ")");
  return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(size));
}

// Runs job(k) for k in [0, count) on all cores; rethrows the first failure.
template <class Job>
void onAllCores(qsizetype count, const Job& job) {
  std::atomic<qsizetype> next{0};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto work = [&] {
    try {
      for (qsizetype k; (k = next.fetch_add(1)) < count;) job(k);
    } catch (...) {
      const std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    const qsizetype cores = Host::availableCores();
    std::vector<std::jthread> helpers;
    try {
      for (qsizetype t = 1; t < std::min(cores, count); ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {  // the threads the system could make share the work
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

// The appended data of the arrays: each a UInt64 byte count and its bytes; or, compressed,
// VTK's header (blocks, block size, size of the last block, compressed size of each) and
// the streams, its blocks of 128 KiB compressed on all cores. Returns each array's offset.
QByteArray appendedData(const std::vector<BinaryArray>& arrays, VtkEncoding encoding, std::vector<qsizetype>& offsets) {
  QByteArray out;
  if (encoding == VtkEncoding::Binary) {
    for (const BinaryArray& a : arrays) {
      offsets.push_back(out.size());
      appendLittleEndian<quint64>(out, static_cast<quint64>(a.bytes.size()));
      out += a.bytes;
    }
    return out;
  }
  constexpr qsizetype blockSize = 1 << 17;
  struct Block {
    std::size_t array;
    qsizetype from;
    QByteArray stream;
  };
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const qsizetype n = std::max<qsizetype>(1, (arrays[i].bytes.size() + blockSize - 1) / blockSize);
    for (qsizetype k = 0; k < n; ++k) blocks.push_back({i, k * blockSize, {}});
  }
  onAllCores(static_cast<qsizetype>(blocks.size()), [&](qsizetype k) {
    Block& b = blocks[static_cast<std::size_t>(k)];
    const QByteArray block = arrays[b.array].bytes.mid(b.from, blockSize);
    // qCompress puts the length in front of the zlib stream: four bytes VTK does not expect.
    b.stream = encoding == VtkEncoding::Lzma ? lzma(block) : qCompress(block, 1).mid(4);
  });
  std::size_t first = 0;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    std::size_t end = first;
    while (end < blocks.size() && blocks[end].array == i) ++end;
    const qsizetype size = arrays[i].bytes.size(), count = static_cast<qsizetype>(end - first);
    const qsizetype last = size - (count - 1) * blockSize;
    offsets.push_back(out.size());
    appendLittleEndian<quint64>(out, static_cast<quint64>(count));
    appendLittleEndian<quint64>(out, static_cast<quint64>(count > 1 ? blockSize : last));
    appendLittleEndian<quint64>(out, static_cast<quint64>(last));
    for (std::size_t k = first; k < end; ++k) appendLittleEndian<quint64>(out, static_cast<quint64>(blocks[k].stream.size()));
    for (std::size_t k = first; k < end; ++k) out += blocks[k].stream;
    first = end;
  }
  return out;
}

}  // namespace

std::optional<VtkEncoding> vtkEncodingFromName(const std::string& name) {
  if (name == "ascii") return VtkEncoding::Ascii;
  if (name == "binary") return VtkEncoding::Binary;
  if (name == "zlib") return VtkEncoding::Zlib;
  if (name == "compressed") return VtkEncoding::Lzma;
  return std::nullopt;
}

QByteArray vtkImageData(const FlowFields& s, const LB::ScalarField& vort, VtkEncoding encoding,
                        const std::optional<LB::Analysis::Units>& units, const std::vector<VtkScalar>& extra) {
  const int nx = s.geo.SizeX(), ny = s.geo.SizeY();
  const bool ascii = encoding == VtkEncoding::Ascii;
  const LB::Analysis::Units u = units.value_or(LB::Analysis::Units{});
  // The world's cells in metres: the geometry's spacing becomes a cell's size.
  const double spacing = units ? units->dx : s.geo.spacing();
  const double originX = units ? units->length(s.geo.origin().X / s.geo.spacing()) : s.geo.origin().X;
  const double originY = units ? units->length(s.geo.origin().Y / s.geo.spacing()) : s.geo.origin().Y;
  QByteArray out;
  if (ascii) out.reserve(static_cast<qsizetype>(nx) * ny * vtkBytesPerCell + 1024);
  QByteArray extent = "0 ";
  append(extent, static_cast<long long>(nx - 1));
  extent += " 0 ";
  append(extent, static_cast<long long>(ny - 1));
  extent += " 0 0";
  out += "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\"";
  if (!ascii) out += " header_type=\"UInt64\"";
  if (encoding == VtkEncoding::Zlib) out += " compressor=\"vtkZLibDataCompressor\"";
  if (encoding == VtkEncoding::Lzma) out += " compressor=\"vtkLZMADataCompressor\"";
  out += ">\n  <ImageData WholeExtent=\"" + extent + "\" Origin=\"";
  append(out, originX);
  out += ' ';
  append(out, originY);
  out += " 0\" Spacing=\"";
  append(out, spacing);
  out += ' ';
  append(out, spacing);
  out += ' ';
  append(out, units ? units->dx : 1.0);
  out += "\">\n    <Piece Extent=\"" + extent +
         "\">\n"
         "      <PointData Scalars=\"density\" Vectors=\"velocity\">\n";
  if (ascii) {
    auto scalar = [&](const char* name, double PointValues::*member) {
      dataArray(out, "Float64", name, 1, nx, ny,
                [&](QByteArray& o, int x, int y) { append(o, pointValues(s, vort, u, x, y).*member); });
    };
    scalar("density", &PointValues::rho);
    dataArray(out, "Float64", "velocity", 3, nx, ny, [&](QByteArray& o, int x, int y) {
      const PointValues p = pointValues(s, vort, u, x, y);
      append(o, p.ux);
      o += ' ';
      append(o, p.uy);
      o += " 0";
    });
    scalar("speed", &PointValues::speed);
    scalar("vorticity", &PointValues::vorticity);
    scalar("pressure", &PointValues::pressure);
    dataArray(out, "Int8", "cell_type", 1, nx, ny,
              [&](QByteArray& o, int x, int y) { append(o, static_cast<long long>(typeCode(s.type[x][y]))); });
    for (const VtkScalar& e : extra)
      dataArray(out, "Float64", e.name, 1, nx, ny, [&](QByteArray& o, int x, int y) { append(o, (*e.field)[x][y]); });
    out += "      </PointData>\n    </Piece>\n  </ImageData>\n</VTKFile>\n";
    return out;
  }
  const std::vector<BinaryArray> arrays = binaryArrays(s, vort, u, extra);
  std::vector<qsizetype> offsets;
  const QByteArray appended = appendedData(arrays, encoding, offsets);
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const BinaryArray& a = arrays[i];
    out += "        <DataArray type=\"";
    out += a.type;
    out += "\" Name=\"";
    out += a.name;
    out += "\"";
    if (a.components > 1) {
      out += " NumberOfComponents=\"";
      append(out, static_cast<long long>(a.components));
      out += "\"";
    }
    out += " format=\"appended\" offset=\"";
    append(out, static_cast<long long>(offsets[i]));
    out += "\"/>\n";
  }
  out += "      </PointData>\n    </Piece>\n  </ImageData>\n  <AppendedData encoding=\"raw\">\n   _";
  out += appended;
  out += "\n  </AppendedData>\n</VTKFile>\n";
  return out;
}

QByteArray pvdCollection(const std::vector<std::pair<std::int64_t, std::string>>& entries,
                         const std::optional<LB::Analysis::Units>& units) {
  QByteArray out =
      "<?xml version=\"1.0\"?>\n"
      "<VTKFile type=\"Collection\" version=\"1.0\" byte_order=\"LittleEndian\">\n"
      "  <Collection>\n";
  for (const auto& [step, file] : entries) {
    out += "    <DataSet timestep=\"";
    if (units)
      append(out, units->time(static_cast<double>(step)));
    else
      append(out, static_cast<long long>(step));
    out += "\" group=\"\" part=\"0\" file=\"" + QString::fromStdString(file).toHtmlEscaped().toUtf8() + "\"/>\n";
  }
  out += "  </Collection>\n</VTKFile>\n";
  return out;
}

QByteArray csvCentreLine(const FlowFields& s, char along, const std::optional<LB::Analysis::Units>& units) {
  const bool alongX = along == 'x';
  const int nx = s.geo.SizeX(), ny = s.geo.SizeY();
  const int n = alongX ? nx : ny;       // cells along the line
  const int across = alongX ? ny : nx;  // cells across it
  QByteArray out = alongX ? "x,x_normalised,ux,uy,speed,density,cell_type" : "y,y_normalised,ux,uy,speed,density,cell_type";
  if (units) out += alongX ? ",x [m],ux [m/s],uy [m/s],speed [m/s],p [Pa]" : ",y [m],ux [m/s],uy [m/s],speed [m/s],p [Pa]";
  out += '\n';
  if (n == 0 || across == 0) return out;
  // The centre line lies on the middle cell of an odd count, between the two middle cells
  // of an even one: there the values are their mean.
  const int lo = (across - 1) / 2, hi = across / 2;
  auto cellType = [&](int k, int c) { return alongX ? s.type[k][c] : s.type[c][k]; };
  // Full-way bounce-back puts a wall half-way between its cell and the first flow cell: with
  // walls at both ends the flow spans n - 2 cells from 0.5 to n - 1.5, else the n cells.
  const bool walledEnds = cellType(0, lo) == LB::CellType::Wall && cellType(n - 1, lo) == LB::CellType::Wall;
  // Metres from the origin where the VTK files put it.
  const double first = (alongX ? s.geo.origin().X : s.geo.origin().Y) / s.geo.spacing();
  for (int k = 0; k < n; ++k) {
    auto mean = [&](const LB::ScalarField& f) {
      const double a = alongX ? f[k][lo] : f[lo][k], b = alongX ? f[k][hi] : f[hi][k];
      return lo == hi ? a : 0.5 * (a + b);
    };
    const double u = mean(s.ux), v = mean(s.uy), rho = mean(s.rho), speed = std::sqrt(u * u + v * v);
    const double position = walledEnds && n > 2 ? (k - 0.5) / (n - 2) : (k + 0.5) / n;
    append(out, static_cast<long long>(k));
    for (double value : {position, u, v, speed, rho}) {
      out += ',';
      append(out, value);
    }
    out += ',';
    // Two cells of different types: -1.
    const double t = cellType(k, lo);
    append(out, static_cast<long long>(t == cellType(k, hi) ? typeCode(t) : -1));
    if (units)
      for (double value : {units->length(first + k), units->speed(u), units->speed(v), units->speed(speed),
                           units->pressureOfDensity(rho)}) {
        out += ',';
        append(out, value);
      }
    out += '\n';
  }
  return out;
}

}  // namespace Hydrova::Flow
