#include "apps/lbsandbox/FlowView.hpp"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "apps/common/Picture.hpp"
#include <hydrova/visualisation/PanelTransform.hpp>
#include <hydrova/contracts/SimTypeFlags.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/visualisation/qt/QtSurface.hpp>

namespace Hydrova::Sandbox {

using Geometries::CellValues;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using Geometries::GeoTransformMatrix;
using LB::Core::SimTypeFlags;

namespace {

constexpr int margin = 6;
constexpr int barArea = 36;  // colour bar and its labels below the field
constexpr int barHeight = 14;
constexpr int isolineLevels = 10;
constexpr double arrowSpacingPixels = 28.0;

double distanceToSegment(QPointF p, QPointF a, QPointF b) {
  const QPointF ab = b - a;
  const double len2 = QPointF::dotProduct(ab, ab);
  const double t = len2 > 0.0 ? std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0) : 0.0;
  const QPointF d = p - (a + t * ab);
  return std::sqrt(QPointF::dotProduct(d, d));
}

}  // namespace

FlowView::FlowView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(240, 120);
  setCursor(Qt::CrossCursor);
  // About 60 looks a second at most.
  notificationTimer_.setInterval(16);
  connect(&notificationTimer_, &QTimer::timeout, this, &FlowView::takeNotification);
  notificationTimer_.start();
}

FlowView::~FlowView() { shutdown(); }

void FlowView::load(const Flow::FlowSetup& setup, Flow::Collision collision) {
  // Built before the old run ends, so that a set-up the simulation rejects leaves it running.
  const Flow::Physics physics = Flow::physicsOf(setup.re, setup.u, setup.length);
  auto sim = std::make_unique<LB::MC::LBComputationMCNative>(setup.geo, physics.nue, stepsPerNotification);
  sim->SetThreads(threads_);
  shutdown();
  setup_ = setup;
  physics_ = physics;
  collision_ = collision;
  sim_ = std::move(sim);
  vis_ = std::make_unique<LB::MC::LBVisComputationMCNative>(*sim_);
  sim_->add_TimeStepsCalculated([this](Host::Object&, const Host::EventArgs&) { onTimeStepsCalculated(); });
  steps_.store(0, std::memory_order_relaxed);
  scale_.reset();
  start();
  updateGeometry();
  update();
}

void FlowView::shutdown() {
  vis_.reset();
  sim_.reset();  // stops the worker and waits for it
  update();
}

void FlowView::start(LB::MC::RunStart how) {
  sim_->Run(Flow::libraryOperator(collision_), how);
}

// On the worker thread, which waits until this returns: only atomics, nothing of Qt.
// The GUI thread picks the notification up on its own timer, so a slow GUI never builds
// a queue, and no object crosses threads through Qt's event queue (which, built without
// the thread sanitizer, would hide the hand-over from it).
void FlowView::onTimeStepsCalculated() {
  steps_.fetch_add(stepsPerNotification, std::memory_order_relaxed);
  notificationPending_.store(true, std::memory_order_release);
}

void FlowView::takeNotification() {
  if (!notificationPending_.exchange(false, std::memory_order_acq_rel)) return;
  update();
  emit notified();
}

void FlowView::setViewOptions(const ViewOptions& options) {
  options_ = options;
  update();
}

void FlowView::setCollision(Flow::Collision collision) {
  if (!sim_) return;
  collision_ = collision;
  // The new worker continues from the current storage; while paused the flow must not move,
  // so the old worker ends without another step and the new one waits for Resume.
  start(paused() ? LB::MC::RunStart::Paused : LB::MC::RunStart::Running);
  update();
}

void FlowView::setPaused(bool paused) {
  if (!sim_) return;
  if (paused)
    sim_->Pause();
  else
    sim_->Resume();
}

void FlowView::reset() {
  if (!sim_) return;
  const bool ended = sim_->Ended();
  sim_->initDistributions();
  steps_.store(0, std::memory_order_relaxed);
  if (ended) start();  // a diverged run gets a fresh start
  update();
}

FlowView::Layout FlowView::layout() const {
  Layout l;
  const double w = std::max(width() - 2 * margin, 1), h = std::max(height() - 2 * margin - barArea, 1);
  l.panel = LB::MC::fitToPanel(setup_.geo, margin, margin, w, h);
  l.field = QRect(int(std::lround(l.panel.left)), int(std::lround(l.panel.top)), int(std::lround(l.panel.width)),
                  int(std::lround(l.panel.height)));
  l.bar = QRect(margin, height() - margin - barArea + 4, width() - 2 * margin, barHeight);
  return l;
}

QPointF FlowView::cellCentre(int x, int y) const {
  const Geometries::Geo2D p = layout().panel.cellCentre(x, y);
  return {p.X, p.Y};
}

QPointF FlowView::gridPoint(const QPointF& p) const {
  const Geometries::Geo2D g = layout().panel.gridPoint(p.x(), p.y());
  return {g.X, g.Y};
}

QSize FlowView::sizeHint() const {
  const int nx = std::max(setup_.geo.SizeX(), 1), ny = std::max(setup_.geo.SizeY(), 1);
  const double s = std::max(1.0, std::floor(std::min(1100.0 / nx, 650.0 / ny)));
  return {int(nx * s) + 2 * margin, int(ny * s) + 2 * margin + barArea};
}

void FlowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (!sim_) return;
  const Layout l = layout();
  const GeoMatrix& geo = setup_.geo;
  const GeoTransformMatrix& toPanel = l.panel.worldToPanel;
  // Walls, inactive cells and the frame are not painted by the field plot: they keep this gray.
  painter.fillRect(l.field, QColor(110, 110, 110));

  Host::QtSurface surface(painter);
  scale_ = Flow::chooseScale(*vis_, geo, options_.quantity, options_.colours);
  const int every = options_.arrows ? std::max(2, int(std::lround(arrowSpacingPixels / l.panel.scale))) : 0;
  Flow::paintFlow(painter, surface, *vis_, *sim_, geo, toPanel,
                  {options_.quantity, options_.isolines ? isolineLevels : 0, every, l.panel.scale}, scale_,
                  [&](bool on) { surface.setSmoothLines(on); });

  const QRect& bar = l.bar;
  const QRect labels(bar.left(), bar.bottom() + 2, bar.width(), barArea - barHeight - 6);
  Flow::drawColourBar(painter, bar, labels, scale_, QString::fromStdString(Flow::quantityLabel(options_.quantity)),
                      palette().color(QPalette::WindowText));
  ++paintCount_;
  emit painted();
}

void FlowView::mousePressEvent(QMouseEvent* event) {
  const Qt::MouseButton b = event->button();
  if (strokeButton_ || (b != Qt::LeftButton && b != Qt::RightButton)) return QWidget::mousePressEvent(event);
  strokeButton_ = b;
  lastMouse_ = event->position();
  stroke(lastMouse_, lastMouse_);
}

void FlowView::mouseMoveEvent(QMouseEvent* event) {
  if (!strokeButton_ || !(event->buttons() & *strokeButton_)) return QWidget::mouseMoveEvent(event);
  stroke(lastMouse_, event->position());
  lastMouse_ = event->position();
}

void FlowView::mouseReleaseEvent(QMouseEvent* event) {
  if (strokeButton_ && event->button() == *strokeButton_) {
    stroke(lastMouse_, event->position());
    strokeButton_.reset();
  } else {
    QWidget::mouseReleaseEvent(event);
  }
}

// Every cell within the brush of the segment from `from` to `to` turns Wall (left button)
// or back to Fluid (right). Only Fluid and Wall cells inside the frame change: inlets,
// outlets, inactive cells and the grid's edge keep what the preset gave them.
void FlowView::stroke(const QPointF& from, const QPointF& to) {
  if (!sim_) return;
  const bool paint = strokeButton_ == Qt::LeftButton;
  const double source = paint ? LB::CellType::Fluid : LB::CellType::Wall;
  const CellValues target = paint ? CellValues::wall() : CellValues::fluid();
  const QPointF a = gridPoint(from), b = gridPoint(to);
  const GeoMatrix& geo = setup_.geo;
  const int x0 = std::max(1, int(std::floor(std::min(a.x(), b.x()) - brushRadius)));
  const int x1 = std::min(geo.SizeX() - 2, int(std::ceil(std::max(a.x(), b.x()) + brushRadius)));
  const int y0 = std::max(1, int(std::floor(std::min(a.y(), b.y()) - brushRadius)));
  const int y1 = std::min(geo.SizeY() - 2, int(std::ceil(std::max(a.y(), b.y()) + brushRadius)));
  std::optional<GeoMatrix> next;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) {
      if (geo.Matrix(x, y, GeoLayer::Type) != source || distanceToSegment(QPointF(x, y), a, b) > brushRadius)
        continue;
      if (!next) next = geo;
      next->setCell(x, y, target);
    }
  if (!next) return;
  // Pauses the worker, waits until it is at rest, and resumes it if it was running.
  sim_->UpdateMatrices(*next, geo);
  setup_.geo = std::move(*next);
  update();
}

}  // namespace Hydrova::Sandbox
