#pragma once
// Data files of a flow state: VTK XML image data (.vti) with a .pvd time series, and
// CSV velocity profiles. Every file is written under a temporary name and renamed when
// complete, so a failed or interrupted write leaves no partial file behind.

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <hydrova/analysis/Units.hpp>
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/lattice/Fields.hpp>

namespace Hydrova::Flow {

/// A file that could not be written; the message names it and says why.
class OutputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Writes `bytes` to `path` through a temporary file in the same folder, flushed to the
/// disk and renamed on success. Every file lbflow writes goes through here. Throws
/// OutputError naming the system's reason ("No space left on device"); the target is
/// then left as it was and the temporary file is gone.
void writeFileAtomically(const std::string& path, const QByteArray& bytes);

/// Creates the folder if needed and checks that files can be created in it; throws
/// OutputError otherwise.
void prepareOutputFolder(const std::string& dir);

/// One run's hold on its output folder: a lock file in it, locked by the system for as long
/// as the process holds it open. When the hold goes, the file goes too; when the process dies
/// however it dies, the system releases the lock and the next run takes the file over.
class FolderLock {
public:
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

private:
  friend std::unique_ptr<FolderLock> lockOutputFolder(const std::string& dir);
  FolderLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

/// Takes the folder for one run until the returned lock goes, so that two runs cannot mix
/// their files. A lock file no live process holds (its run was killed, on this machine or
/// before a restart, or it is empty) is taken over. Throws OutputError naming the other run's
/// process when one holds the folder, or the system's reason when no lock can be made.
std::unique_ptr<FolderLock> lockOutputFolder(const std::string& dir);

/// The lock file's name inside the output folder.
inline constexpr const char* lockFileName = ".lbflow.lock";

/// Removes the temporary files writeFileAtomically left in `dir` when its process was killed
/// before it could rename or remove them (only those of processes that no longer run).
/// For a run that holds the folder.
void removeAbandonedTemporaries(const std::string& dir);

/// The fields of one moment and the geometry they lie on, borrowed to write them (while
/// the worker is at rest, or from copies: FieldSnapshot).
struct FlowFields {
  const Geometries::GeoMatrix& geo;
  const LB::ScalarField& rho;
  const LB::ScalarField& ux;
  const LB::ScalarField& uy;
  const LB::ScalarField& type;
};

/// Vorticity d(uy)/dx - d(ux)/dy of every cell: central differences between Fluid
/// neighbours, one-sided next to other cells, 0 in non-Fluid cells and on the grid's edge.
/// The painters' rule, so files and pictures agree.
void vorticity(const FlowFields& s, LB::ScalarField& out);

/// How the arrays of a .vti document are stored: as text (values printed so that they read
/// back exactly), or as raw little-endian binary appended after the XML, uncompressed or
/// compressed in blocks with zlib or LZMA (VTK's vtkZLibDataCompressor and
/// vtkLZMADataCompressor layouts). Every encoding holds the same doubles. LZMA packs flow
/// fields about a seventh tighter than zlib: a third of the text's size.
enum class VtkEncoding { Ascii, Binary, Zlib, Lzma };

/// The encoding of a --vtk-format name ("ascii", "binary", "zlib", "compressed"); none for another.
std::optional<VtkEncoding> vtkEncodingFromName(const std::string& name);

/// The .vti document: point data density, velocity (3 components, z = 0), speed,
/// vorticity, pressure (above that of the lattice density 1: (rho - 1) / 3) and cell_type,
/// x fastest. In lattice units on the geometry's world spacing and origin; with `units`
/// every array in SI units (kg/m^3, m/s, 1/s, Pa) on the spacing of a cell in metres, the
/// origin in metres too.
/// Our addition: further arrays of one double a point (a flow's "temperature" and
/// "heat_into_fluid"), after cell_type, as they are in every unit system: a temperature is as
/// the run set it, and a heat per step stays in lattice units.
struct VtkScalar {
  const char* name;
  const LB::ScalarField* field;
};
QByteArray vtkImageData(const FlowFields& s, const LB::ScalarField& vort, VtkEncoding encoding = VtkEncoding::Ascii,
                        const std::optional<LB::Analysis::Units>& units = std::nullopt,
                        const std::vector<VtkScalar>& extra = {});

/// About the bytes a cell takes in the .vti document, whose numbers print at full
/// precision; reserved up front, and counted by the memory estimate.
inline constexpr int vtkBytesPerCell = 132;

/// A .pvd collection of (time step, file name relative to the .pvd) entries; with `units`
/// the times are in seconds.
QByteArray pvdCollection(const std::vector<std::pair<std::int64_t, std::string>>& entries,
                         const std::optional<LB::Analysis::Units>& units = std::nullopt);

/// A CSV profile along the row y = row (along = 'x') or the column x = column (along = 'y'):
/// position, ux, uy, speed, density, cell type; with `units` followed by the position in m,
/// ux, uy and speed in m/s and the pressure above that of the lattice density 1 in Pa.
QByteArray csvCentreLine(const FlowFields& s, char along,
                         const std::optional<LB::Analysis::Units>& units = std::nullopt);

}  // namespace Hydrova::Flow
