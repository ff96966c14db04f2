#pragma once
// What the window says when the flow diverges: the last change that was made to it, what
// the look over the fields found (speeds in cells per step), and what the window offers
// to do about it, in its own buttons and keys.

#include <string>
#include <vector>

#include <hydrova/core/CollisionOperator.hpp>
#include <hydrova/core/FlowHealth.hpp>

namespace Hydrova::Sandbox {

/// The last change made to the running flow.
struct Change {
  /// Walls: a stroke, clearing or a redo, which an undo takes back; Undo: an undo; Heat:
  /// heat turned on or its Rayleigh number changed.
  enum class Kind { Load, Walls, Undo, Parameters, Operator, Regrid, Reset, Heat };
  Kind kind = Kind::Load;
  std::string what;  ///< for a person: "the last stroke", "the change of Re from 50 to 5000"
  std::string back;  ///< Parameters: the values before it, "Re 50"; else empty
};

/// A way back from a divergence, as the sandboxes offer it.
enum class Recovery { Undo, RevertParameters, StableOperator, Reset };
struct RecoveryOffer {
  Recovery way;
  std::string label;  ///< on its button: "Undo last stroke", "Back to Re 50"
};
/// The ways back a flow that diverged after `change` under `collision` offers, in the order
/// of the divergence bar: an undo after a stroke, the parameters before after their change,
/// the high-Re MRT where another operator runs, and a reset always.
std::vector<RecoveryOffer> recoveriesAfter(const Change& change, bool canUndo, bool canRevertParameters,
                                           LB::CollisionOperator collision);

/// The look's findings, speeds with their unit: "3 of 1200 cells not finite, ...".
std::string healthFindings(const LB::FlowHealth& health);

/// The message of a flow that diverged after `change` under `collision`; `edge` is what
/// the grid's edge has to do with it, where the first unsound cell lies on one (else empty).
std::string divergenceMessage(const Change& change, const LB::FlowHealth& health, LB::CollisionOperator collision,
                              const std::string& edge = {});

}  // namespace Hydrova::Sandbox
