/*
 * Writes the options of a chart series out as compact JSON, and changes them from a JSON patch or
 * from a whole replacement struct. A patch is parsed into an object, each member is looked up in a
 * sorted table of key rules, and the rule found passes the value to a small taker that checks it
 * before storing. The price format takes its own path: it is turned back into text and parsed a
 * second time. The two entry points that read JSON share parser_ and bump ordering_generation_
 * before they look for the series.
 */
#include <algorithm>
#include <cmath>
#include <iterator>

#include "foundation/json/write.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/option_values.hpp"

namespace lumetracharts::engine {

namespace json = torvelane::foundation::json;

namespace {

// An unset colour is written as empty text, not null. take_color reads empty text as "clear the
// field", so written output can be fed back as a patch without setting a colour that was unset.
json::Value color_text(const std::optional<std::string>& color) {
  return json::Value(color ? std::string_view(*color) : std::string_view());
}

// JSON has no spelling for NaN or infinity, so a non-finite number is written as null.
json::Value number(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

// Null stands for "not set" here. The take_null_or_ rules clear their field on null, which keeps
// reading and writing symmetrical.
json::Value optional_number(const std::optional<double>& v) {
  return v ? number(*v) : json::Value(nullptr);
}

// Codes other than 1 and 2 fall back to "simple", so the output carries one of three known names
// whatever the record holds.
std::string_view line_type_name(std::uint8_t type) {
  switch (type) {
    case 1:
      return "stepped";
    case 2:
      return "curved";
    default:
      return "simple";
  }
}

// The result may be a view into the name held by an overlay scale. It has to be consumed before
// the engine's panes or overlays change; to_json uses it at once.
std::string_view scale_id_text(const ChartEngine& engine, const SeriesRecord& record) {
  // This test guards the index into engine.panes below, so it has to stay ahead of the switch. A
  // record whose pane is out of range reports "right".
  if (record.pane >= engine.panes.size())
    return "right";
  switch (record.price_scale.kind) {
    case PriceScaleKind::Left:
      return "left";
    case PriceScaleKind::Default:
      return "";
    case PriceScaleKind::Overlay: {
      // An overlay id that the pane does not know also ends up as "right".
      const OverlayScale* overlay = engine.panes[record.pane].find_overlay(record.price_scale.overlay_id);
      return overlay != nullptr ? std::string_view(overlay->name) : std::string_view("right");
    }
    default:
      return "right";
  }
}

// The patch rules, one per kind of value. Each leaves the field as it was
// on a value it does not take.
void take_bool(const json::Value& v, bool& field) {
  if (const auto b = v.get_bool())
    field = *b;
}

// The limit is inclusive and is checked on the full 64-bit value, before the narrowing cast.
// Without that order 260 would wrap to 4 and pass as a valid style.
void take_code(const json::Value& v, std::uint8_t& field, std::uint64_t max) {
  if (const auto u = v.get_uint64(); u && *u <= max)
    field = static_cast<std::uint8_t>(*u);
}

void take_finite(const json::Value& v, double& field) {
  if (const auto d = v.get_double(); d && std::isfinite(*d))
    field = *d;
}

// The unchecked dereference is allowed because the predicate has already accepted the value as a
// number. Zero is refused, unlike in take_non_negative.
void take_positive(const json::Value& v, double& field) {
  if (json_is_positive_finite_number(v))
    field = *v.get_double();
}

// Zero is a legal value here, for instance a crosshair marker border of width 0.
void take_non_negative(const json::Value& v, double& field) {
  if (const auto d = v.get_double(); d && std::isfinite(*d) && *d >= 0.0)
    field = *d;
}

// Three outcomes: null clears the field, 2.5 sets it, and 0, a negative number or a string leaves
// it alone.
void take_null_or_positive(const json::Value& v, std::optional<double>& field) {
  if (v.is_null())
    field.reset();
  else if (json_is_positive_finite_number(v))
    field = *v.get_double();
}

// Any finite number is stored, negative ones and zero included, since the bid and ask prices use
// this rule.
void take_null_or_finite(const json::Value& v, std::optional<double>& field) {
  if (v.is_null())
    field.reset();
  else if (const auto d = v.get_double(); d && std::isfinite(*d))
    field = *d;
}

// Only text is taken, so null does not clear a colour; empty text does. The text is not checked
// for being a valid colour here.
void take_color(const json::Value& v, std::optional<std::string>& field) {
  const auto text = v.get_string();
  if (!text)
    return;
  if (text->empty())
    field.reset();
  else
    json_take_string(v, field);
}

// Differs from take_color on empty text: the field gets the initial colour instead of being
// cleared, so a patch through this rule cannot leave it unset.
void take_color_or_default(const json::Value& v, std::optional<std::string>& field,
                           std::string_view initial) {
  if (const auto text = v.get_string())
    field = std::string(text->empty() ? initial : *text);
}

// How one patch key changes the options. Keys the writer writes and the patch
// leaves alone are simply not here.
struct SeriesKeyRule {
  std::string_view key;
  void (*apply)(const json::Value&, SeriesOptions&);
};

// Sorted by key, so that a patch member finds its rule by binary search.
constexpr SeriesKeyRule SERIES_KEY_RULES[] = {
    {"ask", [](const json::Value& v, SeriesOptions& o) { take_null_or_finite(v, o.ask); }},
    {"ask_color", [](const json::Value& v,
                     SeriesOptions& o) { take_color_or_default(v, o.ask_color, DEFAULT_ASK_COLOR); }},
    {"base", [](const json::Value& v, SeriesOptions& o) { take_finite(v, o.base); }},
    {"bid", [](const json::Value& v, SeriesOptions& o) { take_null_or_finite(v, o.bid); }},
    {"bid_ask_line_style",
     [](const json::Value& v, SeriesOptions& o) { take_code(v, o.bid_ask_line_style, 4); }},
    {"bid_ask_line_width",
     [](const json::Value& v, SeriesOptions& o) { take_positive(v, o.bid_ask_line_width); }},
    {"bid_ask_visible", [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.bid_ask_visible); }},
    {"bid_color", [](const json::Value& v,
                     SeriesOptions& o) { take_color_or_default(v, o.bid_color, DEFAULT_BID_COLOR); }},
    {"bottom_fill_color1",
     [](const json::Value& v, SeriesOptions& o) { take_color(v, o.bottom_fill_color1); }},
    {"bottom_fill_color2",
     [](const json::Value& v, SeriesOptions& o) { take_color(v, o.bottom_fill_color2); }},
    {"bottom_line_color", [](const json::Value& v, SeriesOptions& o) { take_color(v, o.bottom_line_color); }},
    {"bottom_line_style",
     [](const json::Value& v, SeriesOptions& o) { take_code(v, o.bottom_line_style, 4); }},
    {"bottom_line_width",
     [](const json::Value& v, SeriesOptions& o) { take_null_or_positive(v, o.bottom_line_width); }},
    {"countdown_visible", [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.countdown_visible); }},
    {"crosshair_marker_background_color",
     [](const json::Value& v, SeriesOptions& o) { take_color(v, o.crosshair_marker_background_color); }},
    {"crosshair_marker_border_color",
     [](const json::Value& v, SeriesOptions& o) { take_color(v, o.crosshair_marker_border_color); }},
    {"crosshair_marker_border_width",
     [](const json::Value& v, SeriesOptions& o) { take_non_negative(v, o.crosshair_marker_border_width); }},
    {"crosshair_marker_radius",
     [](const json::Value& v, SeriesOptions& o) { take_non_negative(v, o.crosshair_marker_radius); }},
    {"crosshair_marker_visible",
     [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.crosshair_marker_visible); }},
    {"invert_filled_area",
     [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.invert_filled_area); }},
    {"last_value_visible",
     [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.last_value_visible); }},
    {"line_style", [](const json::Value& v, SeriesOptions& o) { take_code(v, o.line_style, 4); }},
    {"line_visible", [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.line_visible); }},
    {"open_visible", [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.open_visible); }},
    {"point_markers_radius",
     [](const json::Value& v, SeriesOptions& o) { take_null_or_positive(v, o.point_markers_radius); }},
    {"price_line_color", [](const json::Value& v, SeriesOptions& o) { take_color(v, o.price_line_color); }},
    {"price_line_extent",
     [](const json::Value& v, SeriesOptions& o) {
       // A word that parse_price_line_extent does not know comes back as the rejected code, which
       // must not reach the options; the old extent stays.
       if (const auto text = v.get_string()) {
         if (const auto extent = parse_price_line_extent(*text); extent != PRICE_LINE_EXTENT_REJECTED)
           o.price_line_extent = extent;
       }
     }},
    {"price_line_source",
     [](const json::Value& v, SeriesOptions& o) { take_code(v, o.price_line_source, 1); }},
    {"price_line_style", [](const json::Value& v, SeriesOptions& o) { take_code(v, o.price_line_style, 4); }},
    {"price_line_visible",
     [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.price_line_visible); }},
    {"price_line_width",
     [](const json::Value& v, SeriesOptions& o) { take_positive(v, o.price_line_width); }},
    {"thin_bars", [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.thin_bars); }},
    {"title",
     [](const json::Value& v, SeriesOptions& o) {
       // Empty text is a valid title and is stored as such, so this is also how a patch removes a
       // title.
       if (const auto text = v.get_string())
         o.title = std::string(*text);
     }},
    {"title_visible", [](const json::Value& v, SeriesOptions& o) { take_bool(v, o.title_visible); }},
    {"top_fill_color1", [](const json::Value& v, SeriesOptions& o) { take_color(v, o.top_fill_color1); }},
    {"top_fill_color2", [](const json::Value& v, SeriesOptions& o) { take_color(v, o.top_fill_color2); }},
    {"top_line_color", [](const json::Value& v, SeriesOptions& o) { take_color(v, o.top_line_color); }},
    {"top_line_style", [](const json::Value& v, SeriesOptions& o) { take_code(v, o.top_line_style, 4); }},
    {"top_line_width",
     [](const json::Value& v, SeriesOptions& o) { take_null_or_positive(v, o.top_line_width); }},
};
// lower_bound gives wrong answers on unsorted keys, so a misplaced entry stops the build. The
// order is by character code: a prefix comes first ("ask" before "ask_color"), and
// "bid_ask_visible" precedes "bid_color". Equal neighbours would pass this check, but the lookup
// would reach only the first.
static_assert(std::ranges::is_sorted(SERIES_KEY_RULES, {}, &SeriesKeyRule::key));

// True means that a rule exists for the key and has run, even if it refused the value. False means
// that the key is not in the table.
bool apply_series_key(SeriesOptions& o, std::string_view key, const json::Value& v) {
  // Finds the first key not less than the wanted one, which need not be equal to it. For "color"
  // it lands on "countdown_visible", so the comparison below is what turns the key down. The end
  // test has to come first, because the end position cannot be dereferenced.
  const auto* rule = std::ranges::lower_bound(SERIES_KEY_RULES, key, {}, &SeriesKeyRule::key);
  if (rule == std::end(SERIES_KEY_RULES) || rule->key != key)
    return false;
  rule->apply(v, o);
  return true;
}

}  // namespace

// The match is exact and case-sensitive: "Full" is rejected just like any unknown word. Callers
// have to compare with PRICE_LINE_EXTENT_REJECTED before they store the result.
std::uint8_t parse_price_line_extent(std::string_view text) {
  if (text == "partial")
    return PRICE_LINE_PARTIAL;
  if (text == "full")
    return PRICE_LINE_FULL;
  return PRICE_LINE_EXTENT_REJECTED;
}

// Reads from the record found by id, since pane and price scale belong to the record and not to
// its options. An unknown id gives nullopt. Unset values are written too, as null, empty text or a
// default, so the set of keys is the same for every series.
std::optional<std::string> SeriesOptions::to_json(const ChartEngine& engine, SeriesId id) {
  const SeriesRecord* record = engine.find_series(id);
  if (record == nullptr)
    return std::nullopt;
  const SeriesOptions& o = record->options;
  json::Object out;
  // One slot for each of the sixty members appended below. It is only a capacity, so a new member
  // still fits, but raising the number along with it avoids a reallocation.
  out.reserve(60);
  // The main colour falls back to a concrete value when unset, while the colours that go through
  // color_text fall back to empty text.
  out.append("color", o.color ? json::Value(*o.color) : json::Value("#2196f3"));
  out.append("up_color", color_text(o.up_color));
  out.append("down_color", color_text(o.down_color));
  out.append("wick_up_color", color_text(o.wick_up_color));
  out.append("wick_down_color", color_text(o.wick_down_color));
  out.append("border_up_color", color_text(o.border_up_color));
  out.append("border_down_color", color_text(o.border_down_color));
  // Wick and border visibility are asked from methods of the options, not read from a field as the
  // other flags are.
  out.append("wick_visible", o.wick_shown());
  out.append("border_visible", o.border_shown());
  // An unset width is reported as 3, so a reader cannot tell it from a width that was set to 3.
  out.append("line_width", number(o.line_width.value_or(3.0)));
  out.append("line_type", line_type_name(o.line_type));
  // Style codes are widened to the 64-bit unsigned form, the same form take_code asks for when a
  // patch brings them back.
  out.append("line_style", static_cast<std::uint64_t>(o.line_style));
  out.append("line_visible", o.line_visible);
  out.append("area_top_color", color_text(o.area_top_color));
  out.append("area_bottom_color", color_text(o.area_bottom_color));
  out.append("invert_filled_area", o.invert_filled_area);
  out.append("histogram_updown", o.histogram_updown);
  out.append("base", number(o.base));
  out.append("baseline_value", optional_number(o.baseline_value));
  out.append("top_fill_color1", color_text(o.top_fill_color1));
  out.append("top_fill_color2", color_text(o.top_fill_color2));
  out.append("top_line_color", color_text(o.top_line_color));
  out.append("top_line_width", optional_number(o.top_line_width));
  out.append("top_line_style", static_cast<std::uint64_t>(o.top_line_style));
  out.append("bottom_fill_color1", color_text(o.bottom_fill_color1));
  out.append("bottom_fill_color2", color_text(o.bottom_fill_color2));
  out.append("bottom_line_color", color_text(o.bottom_line_color));
  out.append("bottom_line_width", optional_number(o.bottom_line_width));
  out.append("bottom_line_style", static_cast<std::uint64_t>(o.bottom_line_style));
  out.append("open_visible", o.open_visible);
  out.append("thin_bars", o.thin_bars);
  out.append("point_markers", o.point_markers);
  out.append("point_markers_radius", optional_number(o.point_markers_radius));
  out.append("crosshair_marker_visible", o.crosshair_marker_visible);
  out.append("crosshair_marker_radius", number(o.crosshair_marker_radius));
  out.append("crosshair_marker_border_color", color_text(o.crosshair_marker_border_color));
  out.append("crosshair_marker_background_color", color_text(o.crosshair_marker_background_color));
  out.append("crosshair_marker_border_width", number(o.crosshair_marker_border_width));
  out.append("last_value_visible", o.last_value_visible);
  out.append("title", o.title);
  out.append("title_visible", o.title_visible);
  out.append("countdown_visible", o.countdown_visible);
  out.append("price_line_visible", o.price_line_visible);
  out.append("price_line_source", static_cast<std::uint64_t>(o.price_line_source));
  // Anything other than the full code is written as "partial", so the output is a word that
  // parse_price_line_extent accepts.
  out.append("price_line_extent", o.price_line_extent == PRICE_LINE_FULL ? "full" : "partial");
  out.append("price_line_width", number(o.price_line_width));
  out.append("price_line_color", color_text(o.price_line_color));
  out.append("price_line_style", static_cast<std::uint64_t>(o.price_line_style));
  out.append("bid_ask_visible", o.bid_ask_visible);
  out.append("bid_color", color_text(o.bid_color));
  out.append("ask_color", color_text(o.ask_color));
  out.append("bid_ask_line_width", number(o.bid_ask_line_width));
  out.append("bid_ask_line_style", static_cast<std::uint64_t>(o.bid_ask_line_style));
  out.append("bid", optional_number(o.bid));
  out.append("ask", optional_number(o.ask));
  out.append("last_price_animation", o.last_price_animation);
  out.append("visible", o.visible);
  out.append("price_scale_id", scale_id_text(engine, *record));
  out.append("pane", record->pane);
  // This key has no entry in the rule table. When it comes back in a patch, apply_series_options
  // passes it to parse_price_format.
  out.append("price_format", core::price_format_json(o.price_format));
  return json::to_compact(json::Value(std::move(out)));
}

// True means that the text was a JSON object and the series exists, not that an option changed:
// unknown keys, refused values and a refused price format do not turn the result to false.
bool ChartEngine::apply_series_options(SeriesId id, std::string_view text) {
  // Deliberately before the text is read: every call rebuilds the next frame.
  invalidate_all();
  const auto parsed = parser_.parse(text);
  if (!parsed || !parsed->is_object())
    return false;
  // Counted as soon as the text proves to be an object, before the series is looked up, so a patch
  // for an unknown id advances the generation too.
  bump_counter(ordering_generation_);
  SeriesRecord* record = scan_live_record(id);
  if (record == nullptr)
    return false;
  const json::Object& patch = *parsed->if_object();
  // Members are applied one by one, with no rollback. A patch with base 5 and line_style 9 sets
  // base to 5 and leaves line_style alone, since its limit is 4.
  for (const auto& member : patch)
    apply_series_key(record->options, member.key(), member.value());
  // Kept last because parse_price_format runs parser_ again. The member is serialised to text of
  // its own first, and nothing below reads the patch after that call.
  if (const auto* format = patch.find("price_format"))
    parse_price_format(id, json::to_compact(*format));
  return true;
}

// Replaces the options as a whole, without the per-field checks of a patch, so the caller answers
// for ranges and codes. Pane and price scale stay as they are, because they live in the record. An
// unknown id returns before anything is invalidated.
bool ChartEngine::set_series_options(SeriesId id, SeriesOptions replacement) {
  SeriesRecord* record = live_record(id);
  if (record == nullptr)
    return false;
  record->options = std::move(replacement);
  // A title orders the legend and the visibility the stacking: both are
  // built again with everything else.
  invalidate_structure();
  return true;
}

// Also reached from apply_series_options with the price_format member of a patch. In that case the
// generation advances twice, once in each method.
bool ChartEngine::parse_price_format(SeriesId id, std::string_view text) {
  const auto parsed = parser_.parse(text);
  if (!parsed || !parsed->is_object())
    return false;
  bump_counter(ordering_generation_);
  SeriesRecord* record = scan_live_record(id);
  if (record == nullptr)
    return false;
  // A format that is turned down returns here, before the invalidation, so a direct call with it
  // asks for no new frame.
  if (!core::apply_price_format_object(record->options.price_format, *parsed->if_object()))
    return false;
  invalidate_all();
  return true;
}

}  // namespace lumetracharts::engine
