/*
 * Turns the last change to the flow and the figures of a health check into text and button offers
 * for a diverged run. divergenceMessage embeds the text of healthFindings, while recoveriesAfter
 * builds the buttons separately from the same change and operator. Nothing is stored between
 * calls, so a remedy whose wording names a button has to be kept in step with the offers by hand.
 */
#include "apps/lbsandbox/Divergence.hpp"

#include <sstream>
#include <vector>

namespace Hydrova::Sandbox {

std::string healthFindings(const LB::FlowHealth& h) {
  std::ostringstream s;
  s.precision(3);
  if (h.nonFinite > 0) s << h.nonFinite << " of " << h.cells << " cells not finite";
  // The separator is needed only when both counts were written; either may stand alone.
  if (h.nonFinite > 0 && h.supersonic > 0) s << ", ";
  if (h.supersonic > 0)
    s << h.supersonic << (h.supersonic == 1 ? " cell" : " cells")
      << " faster than the lattice's speed of sound, 0.577 cells per step";
  if (h.nonFinite == 0 && h.supersonic == 0) s << "every cell finite and below the speed of sound";
  s << " (the fastest finite speed " << h.maxSpeed << " cells per step";
  // A negative x means there is no unsound cell to name.
  if (h.x >= 0) s << ", the first unsound cell at (" << h.x << ", " << h.y << ")";
  s << ")";
  return s.str();
}

std::string divergenceMessage(const Change& change, const LB::FlowHealth& health, LB::CollisionOperator collision,
                              const std::string& edge) {
  std::vector<std::string> remedies;
  switch (change.kind) {
    case Change::Kind::Walls:
      remedies.push_back("undo it (the button, or Ctrl+Z) for the flow as it was before");
      break;
    case Change::Kind::Parameters:
      remedies.push_back("go back to " + change.back + " (the button) for the flow as it was before");
      break;
    // Adds nothing of its own: the restart below covers it unless the high-Re MRT already runs.
    case Change::Kind::Operator:
      break;
    case Change::Kind::Heat:
      remedies.push_back("lower Ra (its box) or turn the heat off (H), then reset");
      break;
    case Change::Kind::Undo:
    case Change::Kind::Regrid:
    case Change::Kind::Load:
    case Change::Kind::Reset:
      // Viscosity is u * length / re, so a lower Re or more cells per length both raise it.
      remedies.push_back("lower Re (its box) or use more cells per length (Finer, +)");
      break;
  }
  if (collision != LB::CollisionOperator::StableMRT)
    remedies.push_back("restart with the high-Re MRT (the button), which stays stable where the others blow up");
  remedies.push_back("reset (the button, or R) to start the flow again at rest");
  std::ostringstream s;
  s << "The flow diverged after " << change.what << ": " << healthFindings(health);
  if (!edge.empty()) s << "; " << edge;
  s << ". The run is paused: ";
  // Reset is always in the list, so it is never empty. Three remedies read "a, b, or c", two "a,
  // or b", and one has no separator.
  for (std::size_t k = 0; k < remedies.size(); ++k)
    s << (k == 0 ? "" : k + 1 == remedies.size() ? ", or " : ", ") << remedies[k];
  s << ".";
  return s.str();
}

std::vector<RecoveryOffer> recoveriesAfter(const Change& change, bool canUndo, bool canRevertParameters,
                                           LB::CollisionOperator collision) {
  std::vector<RecoveryOffer> offers;
  // The kind alone is not enough: the caller must also confirm that there is an edit to undo.
  if (change.kind == Change::Kind::Walls && canUndo) offers.push_back({Recovery::Undo, "Undo last stroke"});
  if (change.kind == Change::Kind::Parameters && canRevertParameters)
    offers.push_back({Recovery::RevertParameters, "Back to " + change.back});
  if (collision != LB::CollisionOperator::StableMRT)
    offers.push_back({Recovery::StableOperator, "Restart with high-Re MRT"});
  offers.push_back({Recovery::Reset, "Reset the flow"});
  return offers;
}

}  // namespace Hydrova::Sandbox
