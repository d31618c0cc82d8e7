/*
 * Renders a workspace state as plain text, one fact per line, with fields separated by spaces so
 * that line-based tools can pick them out. The data comes from a file or a byte span, goes through
 * the decoder, and ends in the formatter, which also accepts a state already in memory. Global
 * facts come first, then for each tab its own line, its panes with their alerts, and its layout.
 * The helpers append to one shared string, so the order of the calls is the order of the output.
 * Free text passes through the escaping helper, which keeps a stray space or line feed from
 * breaking that structure.
 */
#include "workspace_persistence/workspace_summary.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json/parse.hpp"
#include "market_engine/validation_error.hpp"
#include "platform_runtime/whole_file.hpp"

namespace torvelane::workspace_persistence {

namespace {

namespace json = foundation::json;

// The cadence codes the terminal's series keys carry.
constexpr std::int32_t SUMMARY_CADENCE_SECONDS = 1;
constexpr std::int32_t SUMMARY_CADENCE_TICKS = 2;
constexpr std::int32_t SUMMARY_CADENCE_WEEKS = 4;
constexpr std::int32_t SUMMARY_CADENCE_MONTHS = 5;

// Tells whether a text is one element of a comma-joined list. With Yes a comma or colon inside it
// is escaped too, so "a:b" becomes "a%3Ab"; with No both stay as they are.
enum class Item : std::uint8_t { No, Yes };

// A space would split a field for awk and a line feed would start a false
// fact; a list item also escapes the list's own separators.
void append_text(std::string& out, std::string_view text, Item item = Item::No) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Taken as unsigned because char may be signed: a UTF-8 byte such as 0xC3 would otherwise be
    // negative, pass for a control character and index HEX out of range.
    const auto byte = static_cast<unsigned char>(c);
    const bool separator = item == Item::Yes && (c == ',' || c == ':');
    // The percent sign is escaped as well, so an escape can be told from the same characters in
    // the source text. Bytes from 0x80 up pass through, which leaves UTF-8 readable.
    if (byte <= 0x20 || byte == 0x7F || c == '%' || separator) {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

void append_number(std::string& out, std::uint64_t value) {
  out += std::to_string(value);
}

void append_signed(std::string& out, std::int64_t value) {
  out += std::to_string(value);
}

// Index of the first element whose id matches, as the terminal picks it.
template <typename T, typename Id>
std::optional<std::size_t> index_of(const std::vector<T>& list, Id T::*field, Id id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].*field == id)
      return i;
  }
  // Also the result for an empty list. With duplicate ids the loop above has already returned the
  // lowest index.
  return std::nullopt;
}

// Indexes count from zero, so a missing match needs the word "none" to differ from the first
// element.
void append_index(std::string& out, const std::optional<std::size_t>& index) {
  if (index)
    append_number(out, *index);
  else
    out += "none";
}

// The cadence code goes into the field's name and the cadence value after the equals sign: code 2
// with value 100 gives "cadence_ticks=100".
void append_cadence(std::string& out, const std::optional<SeriesKey>& series) {
  if (!series) {
    out += " cadence=none";
    return;
  }
  switch (series->cadence) {
    case SUMMARY_CADENCE_SECONDS:
      out += " cadence_seconds=";
      break;
    case SUMMARY_CADENCE_TICKS:
      out += " cadence_ticks=";
      break;
    case SUMMARY_CADENCE_WEEKS:
      out += " cadence_weeks=";
      break;
    case SUMMARY_CADENCE_MONTHS:
      out += " cadence_months=";
      break;
    // An unnamed code still shows up instead of being dropped: code 3 with value 7 gives
    // "cadence_3=7".
    default:
      out += " cadence_";
      append_signed(out, series->cadence);
      out += '=';
      break;
  }
  append_number(out, series->cadence_value);
}

// The mantissa at the alert's instrument scale, digit for digit.
void append_price(std::string& out, std::int64_t mantissa,
                  const std::optional<InstallProviderInstrument>& at) {
  // Without an instrument there is no scale to go by, so the price falls into the same branch as
  // scale 0 and prints as a bare integer. A scale above the limit does too, which also bounds the
  // zero padding further down.
  const std::uint32_t scale = at ? at->price_scale : 0;
  if (scale == 0 || scale > market_engine::MAX_DECIMAL_SCALE) {
    append_signed(out, mantissa);
    return;
  }
  // Unsigned, so that the most negative mantissa has a magnitude too.
  const std::uint64_t magnitude =
      mantissa < 0 ? ~static_cast<std::uint64_t>(mantissa) + 1 : static_cast<std::uint64_t>(mantissa);
  // Mantissa 12345 at scale 2 gives "12345" and is cut into "123" and "45", printed as 123.45.
  std::string digits = std::to_string(magnitude);
  // Pads to scale + 1 digits so that one digit is left before the point. Mantissa -5 at scale 2
  // has the digits "5", becomes "005" and prints as -0.05; without the padding the subtraction
  // below would wrap around.
  if (digits.size() <= scale)
    digits.insert(0, scale + 1 - digits.size(), '0');
  if (mantissa < 0)
    out += '-';
  out.append(digits, 0, digits.size() - scale);
  out += '.';
  out.append(digits, digits.size() - scale, scale);
}

// A visible indicator is just its kind and a hidden one gets a suffix, as in "rsi,macd:hidden".
// Because kinds are escaped as list items, a colon inside a kind can't be mistaken for that
// suffix.
void append_indicators(std::string& out, const std::vector<WorkspaceChartIndicatorState>& indicators) {
  out += " indicators=";
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    if (i != 0)
      out += ',';
    append_text(out, indicators[i].kind, Item::Yes);
    if (!indicators[i].visible)
      out += ":hidden";
  }
}

// Read as the chart reads its saved drawings; a text it would refuse shows as
// "invalid" rather than failing the summary, since that is what a test wants
// to see.
void append_drawings(std::string& out, std::string_view text) {
  // No saved text means no drawings, which is kept apart from text that fails to parse.
  if (text.empty()) {
    out += " drawings=0 drawing_kinds=";
    return;
  }
  // KeepLast makes a repeated key such as a second "kind" override the earlier one instead of
  // failing the parse.
  const auto parsed = json::parse(text, json::ParseOptions{128, json::RepeatedKey::KeepLast});
  // A parse failure and a valid document whose top level is not an array both leave this null and
  // are reported the same way.
  const json::Array* elements = parsed ? parsed->if_array() : nullptr;
  if (elements == nullptr) {
    out += " drawings=invalid drawing_kinds=";
    return;
  }
  out += " drawings=";
  append_number(out, elements->size());
  out += " drawing_kinds=";
  for (std::size_t i = 0; i < elements->size(); ++i) {
    if (i != 0)
      out += ',';
    // An element that is not an object, has no "kind" or has one that is not a string prints as
    // "?". It keeps its place in the list, so the kinds line up with the count before them.
    const json::Object* object = (*elements)[i].if_object();
    const json::Value* kind = object != nullptr ? object->find("kind") : nullptr;
    const std::optional<std::string_view> name = kind != nullptr ? kind->get_string() : std::nullopt;
    if (name)
      append_text(out, *name, Item::Yes);
    else
      out += '?';
  }
}

// One field holding comma-separated name:value pairs, for example
// "flags:0,mode:0,side:right,precision:none". An absent precision prints as "none" because 0 is a
// value it can hold.
void append_price_axis(std::string& out, const std::optional<WorkspacePriceAxisState>& axis) {
  out += " price_axis=";
  if (!axis) {
    out += "none";
    return;
  }
  out += "flags:";
  append_number(out, axis->flags);
  out += ",mode:";
  append_number(out, axis->mode);
  out += axis->left ? ",side:left" : ",side:right";
  out += ",precision:";
  if (axis->precision)
    append_number(out, *axis->precision);
  else
    out += "none";
}

// Without a chart a single "chart=none" stands in for the whole group of chart fields. Alerts are
// only counted here; append_pane writes their details on lines of their own.
void append_chart(std::string& out, const std::optional<WorkspaceChartState>& chart) {
  if (!chart) {
    out += " chart=none";
    return;
  }
  out += " chart_type=";
  append_text(out, chart->chart_type);
  append_indicators(out, chart->indicators);
  append_drawings(out, chart->lumetra_state_json);
  out += " locked_drawings=";
  append_number(out, chart->locked_drawing_ids.size());
  out += " crosshair_mode=";
  append_number(out, chart->crosshair_mode);
  append_price_axis(out, chart->price_axis);
  out += " alerts=";
  append_number(out, chart->price_alerts.size());
}

// With neither end set the field is "none"; with one set the other shows as "-". A start of -1
// without an end reads "-1..-", and an end of 5 without a start reads "-..5".
void append_viewport(std::string& out, const WorkspacePaneState& pane) {
  out += " viewport=";
  if (!pane.viewport_start_unix_nanos && !pane.viewport_end_unix_nanos) {
    out += "none";
    return;
  }
  const auto end = [&out](const std::optional<std::int64_t>& nanos) {
    if (nanos)
      append_signed(out, *nanos);
    else
      out += '-';
  };
  end(pane.viewport_start_unix_nanos);
  out += "..";
  end(pane.viewport_end_unix_nanos);
}

// The position is the dotted path tab.pane.alert, counted from zero. Without an instrument the
// symbol stays empty and the price is the raw mantissa.
void append_alert(std::string& out, const std::string& position, const WorkspacePriceAlertState& alert) {
  out += "alert ";
  out += position;
  out += " id=";
  append_text(out, alert.id);
  out += " symbol=";
  if (alert.instrument)
    append_text(out, alert.instrument->display_symbol);
  out += " price=";
  append_price(out, alert.price, alert.instrument);
  out += " condition=";
  append_signed(out, alert.condition);
  out += " frequency=";
  append_signed(out, alert.frequency);
  out += " status=";
  append_signed(out, alert.status);
  out += '\n';
}

// Writes the pane's line and then a line for each of its alerts. The position is shared, so the
// second alert of pane 0 in tab 1 is "1.0.1".
void append_pane(std::string& out, std::size_t tab, std::size_t index, const WorkspacePaneState& pane) {
  const std::string position = std::to_string(tab) + '.' + std::to_string(index);
  out += "pane ";
  out += position;
  out += " pane_id=";
  append_number(out, pane.pane_id);
  out += " kind=";
  append_signed(out, pane.kind);
  out += " provider=";
  // A missing instrument leaves the value empty but keeps the key, so a reader finds the same
  // field names on either kind of pane.
  if (pane.instrument)
    append_text(out, pane.instrument->provider);
  out += " symbol=";
  if (pane.instrument)
    append_text(out, pane.instrument->display_symbol);
  out += " instrument_id=";
  if (pane.instrument)
    append_text(out, pane.instrument->instrument_id);
  append_cadence(out, pane.series);
  out += " size_basis_points=";
  append_number(out, pane.size_basis_points);
  append_viewport(out, pane);
  append_chart(out, pane.chart);
  // The pane's line has to end before the alerts, which are lines of their own.
  out += '\n';
  if (!pane.chart)
    return;
  for (std::size_t a = 0; a < pane.chart->price_alerts.size(); ++a)
    append_alert(out, position + '.' + std::to_string(a), pane.chart->price_alerts[a]);
}

// A node without children is a leaf and prints its pane id; any other node prints as
// split(axis,ratio,first,second). Axis 1 and ratio 5000 over panes 7 and 8 give
// "split(1,5000,7,8)". The pane id of a split node is not shown.
void append_layout(std::string& out, const WorkspaceLayoutState& node) {
  if (!node.first && !node.second) {
    append_number(out, node.pane_id);
    return;
  }
  out += "split(";
  append_signed(out, node.split_axis);
  out += ',';
  append_number(out, node.ratio_basis_points);
  // A node may have just one child. The "-" keeps first and second in their fixed places.
  for (const LayoutSubtree* child : {&node.first, &node.second}) {
    out += ',';
    if (*child)
      append_layout(out, **child);
    else
      out += '-';
  }
  out += ')';
}

void append_tab(std::string& out, std::size_t index, const WorkspaceTabState& tab) {
  out += "tab ";
  append_number(out, index);
  out += " workspace_id=";
  append_number(out, tab.workspace_id);
  out += " label=";
  append_text(out, tab.label);
  out += " panes=";
  append_number(out, tab.panes.size());
  out += " active_pane=";
  // The state stores the active pane as an id; the summary gives its index among the tab's panes,
  // or "none" if no pane has that id.
  append_index(out, index_of(tab.panes, &WorkspacePaneState::pane_id, tab.active_pane_id));
  out += " split_axis=";
  append_signed(out, tab.split_axis);
  out += '\n';
  for (std::size_t p = 0; p < tab.panes.size(); ++p)
    append_pane(out, index, p, tab.panes[p]);
  // Comes after the panes and repeats the tab's index, which ties the line back to its tab.
  out += "layout ";
  append_number(out, index);
  out += ' ';
  if (tab.layout)
    append_layout(out, *tab.layout);
  else
    out += "none";
  out += '\n';
}

void append_fact(std::string& out, std::string_view name, std::uint64_t value) {
  out += name;
  out += ' ';
  append_number(out, value);
  out += '\n';
}

}  // namespace

// Cannot fail: absent parts are spelled out by the helpers, and an active id that matches nothing
// prints as "none".
std::string format_workspace_summary(const WorkspaceState& state) {
  std::string out;
  out += "provider ";
  append_text(out, state.provider);
  out += "\nmarket ";
  append_text(out, state.market);
  out += "\ninterval_seconds ";
  append_number(out, state.interval_seconds);
  out += "\nwatchlist ";
  // Entries keep their stored order, and an empty one still takes its place: "" followed by "A"
  // prints as ",A".
  for (std::size_t i = 0; i < state.watchlist.size(); ++i) {
    if (i != 0)
      out += ',';
    append_text(out, state.watchlist[i], Item::Yes);
  }
  out += '\n';
  append_fact(out, "workspace_revision", state.workspace_revision);
  append_fact(out, "schema_revision", state.schema_revision);
  append_fact(out, "layout_generation", state.layout_generation);
  append_fact(out, "tabs", state.workspace_tabs.size());
  append_fact(out, "active_workspace_id", state.active_workspace_id);
  out += "active_tab ";
  append_index(out,
               index_of(state.workspace_tabs, &WorkspaceTabState::workspace_id, state.active_workspace_id));
  out += '\n';
  for (std::size_t t = 0; t < state.workspace_tabs.size(); ++t)
    append_tab(out, t, state.workspace_tabs[t]);
  return out;
}

// A decode error is handed on unchanged, so the caller still gets its kind and context.
foundation::Result<std::string, WorkspaceDecodeError> summarize_workspace_bytes(
    std::span<const std::uint8_t> bytes) {
  auto decoded = decode_workspace_state(bytes);
  if (!decoded)
    return foundation::fail(std::move(decoded).error());
  return format_workspace_summary(decoded.value());
}

// Folds the two ways to fail, reading and decoding, into one store error whose kind tells which it
// was.
WorkspaceStoreResult<std::string> summarize_workspace_file(const std::filesystem::path& path) {
  auto read = platform_runtime::read_whole_file(path, WORKSPACE_FILE_MAX_BYTES);
  if (!read) {
    WorkspaceStoreError error;
    // A file over the bound is reported by kind alone; other read failures also carry the system's
    // code.
    if (read.error().failure == platform_runtime::FileReadFailure::TooLarge) {
      error.kind = WorkspaceStoreErrorKind::ExceedsBound;
    } else {
      error.kind = WorkspaceStoreErrorKind::System;
      error.system = read.error().code;
    }
    return foundation::fail(std::move(error));
  }
  // The span below only views these bytes, so the string has to outlive the decoding.
  const std::string& bytes = read.value();
  auto summary =
      summarize_workspace_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!summary) {
    WorkspaceStoreError error;
    error.kind = WorkspaceStoreErrorKind::Decode;
    error.decode = std::move(summary).error();
    return foundation::fail(std::move(error));
  }
  return std::move(summary).value();
}

}  // namespace torvelane::workspace_persistence
