/*
 * Computes how many bytes each workspace record takes in protobuf form, without building any
 * output. Each function adds up the sizes of its own fields and, for a nested record, the child's
 * length plus its key and length prefix, so a call on the root walks the whole state. The sums
 * must match what the encoder writes field for field, since its buffer has exactly this length.
 * Defaults count nothing, while present optionals and list elements count even when empty.
 */
#include "wire_sizes.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::workspace_persistence {

using namespace detail;

// A price_scale of 2 adds two bytes and one of 0 adds none, but a present price_increment of 0
// still adds two.
std::size_t install_provider_instrument_encoded_len(const InstallProviderInstrument& m) noexcept {
  return string_field_size(m.provider) + uint_field_size(m.session_generation) +
         uint_field_size(m.selection_generation) + string_field_size(m.instrument_id) +
         string_field_size(m.provider_symbol) + string_field_size(m.display_symbol) +
         string_field_size(m.venue_id) + uint_field_size(m.price_scale) + uint_field_size(m.quantity_scale) +
         string_field_size(m.entitlement_id) + optional_uint_field_size(m.price_increment);
}

// cadence goes through the signed size: -1 is sign-extended and takes eleven bytes with its key.
std::size_t SeriesKey::encoded_len() const noexcept {
  return string_field_size(provider) + string_field_size(instrument_id) + uint_field_size(cadence_value) +
         uint_field_size(definition_revision) + string_field_size(entitlement_id) + int32_field_size(cadence);
}

// Recurses into both children, so the stack used grows with the depth of the tree. A ratio of 5000
// adds three bytes: one of key and two of varint.
std::size_t WorkspaceLayoutState::encoded_len() const noexcept {
  std::size_t length =
      uint_field_size(pane_id) + int32_field_size(split_axis) + uint_field_size(ratio_basis_points);
  // A present child that holds only defaults still adds two bytes, its key and a zero length;
  // without them it would come back absent.
  if (first)
    length += nested_size(first->encoded_len());
  if (second)
    length += nested_size(second->encoded_len());
  return length;
}

std::size_t WorkspaceChartIndicatorState::encoded_len() const noexcept {
  return string_field_size(kind) + bool_field_size(visible);
}

std::size_t WorkspacePriceAxisState::encoded_len() const noexcept {
  return uint_field_size(flags) + uint_field_size(mode) + bool_field_size(left) +
         optional_uint_field_size(precision);
}

// price and created_at_unix_nanos are ZigZag-coded, unlike the three int32 codes, for which a
// negative value costs the full ten bytes.
std::size_t WorkspacePriceAlertState::encoded_len() const noexcept {
  std::size_t length = string_field_size(id);
  if (instrument)
    length += nested_size(install_provider_instrument_encoded_len(*instrument));
  return length + sint64_field_size(price) + uint_field_size(pane_index) + uint_field_size(price_scale_side) +
         int32_field_size(condition) + int32_field_size(frequency) + int32_field_size(status) +
         sint64_field_size(created_at_unix_nanos);
}

std::size_t WorkspaceChartState::encoded_len() const noexcept {
  std::size_t length = string_field_size(chart_type) + string_field_size(lumetra_state_json);
  // Each element counts even when its body is empty, or the list would come back shorter.
  for (const WorkspaceChartIndicatorState& indicator : indicators)
    length += nested_size(indicator.encoded_len());
  if (price_axis)
    length += nested_size(price_axis->encoded_len());
  // All ids share one key and one length: 1 and 300 make a body of three bytes and five in total.
  // An empty list is not written, so it must not count a key and a zero length.
  if (!locked_drawing_ids.empty())
    length += nested_size(packed_body_size(locked_drawing_ids));
  length += uint_field_size(crosshair_mode);
  for (const WorkspacePriceAlertState& alert : price_alerts)
    length += nested_size(alert.encoded_len());
  return length;
}

std::size_t WorkspacePaneState::encoded_len() const noexcept {
  std::size_t length = uint_field_size(pane_id) + uint_field_size(consumer_id) + int32_field_size(kind);
  if (instrument)
    length += nested_size(install_provider_instrument_encoded_len(*instrument));
  if (series)
    length += nested_size(series->encoded_len());
  // A present bound of 0 counts two bytes, so it stays distinct from an absent one.
  length += optional_sint64_field_size(viewport_start_unix_nanos) +
            optional_sint64_field_size(viewport_end_unix_nanos) + uint_field_size(size_basis_points) +
            uint_field_size(generation);
  if (chart)
    length += nested_size(chart->encoded_len());
  return length;
}

std::size_t WorkspaceTabState::encoded_len() const noexcept {
  std::size_t length =
      uint_field_size(workspace_id) + string_field_size(label) + int32_field_size(split_axis);
  for (const WorkspacePaneState& pane : panes)
    length += nested_size(pane.encoded_len());
  length += uint_field_size(active_pane_id) + uint_field_size(generation);
  if (layout)
    length += nested_size(layout->encoded_len());
  return length;
}

// A key holds the field number times eight plus the wire type, so from number 16 on it needs two
// bytes (16 gives 130). A new field numbered that high must pass its key size too.
std::size_t WorkspaceState::encoded_len() const noexcept {
  std::size_t length =
      string_field_size(provider) + string_field_size(market) + uint_field_size(interval_seconds);
  // Uses nested_size and not string_field_size, which would count 0 for an empty entry although a
  // repeated field still writes it.
  for (const std::string& symbol : watchlist)
    length += nested_size(symbol.size());
  length += uint_field_size(workspace_revision) + uint_field_size(schema_revision) +
            uint_field_size(layout_generation) + uint_field_size(active_workspace_id);
  // Field 16 takes a two-byte key.
  for (const WorkspaceTabState& tab : workspace_tabs)
    length += nested_size(tab.encoded_len(), 2);
  return length;
}

}  // namespace torvelane::workspace_persistence
