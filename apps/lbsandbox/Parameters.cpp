#include "apps/lbsandbox/Parameters.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <hydrova/catalogue/Limits.hpp>

namespace Hydrova::Sandbox {

std::string shownValue(double v) {
  std::ostringstream s;
  s.precision(4);
  s << v;
  return s.str();
}

std::string gridText(int nx, int ny) { return std::to_string(nx) + "x" + std::to_string(ny); }

Catalogue::TauRemedies sandboxTauRemedies(const Catalogue::FlowSetup& s) {
  Catalogue::TauRemedies r{"raise Re (its box)", "lower U (its box)", "use coarser cells (Coarser, -)"};
  if (s.fromImage) r.fewerCells = "use a mask of fewer pixels";
  return r;
}

std::string flowParametersRefusal(double re, double u, const Catalogue::FlowSetup& setup,
                                  const std::optional<HeatNumbers>& heat) {
  using Catalogue::drawnFlowSpeedLimit, Catalogue::reynoldsLimit;
  if (!drawnFlowSpeedLimit.admits(u))
    return "U " + shownValue(u) + " is out of range: the inlet speed must lie " + drawnFlowSpeedLimit.allowed +
           " cells per step, well below the lattice's speed of sound of 0.577 cells per step";
  if (re > reynoldsLimit.high) return "Re " + shownValue(re) + " is out of range (" + reynoldsLimit.allowed + ")";
  if (!(re > 0.0 && std::isfinite(re)))
    return "Re " + shownValue(re) + " is out of range: at U " + shownValue(u) + " over the " + setup.lengthName + " of " +
           shownValue(setup.length) + " cells Re must be at least " + shownValue(Catalogue::minimumReynolds(u, setup.length));
  if (std::string refusal = Catalogue::tauRefusal(re, u, setup.length, setup.lengthName, sandboxTauRemedies(setup));
      !refusal.empty())
    return refusal;
  // The heat keeps its Ra, whose bound follows Re / U.
  if (heat) {
    const double nue = Catalogue::physicsOf(re, u, setup.length).nue;
    if (const std::string refusal = rayleighRefusal(heat->rayleigh, heat->prandtl, nue, setup.length); !refusal.empty())
      return "Re " + shownValue(re) + " and U " + shownValue(u) + " leave the heat's " + refusal + "; lower Ra first";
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
    r.refusal = name + ": the factor " + shownValue(factor) + " is no re-grid";
    return r;
  }
  const int nx = setup.geo.SizeX(), ny = setup.geo.SizeY();
  const int smallest = static_cast<int>(Catalogue::gridSideLimit.low);
  // Bounded before the conversion: a factor past the largest grid is refused below anyway.
  const double most = 2.0 * maxCells;
  r.nx = std::max(smallest, int(std::lround(std::min(nx * factor, most))));
  r.ny = std::max(smallest, int(std::lround(std::min(ny * factor, most))));
  if (r.nx == nx && r.ny == ny)
    r.refusal = name + ": " + gridText(nx, ny) + " is the smallest grid the sandbox makes";
  else if (double(r.nx) * double(r.ny) > maxCells)
    r.refusal = name + ": " + gridText(r.nx, r.ny) + " would pass the " + shownValue(maxCells / 1e6) +
                " million cells of the sandbox's largest grid, where the picture no longer follows the flow; the grid "
                "stays " +
                gridText(nx, ny);
  return r;
}

}  // namespace Hydrova::Sandbox
