#include "apps/lbsandbox/SandboxWindow.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolBar>

#include <exception>

namespace Hydrova::Sandbox {

using Flow::Collision;
using Flow::Quantity;

namespace {

constexpr Quantity quantities[] = {Quantity::Pressure, Quantity::Speed, Quantity::Ux, Quantity::Uy,
                                   Quantity::Vorticity};

QString number(double v, int decimals) { return QString::number(v, 'f', decimals); }

}  // namespace

SandboxWindow::SandboxWindow(const SandboxOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options), view_(new FlowView(this)) {
  setCentralWidget(view_);
  QToolBar* bar = addToolBar("Controls");
  bar->setMovable(false);

  presetBox_ = new QComboBox(bar);
  for (const std::string& name : presetNames()) presetBox_->addItem(QString::fromStdString(name));
  presetBox_->setToolTip("Flow preset");
  bar->addWidget(presetBox_);
  connect(presetBox_, &QComboBox::textActivated, this, &SandboxWindow::choosePreset);

  quantityBox_ = new QComboBox(bar);
  for (Quantity q : quantities) quantityBox_->addItem(Flow::quantityName(q));
  quantityBox_->setToolTip("Quantity shown (keys 1 to 5)");
  bar->addWidget(quantityBox_);
  connect(quantityBox_, &QComboBox::activated, this, [this](int i) { chooseQuantity(quantities[i]); });
  for (int i = 0; i < 5; ++i) {
    auto* key = new QAction(this);
    key->setShortcut(QKeySequence(Qt::Key_1 + i));
    connect(key, &QAction::triggered, this, [this, i] { chooseQuantity(quantities[i]); });
    addAction(key);
  }

  arrowsAction_ = bar->addAction("Arrows");
  arrowsAction_->setCheckable(true);
  arrowsAction_->setShortcut(Qt::Key_A);
  arrowsAction_->setToolTip("Velocity arrows (A)");
  connect(arrowsAction_, &QAction::toggled, this, &SandboxWindow::setArrows);

  isolinesAction_ = bar->addAction("Isolines");
  isolinesAction_->setCheckable(true);
  isolinesAction_->setShortcut(Qt::Key_I);
  isolinesAction_->setToolTip("Isolines of the quantity shown (I)");
  connect(isolinesAction_, &QAction::toggled, this, &SandboxWindow::setIsolines);

  bar->addSeparator();
  collisionBox_ = new QComboBox(bar);
  for (const Collision c : {Collision::BGK, Collision::MRT, Collision::StableMRT})
    collisionBox_->addItem(Flow::collisionLabel(c), static_cast<int>(c));
  collisionBox_->setToolTip("Collision operator (M cycles); switching continues the same flow. High-Re MRT stays "
                            "stable where the others blow up");
  bar->addWidget(collisionBox_);
  connect(collisionBox_, &QComboBox::activated, this,
          [this](int i) { chooseCollision(static_cast<Collision>(collisionBox_->itemData(i).toInt())); });
  auto* toggleCollision = new QAction(this);
  toggleCollision->setShortcut(Qt::Key_M);
  connect(toggleCollision, &QAction::triggered, this, [this] {
    const Collision c = view_->collision();
    chooseCollision(c == Collision::BGK ? Collision::MRT : c == Collision::MRT ? Collision::StableMRT : Collision::BGK);
  });
  addAction(toggleCollision);

  pauseAction_ = bar->addAction("Pause");
  pauseAction_->setCheckable(true);
  pauseAction_->setShortcut(Qt::Key_Space);
  pauseAction_->setToolTip("Pause or resume the run (Space)");
  connect(pauseAction_, &QAction::toggled, this, &SandboxWindow::setPaused);

  QAction* resetAction = bar->addAction("Reset");
  resetAction->setShortcut(Qt::Key_R);
  resetAction->setToolTip("Flow back at rest, geometry kept (R)");
  connect(resetAction, &QAction::triggered, this, &SandboxWindow::reset);

  status_ = new QLabel(this);
  statusBar()->addWidget(status_, 1);
  statusBar()->addPermanentWidget(new QLabel("left drag: wall, right drag: erase", this));
  connect(view_, &FlowView::notified, this, &SandboxWindow::updateStatus);

  view_->setViewOptions({});
  loadPreset(options_);
}

void SandboxWindow::loadPreset(const SandboxOptions& options) {
  view_->setThreads(options.threads);
  view_->load(sandboxSetup(options), view_->collision());
  options_ = options;
  const Flow::FlowSetup& s = view_->setup();
  ViewOptions v = view_->viewOptions();
  v.quantity = s.defaultPlots.empty() ? Quantity::Speed : s.defaultPlots.front();
  view_->setViewOptions(v);
  setWindowTitle(QString("lbsandbox: %1").arg(QString::fromStdString(s.description)));
  syncControls();
  updateStatus();
}

void SandboxWindow::choosePreset(const QString& name) {
  SandboxOptions o;
  o.preset = name.toStdString();  // the preset's own size and Reynolds number
  o.threads = options_.threads;
  try {
    loadPreset(o);
  } catch (const std::exception& e) {
    QMessageBox::critical(this, "lbsandbox", QString::fromStdString(e.what()));
    syncControls();
  }
}

void SandboxWindow::chooseQuantity(Quantity q) {
  ViewOptions v = view_->viewOptions();
  v.quantity = q;
  view_->setViewOptions(v);
  syncControls();
}

void SandboxWindow::chooseCollision(Collision c) {
  if (c != view_->collision()) view_->setCollision(c);
  syncControls();
  updateStatus();
}

void SandboxWindow::setArrows(bool on) {
  ViewOptions v = view_->viewOptions();
  v.arrows = on;
  view_->setViewOptions(v);
  syncControls();
}

void SandboxWindow::setIsolines(bool on) {
  ViewOptions v = view_->viewOptions();
  v.isolines = on;
  view_->setViewOptions(v);
  syncControls();
}

void SandboxWindow::setPaused(bool paused) {
  view_->setPaused(paused);
  syncControls();
  updateStatus();
}

void SandboxWindow::reset() {
  view_->reset();
  updateStatus();
}

void SandboxWindow::closeEvent(QCloseEvent* event) {
  view_->shutdown();
  event->accept();
}

// Controls follow the view without triggering themselves again.
void SandboxWindow::syncControls() {
  const QSignalBlocker b1(presetBox_), b2(quantityBox_), b3(collisionBox_), b4(arrowsAction_), b5(isolinesAction_),
      b6(pauseAction_);
  presetBox_->setCurrentText(QString::fromStdString(options_.preset));
  const ViewOptions& v = view_->viewOptions();
  quantityBox_->setCurrentText(Flow::quantityName(v.quantity));
  collisionBox_->setCurrentIndex(collisionBox_->findData(static_cast<int>(view_->collision())));
  arrowsAction_->setChecked(v.arrows);
  isolinesAction_->setChecked(v.isolines);
  pauseAction_->setChecked(view_->paused());
}

QString SandboxWindow::statusText() const {
  const LB::MC::LBComputationMCNative* sim = view_->simulation();
  if (!sim) return "no run";
  QString s = QString("step %1   %2 MLUPS   Re %3   tau %4   %5")
                  .arg(view_->steps())
                  .arg(number(sim->Nups() / 1e6, 2))
                  .arg(number(view_->setup().re, 0))
                  .arg(number(sim->tau(), 4))
                  .arg(Flow::collisionLabel(view_->collision()));
  if (sim->Ended()) {
    const std::string failure = sim->Failure();
    s += failure.empty() ? QString("   ended") : QString("   ended: %1 (Reset restarts)").arg(failure.c_str());
  } else if (sim->Paused()) {
    s += "   paused";
  }
  return s;
}

void SandboxWindow::updateStatus() { status_->setText(statusText()); }

}  // namespace Hydrova::Sandbox
