#include "apps/lbsandbox/Parameters.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <hydrova/catalogue/Limits.hpp>

namespace Hydrova::Sandbox {

namespace {

std::string shown(double v) {
  std::ostringstream s;
  s.precision(4);
  s << v;
  return s.str();
}

std::string cells(int nx, int ny) { return std::to_string(nx) + "x" + std::to_string(ny); }

}  // namespace

Catalogue::TauRemedies sandboxTauRemedies(const Catalogue::FlowSetup& s) {
  Catalogue::TauRemedies r{"raise Re (its box)", "lower U (its box)", "use coarser cells (Coarser, -)"};
  if (s.fromImage) r.fewerCells = "use a mask of fewer pixels";
  return r;
}

std::string flowParametersRefusal(double re, double u, const Catalogue::FlowSetup& setup,
                                  const std::optional<HeatNumbers>& heat) {
  using Catalogue::drawnFlowSpeedLimit, Catalogue::reynoldsLimit;
  if (!drawnFlowSpeedLimit.admits(u))
    return "U " + shown(u) + " is out of range: the inlet speed must lie " + drawnFlowSpeedLimit.allowed +
           " cells per step, well below the lattice's speed of sound of 0.577 cells per step";
  if (re > reynoldsLimit.high) return "Re " + shown(re) + " is out of range (" + reynoldsLimit.allowed + ")";
  if (!(re > 0.0 && std::isfinite(re)))
    return "Re " + shown(re) + " is out of range: at U " + shown(u) + " over the " + setup.lengthName + " of " +
           shown(setup.length) + " cells Re must be at least " + shown(Catalogue::minimumReynolds(u, setup.length));
  if (std::string refusal = Catalogue::tauRefusal(re, u, setup.length, setup.lengthName, sandboxTauRemedies(setup));
      !refusal.empty())
    return refusal;
  // The heat keeps its Ra, whose bound follows Re / U.
  if (heat) {
    const double nue = Catalogue::physicsOf(re, u, setup.length).nue;
    if (const std::string refusal = rayleighRefusal(heat->rayleigh, heat->prandtl, nue, setup.length); !refusal.empty())
      return "Re " + shown(re) + " and U " + shown(u) + " leave the heat's " + refusal + "; lower Ra first";
  }
  return {};
}

RegridSize regridSize(const Catalogue::FlowSetup& setup, double factor, double maxCells) {
  const std::string name = factor > 1.0 ? "Finer" : "Coarser";
  RegridSize r;
  if (setup.fromImage) {
    r.refusal = name + ": a flow from a mask keeps the mask's grid, one cell a pixel; Finer and Coarser re-grid the presets";
    return r;
  }
  if (!(factor > 0.0 && std::isfinite(factor))) {
    r.refusal = name + ": the factor " + shown(factor) + " is no re-grid";
    return r;
  }
  const int nx = setup.geo.SizeX(), ny = setup.geo.SizeY();
  const int smallest = static_cast<int>(Catalogue::gridSideLimit.low);
  // Bounded before the conversion: a factor past the largest grid is refused below anyway.
  const double most = 2.0 * maxCells;
  r.nx = std::max(smallest, int(std::lround(std::min(nx * factor, most))));
  r.ny = std::max(smallest, int(std::lround(std::min(ny * factor, most))));
  if (r.nx == nx && r.ny == ny)
    r.refusal = name + ": " + cells(nx, ny) + " is the smallest grid the sandbox makes";
  else if (double(r.nx) * double(r.ny) > maxCells)
    r.refusal = name + ": " + cells(r.nx, r.ny) + " would pass the " + shown(maxCells / 1e6) +
                " million cells of the sandbox's largest grid, where the picture no longer follows the flow; the grid "
                "stays " +
                cells(nx, ny);
  return r;
}

}  // namespace Hydrova::Sandbox
