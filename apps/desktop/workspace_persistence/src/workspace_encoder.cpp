/*
 * Serialises a workspace state to protobuf wire bytes, written field by field into one
 * preallocated buffer. Each writer takes the current output position and returns the position just
 * past what it wrote, so control runs down from the state to its tabs, panes and charts by
 * threading that pointer. The buffer size and the nested length prefixes come from separate length
 * functions, which must count exactly the bytes written here. Changing a field, its number or the
 * condition for skipping it therefore needs the matching change on the length side.
 */
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cassert>

#include "wire_sizes.hpp"
#include "workspace_persistence/workspace_codec.hpp"

namespace torvelane::workspace_persistence {

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;
using Target = std::uint8_t*;

// Zero produces no bytes, which a protobuf reader takes as the default. Narrower unsigned fields
// can share this 64-bit writer because a varint's bytes depend only on the value.
Target put_uint(int field, std::uint64_t value, Target out) {
  return value == 0 ? out : WireFormatLite::WriteUInt64ToArray(field, value, out);
}

// A negative value is sign-extended to 64 bits and takes a ten-byte varint, so the length side has
// to count it that way.
Target put_int32(int field, std::int32_t value, Target out) {
  return value == 0 ? out : WireFormatLite::WriteInt32ToArray(field, value, out);
}

// Zigzag coding keeps small negative numbers short: -1 is written as 1, and 1 as 2.
Target put_sint64(int field, std::int64_t value, Target out) {
  return value == 0 ? out : WireFormatLite::WriteSInt64ToArray(field, value, out);
}

Target put_bool(int field, bool value, Target out) {
  return value ? WireFormatLite::WriteBoolToArray(field, true, out) : out;
}

Target put_string(int field, const std::string& text, Target out) {
  return text.empty() ? out : WireFormatLite::WriteStringToArray(field, text, out);
}

// Presence decides here, not the value: an optional holding 0 is still written, as a tag and a
// zero byte, so it differs from an absent one.
template <typename T>
Target put_optional_uint(int field, const std::optional<T>& value, Target out) {
  return value ? WireFormatLite::WriteUInt64ToArray(field, *value, out) : out;
}

Target put_optional_sint64(int field, const std::optional<std::int64_t>& value, Target out) {
  return value ? WireFormatLite::WriteSInt64ToArray(field, *value, out) : out;
}

// The length precedes the body, so it must be known before the body is written. Field 4 with a
// 3-byte body starts with 0x22 0x03.
Target put_header(int field, std::size_t length, Target out) {
  out = WireFormatLite::WriteTagToArray(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
  return CodedOutputStream::WriteVarint64ToArray(length, out);
}

Target write_body(const InstallProviderInstrument& m, Target out) {
  out = put_string(1, m.provider, out);
  out = put_uint(2, m.session_generation, out);
  out = put_uint(3, m.selection_generation, out);
  out = put_string(4, m.instrument_id, out);
  out = put_string(5, m.provider_symbol, out);
  out = put_string(6, m.display_symbol, out);
  out = put_string(7, m.venue_id, out);
  out = put_uint(8, m.price_scale, out);
  out = put_uint(9, m.quantity_scale, out);
  out = put_string(10, m.entitlement_id, out);
  return put_optional_uint(11, m.price_increment, out);
}

// A present instrument with only default values still gets a header with length 0, which keeps it
// distinct from an absent one.
Target put_instrument(int field, const std::optional<InstallProviderInstrument>& m, Target out) {
  if (!m)
    return out;
  out = put_header(field, install_provider_instrument_encoded_len(*m), out);
  return write_body(*m, out);
}

Target write_body(const SeriesKey& m, Target out) {
  out = put_string(1, m.provider, out);
  out = put_string(2, m.instrument_id, out);
  out = put_uint(3, m.cadence_value, out);
  out = put_uint(4, m.definition_revision, out);
  out = put_string(5, m.entitlement_id, out);
  return put_int32(6, m.cadence, out);
}

// put_subtree and the layout writer call each other, so one must be declared early. The chart,
// pane and tab overloads must be visible before put_message, because argument-dependent lookup
// does not search the unnamed namespace when the template is instantiated.
Target write_body(const WorkspaceLayoutState& m, Target out);
Target write_body(const WorkspaceChartState& m, Target out);
Target write_body(const WorkspacePaneState& m, Target out);
Target write_body(const WorkspaceTabState& m, Target out);

// Recurses through the layout writer for both children, so call depth follows the depth of the
// split tree. An empty subtree writes nothing.
Target put_subtree(int field, const LayoutSubtree& subtree, Target out) {
  if (!subtree)
    return out;
  out = put_header(field, subtree->encoded_len(), out);
  return write_body(*subtree, out);
}

Target write_body(const WorkspaceLayoutState& m, Target out) {
  out = put_uint(1, m.pane_id, out);
  out = put_int32(2, m.split_axis, out);
  out = put_uint(3, m.ratio_basis_points, out);
  out = put_subtree(4, m.first, out);
  return put_subtree(5, m.second, out);
}

Target write_body(const WorkspaceChartIndicatorState& m, Target out) {
  out = put_string(1, m.kind, out);
  return put_bool(2, m.visible, out);
}

Target write_body(const WorkspacePriceAxisState& m, Target out) {
  out = put_uint(1, m.flags, out);
  out = put_uint(2, m.mode, out);
  out = put_bool(3, m.left, out);
  return put_optional_uint(4, m.precision, out);
}

Target write_body(const WorkspacePriceAlertState& m, Target out) {
  out = put_string(1, m.id, out);
  out = put_instrument(2, m.instrument, out);
  out = put_sint64(3, m.price, out);
  out = put_uint(4, m.pane_index, out);
  out = put_uint(5, m.price_scale_side, out);
  out = put_int32(6, m.condition, out);
  out = put_int32(7, m.frequency, out);
  out = put_int32(8, m.status, out);
  return put_sint64(9, m.created_at_unix_nanos, out);
}

// The header is written even for an empty body, so a repeated field keeps its element count.
// Callers test optional messages before coming here.
template <typename T>
Target put_message(int field, const T& m, Target out) {
  out = put_header(field, m.encoded_len(), out);
  return write_body(m, out);
}

Target write_body(const WorkspaceChartState& m, Target out) {
  out = put_string(1, m.chart_type, out);
  out = put_string(2, m.lumetra_state_json, out);
  for (const WorkspaceChartIndicatorState& indicator : m.indicators)
    out = put_message(3, indicator, out);
  if (m.price_axis)
    out = put_message(4, *m.price_axis, out);
  // Packed form: one header, then the bare varints without tags. The ids {1, 300} become 0x2A 0x03
  // 0x01 0xAC 0x02, where 3 is the body size in bytes, not the number of ids.
  if (!m.locked_drawing_ids.empty()) {
    out = put_header(5, detail::packed_body_size(m.locked_drawing_ids), out);
    for (const std::uint32_t id : m.locked_drawing_ids)
      out = CodedOutputStream::WriteVarint32ToArray(id, out);
  }
  out = put_uint(6, m.crosshair_mode, out);
  for (const WorkspacePriceAlertState& alert : m.price_alerts)
    out = put_message(7, alert, out);
  return out;
}

Target write_body(const WorkspacePaneState& m, Target out) {
  out = put_uint(1, m.pane_id, out);
  out = put_uint(2, m.consumer_id, out);
  out = put_int32(3, m.kind, out);
  out = put_instrument(4, m.instrument, out);
  if (m.series)
    out = put_message(5, *m.series, out);
  out = put_optional_sint64(6, m.viewport_start_unix_nanos, out);
  out = put_optional_sint64(7, m.viewport_end_unix_nanos, out);
  out = put_uint(8, m.size_basis_points, out);
  out = put_uint(9, m.generation, out);
  if (m.chart)
    out = put_message(10, *m.chart, out);
  return out;
}

Target write_body(const WorkspaceTabState& m, Target out) {
  out = put_uint(1, m.workspace_id, out);
  out = put_string(2, m.label, out);
  out = put_int32(3, m.split_axis, out);
  for (const WorkspacePaneState& pane : m.panes)
    out = put_message(4, pane, out);
  out = put_uint(5, m.active_pane_id, out);
  out = put_uint(6, m.generation, out);
  if (m.layout)
    out = put_message(7, *m.layout, out);
  return out;
}

Target write_body(const WorkspaceState& m, Target out) {
  out = put_string(1, m.provider, out);
  out = put_string(2, m.market, out);
  out = put_uint(3, m.interval_seconds, out);
  // Bypasses put_string, which would drop an empty symbol and shift the entries after it.
  for (const std::string& symbol : m.watchlist)
    out = WireFormatLite::WriteStringToArray(4, symbol, out);
  out = put_uint(5, m.workspace_revision, out);
  // Field numbers identify the data in saved files, so the gaps must stay and existing numbers
  // must not be reassigned.
  out = put_uint(8, m.schema_revision, out);
  out = put_uint(14, m.layout_generation, out);
  out = put_uint(15, m.active_workspace_id, out);
  for (const WorkspaceTabState& tab : m.workspace_tabs)
    out = put_message(16, tab, out);
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode_workspace_state(const WorkspaceState& state) {
  std::vector<std::uint8_t> bytes(state.encoded_len());
  // The end pointer is used only by the assertion, which disappears when NDEBUG is defined, hence
  // the attribute.
  [[maybe_unused]] const Target end = write_body(state, bytes.data());
  assert(end == bytes.data() + bytes.size());
  return bytes;
}

}  // namespace torvelane::workspace_persistence
