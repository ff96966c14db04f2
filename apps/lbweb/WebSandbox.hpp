#pragma once
// The sandbox of the web page: one flow on the core, stepped on the caller's thread when the
// page asks, with the edits of the desktop sandbox (strokes with undo and redo, Re and U,
// finer and coarser grids, heat, the ways back from a divergence), its pictures (the
// quantities on their robust range, arrows, tracers, the mask) and its measurements (the
// force strip and the Strouhal number). The rules are the sandbox's (apps/lbsandbox) and the
// catalogue's; this class applies them to a FlowSolver. Built natively too, where its tests
// and the checksums of the page's test run.
//
// Every operation answers a refusal with its text (empty on success), so that the page shows
// the sandbox's own words; nothing throws out of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/lbsandbox/Divergence.hpp"
#include "apps/lbsandbox/Heating.hpp"
#include "apps/lbsandbox/Narrowing.hpp"
#include "apps/lbsandbox/Strokes.hpp"
#include "apps/lbsandbox/Tracers.hpp"
#include <hydrova/analysis/Forces.hpp>
#include <hydrova/catalogue/Names.hpp>
#include <hydrova/catalogue/Presets.hpp>
#include <hydrova/catalogue/Soundness.hpp>
#include <hydrova/catalogue/Viscosity.hpp>
#include <hydrova/core/ColourScale.hpp>
#include <hydrova/core/FlowSolver.hpp>

namespace Hydrova::Web {

class WebSandbox {
public:
  /// Steps between two looks at the flow (divergence, forces, tracers), as the desktop's
  /// notifications.
  static constexpr std::int64_t stepsPerLook = 20;
  /// The largest grid a re-grid or a mask makes, in cells.
  static constexpr double maxCells = 1'000'000;

  WebSandbox();
  ~WebSandbox();
  WebSandbox(const WebSandbox&) = delete;
  WebSandbox& operator=(const WebSandbox&) = delete;

  // ---- The flow ----
  /// The presets as JSON: [{"name", "label", "heat"}].
  static std::string presets();
  /// The preset at the sandbox's size for it, at rest; the operator kept.
  std::string load(const std::string& name);
  /// A flow from a mask: RGBA pixels (top row first) in the mask colours of the catalogue.
  std::string loadMask(const std::uint8_t* rgba, int width, int height);
  const std::string& preset() const { return setup_.name; }
  int width() const;
  int height() const;
  std::int64_t steps() const;
  /// Runs up to `n` steps; fewer when the flow diverges (it then waits for a recovery, an
  /// undo or a reset). The steps taken.
  std::int64_t step(std::int64_t n);
  void setThreads(int threads);
  int threads() const;
  std::string setOperator(const std::string& name);
  std::string operatorName() const;
  static std::string operators();
  std::string setFlow(double re, double u);
  double reynolds() const { return setup_.re; }
  double speed() const { return setup_.u; }
  /// The flow back at rest; the step count from 0.
  void reset();
  /// factor 2: finer, 0.5: coarser.
  std::string regrid(double factor);

  // ---- Walls ----
  std::string beginStroke(const std::string& brush);
  std::string strokeSegment(double x0, double y0, double x1, double y1, double radius);
  void endStroke();
  void undo();
  void redo();
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  void clearWalls();
  int wallCells() const;

  // ---- Heat ----
  std::string setHeat(double rayleigh);
  void clearHeat();
  bool heated() const { return heat_.has_value(); }
  double rayleigh() const { return heat_ ? heat_->rayleigh : nextHeat_.rayleigh; }

  // ---- Pictures ----
  std::string quantities() const;
  std::string setQuantity(const std::string& name);
  std::string quantityName() const;
  static std::string colourMaps();
  /// "" for the quantity's own map.
  std::string setColourMap(const std::string& name);
  /// Paints the quantity into picture(): RGBA, the top row first.
  void render();
  const std::vector<std::uint8_t>& picture() const { return picture_; }
  /// The scale of the last render as JSON.
  std::string colourBar() const;
  /// One arrow every `spacing` cells: [x, y, ux, uy]*, cell centres at whole numbers, y up.
  const std::vector<float>& arrows(int spacing);
  /// Cells of arrow length per unit of speed: the largest speed as two spacings.
  double arrowScale() const;
  void setTracing(bool on) { tracing_ = on; }
  /// [x, y]* of the tracers.
  const std::vector<float>& tracers();
  /// The cell types in the mask colours: RGBA, the top row first.
  const std::vector<std::uint8_t>& maskPicture();

  // ---- Measurements and state ----
  /// The first obstacle's coefficients and their summary, as JSON.
  std::string forces() const;
  /// Step, divergence and its message, the ways back, the lattice's warning, as JSON.
  std::string status() const;
  /// One of the ways back status() offers: "undo", "revert", "stable-mrt", "reset".
  std::string recover(const std::string& id);
  /// FNV-1a of the bits of every population (and of the temperature's), in hex: the same
  /// string where two builds stepped the same flow to the same bits.
  std::string checksum() const;
  /// `steps` steps of the current flow timed on a monotonic clock, as JSON
  /// {"mlups", "threads", "cells", "steps", "seconds"}; the flow goes on from there.
  std::string benchmark(std::int64_t steps);

private:
  struct Conditions {
    std::vector<double> condition, value;
  };
  struct FlowCopy {
    LB::FieldSnapshot flow;
    LB::ScalarField temperature;
  };
  struct Edit {
    Geometries::GeoMatrix geometry;
    std::shared_ptr<const FlowCopy> flow;
    Conditions thermal;
  };
  struct Parameters {
    double re = 0.0, u = 0.0;
    std::shared_ptr<const FlowCopy> flow;
  };
  static constexpr std::size_t maxEdits = 30;

  void start(Catalogue::FlowSetup setup, std::string what);
  void look();
  void noteChange(Sandbox::Change::Kind kind, std::string what);
  void rearmWatch();
  void pushEdit();
  std::shared_ptr<const FlowCopy> copyFlow() const;
  void applyGeometry(Geometries::GeoMatrix next, bool slowWithInlets, std::optional<Conditions> conditions);
  void applyConditions(Conditions c);
  Conditions baseConditions() const;
  void takeHeatFromFlow();
  void refitHeat();
  void restartFlow(const FlowCopy* copy);
  void restartForces();
  std::size_t cells() const;

  Catalogue::FlowSetup setup_, preset_;
  Catalogue::Physics physics_;
  Sandbox::Narrowing narrowing_;
  Geometries::GeoMatrix applied_{0, 0};
  std::unique_ptr<LB::FlowSolver> flow_;
  LB::CollisionOperator collision_ = LB::CollisionOperator::StableMRT;
  int threads_ = 1;

  std::vector<Edit> undo_, redo_;
  std::optional<Sandbox::Brush> stroke_;
  bool strokeChanged_ = false;
  std::optional<Sandbox::HeatNumbers> heat_;
  Sandbox::HeatNumbers nextHeat_;
  std::vector<double> condition_, value_;
  std::vector<double> setupConditions_, setupValues_;
  std::optional<Parameters> parametersBefore_;
  Sandbox::Change lastChange_;
  bool diverged_ = false;
  LB::FlowHealth divergenceHealth_;
  std::string divergenceText_;
  Catalogue::LatticeWatch watch_{Catalogue::sandboxControls(collision_)};
  std::string latticeWarning_;

  bool tracing_ = false;
  Sandbox::Tracers tracers_;
  LB::Analysis::ObstacleLabels obstacles_;
  double forceSpeed_ = 0.0;
  std::vector<double> forceTimes_, drag_, lift_;

  Catalogue::Quantity quantity_ = Catalogue::Quantity::Speed;
  std::optional<LB::MC::ColourMap> colourMap_;
  std::optional<LB::MC::ColourScale> scale_;
  std::vector<std::uint8_t> picture_, mask_;
  std::vector<float> arrows_, tracerView_;
};

}  // namespace Hydrova::Web
