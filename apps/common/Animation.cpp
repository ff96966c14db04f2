#include "apps/common/Animation.hpp"

#include <QStandardPaths>

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "apps/common/Output.hpp"
#include "apps/common/Picture.hpp"

namespace Hydrova::Flow {

// ---- Frames ----

void FrameStore::add(const LB::MC::LBComputationMCNative& sim, const LB::MC::LBVisComputationMCNative& vis,
                     const Geometries::GeoMatrix& geo, const std::vector<Quantity>& quantities, std::int64_t step) {
  nx_ = sim.nx();
  ny_ = sim.ny();
  if (!file_) {
    file_ = std::make_unique<QTemporaryFile>(QString::fromStdString(folder_) + "/.frames-XXXXXX");
    if (!file_->open()) throw OutputError("cannot keep the frames in " + folder_ + ": " + file_->errorString().toStdString());
  }
  std::vector<float> values;
  values.reserve(3 * static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_));
  for (const LB::ScalarField* field : {&sim.Rho(), &sim.Ux(), &sim.Uy()})
    for (int x = 0; x < nx_; ++x)
      for (int y = 0; y < ny_; ++y) values.push_back(static_cast<float>(field->load(x, y)));
  const qint64 bytes = static_cast<qint64>(values.size() * sizeof(float));
  if (!file_->seek(static_cast<qint64>(steps_.size()) * bytes) ||
      file_->write(reinterpret_cast<const char*>(values.data()), bytes) != bytes)
    throw OutputError("cannot keep the frames in " + folder_ + ": " + file_->errorString().toStdString());
  steps_.push_back(step);
  for (const Quantity q : quantities)
    if (const auto scale = chooseScale(vis, geo, q, {})) ranges_[q].push_back(scale->range);
}

void FrameStore::load(std::size_t k, LB::MC::LBComputationMCNative& replay) const {
  const std::size_t cells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
  std::vector<float> values(3 * cells);
  const qint64 bytes = static_cast<qint64>(values.size() * sizeof(float));
  if (!file_->seek(static_cast<qint64>(k) * bytes) || file_->read(reinterpret_cast<char*>(values.data()), bytes) != bytes)
    throw OutputError("cannot read the frames kept in " + folder_ + ": " + file_->errorString().toStdString());
  replayFields(replay, nx_, ny_, values.data(), values.data() + cells, values.data() + 2 * cells);
}

void replayFields(LB::MC::LBComputationMCNative& replay, int nx, int ny, const float* rho, const float* ux,
                  const float* uy) {
  LB::ScalarField r(nx, ny), u(nx, ny), v(nx, ny);
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      const std::size_t i = static_cast<std::size_t>(x) * ny + y;
      r[x][y] = rho[i];
      u[x][y] = ux[i];
      v[x][y] = uy[i];
    }
  replay.InitialiseFlow(r, u, v);
}

ColourChoice FrameStore::choiceFor(Quantity q, const ColourChoice& choice) const {
  ColourChoice c = choice;
  const auto it = ranges_.find(q);
  if (c.fixed || c.full || it == ranges_.end()) return c;
  c.fixed = medianRange(it->second);
  return c;
}

std::vector<QRgb> colourMapPalette(LB::MC::ColourMap map, int steps) {
  std::vector<QRgb> palette;
  const LB::MC::ColourScale scale{{0.0, 1.0}, map};
  for (int i = 0; i < steps; ++i) {
    const Host::Color c = LB::MC::colourOf(scale, i / double(std::max(steps - 1, 1)));
    palette.push_back(qRgb(c.r, c.g, c.b));
  }
  return palette;
}

LB::MC::ValueRange medianRange(const std::vector<LB::MC::ValueRange>& ranges) {
  std::vector<double> lows, highs;
  for (const LB::MC::ValueRange& r : ranges) {
    lows.push_back(r.min);
    highs.push_back(r.max);
  }
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  return lows.empty() ? LB::MC::ValueRange{} : LB::MC::ValueRange{median(lows), median(highs)};
}

// ---- GIF ----

struct GifWriter::Encoder {
  QByteArray bytes;
  GifFileType* gif = nullptr;
  static int write(GifFileType* g, const GifByteType* data, int length) {
    static_cast<Encoder*>(g->UserData)->bytes.append(reinterpret_cast<const char*>(data), length);
    return length;
  }
  ~Encoder() {
    int error = 0;
    if (gif) EGifCloseFile(gif, &error);
  }
};

namespace {
[[noreturn]] void gifFailed(const std::string& path, int error) {
  const char* text = GifErrorString(error);
  throw OutputError("cannot encode " + path + ": " + (text ? text : "GIF error " + std::to_string(error)));
}
}  // namespace

GifWriter::GifWriter(std::string path, int delayCentiseconds, std::vector<QRgb> palette)
    : path_(std::move(path)), delay_(delayCentiseconds), palette_(std::move(palette)) {}

GifWriter::~GifWriter() = default;

namespace {

// The frame in 256 colours of its own: its most frequent colours, each other colour drawn
// as the nearest of them. A picture of the flow is smooth fields of a colour map, gray walls
// and text, so the frequent colours cover it well; no dithering, which would defeat the
// compression of the smooth fields.
QImage indexedColours(const QImage& frame, const std::vector<QRgb>& base) {
  const QImage rgb = frame.format() == QImage::Format_RGB32 ? frame : frame.convertToFormat(QImage::Format_RGB32);
  std::unordered_map<QRgb, std::int64_t> counts;
  for (int row = 0; row < rgb.height(); ++row) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(row));
    for (int x = 0; x < rgb.width(); ++x) ++counts[line[x] | 0xff000000u];
  }
  std::vector<std::pair<std::int64_t, QRgb>> byCount;
  byCount.reserve(counts.size());
  for (const auto& [colour, n] : counts) byCount.emplace_back(n, colour);
  QList<QRgb> palette;
  std::unordered_map<QRgb, std::uint8_t> index;
  for (const QRgb c : base)
    if (palette.size() < 256 && index.emplace(c | 0xff000000u, static_cast<std::uint8_t>(palette.size())).second)
      palette.push_back(c | 0xff000000u);
  const std::size_t size = std::min<std::size_t>(256 - static_cast<std::size_t>(palette.size()), byCount.size());
  std::partial_sort(byCount.begin(), byCount.begin() + static_cast<std::ptrdiff_t>(size), byCount.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
  for (std::size_t i = 0; i < byCount.size() && palette.size() < 256; ++i)
    if (index.emplace(byCount[i].second, static_cast<std::uint8_t>(palette.size())).second)
      palette.push_back(byCount[i].second);
  auto nearest = [&](QRgb c) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < palette.size(); ++i) {
      const long dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]), db = qBlue(c) - qBlue(palette[i]);
      const long d = dr * dr + dg * dg + db * db;
      if (bestDistance < 0 || d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    return static_cast<std::uint8_t>(best);
  };
  QImage out(rgb.size(), QImage::Format_Indexed8);
  out.setColorTable(palette);
  for (int row = 0; row < rgb.height(); ++row) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(row));
    std::uint8_t* to = out.scanLine(row);
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb c = line[x] | 0xff000000u;
      auto it = index.find(c);
      if (it == index.end()) it = index.emplace(c, nearest(c)).first;
      to[x] = it->second;
    }
  }
  return out;
}

}  // namespace

void GifWriter::add(const QImage& frame) {
  const QImage indexed = indexedColours(frame, palette_);
  if (indexed.isNull()) throw OutputError("no memory for a frame of " + path_);
  int error = 0;
  if (!encoder_) {
    encoder_ = std::make_unique<Encoder>();
    encoder_->gif = EGifOpen(encoder_.get(), &Encoder::write, &error);
    if (!encoder_->gif) gifFailed(path_, error);
    EGifSetGifVersion(encoder_->gif, true);
    if (EGifPutScreenDesc(encoder_->gif, frame.width(), frame.height(), 8, 0, nullptr) == GIF_ERROR)
      gifFailed(path_, encoder_->gif->Error);
    // Loop for ever: the application extension of Netscape 2.0.
    unsigned char loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(encoder_->gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(encoder_->gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(encoder_->gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(encoder_->gif) == GIF_ERROR)
      gifFailed(path_, encoder_->gif->Error);
  }
  GifFileType* gif = encoder_->gif;
  const QList<QRgb> table = indexed.colorTable();
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (!map) throw OutputError("no memory for a frame of " + path_);
  for (int i = 0; i < 256; ++i) {
    const QRgb c = i < table.size() ? table[i] : 0;
    map->Colors[i] = {static_cast<GifByteType>(qRed(c)), static_cast<GifByteType>(qGreen(c)),
                      static_cast<GifByteType>(qBlue(c))};
  }
  GraphicsControlBlock control{};
  control.DelayTime = delay_;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, frame.width(), frame.height(), false, map) != GIF_ERROR;
  GifFreeMapObject(map);
  for (int row = 0; ok && row < indexed.height(); ++row)
    ok = EGifPutLine(gif, const_cast<GifByteType*>(indexed.constScanLine(row)), indexed.width()) != GIF_ERROR;
  if (!ok) gifFailed(path_, gif->Error);
  ++frames_;
}

void GifWriter::finish() {
  if (!encoder_) return;
  int error = 0;
  const int closed = EGifCloseFile(encoder_->gif, &error);
  encoder_->gif = nullptr;
  if (closed == GIF_ERROR) gifFailed(path_, error);
  writeFileAtomically(path_, encoder_->bytes);
  encoder_.reset();
}

// ---- MP4 ----

bool Mp4Writer::available() { return !QStandardPaths::findExecutable("ffmpeg").isEmpty(); }

Mp4Writer::Mp4Writer(std::string path, int framesPerSecond) : path_(std::move(path)), fps_(framesPerSecond) {}

Mp4Writer::~Mp4Writer() {
  if (process_) {
    process_->kill();
    process_->waitForFinished();
    std::remove(temporary_.c_str());
  }
}

void Mp4Writer::add(const QImage& frame) {
  // Rows of RGB bytes converted here: Qt converts large images on its thread pool, whose
  // hand-overs a sanitizer build cannot see.
  const QImage rgb = frame.format() == QImage::Format_RGB32 ? frame : frame.convertToFormat(QImage::Format_RGB32);
  if (!process_) {
    size_ = rgb.size();
    temporary_ = path_ + ".part.mp4";
    process_ = std::make_unique<QProcess>();
    // An argument list, no shell: the file name is never interpreted.
    process_->start(QStandardPaths::findExecutable("ffmpeg"),
                    {"-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                     QString("%1x%2").arg(size_.width()).arg(size_.height()), "-r", QString::number(fps_), "-i", "-",
                     "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                     QString::fromStdString(temporary_)});
    if (!process_->waitForStarted()) throw OutputError("cannot start ffmpeg for " + path_);
  }
  if (rgb.size() != size_) throw OutputError("frames of different sizes for " + path_);
  QByteArray line(3 * rgb.width(), Qt::Uninitialized);
  for (int row = 0; row < rgb.height(); ++row) {
    const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(row));
    for (int x = 0; x < rgb.width(); ++x) {
      line[3 * x] = static_cast<char>(qRed(in[x]));
      line[3 * x + 1] = static_cast<char>(qGreen(in[x]));
      line[3 * x + 2] = static_cast<char>(qBlue(in[x]));
    }
    process_->write(line);
    while (process_->bytesToWrite() > (1 << 22)) process_->waitForBytesWritten();
  }
}

void Mp4Writer::finish() {
  if (!process_) return;
  process_->closeWriteChannel();
  const bool done = process_->waitForFinished(-1);
  const QByteArray errors = process_->readAllStandardError();
  const bool ok = done && process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
  process_.reset();
  if (!ok) {
    std::remove(temporary_.c_str());
    throw OutputError("ffmpeg could not write " + path_ + ": " + errors.trimmed().toStdString());
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
    throw OutputError("cannot rename " + temporary_ + " to " + path_ + ": " + std::strerror(errno));
}

}  // namespace Hydrova::Flow
