// The price-axis menu's read-out and commands. Each axis is addressed by its
// pane and side; what a command changes on a series goes to the axis' target
// series, the primary series when it sits on that axis.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "chart_integration/chart_view.hpp"
#include "lumetracharts_engine/price_scale_options.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::chart_integration {

using lumetracharts::engine::PriceScaleKind;
using lumetracharts::engine::PriceScaleOptions;
using lumetracharts::engine::SeriesRecord;

namespace {

PriceScaleKind side_kind(bool left) {
  return left ? PriceScaleKind::Left : PriceScaleKind::Right;
}

// Removed records can still turn up in the engine's series list, so this test drops them; the
// callers here need no check of their own.
bool on_axis(const SeriesRecord& record, std::uint64_t pane, bool left) {
  return !record.removed && record.pane == pane && record.price_scale.kind == side_kind(left);
}

// Looks only at how the text begins, because find_json_value_text hands back the value together
// with everything after it. A missing key gives false here, so an absent setting counts as not
// turned off.
bool starts_with_false(const std::optional<std::string_view>& value) {
  return value.has_value() && value->starts_with("false");
}

// The keys toggle_series_flag accepts. Each one needs a matching branch in series_flag: without it
// the current value would read as false and every toggle would switch the flag on.
constexpr std::array<std::string_view, 5> TOGGLED_SERIES_KEYS{
    "title_visible", "bid_ask_visible", "countdown_visible", "price_line_visible", "last_value_visible"};

std::optional<bool> series_flag(const SeriesRecord& record, std::string_view key) {
  const auto& options = record.options;
  if (key == "title_visible")
    return options.title_visible;
  if (key == "bid_ask_visible")
    return options.bid_ask_visible;
  if (key == "countdown_visible")
    return options.countdown_visible;
  if (key == "price_line_visible")
    return options.price_line_visible;
  if (key == "last_value_visible")
    return options.last_value_visible;
  return std::nullopt;
}

constexpr std::uint64_t NO_STATE = NO_PRICE_AXIS_STATE;

void advance(std::uint64_t& revision) {
  saturating_increment(revision);
}

// Adds the side as 256, above the low byte, so restore_price_axis can still recognise the marker
// by comparing the low byte alone, whichever side was asked for.
std::uint64_t no_state(bool left) {
  return NO_STATE + (left ? 256U : 0U);
}

}  // namespace

// Finds the first "key": in the text and returns what follows it, with leading white space
// skipped. It is a plain text search: nested objects are not told apart, and a space before the
// colon prevents a match. The view runs to the end of the json, so for {"mode":2,"x":1} and the
// key mode it starts at 2 but also holds the rest. It points into the caller's string, which must
// outlive it.
std::optional<std::string_view> find_json_value_text(std::string_view json, std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 3);
  needle.push_back('"');
  needle.append(key);
  needle.append("\":");
  const std::size_t at = json.find(needle);
  if (at == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = json.substr(at + needle.size());
  while (!rest.empty()) {
    const market_engine::Utf8Scalar scalar = market_engine::decode_utf8(rest);
    if (!scalar.valid || !market_engine::is_unicode_white_space(scalar.value))
      break;
    rest.remove_prefix(scalar.length);
  }
  return rest;
}

// The primary series, id 0, wins wherever it stands in the list and even when hidden, which is why
// the loop goes on after finding a visible series. Otherwise the first visible series on the axis
// is taken. An axis holding only hidden secondary series has no target, so its commands are
// refused and its state reads as none.
std::optional<SeriesId> LumetraChartView::price_axis_target(std::uint64_t pane, bool left) const {
  std::optional<SeriesId> first_visible;
  for (const SeriesRecord& record : engine.series()) {
    if (!on_axis(record, pane, left))
      continue;
    if (record.id == 0)
      return SeriesId{0};
    if (!first_visible && record.options.visible)
      first_visible = record.id;
  }
  return first_visible;
}

// Reads the flag and sends its opposite as a one-key patch: a title_visible that is on becomes
// {"title_visible":false}. Returns false for a key outside the list or an unknown series,
// otherwise whatever the engine answers.
bool LumetraChartView::toggle_series_flag(SeriesId id, std::string_view key) {
  if (std::find(TOGGLED_SERIES_KEYS.begin(), TOGGLED_SERIES_KEYS.end(), key) == TOGGLED_SERIES_KEYS.end())
    return false;
  const SeriesRecord* record = engine.find_series(id);
  if (record == nullptr)
    return false;
  const bool current = series_flag(*record, key).value_or(false);
  std::string patch = "{\"";
  patch.append(key);
  patch.append(current ? "\":false}" : "\":true}");
  return engine.apply_series_options(id, patch);
}

// Packs the axis into one number that restore_price_axis can take apart again: bits 0 to 7 tell
// whether a precision override is set, 8 to 15 its decimals, 16 to 31 the flags, bit 32 the left
// side, and from bit 40 the scale mode. An override of 2 decimals on the right side with mode 1
// gives 1 + 512 in the low bits plus 1 << 40. Both functions must change together if a field
// moves.
std::uint64_t LumetraChartView::price_axis_state(std::uint64_t pane, bool left) const {
  const std::optional<SeriesId> target_id = price_axis_target(pane, left);
  // The pane is checked here because it indexes engine.panes further down.
  if (!target_id || pane >= engine.panes.size())
    return no_state(left);
  const std::optional<std::string> options = PriceScaleOptions::to_json(engine, pane, side_kind(left), 0);
  if (!options)
    return no_state(left);
  const SeriesRecord* target = engine.find_series(*target_id);
  // The price line flag is read from series 0 even when the axis targets another series, matching
  // command 2, which always toggles series 0.
  const SeriesRecord* primary = engine.find_series(0);
  const auto& scale = engine.panes[pane].price_scale(side_kind(left), 0);

  std::uint64_t flags = 0;
  const auto set = [&flags](PriceAxisFlag flag, bool on) {
    if (on)
      flags |= std::uint64_t{1} << flag;
  };
  set(PRICE_LINE_SHOWN, primary != nullptr && primary->options.price_line_visible);
  set(LAST_VALUE_SHOWN, target->options.last_value_visible);
  set(TITLE_SHOWN, target->options.title_visible);
  set(COUNTDOWN_SHOWN, target->options.countdown_visible);
  set(TITLE_LABELS_SHOWN, !title_labels_hidden);
  set(LAST_VALUE_LABELS_SHOWN, !last_value_labels_hidden);
  set(AUTO_SCALE, scale.auto_scale());
  set(INVERT_SCALE, scale.invert_scale());
  set(BID_ASK_SHOWN, target->options.bid_ask_visible);
  set(ALIGN_LABELS, !starts_with_false(find_json_value_text(*options, "align_labels")));
  set(PRICE_LINE_LABELS_SHOWN, !price_line_labels_hidden);

  std::uint64_t mode = 0;
  // The value text runs on past the number, so the leading digits are counted first and only they
  // are parsed. For 2,"x":1 that is one digit and the mode is 2. No digits, an overflow or a value
  // above 255 leaves mode 0, which keeps the field within eight bits.
  if (const auto text = find_json_value_text(*options, "mode")) {
    const std::size_t digits = static_cast<std::size_t>(
        std::find_if(text->begin(), text->end(),
                     [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); }) -
        text->begin());
    unsigned value = 0;
    const auto parsed = std::from_chars(text->data(), text->data() + digits, value);
    if (digits > 0 && parsed.ec == std::errc{} && value <= 255)
      mode = value;
  }

  const std::uint64_t override_set = precision_override ? 1 : 0;
  const std::uint64_t decimals = precision_override.value_or(0);
  return override_set | (decimals << 8) | (flags << 16) | (std::uint64_t{left ? 1U : 0U} << 32) |
         (mode << 40);
}

// The low byte selects the command and the high byte is its argument: 513 is 0x0201, command 1
// with argument 2, an override of two decimals. A refused command returns false without reaching
// the revision and redraw steps at the end.
bool LumetraChartView::apply_price_axis_command(std::uint64_t pane, bool left, std::uint16_t command) {
  const std::optional<SeriesId> target = price_axis_target(pane, left);
  if (!target)
    return false;
  const auto low = static_cast<std::uint8_t>(command & 0xFFU);
  const auto argument = static_cast<std::uint8_t>(command >> 8);
  const PriceScaleKind kind = side_kind(left);
  switch (low) {
    case 0:
    case 1:
      // Accepts 0 to 6 and 8 decimals. Command 0 clears the override and ignores its argument.
      if (low == 1 && (argument == 7 || argument > 8))
        return false;
      precision_override = low == 0 ? std::nullopt : std::optional<std::uint8_t>(argument);
      apply_price_format();
      break;
    case 2:
      if (!toggle_series_flag(0, "price_line_visible"))
        return false;
      break;
    case 3:
    case 4:
    case 5:
    case 9: {
      const std::string_view key = low == 3   ? "last_value_visible"
                                   : low == 4 ? "title_visible"
                                   : low == 5 ? "countdown_visible"
                                              : "bid_ask_visible";
      if (!toggle_series_flag(*target, key))
        return false;
      break;
    }
    case 6:
    case 7:
    case 8: {
      // These three flags belong to the whole view, not to the axis the menu was opened on, so the
      // new value is pushed out to the other series as well.
      bool& hidden = low == 6   ? title_labels_hidden
                     : low == 7 ? last_value_labels_hidden
                                : price_line_labels_hidden;
      hidden = !hidden;
      apply_series_label_visibility();
      break;
    }
    case 10: {
      const std::optional<std::string> options = PriceScaleOptions::to_json(engine, pane, kind, 0);
      // True only when alignment is explicitly off, so this command turns it on. A missing key
      // counts as on, just as price_axis_state reports it, and is switched off.
      const bool align = options && starts_with_false(find_json_value_text(*options, "align_labels"));
      if (!engine.apply_price_scale_options(pane, kind, 0,
                                            align ? R"({"align_labels":true})" : R"({"align_labels":false})"))
        return false;
      break;
    }
    case 11:
    case 12: {
      const bool exists = pane < engine.panes.size();
      auto* scale = exists ? &engine.panes[pane].price_scale(kind, 0) : nullptr;
      const bool current =
          scale == nullptr ? false : (low == 11 ? scale->auto_scale() : scale->invert_scale());
      const bool next = !current;
      engine.invalidate_all();
      if (scale != nullptr && next != current) {
        // The scale's setters bump its revision only on a change.
        if (low == 11)
          scale->set_auto_scale(next);
        else
          scale->set_invert_scale(next);
      }
      break;
    }
    case 13: {
      if (argument >= 4)
        return false;
      const std::string patch = "{\"mode\":" + std::to_string(argument) + "}";
      if (!engine.apply_price_scale_options(pane, kind, 0, patch))
        return false;
      break;
    }
    case 14: {
      // Only the lowest bit of the argument counts: 270 is command 14 with argument 1, a move to
      // the left. Asking for the side the axis is already on changes nothing but still succeeds.
      const bool destination_left = (argument & 1U) != 0;
      if (destination_left == left)
        break;
      // A scale's side is shown or hidden for the whole chart, so every
      // pane's scale moves with the one the menu was opened on: an
      // indicator pane left behind would lose its axis.
      const PriceScaleKind destination = side_kind(destination_left);
      // The destination is shown before anything moves, so a refusal here leaves every series
      // where it was. The old side is hidden only after the last pane has been handled.
      if (!engine.set_price_scale_visible(pane, destination, 0, true))
        return false;
      for (std::uint64_t each = 0; each < engine.panes.size(); ++each) {
        // Ids are gathered first and moved afterwards, so the series list is not being walked
        // while its records change sides.
        std::vector<SeriesId> moving;
        for (const SeriesRecord& record : engine.series()) {
          if (on_axis(record, each, left))
            moving.push_back(record.id);
        }
        if (moving.empty())
          continue;
        // The old scale's options are read before its series leave and then applied to the
        // destination, so mode, alignment and the like travel with them.
        const std::optional<std::string> options = PriceScaleOptions::to_json(engine, each, kind, 0);
        for (const SeriesId id : moving)
          engine.move_series_to_scale(id, destination, 0);
        if (options)
          (void)engine.apply_price_scale_options(each, destination, 0, *options);
      }
      (void)engine.set_price_scale_visible(pane, kind, 0, false);
      break;
    }
    default:
      return false;
  }
  advance(view_revision);
  invalidate_frame();
  layout_dirty = true;
  return true;
}

// Works on pane 0 only. It compares the saved state with the present one and sends a command for
// each difference, because most commands toggle and would undo a setting that already matches.
// False means that no axis with a state was found, before or after the side change; the results of
// the single commands are ignored.
bool LumetraChartView::restore_price_axis(std::uint64_t state) {
  std::uint64_t current = price_axis_state(0, false);
  if ((current & 0xFFU) == NO_STATE)
    current = price_axis_state(0, true);
  if ((current & 0xFFU) == NO_STATE)
    return false;
  const bool persisted_left = ((state >> 32) & 1U) != 0;
  const bool current_left = ((current >> 32) & 1U) != 0;
  if (persisted_left != current_left) {
    (void)apply_price_axis_command(0, current_left,
                                   static_cast<std::uint16_t>(14U | (persisted_left ? 256U : 0U)));
    // The series now sit on the other side, so the state is read again there before the flags are
    // compared.
    current = price_axis_state(0, persisted_left);
    if ((current & 0xFFU) == NO_STATE)
      return false;
  }
  // Each set bit marks a flag that differs: saved flags 0b0110 against present flags 0b0011 leave
  // 0b0101, so two toggles are sent.
  std::uint64_t differing = ((current ^ state) >> 16) & 0xFFFFU;
  // The state holds no price range, and a manual scale without one has
  // nothing to draw in until the axis is reset: a scale saved manual starts
  // auto-scaled.
  if (!price_axis_flag(state, AUTO_SCALE))
    differing &= ~(std::uint64_t{1} << AUTO_SCALE);
  static constexpr std::array<std::pair<PriceAxisFlag, std::uint16_t>, 11> FLAG_COMMANDS{
      {{PRICE_LINE_SHOWN, 2},
       {LAST_VALUE_SHOWN, 3},
       {TITLE_SHOWN, 4},
       {COUNTDOWN_SHOWN, 5},
       {TITLE_LABELS_SHOWN, 6},
       {LAST_VALUE_LABELS_SHOWN, 7},
       {PRICE_LINE_LABELS_SHOWN, 8},
       {AUTO_SCALE, 11},
       {INVERT_SCALE, 12},
       {BID_ASK_SHOWN, 9},
       {ALIGN_LABELS, 10}}};
  for (const auto& [bit, command] : FLAG_COMMANDS) {
    if ((differing >> bit) & 1U)
      (void)apply_price_axis_command(0, persisted_left, command);
  }
  // Unlike the flags, the mode is set outright: a saved mode 2 becomes command 525, which is 13 +
  // 2 * 256. A saved mode above 3 is refused there and the present one stays.
  const auto persisted_mode = static_cast<std::uint8_t>(state >> 40);
  if (persisted_mode != static_cast<std::uint8_t>(current >> 40))
    (void)apply_price_axis_command(0, persisted_left,
                                   static_cast<std::uint16_t>(13U | (persisted_mode << 8U)));
  const auto persisted_override = static_cast<std::uint8_t>(state & 0xFFU);
  const auto persisted_decimals = static_cast<std::uint8_t>(state >> 8);
  // Decimals matter only when both sides have an override; without one they are ignored. A saved
  // override of 2 decimals is sent as 513, while a saved state without one sends command 0 and
  // clears the present override.
  const bool both_equal = persisted_override == 1 && (current & 0xFFU) == 1 &&
                          persisted_decimals == static_cast<std::uint8_t>(current >> 8);
  const bool neither = persisted_override == 0 && (current & 0xFFU) == 0;
  if (!both_equal && !neither) {
    (void)apply_price_axis_command(
        0, persisted_left,
        static_cast<std::uint16_t>((persisted_override == 1 ? 1U : 0U) | (persisted_decimals << 8U)));
  }
  return true;
}

// Sends all three view-wide label flags in one patch, whichever of them changed, so a series that
// was toggled on its own falls back in line. The primary series keeps its own flags.
void LumetraChartView::apply_series_label_visibility() {
  std::string patch = "{\"last_value_visible\":";
  patch.append(last_value_labels_hidden ? "false" : "true");
  patch.append(",\"title_visible\":");
  patch.append(title_labels_hidden ? "false" : "true");
  patch.append(",\"price_line_visible\":");
  patch.append(price_line_labels_hidden ? "false" : "true");
  patch.push_back('}');
  std::vector<SeriesId> targets;
  for (const SeriesRecord& record : engine.series()) {
    if (record.removed || record.id == 0)
      continue;
    // A hidden volume series is passed over and keeps the label flags it had.
    if (record.id == volume_series && !record.options.visible)
      continue;
    targets.push_back(record.id);
  }
  for (const SeriesId id : targets)
    (void)engine.apply_series_options(id, patch);
}

}  // namespace torvelane::chart_integration
