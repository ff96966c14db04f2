#pragma once
// The sandbox's main window: the flow view, two rows of the view's and the run's controls
// (each with a key of the key table), a file menu, and a status bar with step count, speed,
// Re and tau. What the window refuses, and why, it says in a bar over the view, never in a
// dialog that stops the flow; Escape, Enter or a click on the view gives the keys back from
// a box.

#include <QMainWindow>

#include <map>

#include "apps/lbsandbox/FlowView.hpp"
#include "apps/lbsandbox/Keys.hpp"
#include "apps/lbsandbox/SandboxSetup.hpp"

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QToolBar;

namespace Hydrova::Sandbox {

class ForcePlot;

class SandboxWindow : public QMainWindow {
  Q_OBJECT
public:
  /// Opens on `options` and starts the run at once. Throws Catalogue::InputError for an unknown
  /// preset, an unusable size or a tau the simulation does not take.
  explicit SandboxWindow(const SandboxOptions& options, QWidget* parent = nullptr);

  FlowView& view() { return *view_; }
  FlowModel& model() { return view_->model(); }
  ForcePlot& forcePlot() { return *plot_; }
  QString statusText() const;
  /// The action a command's keys trigger.
  QAction* action(Command command) const { return actions_.at(command); }

  // The controls, as the toolbar and the keys trigger them.
  void choosePreset(const QString& name);
  void chooseQuantity(Catalogue::Quantity q);
  void chooseCollision(LB::CollisionOperator c);
  void setArrows(bool on);
  void setIsolines(bool on);
  void setTracers(bool on);
  void setPaused(bool paused);
  /// Heat on (at the Rayleigh number of the Ra box) or off; a refusal is said.
  void setHeat(bool on);
  /// The Rayleigh number of a heated flow, or of the heat turned on next; a refusal is said.
  void setRayleigh(double rayleigh);
  /// What the left button paints.
  void chooseBrush(FlowModel::Brush brush);
  /// The flow at rest on the grid, walls, Re and U it has; the window says how to get the
  /// preset's own grid back when they are no longer the preset's.
  void reset();
  /// Live Reynolds number and inlet speed; a refused value is said, with the range allowed,
  /// and the controls go back.
  void setFlowParameters(double re, double u);
  /// Finer (factor above 1) or coarser cells for the running flow; a refusal is said.
  void regrid(double factor);
  void undo();
  void redo();
  void clearWalls();
  // Files, as the menu's dialogs hand them over. Each throws Flow::OutputError or
  // Catalogue::InputError, which the dialogs show.
  /// The picture of the quantity shown, as lbflow draws it (title, colour bar), as PNG.
  void savePicture(const std::string& path);
  /// Density, velocity, speed, vorticity and cell types as VTK image data (compressed).
  void saveFields(const std::string& path);
  /// The last seconds of the flow (FlowModel::moments) as a looping GIF of the quantity
  /// shown, on one colour range for all frames.
  void saveAnimation(const std::string& path);
  /// The geometry as a mask in the colour code that lbflow --geometry and loadMask read.
  void saveMask(const std::string& path);
  /// A flow from a mask (the colour code, or --threshold's black and white when no pixel
  /// is coloured), at the current Re and speed; the preset box then names the mask.
  void loadMask(const std::string& path);

  /// What the window said last about a refusal or a reset, in its bar over the view; empty
  /// when the bar is closed.
  QString notice() const;

  /// The message shown while a diverged flow is paused; empty otherwise.
  QString divergenceMessage() const;
  /// Its actions, as their buttons trigger them.
  void recoverByUndo();
  void recoverByRevertingParameters();
  void recoverWithStableOperator();

protected:
  /// Ends the run here, on the GUI thread, before the window goes.
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  /// Escape in a box of the toolbar: its value back, and the keys to the view.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // The window's parts, each built by one function of the constructor, in this order.
  void createCentralArea();
  void createBars();
  void createActions();
  void createMenus();
  void createRunRow();
  void createFlowRow();
  void createStatusBar();
  // An action for `command` with its keys from the table; `tip` names them where it has %1.
  QAction* addCommand(Command command, const QString& text, const QString& tip = {}, bool checkable = false);
  void saveOrLoad(Command command, void (SandboxWindow::*act)(const std::string&), const char* filter, bool open);
  void keysToView();

  void loadPreset(const SandboxOptions& options);
  // The model changed: the view, the controls and the status follow.
  void flowChanged();
  void updateStatus();
  void syncControls();
  void say(const QString& text);
  void placeBars();
  void showDivergence();

  SandboxOptions options_;
  bool quantityChosen_ = false;
  // The boxes' values as syncControls set them, rounded to their decimals: a box still
  // showing one leaves the flow's own value as it is.
  double shownRe_ = 0.0, shownU_ = 0.0, shownRa_ = 0.0;
  QSize presetSize_;  // the grid the preset was loaded at
  QString maskFile_;  // the mask loaded last, which the preset box offers again

  FlowView* view_;
  ForcePlot* plot_ = nullptr;
  std::map<Command, QAction*> actions_;
  QComboBox* presetBox_ = nullptr;
  QComboBox* quantityBox_ = nullptr;
  QComboBox* collisionBox_ = nullptr;
  QDoubleSpinBox* reBox_ = nullptr;
  QDoubleSpinBox* speedBox_ = nullptr;
  QDoubleSpinBox* raBox_ = nullptr;
  QComboBox* brushKindBox_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* latticeWarning_ = nullptr;  // the lattice's limits, while the flow passes them
  QWidget* divergenceBar_ = nullptr;
  QLabel* divergenceText_ = nullptr;
  QWidget* noticeBar_ = nullptr;
  QLabel* noticeText_ = nullptr;
};

}  // namespace Hydrova::Sandbox
