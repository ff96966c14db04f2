#include "apps/lbsandbox/SandboxWindow.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "apps/common/Animation.hpp"
#include "apps/common/Output.hpp"
#include "apps/common/Picture.hpp"
#include "apps/lbsandbox/ForcePlot.hpp"
#include <hydrova/catalogue/Names.hpp>
#include <hydrova/catalogue/Presets.hpp>
#include <hydrova/catalogue/Soundness.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>

namespace Hydrova::Sandbox {

using Catalogue::Quantity;
using LB::CollisionOperator;

namespace {

// The quantities in the order of the box and of their keys.
// The temperature last: the box lists it only while the flow carries heat.
constexpr Quantity quantities[] = {Quantity::Pressure, Quantity::Speed,     Quantity::Ux,
                                   Quantity::Uy,       Quantity::Vorticity, Quantity::Temperature};
constexpr Command showQuantity[] = {Command::ShowPressure, Command::ShowSpeed,     Command::ShowUx,
                                    Command::ShowUy,       Command::ShowVorticity, Command::ShowTemperature};
constexpr int flowQuantities = 5;

// The brushes of the left button, in the order of their box and of B.
constexpr FlowModel::Brush brushes[] = {FlowModel::Brush::Wall, FlowModel::Brush::Hot, FlowModel::Brush::Cold};
constexpr const char* brushNames[] = {"wall", "hot wall (T = 1)", "cold wall (T = 0)"};

QString number(double v, int decimals) { return QString::number(v, 'f', decimals); }

QString keysOf(Command command) { return QString::fromStdString(keysText(command)); }

// A bar over the top of the view, so that appearing in the middle of a stroke it does not
// move the view under the mouse.
QFrame* overlayBar(QWidget* view, const char* name, const char* colours, QLabel*& text) {
  auto* bar = new QFrame(view);
  bar->setAutoFillBackground(true);
  bar->setObjectName(name);
  bar->setStyleSheet(QString("#%1 { %2 }").arg(name, colours));
  auto* row = new QHBoxLayout(bar);
  text = new QLabel(bar);
  text->setWordWrap(true);
  row->addWidget(text, 1);
  bar->hide();
  return bar;
}

}  // namespace

SandboxWindow::SandboxWindow(const SandboxOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options), view_(new FlowView(this)) {
  createCentralArea();
  createBars();
  createActions();
  createMenus();
  createRunRow();
  addToolBarBreak();
  createFlowRow();
  createStatusBar();
  view_->setViewOptions({});
  loadPreset(options_);
  view_->setFocus();
}

// ---- The parts of the window ----

// The view, and under it the strip of drag and lift.
void SandboxWindow::createCentralArea() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(view_, 1);
  plot_ = new ForcePlot(*view_, central);
  column->addWidget(plot_);
  setCentralWidget(central);
  connect(view_, &FlowView::flowDiverged, this, &SandboxWindow::showDivergence);
  connect(view_, &FlowView::notified, this, &SandboxWindow::updateStatus);
  connect(view_, &FlowView::edited, this, &SandboxWindow::updateStatus);
  connect(view_, &FlowView::refused, this, &SandboxWindow::say);
}

// Over the view: what happened when the flow diverged, and what to do, one click each; and
// below it what the window refused or did, and why.
void SandboxWindow::createBars() {
  divergenceBar_ =
      overlayBar(view_, "divergence", "background: #fde8e4; border-bottom: 1px solid #d6604d;", divergenceText_);
  auto* undoButton = new QPushButton("Undo last stroke", divergenceBar_);
  undoButton->setObjectName("undoStroke");
  auto* revertButton = new QPushButton(divergenceBar_);
  revertButton->setObjectName("revertParameters");
  auto* stableButton = new QPushButton("Restart with high-Re MRT", divergenceBar_);
  stableButton->setObjectName("stableOperator");
  auto* resetButton = new QPushButton("Reset the flow", divergenceBar_);
  resetButton->setObjectName("resetFlow");
  for (QPushButton* b : {undoButton, revertButton, stableButton, resetButton}) divergenceBar_->layout()->addWidget(b);
  connect(undoButton, &QPushButton::clicked, this, &SandboxWindow::recoverByUndo);
  connect(revertButton, &QPushButton::clicked, this, &SandboxWindow::recoverByRevertingParameters);
  connect(stableButton, &QPushButton::clicked, this, &SandboxWindow::recoverWithStableOperator);
  connect(resetButton, &QPushButton::clicked, this, &SandboxWindow::reset);

  noticeBar_ = overlayBar(view_, "notice", "background: #fff4d6; border-bottom: 1px solid #c9a227;", noticeText_);
  auto* closeNotice = new QPushButton("OK", noticeBar_);
  closeNotice->setObjectName("closeNotice");
  noticeBar_->layout()->addWidget(closeNotice);
  connect(closeNotice, &QPushButton::clicked, this, [this] {
    noticeBar_->hide();
    view_->setFocus();
  });
}

QAction* SandboxWindow::addCommand(Command command, const QString& text, const QString& tip, bool checkable) {
  auto* a = new QAction(text, this);
  QList<QKeySequence> keys;
  for (const char* k : keyBinding(command).keys)
    if (k) keys.push_back(QKeySequence::fromString(k, QKeySequence::PortableText));
  a->setShortcuts(keys);
  if (!tip.isEmpty()) a->setToolTip(tip.contains("%1") ? tip.arg(keysOf(command)) : tip);
  a->setCheckable(checkable);
  addAction(a);  // its keys work wherever the window has the focus, on a row or not
  actions_[command] = a;
  return a;
}

// Every key of the table, as an action of the window; the rows and the menu show some.
void SandboxWindow::createActions() {
  for (std::size_t i = 0; i < std::size(quantities); ++i) {
    const Quantity q = quantities[i];
    connect(addCommand(showQuantity[i], Catalogue::quantityName(q)), &QAction::triggered, this,
            [this, q] { chooseQuantity(q); });
  }
  connect(addCommand(Command::Arrows, "Arrows", "Velocity arrows (%1)", true), &QAction::toggled, this,
          &SandboxWindow::setArrows);
  connect(addCommand(Command::Isolines, "Isolines", "Isolines of the quantity shown (%1)", true), &QAction::toggled,
          this, &SandboxWindow::setIsolines);
  connect(addCommand(Command::Tracers, "Tracers", "Particles carried by the flow from the inlets (%1)", true),
          &QAction::toggled, this, &SandboxWindow::setTracers);
  connect(addCommand(Command::NextCollision, "Next collision operator"), &QAction::triggered, this, [this] {
    // The catalogue's order: BGK, MRT, high-Re MRT, and round again.
    const auto& table = Catalogue::collisionTable;
    const auto at =
        std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.value == model().collision(); });
    chooseCollision(at + 1 < table.end() ? (at + 1)->value : table.front().value);
  });
  connect(addCommand(Command::Pause, "Pause", "Pause or resume the run (%1)", true), &QAction::toggled, this,
          &SandboxWindow::setPaused);
  connect(addCommand(Command::Reset, "Reset",
                     "Flow back at rest on this grid, with its walls, Re and U (%1); the preset box starts a preset "
                     "afresh at its own grid"),
          &QAction::triggered, this, &SandboxWindow::reset);
  connect(addCommand(Command::Finer, "Finer", "1.5 times as many cells along each side, the flow carried over (%1)"),
          &QAction::triggered, this, [this] { regrid(1.5); });
  connect(addCommand(Command::Coarser, "Coarser",
                     "Two thirds as many cells along each side, the flow carried over (%1)"),
          &QAction::triggered, this, [this] { regrid(1.0 / 1.5); });
  connect(addCommand(Command::Undo, "Undo", "Undo the last stroke (%1)"), &QAction::triggered, this,
          &SandboxWindow::undo);
  connect(addCommand(Command::Redo, "Redo", "Redo (%1)"), &QAction::triggered, this, &SandboxWindow::redo);
  connect(addCommand(Command::ClearWalls, "Clear walls", "Remove every wall drawn (%1); undo brings them back"),
          &QAction::triggered, this, &SandboxWindow::clearWalls);
  connect(addCommand(Command::Heat, "Heat",
                     "Heat on or off (%1): a temperature carried by the flow, Pr 0.71, its buoyancy up (gravity "
                     "down) at the Rayleigh number of the Ra box; the walls adiabatic until painted hot or cold",
                     true),
          &QAction::toggled, this, &SandboxWindow::setHeat);
  connect(addCommand(Command::NextBrush, "Next brush", "The next brush (%1): wall, hot wall, cold wall"),
          &QAction::triggered, this, [this] {
            const auto at = std::find(std::begin(brushes), std::end(brushes), view_->viewOptions().brush);
            chooseBrush(at + 1 < std::end(brushes) ? *(at + 1) : brushes[0]);
          });
  saveOrLoad(Command::SavePicture, &SandboxWindow::savePicture, "PNG (*.png)", false);
  saveOrLoad(Command::SaveFields, &SandboxWindow::saveFields, "VTK image data (*.vti)", false);
  saveOrLoad(Command::SaveAnimation, &SandboxWindow::saveAnimation, "GIF (*.gif)", false);
  saveOrLoad(Command::SaveMask, &SandboxWindow::saveMask, "PNG (*.png)", false);
  saveOrLoad(Command::LoadMask, &SandboxWindow::loadMask, "PNG (*.png)", true);
  connect(addCommand(Command::Quit, "Quit"), &QAction::triggered, this, &QWidget::close);
}

// A file action: the dialog, then `act` on the file chosen; what goes wrong is said in the bar.
void SandboxWindow::saveOrLoad(Command command, void (SandboxWindow::*act)(const std::string&), const char* filter,
                               bool open) {
  static const std::map<Command, const char*> titles = {
      {Command::SavePicture, "Save picture"}, {Command::SaveFields, "Save fields"},
      {Command::SaveAnimation, "Save animation"}, {Command::SaveMask, "Save mask"}, {Command::LoadMask, "Load mask"}};
  const QString title = titles.at(command);
  QAction* a = addCommand(command, title + "...", title + " (%1)");
  connect(a, &QAction::triggered, this, [this, title, act, filter, open] {
    const QString file = open ? QFileDialog::getOpenFileName(this, title, QString(), filter)
                              : QFileDialog::getSaveFileName(this, title, QString(), filter);
    if (file.isEmpty()) return;
    try {
      (this->*act)(file.toStdString());
    } catch (const std::exception& e) {
      say(QString::fromStdString(e.what()));
    }
  });
}

void SandboxWindow::createMenus() {
  QMenu* files = menuBar()->addMenu("&File");
  for (const Command c :
       {Command::SavePicture, Command::SaveFields, Command::SaveAnimation, Command::SaveMask, Command::LoadMask})
    files->addAction(action(c));
  files->addSeparator();
  files->addAction(action(Command::Quit));
  QMenu* heat = menuBar()->addMenu("&Heat");
  for (const Command c : {Command::Heat, Command::NextBrush, Command::ShowTemperature}) heat->addAction(action(c));
}

// The first row: the preset, what is shown, the collision and the run.
void SandboxWindow::createRunRow() {
  QToolBar* bar = addToolBar("Controls");
  bar->setMovable(false);
  presetBox_ = new QComboBox(bar);
  presetBox_->setObjectName("presetBox");
  for (const Catalogue::Preset& p : Catalogue::presets()) presetBox_->addItem(p.name);
  presetBox_->setToolTip("Flow preset");
  bar->addWidget(presetBox_);
  connect(presetBox_, &QComboBox::activated, this, [this](int i) {
    const QString mask = presetBox_->itemData(i).toString();
    if (mask.isEmpty())
      choosePreset(presetBox_->itemText(i));
    else
      try {
        loadMask(mask.toStdString());
      } catch (const std::exception& e) {
        say(QString::fromStdString(e.what()));
        syncControls();
      }
    view_->setFocus();
  });

  quantityBox_ = new QComboBox(bar);
  quantityBox_->setObjectName("quantityBox");
  for (int i = 0; i < flowQuantities; ++i) quantityBox_->addItem(Catalogue::quantityName(quantities[i]));
  quantityBox_->setToolTip(
      QString("Quantity shown (keys %1 to %2; the temperature with heat)")
          .arg(keysOf(showQuantity[0]), keysOf(showQuantity[std::size(showQuantity) - 1])));
  bar->addWidget(quantityBox_);
  connect(quantityBox_, &QComboBox::activated, this, [this](int i) {
    chooseQuantity(quantities[i]);
    keysToView();
  });
  for (const Command c : {Command::Arrows, Command::Isolines, Command::Tracers}) bar->addAction(action(c));

  bar->addSeparator();
  collisionBox_ = new QComboBox(bar);
  for (const Catalogue::CollisionEntry& c : Catalogue::collisionTable)
    collisionBox_->addItem(c.label, static_cast<int>(c.value));
  collisionBox_->setToolTip(QString("Collision operator (%1 cycles); switching continues the same flow. High-Re MRT "
                                    "stays stable where the others blow up")
                                .arg(keysOf(Command::NextCollision)));
  bar->addWidget(collisionBox_);
  connect(collisionBox_, &QComboBox::activated, this, [this](int i) {
    chooseCollision(static_cast<CollisionOperator>(collisionBox_->itemData(i).toInt()));
    keysToView();
  });
  bar->addSeparator();
  for (const Command c : {Command::Pause, Command::Reset}) bar->addAction(action(c));
}

// The second row: the flow's parameters, the brush and colours, the grid and the edits.
void SandboxWindow::createFlowRow() {
  QToolBar* bar = addToolBar("Flow and files");
  bar->setMovable(false);
  bar->addWidget(new QLabel(" Re ", bar));
  // Wider than the values allowed, so that a value out of range is said, not refused silently.
  reBox_ = new QDoubleSpinBox(bar);
  reBox_->setObjectName("reBox");
  reBox_->setRange(0.0, 1e9);
  reBox_->setDecimals(0);
  reBox_->setToolTip("Reynolds number at the inlet's full speed, changed while the flow runs; at least 3 U L "
                     "(L the length in cells), since the simulation takes tau up to 1.5. Enter or Escape gives the "
                     "keys back to the view");
  bar->addWidget(reBox_);
  bar->addWidget(new QLabel(" U ", bar));
  speedBox_ = new QDoubleSpinBox(bar);
  speedBox_->setObjectName("speedBox");
  speedBox_->setRange(0.0, 9.999);
  speedBox_->setDecimals(3);
  speedBox_->setSingleStep(0.01);
  speedBox_->setToolTip(
      QString("Inlet (lid) speed in cells per step, %1, changed while the flow runs; held back "
              "while walls narrow the way, so that the flow through the narrowest gap stays slow enough for the "
              "lattice. Enter or Escape gives the keys back to the view")
          .arg(Catalogue::drawnFlowSpeedLimit.allowed));
  bar->addWidget(speedBox_);
  for (QDoubleSpinBox* box : {reBox_, speedBox_})
    connect(box, &QDoubleSpinBox::editingFinished, this, [this, box] {
      // Enter, or the box left: the second of the two must not apply the value again.
      const bool entered = box->hasFocus();
      const Catalogue::FlowSetup& s = model().setup();
      const double re = reBox_->value() == shownRe_ ? s.re : reBox_->value();
      const double u = speedBox_->value() == shownU_ ? s.u : speedBox_->value();
      if (re != s.re || u != s.u) setFlowParameters(re, u);
      if (entered) keysToView();
    });

  bar->addWidget(new QLabel(" Brush ", bar));
  auto* brush = new QDoubleSpinBox(bar);
  brush->setObjectName("brushBox");
  brush->setRange(0.5, 12.0);
  brush->setSingleStep(0.5);
  brush->setValue(FlowView::defaultBrushRadius);
  brush->setToolTip("Radius of the mouse brush in cells");
  bar->addWidget(brush);
  connect(brush, &QDoubleSpinBox::valueChanged, this, [this](double r) {
    ViewOptions v = view_->viewOptions();
    v.brushRadius = r;
    view_->setViewOptions(v);
  });
  connect(brush, &QDoubleSpinBox::editingFinished, this, [this, brush] {
    if (brush->hasFocus()) keysToView();
  });
  brushKindBox_ = new QComboBox(bar);
  brushKindBox_->setObjectName("brushKindBox");
  for (const char* name : brushNames) brushKindBox_->addItem(name);
  brushKindBox_->setToolTip(QString("What the left button paints (%1 cycles): walls, or hot (red) and cold (blue) "
                                    "walls, which turn the heat on")
                                .arg(keysOf(Command::NextBrush)));
  bar->addWidget(brushKindBox_);
  connect(brushKindBox_, &QComboBox::activated, this, [this](int i) {
    chooseBrush(brushes[i]);
    keysToView();
  });
  bar->addSeparator();
  bar->addAction(action(Command::Heat));
  bar->addWidget(new QLabel(" Ra ", bar));
  raBox_ = new QDoubleSpinBox(bar);
  raBox_->setObjectName("raBox");
  raBox_->setRange(0.0, 1e12);  // wider than allowed, so that a value out of range is said
  raBox_->setDecimals(0);
  raBox_->setSingleStep(1000.0);
  raBox_->setToolTip("Rayleigh number over the characteristic length between a hot wall (T = 1) and a cold one "
                     "(T = 0), changed while the flow runs; bounded so that the buoyant flow stays slow enough for "
                     "the lattice. Enter or Escape gives the keys back to the view");
  bar->addWidget(raBox_);
  connect(raBox_, &QDoubleSpinBox::editingFinished, this, [this] {
    const bool entered = raBox_->hasFocus();
    if (raBox_->value() != shownRa_) setRayleigh(raBox_->value());
    if (entered) keysToView();
  });
  for (QDoubleSpinBox* box : {reBox_, speedBox_, brush, raBox_}) {
    box->installEventFilter(this);
    if (auto* edit = box->findChild<QLineEdit*>()) edit->installEventFilter(this);
  }
  auto* colours = new QComboBox(bar);
  colours->addItem("colours by quantity");
  for (const auto m : {LB::MC::ColourMap::Viridis, LB::MC::ColourMap::Diverging, LB::MC::ColourMap::Rainbow})
    colours->addItem(Catalogue::colourMapName(m), static_cast<int>(m));
  colours->setToolTip("Colour map: by quantity (viridis for magnitudes, diverging for signed ones), or one for all");
  bar->addWidget(colours);
  connect(colours, &QComboBox::activated, this, [this, colours](int i) {
    ViewOptions v = view_->viewOptions();
    v.colours.map = i == 0 ? std::nullopt : std::optional(static_cast<LB::MC::ColourMap>(colours->itemData(i).toInt()));
    view_->setViewOptions(v);
    keysToView();
  });
  for (const Command c : {Command::Finer, Command::Coarser}) bar->addAction(action(c));
  bar->addSeparator();
  for (const Command c : {Command::Undo, Command::Redo, Command::ClearWalls}) bar->addAction(action(c));
}

void SandboxWindow::createStatusBar() {
  status_ = new QLabel(this);
  statusBar()->addWidget(status_, 1);
  // One line that takes the room left and never asks for more: a warning that appears must
  // not move the view under the mouse. The whole text is its tooltip.
  latticeWarning_ = new QLabel(this);
  latticeWarning_->setObjectName("latticeWarning");
  latticeWarning_->setStyleSheet("color: #b4440e;");
  latticeWarning_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->addWidget(latticeWarning_, 1);
  statusBar()->addPermanentWidget(new QLabel("left drag: wall, right drag: erase", this));
}

// The keys go back to the view once a box or a list has been used.
void SandboxWindow::keysToView() { view_->setFocus(Qt::OtherFocusReason); }

// ---- The controls ----

void SandboxWindow::loadPreset(const SandboxOptions& options) {
  model().setThreads(options.threads);
  model().load(sandboxSetup(options), model().collision());
  options_ = options;
  const Catalogue::FlowSetup& s = model().setup();
  presetSize_ = QSize(s.geo.SizeX(), s.geo.SizeY());
  ViewOptions v = view_->viewOptions();
  // The preset's own quantity until the user chooses one; then that one, across presets.
  if (!quantityChosen_) v.quantity = s.defaultPlots.empty() ? Quantity::Speed : s.defaultPlots.front();
  view_->setViewOptions(v);
  setWindowTitle(QString("lbsandbox: %1").arg(QString::fromStdString(s.description)));
  flowChanged();
}

void SandboxWindow::choosePreset(const QString& name) {
  SandboxOptions o;
  o.preset = name.toStdString();  // the preset's own size and Reynolds number
  o.threads = options_.threads;
  try {
    loadPreset(o);
    noticeBar_->hide();
  } catch (const std::exception& e) {
    say(QString::fromStdString(e.what()));
    syncControls();
  }
}

void SandboxWindow::chooseQuantity(Quantity q) {
  if (q == Quantity::Temperature && !model().heated()) {
    say(QString("The flow carries no heat, so it has no temperature to show: %1 (%2) turns the heat on.")
            .arg(action(Command::Heat)->text(), keysOf(Command::Heat)));
    syncControls();
    return;
  }
  quantityChosen_ = true;
  ViewOptions v = view_->viewOptions();
  v.quantity = q;
  view_->setViewOptions(v);
  syncControls();
}

void SandboxWindow::chooseCollision(CollisionOperator c) {
  if (c != model().collision()) model().setCollision(c);
  flowChanged();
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

void SandboxWindow::setTracers(bool on) {
  ViewOptions v = view_->viewOptions();
  v.tracers = on;
  view_->setViewOptions(v);
  syncControls();
}

void SandboxWindow::setHeat(bool on) {
  try {
    if (on)
      model().setHeat();
    else
      model().clearHeat();
    noticeBar_->hide();
  } catch (const std::exception& e) {
    say(QString::fromStdString(e.what()));
  }
  flowChanged();
}

void SandboxWindow::setRayleigh(double rayleigh) {
  try {
    if (model().heated())
      model().setHeat(rayleigh);
    else
      model().setStartingRayleigh(rayleigh);
    noticeBar_->hide();
  } catch (const std::exception& e) {
    say(QString::fromStdString(e.what()));
  }
  flowChanged();
}

void SandboxWindow::chooseBrush(FlowModel::Brush brush) {
  ViewOptions v = view_->viewOptions();
  v.brush = brush;
  view_->setViewOptions(v);
  syncControls();
}

void SandboxWindow::setPaused(bool paused) {
  model().setPaused(paused);
  syncControls();
  updateStatus();
}

void SandboxWindow::reset() {
  model().reset();
  divergenceBar_->hide();
  placeBars();
  // Reset keeps what was made of the preset; the window says how to start it afresh.
  const Catalogue::FlowSetup& s = model().setup();
  const QSize grid(s.geo.SizeX(), s.geo.SizeY());
  const QString preset = QString::fromStdString(s.name);
  if (!s.fromImage && grid != presetSize_)
    say(QString("Reset: the flow at rest on this re-gridded %1x%2 grid, with its walls, Re and U. Choose %3 in the "
                "preset box to start it afresh on its own %4x%5 grid.")
            .arg(grid.width())
            .arg(grid.height())
            .arg(preset)
            .arg(presetSize_.width())
            .arg(presetSize_.height()));
  else if (model().wallsEdited())
    say(QString("Reset: the flow at rest, with the walls drawn. %1 (%2) takes them away; choosing %3 in the "
                "preset box starts it afresh.")
            .arg(action(Command::ClearWalls)->text(), keysOf(Command::ClearWalls),
                 s.fromImage ? QString("the mask") : preset));
  else
    noticeBar_->hide();
  flowChanged();
}

void SandboxWindow::setFlowParameters(double re, double u) {
  try {
    model().setFlowParameters(re, u);
    noticeBar_->hide();
  } catch (const std::exception& e) {
    say(QString::fromStdString(e.what()));
  }
  flowChanged();
}

void SandboxWindow::regrid(double factor) {
  try {
    model().regrid(factor);
    setWindowTitle(QString("lbsandbox: %1").arg(QString::fromStdString(model().setup().description)));
    noticeBar_->hide();
  } catch (const std::exception& e) {
    say(QString::fromStdString(e.what()));
  }
  flowChanged();
}

void SandboxWindow::undo() {
  const bool diverged = model().diverged();
  model().undo();
  if (diverged && !model().diverged()) divergenceBar_->hide();
  placeBars();
  flowChanged();
}

void SandboxWindow::redo() {
  model().redo();
  flowChanged();
}

void SandboxWindow::clearWalls() {
  model().clearWalls();
  flowChanged();
}

void SandboxWindow::recoverByUndo() { undo(); }

void SandboxWindow::recoverByRevertingParameters() {
  model().revertParameters();
  if (!model().diverged()) divergenceBar_->hide();
  placeBars();
  flowChanged();
}

void SandboxWindow::recoverWithStableOperator() {
  model().recover(CollisionOperator::StableMRT);
  divergenceBar_->hide();
  placeBars();
  flowChanged();
}

// ---- Files ----

void SandboxWindow::savePicture(const std::string& path) {
  const LB::MC::LBComputationMCNative* sim = model().simulation();
  if (!sim) throw Flow::OutputError("no flow to save");
  LB::MC::LBVisComputationMCNative vis(*sim);
  const Catalogue::FlowSetup& s = model().setup();
  const ViewOptions& v = view_->viewOptions();
  const std::string title = s.name + "   Re " + number(model().flowReynolds(), 0).toStdString() + "   step " +
                            std::to_string(model().steps());
  const int nx = s.geo.SizeX(), ny = s.geo.SizeY();
  const Flow::PictureRequest request{v.quantity, v.arrows ? std::max(2, nx / 40) : 0, v.isolines ? 10 : 0,
                                     Flow::defaultScale(nx, ny), title, v.colours};
  Flow::savePng(Flow::drawPicture(vis, *sim, s.geo, request).image, path);
}

void SandboxWindow::saveFields(const std::string& path) {
  if (!model().simulation()) throw Flow::OutputError("no flow to save");
  // A copy of one moment, so that the file's fields belong together.
  const LB::MC::FieldSnapshot snap = model().snapshot();
  const Flow::FlowFields state{model().geometry(), snap.rho, snap.ux, snap.uy, snap.types};
  LB::ScalarField vort(snap.nx, snap.ny);
  Flow::vorticity(state, vort);
  Flow::writeFileAtomically(path, Flow::vtkImageData(state, vort, Flow::VtkEncoding::Lzma));
}

void SandboxWindow::saveAnimation(const std::string& path) {
  const std::deque<FlowModel::Moment>& moments = model().moments();
  if (moments.empty()) throw Flow::OutputError("no moments of the flow kept yet to animate");
  const Catalogue::FlowSetup& s = model().setup();
  const ViewOptions& v = view_->viewOptions();
  // A replay simulation per geometry the moments saw, fed each moment's fields.
  std::shared_ptr<const Geometries::GeoMatrix> geometry;
  std::unique_ptr<LB::MC::LBComputationMCNative> replay;
  std::unique_ptr<LB::MC::LBVisComputationMCNative> vis;
  auto load = [&](const FlowModel::Moment& m) {
    if (m.geometry != geometry) {
      vis.reset();
      replay = std::make_unique<LB::MC::LBComputationMCNative>(*m.geometry, model().physics().nue, 1);
      vis = std::make_unique<LB::MC::LBVisComputationMCNative>(*replay);
      geometry = m.geometry;
    }
    Flow::replayFields(*replay, m.geometry->SizeX(), m.geometry->SizeY(), m.rho.data(), m.ux.data(), m.uy.data());
    if (!m.temperature.empty()) {
      // The temperature to be painted, never stepped: any diffusivity will do.
      if (!replay->Heat()) {
        LB::HeatSetting heat;
        heat.diffusivity = LB::HeatSetting::maxDiffusivity;
        replay->SetHeat(heat);
      }
      LB::ScalarField t(m.geometry->SizeX(), m.geometry->SizeY());
      for (int x = 0; x < t.nx(); ++x)
        for (int y = 0; y < t.ny(); ++y) t[x][y] = m.temperature[std::size_t(x) * std::size_t(t.ny()) + y];
      replay->SetTemperature(t);
    }
  };
  // One range for all frames: the medians of their robust ranges, unless one is chosen.
  Flow::ColourChoice colours = v.colours;
  if (!colours.fixed && !colours.full) {
    std::vector<LB::MC::ValueRange> ranges;
    for (const FlowModel::Moment& m : moments) {
      load(m);
      if (const auto scale = Flow::chooseScale(*vis, *m.geometry, v.quantity, v.colours)) ranges.push_back(scale->range);
    }
    if (!ranges.empty()) colours.fixed = Flow::medianRange(ranges);
  }
  Flow::GifWriter gif(path, 6, Flow::colourMapPalette(colours.map.value_or(Catalogue::defaultColourMap(v.quantity))));
  for (const FlowModel::Moment& m : moments) {
    load(m);
    const int nx = m.geometry->SizeX(), ny = m.geometry->SizeY();
    const Flow::PictureRequest request{v.quantity, 0, v.isolines ? 10 : 0, Flow::defaultScale(nx, ny),
                                       s.name + "   Re " + number(model().flowReynolds(), 0).toStdString() +
                                           "   step " + std::to_string(m.step),
                                       colours};
    gif.add(Flow::drawPicture(*vis, *replay, *m.geometry, request).image);
  }
  gif.finish();
}

void SandboxWindow::saveMask(const std::string& path) { Flow::saveMask(model().setup(), path); }

void SandboxWindow::loadMask(const std::string& path) {
  Flow::Options o;
  o.geometryFile = path;
  // The mask's own flow where it carries one, else the current Re and speed.
  const Flow::MaskFlow carried = Flow::readMaskFlow(path);
  if (!carried.re) o.re = model().setup().re;
  if (!carried.u) o.u = model().setup().u;
  const QImage image(QString::fromStdString(path));
  // A drawing without a single coloured pixel is read as black and white.
  bool coloured = false;
  for (int y = 0; y < image.height() && !coloured; ++y)
    for (int x = 0; x < image.width() && !coloured; ++x) {
      const QRgb c = image.pixel(x, y);
      coloured = std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 60;
    }
  if (!coloured) o.threshold = 128;
  const QString file = QFileInfo(QString::fromStdString(path)).fileName();
  model().load(Flow::buildSetup(o), model().collision(), "loading " + file.toStdString());
  options_.preset = model().setup().name;
  // The preset box names the mask, and offers it again after a preset.
  maskFile_ = QString::fromStdString(path);
  for (int i = presetBox_->count() - 1; i >= 0; --i)
    if (!presetBox_->itemData(i).toString().isEmpty()) presetBox_->removeItem(i);
  presetBox_->addItem("mask " + file, maskFile_);
  setWindowTitle(QString("lbsandbox: %1").arg(QString::fromStdString(model().setup().description)));
  noticeBar_->hide();
  flowChanged();
}

// ---- What the window shows ----

void SandboxWindow::flowChanged() {
  // A flow without heat has no temperature to show: the preset's own quantity instead.
  if (view_->viewOptions().quantity == Quantity::Temperature && !model().heated()) {
    ViewOptions v = view_->viewOptions();
    const auto& plots = model().setup().defaultPlots;
    v.quantity = plots.empty() || plots.front() == Quantity::Temperature ? Quantity::Speed : plots.front();
    view_->setViewOptions(v);
  }
  view_->showChange();
  syncControls();
  updateStatus();
}

// The divergence bar at the top, the notice below it.
void SandboxWindow::placeBars() {
  int top = 0;
  for (QWidget* bar : {divergenceBar_, noticeBar_}) {
    if (bar->isHidden()) continue;
    const int height = bar->layout()->heightForWidth(view_->width());
    bar->setGeometry(0, top, view_->width(), std::max(height, bar->sizeHint().height()));
    bar->raise();
    top += bar->height();
  }
}

void SandboxWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  placeBars();
}

QString SandboxWindow::divergenceMessage() const {
  return divergenceBar_->isHidden() ? QString() : divergenceText_->text();
}

QString SandboxWindow::notice() const { return noticeBar_->isHidden() ? QString() : noticeText_->text(); }

void SandboxWindow::say(const QString& text) {
  noticeText_->setText(text);
  noticeBar_->show();
  placeBars();
}

void SandboxWindow::showDivergence() {
  const FlowModel& m = model();
  const Change& change = m.lastChange();
  divergenceText_->setText(QString::fromStdString(Sandbox::divergenceMessage(
      change, m.divergenceHealth(), m.collision(), Catalogue::edgeAdvice(m.divergenceHealth(), m.geometry()))));
  // The buttons of the ways back this divergence offers, with their words.
  const std::pair<Sandbox::Recovery, const char*> buttons[] = {{Sandbox::Recovery::Undo, "undoStroke"},
                                                               {Sandbox::Recovery::RevertParameters, "revertParameters"},
                                                               {Sandbox::Recovery::StableOperator, "stableOperator"},
                                                               {Sandbox::Recovery::Reset, "resetFlow"}};
  const std::vector<Sandbox::RecoveryOffer> offers =
      Sandbox::recoveriesAfter(change, m.canUndo(), m.canRevertParameters(), m.collision());
  for (const auto& [way, name] : buttons) {
    auto* button = divergenceBar_->findChild<QPushButton*>(name);
    const auto offer = std::find_if(offers.begin(), offers.end(), [&](const auto& o) { return o.way == way; });
    button->setVisible(offer != offers.end());
    if (offer != offers.end()) button->setText(QString::fromStdString(offer->label));
  }
  divergenceBar_->show();
  placeBars();
  syncControls();
  updateStatus();
}

bool SandboxWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    syncControls();  // the value the box had, not the one typed
    keysToView();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void SandboxWindow::closeEvent(QCloseEvent* event) {
  model().shutdown();
  view_->showChange();
  event->accept();
}

// Controls follow the model and the view without triggering themselves again.
void SandboxWindow::syncControls() {
  QAction* const arrows = action(Command::Arrows);
  QAction* const isolines = action(Command::Isolines);
  QAction* const tracers = action(Command::Tracers);
  QAction* const pause = action(Command::Pause);
  QAction* const heat = action(Command::Heat);
  const QSignalBlocker b1(presetBox_), b2(quantityBox_), b3(collisionBox_), b4(arrows), b5(isolines), b6(tracers),
      b7(pause), b10(heat), b11(brushKindBox_), b12(raBox_);
  const FlowModel& m = model();
  if (m.setup().fromImage)
    presetBox_->setCurrentIndex(presetBox_->findData(maskFile_));
  else
    presetBox_->setCurrentText(QString::fromStdString(options_.preset));
  const ViewOptions& v = view_->viewOptions();
  // The temperature is listed while the flow carries heat.
  const int listed = m.heated() ? int(std::size(quantities)) : flowQuantities;
  while (quantityBox_->count() > listed) quantityBox_->removeItem(quantityBox_->count() - 1);
  while (quantityBox_->count() < listed)
    quantityBox_->addItem(Catalogue::quantityName(quantities[quantityBox_->count()]));
  quantityBox_->setCurrentText(Catalogue::quantityName(v.quantity));
  collisionBox_->setCurrentIndex(collisionBox_->findData(static_cast<int>(m.collision())));
  arrows->setChecked(v.arrows);
  isolines->setChecked(v.isolines);
  tracers->setChecked(v.tracers);
  pause->setChecked(m.paused());
  heat->setChecked(m.heated());
  brushKindBox_->setCurrentIndex(int(std::find(std::begin(brushes), std::end(brushes), v.brush) - std::begin(brushes)));
  raBox_->setValue(m.heatNumbers().rayleigh);
  shownRa_ = raBox_->value();
  action(Command::Undo)->setEnabled(m.canUndo());
  action(Command::Redo)->setEnabled(m.canRedo());
  const QSignalBlocker b8(reBox_), b9(speedBox_);
  reBox_->setValue(m.setup().re);
  speedBox_->setValue(m.setup().u);
  shownRe_ = reBox_->value();
  shownU_ = speedBox_->value();
}

QString SandboxWindow::statusText() const {
  const FlowModel& m = view_->model();
  const LB::MC::LBComputationMCNative* sim = m.simulation();
  if (!sim) return "no run";
  // Measured by the window from the step count; the simulation's own figure waits for 3 s.
  const std::optional<double> mlups = m.mlups();
  const QString speed = m.diverged()   ? QString("diverged: paused")
                        : sim->Paused() ? QString("paused")
                        : mlups         ? QString("%1 MLUPS").arg(number(*mlups, 2))
                                        : QString("-- MLUPS");
  // Re and the coefficients of the speed the flow has: the inlet as the walls hold it back.
  QString s = QString("step %1   %2   Re %3   tau %4   %5")
                  .arg(m.steps())
                  .arg(speed)
                  .arg(number(m.flowReynolds(), 0))
                  .arg(number(sim->tau(), 4))
                  .arg(Catalogue::collisionLabel(m.collision()));
  if (m.heated())
    s += QString("   Ra %1 Pr %2").arg(QString::number(m.heatNumbers().rayleigh, 'g', 3), number(m.heatNumbers().prandtl, 2));
  const Narrowing& n = m.narrowing();
  if (n.factor == 0.0)
    s += QString("   the walls close the way: inlet stopped (Re %1 at U %2)")
             .arg(number(m.setup().re, 0))
             .arg(number(m.setup().u, 3));
  else if (n.factor < 1.0)
    s += QString("   inlet held at U %1 of %2 by a gap of %3 of %4 cells (Re %5 at its full speed)")
             .arg(number(m.flowSpeed(), 3))
             .arg(number(m.setup().u, 3))
             .arg(n.narrowest)
             .arg(n.inletCells)
             .arg(number(m.setup().re, 0));
  if (sim->Ended()) {
    const std::string failure = sim->Failure();
    s += failure.empty() ? QString("   ended") : QString("   ended: %1 (Reset restarts)").arg(failure.c_str());
  }
  return s;
}

void SandboxWindow::updateStatus() {
  status_->setText(statusText());
  const QString warning = QString::fromStdString(model().latticeWarning());
  latticeWarning_->setText(latticeWarning_->fontMetrics().elidedText(warning, Qt::ElideRight, latticeWarning_->width()));
  latticeWarning_->setToolTip(warning);
  action(Command::Undo)->setEnabled(model().canUndo());  // strokes change them
  action(Command::Redo)->setEnabled(model().canRedo());
}

}  // namespace Hydrova::Sandbox
