#include "apps/common/Output.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QString>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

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

bool isFluid(const FlowState& s, int x, int y) { return s.type[x][y] == CellType::Fluid; }

int typeCode(double t) {
  return t == CellType::Fluid              ? 0
         : t == CellType::Wall             ? 1
         : t == CellType::VelocityBoundary ? 2
         : t == CellType::DensityBoundary  ? 3
         : t == CellType::Inactive         ? 4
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

// A new file `folder/stem.<pid>-<n>` (O_EXCL: never one that exists) whose permissions
// follow the umask as a plain file's do. -1 with errno set when it cannot be created.
int createTemporary(const std::string& folder, const std::string& stem, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "/" + stem + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++);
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

std::unique_ptr<QLockFile> lockOutputFolder(const std::string& dir) {
  const QString name = QDir(QString::fromStdString(dir)).filePath(lockFileName);
  auto lock = std::make_unique<QLockFile>(name);
  // A run holds the folder for hours: only a lock whose process is gone counts as stale,
  // never one that is merely old.
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) return lock;
  if (lock->error() != QLockFile::LockFailedError)
    throw OutputError("--output " + dir + ": cannot create the lock file " + name.toStdString());
  qint64 pid = 0;
  QString host, application;
  std::string other = "another run";
  if (lock->getLockInfo(&pid, &host, &application)) {
    other += " (process " + std::to_string(pid);
    if (!host.isEmpty() && host != QSysInfo::machineHostName()) other += " on " + host.toStdString();
    other += ")";
  }
  throw OutputError("--output " + dir + ": " + other + " is writing into this folder; wait for it to end or choose "
                    "another folder");
}

void vorticity(const FlowState& s, LB::ScalarField& out) {
  LB::MC::vorticityField(s.ux, s.uy, [&](int x, int y) { return isFluid(s, x, y); }, out);
}

QByteArray vtkImageData(const FlowState& s, const LB::ScalarField& vort) {
  const int nx = s.geo.SizeX(), ny = s.geo.SizeY();
  QByteArray out;
  out.reserve(static_cast<qsizetype>(nx) * ny * vtkBytesPerCell + 1024);
  QByteArray extent = "0 ";
  append(extent, static_cast<long long>(nx - 1));
  extent += " 0 ";
  append(extent, static_cast<long long>(ny - 1));
  extent += " 0 0";
  out +=
      "<?xml version=\"1.0\"?>\n"
      "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\">\n"
      "  <ImageData WholeExtent=\"" +
      extent + "\" Origin=\"";
  append(out, s.geo.origin().X);
  out += ' ';
  append(out, s.geo.origin().Y);
  out += " 0\" Spacing=\"";
  append(out, s.geo.spacing());
  out += ' ';
  append(out, s.geo.spacing());
  out += " 1\">\n    <Piece Extent=\"" + extent +
         "\">\n"
         "      <PointData Scalars=\"density\" Vectors=\"velocity\">\n";
  dataArray(out, "Float64", "density", 1, nx, ny, [&](QByteArray& o, int x, int y) { append(o, s.rho[x][y]); });
  dataArray(out, "Float64", "velocity", 3, nx, ny, [&](QByteArray& o, int x, int y) {
    append(o, s.ux[x][y]);
    o += ' ';
    append(o, s.uy[x][y]);
    o += " 0";
  });
  dataArray(out, "Float64", "speed", 1, nx, ny, [&](QByteArray& o, int x, int y) {
    append(o, std::sqrt(s.ux[x][y] * s.ux[x][y] + s.uy[x][y] * s.uy[x][y]));
  });
  dataArray(out, "Float64", "vorticity", 1, nx, ny, [&](QByteArray& o, int x, int y) { append(o, vort[x][y]); });
  dataArray(out, "Int8", "cell_type", 1, nx, ny,
            [&](QByteArray& o, int x, int y) { append(o, static_cast<long long>(typeCode(s.type[x][y]))); });
  out += "      </PointData>\n    </Piece>\n  </ImageData>\n</VTKFile>\n";
  return out;
}

QByteArray pvdCollection(const std::vector<std::pair<std::int64_t, std::string>>& entries) {
  QByteArray out =
      "<?xml version=\"1.0\"?>\n"
      "<VTKFile type=\"Collection\" version=\"1.0\" byte_order=\"LittleEndian\">\n"
      "  <Collection>\n";
  for (const auto& [step, file] : entries) {
    out += "    <DataSet timestep=\"";
    append(out, static_cast<long long>(step));
    out += "\" group=\"\" part=\"0\" file=\"" + QString::fromStdString(file).toHtmlEscaped().toUtf8() + "\"/>\n";
  }
  out += "  </Collection>\n</VTKFile>\n";
  return out;
}

QByteArray csvCentreLine(const FlowState& s, char along) {
  const bool alongX = along == 'x';
  const int nx = s.geo.SizeX(), ny = s.geo.SizeY();
  const int n = alongX ? nx : ny;       // cells along the line
  const int across = alongX ? ny : nx;  // cells across it
  if (n == 0 || across == 0) return alongX ? "x,x_normalised,ux,uy,speed,density,cell_type\n" : "y,y_normalised,ux,uy,speed,density,cell_type\n";
  // The centre line lies on the middle cell of an odd count, between the two middle cells
  // of an even one: there the values are their mean.
  const int lo = (across - 1) / 2, hi = across / 2;
  auto cellType = [&](int k, int c) { return alongX ? s.type[k][c] : s.type[c][k]; };
  // Full-way bounce-back puts a wall half-way between its cell and the first flow cell: with
  // walls at both ends the flow spans n - 2 cells from 0.5 to n - 1.5, else the n cells.
  const bool walledEnds = cellType(0, lo) == LB::CellType::Wall && cellType(n - 1, lo) == LB::CellType::Wall;
  QByteArray out = alongX ? "x,x_normalised,ux,uy,speed,density,cell_type\n" : "y,y_normalised,ux,uy,speed,density,cell_type\n";
  for (int k = 0; k < n; ++k) {
    auto mean = [&](const LB::ScalarField& f) {
      const double a = alongX ? f[k][lo] : f[lo][k], b = alongX ? f[k][hi] : f[hi][k];
      return lo == hi ? a : 0.5 * (a + b);
    };
    const double u = mean(s.ux), v = mean(s.uy);
    const double position = walledEnds && n > 2 ? (k - 0.5) / (n - 2) : (k + 0.5) / n;
    append(out, static_cast<long long>(k));
    for (double value : {position, u, v, std::sqrt(u * u + v * v), mean(s.rho)}) {
      out += ',';
      append(out, value);
    }
    out += ',';
    // Two cells of different types: -1.
    const double t = cellType(k, lo);
    append(out, static_cast<long long>(t == cellType(k, hi) ? typeCode(t) : -1));
    out += '\n';
  }
  return out;
}

}  // namespace Hydrova::Flow
