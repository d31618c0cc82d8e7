/*
 * Gives the recursive layout tree value semantics and supplies comparison and copy helpers for
 * workspace state. A subtree owns at most one node, whose own two subtrees own the rest, so
 * copying or destroying a node does the same to everything below it.
 */
#include "workspace_persistence/workspace_state.hpp"

#include <utility>

namespace torvelane::workspace_persistence {

LayoutSubtree::LayoutSubtree(WorkspaceLayoutState node)
    : node_(std::make_unique<WorkspaceLayoutState>(std::move(node))) {}

LayoutSubtree::LayoutSubtree(const LayoutSubtree& other)
    : node_(other.node_ ? std::make_unique<WorkspaceLayoutState>(*other.node_) : nullptr) {}

// The copy is complete before the old node is released, so assigning from a descendant of this
// subtree works, and a failed allocation leaves the old tree in place.
LayoutSubtree& LayoutSubtree::operator=(const LayoutSubtree& other) {
  if (this != &other)
    node_ = other.node_ ? std::make_unique<WorkspaceLayoutState>(*other.node_) : nullptr;
  return *this;
}

LayoutSubtree::~LayoutSubtree() = default;

WorkspaceLayoutState& LayoutSubtree::get_or_insert() {
  if (!node_)
    node_ = std::make_unique<WorkspaceLayoutState>();
  return *node_;
}

void LayoutSubtree::reset() noexcept {
  node_.reset();
}

// Recurses into the first child but loops along the second, so a long chain of second children
// uses no extra stack.
bool WorkspaceLayoutState::eq(const WorkspaceLayoutState& other) const noexcept {
  const WorkspaceLayoutState* a = this;
  const WorkspaceLayoutState* b = &other;
  for (;;) {
    if (a->pane_id != b->pane_id || a->split_axis != b->split_axis ||
        a->ratio_basis_points != b->ratio_basis_points)
      return false;
    // Presence must match before the children are compared, since the next test dereferences b's
    // child whenever a has one.
    if (a->first.has_value() != b->first.has_value())
      return false;
    if (a->first && !a->first->eq(*b->first))
      return false;
    if (!a->second && !b->second)
      return true;
    if (!a->second || !b->second)
      return false;
    a = a->second.get();
    b = b->second.get();
  }
}

// Compares the integers first, leaving the string comparisons for instruments whose numbers
// already match. An absent price increment differs from one holding 0.
bool install_provider_instrument_eq(const InstallProviderInstrument& a,
                                    const InstallProviderInstrument& b) noexcept {
  return a.session_generation == b.session_generation && a.selection_generation == b.selection_generation &&
         a.price_scale == b.price_scale && a.quantity_scale == b.quantity_scale && a.provider == b.provider &&
         a.instrument_id == b.instrument_id && a.provider_symbol == b.provider_symbol &&
         a.display_symbol == b.display_symbol && a.venue_id == b.venue_id &&
         a.entitlement_id == b.entitlement_id && a.price_increment == b.price_increment;
}

std::vector<WorkspacePriceAlertState> clone_price_alert_states(
    const std::vector<WorkspacePriceAlertState>& alerts) {
  return alerts;
}

std::vector<WorkspaceTabState> clone_workspace_tab_states(const std::vector<WorkspaceTabState>& tabs) {
  return tabs;
}

}  // namespace torvelane::workspace_persistence
