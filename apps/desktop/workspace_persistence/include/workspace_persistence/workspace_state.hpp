// The records of the persisted workspace: one plain value per protobuf
// message of workspace-state.pb (and the legacy envelope), with fields in
// field-number order. Texts and lists are owned; a copy is a deep copy. The
// equalities stop at the first difference and, like the encoded lengths
// (the bytes of a message's body, without its own key and length prefix),
// never allocate. Values are not shared between threads; any thread may own one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvelane::workspace_persistence {

// An instrument as both a price alert and a pane store it. Members stand in field-number order, 1
// to 11, which the decoder's switch repeats; a new member needs a case there and a term in the
// encoded length.
struct InstallProviderInstrument {
  std::string provider;
  std::uint64_t session_generation = 0;
  std::uint64_t selection_generation = 0;
  std::string instrument_id;
  std::string provider_symbol;
  std::string display_symbol;
  std::string venue_id;
  std::uint32_t price_scale = 0;
  std::uint32_t quantity_scale = 0;
  std::string entitlement_id;
  // A present 0 is not the same as an absent increment: it encodes in two bytes, while an absent
  // one takes none and stays absent after decoding.
  std::optional<std::uint64_t> price_increment;

  InstallProviderInstrument clone() const { return *this; }
};

// Integers first, then the texts (length first), then the increment.
bool install_provider_instrument_eq(const InstallProviderInstrument& a,
                                    const InstallProviderInstrument& b) noexcept;
std::size_t install_provider_instrument_encoded_len(const InstallProviderInstrument& instrument) noexcept;

// The defaulted equalities of the alert and the pane reach this operator through their optional
// instrument.
inline bool operator==(const InstallProviderInstrument& a, const InstallProviderInstrument& b) noexcept {
  return install_provider_instrument_eq(a, b);
}

struct SeriesKey {
  std::string provider;
  std::string instrument_id;
  std::uint32_t cadence_value = 0;
  std::uint32_t definition_revision = 0;
  std::string entitlement_id;
  // Field 6, so it stands last, away from cadence_value, which is field 3. It is signed, and a
  // negative value takes ten bytes on the wire.
  std::int32_t cadence = 0;

  std::size_t encoded_len() const noexcept;
  friend bool operator==(const SeriesKey&, const SeriesKey&) = default;
};

// Declared ahead because the node holds two LayoutSubtree members by value, while LayoutSubtree
// needs no more than a pointer to the node.
struct WorkspaceLayoutState;

// An owned, optional subtree of a layout node. Copies are deep; moves hand
// the subtree over.
class LayoutSubtree {
 public:
  LayoutSubtree() noexcept = default;
  explicit LayoutSubtree(WorkspaceLayoutState node);
  LayoutSubtree(const LayoutSubtree& other);
  LayoutSubtree& operator=(const LayoutSubtree& other);
  // The moved-from side is left absent, as unique_ptr leaves its source null.
  LayoutSubtree(LayoutSubtree&& other) noexcept = default;
  LayoutSubtree& operator=(LayoutSubtree&& other) noexcept = default;
  // Only declared here, because deleting through unique_ptr needs the complete node type, which is
  // defined further down.
  ~LayoutSubtree();

  bool has_value() const noexcept { return node_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  WorkspaceLayoutState* get() noexcept { return node_.get(); }
  const WorkspaceLayoutState* get() const noexcept { return node_.get(); }
  // Like operator->, it needs a present subtree; dereferencing an absent one is undefined, so test
  // has_value() first or use get_or_insert().
  WorkspaceLayoutState& operator*() noexcept { return *node_; }
  const WorkspaceLayoutState& operator*() const noexcept { return *node_; }
  WorkspaceLayoutState* operator->() noexcept { return node_.get(); }
  const WorkspaceLayoutState* operator->() const noexcept { return node_.get(); }

  // The subtree, made present (a default node) when it was absent.
  WorkspaceLayoutState& get_or_insert();
  void reset() noexcept;

 private:
  std::unique_ptr<WorkspaceLayoutState> node_;
};

// One node of a tab's layout tree. Each node owns its two optional children, so copying a node
// copies the whole tree below it, and encoded_len() calls itself for both children.
struct WorkspaceLayoutState {
  std::uint64_t pane_id = 0;
  std::int32_t split_axis = 0;
  std::uint32_t ratio_basis_points = 0;
  LayoutSubtree first;
  LayoutSubtree second;

  WorkspaceLayoutState clone() const { return *this; }
  // Recurses into first subtrees only; second subtrees are walked in a loop.
  bool eq(const WorkspaceLayoutState& other) const noexcept;
  std::size_t encoded_len() const noexcept;
  // Forwards to eq() because LayoutSubtree has no equality of its own, which a defaulted
  // comparison would need. The tab's defaulted equality comes here for its layout.
  friend bool operator==(const WorkspaceLayoutState& a, const WorkspaceLayoutState& b) noexcept {
    return a.eq(b);
  }
};

struct WorkspaceChartIndicatorState {
  std::string kind;
  bool visible = false;

  std::size_t encoded_len() const noexcept;
  friend bool operator==(const WorkspaceChartIndicatorState&, const WorkspaceChartIndicatorState&) = default;
};

struct WorkspacePriceAxisState {
  std::uint32_t flags = 0;
  std::uint32_t mode = 0;
  bool left = false;
  // Absent and present 0 stay distinct through encoding and decoding, unlike flags and mode, where
  // 0 is simply not written.
  std::optional<std::uint32_t> precision;

  std::size_t encoded_len() const noexcept;
  friend bool operator==(const WorkspacePriceAxisState&, const WorkspacePriceAxisState&) = default;
};

// The decoder stores whatever codes the file holds. Their ranges (condition 0 to 4, frequency and
// status 0 or 1, price_scale_side 0 to 2) are tested later by accept_persisted_price_alert.
struct WorkspacePriceAlertState {
  std::string id;
  std::optional<InstallProviderInstrument> instrument;
  // ZigZag-coded on the wire, so small negative values stay short: -1 becomes 1 and takes one byte
  // after its key.
  std::int64_t price = 0;
  std::uint32_t pane_index = 0;
  std::uint32_t price_scale_side = 0;
  std::int32_t condition = 0;
  std::int32_t frequency = 0;
  std::int32_t status = 0;
  std::int64_t created_at_unix_nanos = 0;

  std::size_t encoded_len() const noexcept;
  friend bool operator==(const WorkspacePriceAlertState&, const WorkspacePriceAlertState&) = default;
};

std::vector<WorkspacePriceAlertState> clone_price_alert_states(
    const std::vector<WorkspacePriceAlertState>& alerts);

struct WorkspaceChartState {
  std::string chart_type;
  std::string lumetra_state_json;
  std::vector<WorkspaceChartIndicatorState> indicators;
  std::optional<WorkspacePriceAxisState> price_axis;
  // Stored as one packed field. The decoder appends values as they come, so order and duplicates
  // are kept.
  std::vector<std::uint32_t> locked_drawing_ids;
  std::uint32_t crosshair_mode = 0;
  std::vector<WorkspacePriceAlertState> price_alerts;

  WorkspaceChartState clone() const { return *this; }
  std::size_t encoded_len() const noexcept;
  friend bool operator==(const WorkspaceChartState&, const WorkspaceChartState&) = default;
};

struct WorkspacePaneState {
  std::uint64_t pane_id = 0;
  std::uint64_t consumer_id = 0;
  std::int32_t kind = 0;
  std::optional<InstallProviderInstrument> instrument;
  std::optional<SeriesKey> series;
  // Each bound is present or absent by itself; the decoder sets one without looking at the other.
  std::optional<std::int64_t> viewport_start_unix_nanos;
  std::optional<std::int64_t> viewport_end_unix_nanos;
  std::uint32_t size_basis_points = 0;
  std::uint64_t generation = 0;
  std::optional<WorkspaceChartState> chart;

  std::size_t encoded_len() const noexcept;
  friend bool operator==(const WorkspacePaneState&, const WorkspacePaneState&) = default;
};

struct WorkspaceTabState {
  std::uint64_t workspace_id = 0;
  std::string label;
  std::int32_t split_axis = 0;
  std::vector<WorkspacePaneState> panes;
  std::uint64_t active_pane_id = 0;
  std::uint64_t generation = 0;
  std::optional<WorkspaceLayoutState> layout;

  std::size_t encoded_len() const noexcept;
  friend bool operator==(const WorkspaceTabState&, const WorkspaceTabState&) = default;
};

std::vector<WorkspaceTabState> clone_workspace_tab_states(const std::vector<WorkspaceTabState>& tabs);

// The root record. Its field numbers have gaps: 1 to 5, 8, then 14 to 16. A file's fields with
// other numbers have no member to land in, so they are gone once the state is written again.
struct WorkspaceState {
  std::string provider;
  std::string market;
  std::uint32_t interval_seconds = 0;
  std::vector<std::string> watchlist;
  std::uint64_t workspace_revision = 0;
  std::uint32_t schema_revision = 0;
  std::uint64_t layout_generation = 0;
  std::uint64_t active_workspace_id = 0;
  std::vector<WorkspaceTabState> workspace_tabs;

  WorkspaceState clone() const { return *this; }
  std::size_t encoded_len() const noexcept;
  friend bool operator==(const WorkspaceState&, const WorkspaceState&) = default;
};

// The message inside a legacy frame. It has no encoded length, since the codec only decodes it.
struct LegacyWorkspaceEnvelope {
  std::uint32_t protocol_version = 0;
  // Absent only when the field never appears: a payload of length zero decodes to a present
  // default state, which keeps an empty payload apart from a missing one.
  std::optional<WorkspaceState> payload;

  friend bool operator==(const LegacyWorkspaceEnvelope&, const LegacyWorkspaceEnvelope&) = default;
};

}  // namespace torvelane::workspace_persistence
