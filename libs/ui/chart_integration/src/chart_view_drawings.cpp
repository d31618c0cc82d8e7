/*
 * Loads saved drawings from a JSON array into the chart engine and writes them back out. Restoring
 * parses the text, checks its elements one by one, and hands the good ones to the engine, which
 * gives them new ids. Text that cannot be used is kept aside: single refused elements in one list,
 * a wholly unreadable document in its own slot. Export reads both, so a load followed by a save
 * keeps what this chart could not understand. The list of locked drawing ids and the replacement
 * of price alerts sit beside this.
 */
#include <algorithm>
#include <limits>

#include "chart_integration/chart_view.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/raw_text.hpp"
#include "foundation/json/value.hpp"
#include "foundation/json/write.hpp"

namespace torvelane::chart_integration {

namespace json = foundation::json;
using lumetracharts::engine::drawing_kind_from_name;
using lumetracharts::engine::DrawingKind;
using lumetracharts::engine::DrawingPoint;

namespace {

constexpr std::string_view MALFORMED = "persisted drawing state is malformed";
constexpr std::string_view TOO_MANY = "persisted drawing count exceeds the chart bound";
constexpr std::string_view BAD_ID = "persisted drawing id is invalid";
constexpr std::string_view BAD_KIND = "persisted drawing kind is invalid";
constexpr std::string_view BAD_PANE = "persisted drawing pane is invalid";
constexpr std::string_view NO_ANCHORS = "persisted drawing anchors are missing";
constexpr std::string_view BAD_ANCHORS = "persisted drawing anchors are invalid";
constexpr std::string_view BAD_OPTIONS = "persisted drawing options are invalid";
constexpr std::string_view NOT_RESTORED = "persisted drawing could not be restored";

// One stored element after its fields have passed the checks but before the engine has seen it.
// The id is the stored one and serves to match locks; the engine assigns its own on restore.
struct CheckedDrawing {
  std::uint32_t id = 0;
  DrawingKind kind{};
  std::uint64_t pane = 0;
  std::vector<DrawingPoint> points;
  std::string style;
};

// Integers written without sign, fraction or exponent only: a pane of 1.0 or
// an id of -1 is refused rather than coerced.
std::optional<std::uint64_t> plain_unsigned(const json::Value* value) {
  // A missing key arrives here as null, so an absent field and one of the wrong type fail alike.
  if (value == nullptr || value->kind() != json::Kind::Uint64)
    return std::nullopt;
  return value->get_uint64();
}

// Accepts an anchor as an object with logical and price, or as a two-number array, logical first:
// [12.5, 101] reads as logical 12.5 at price 101. An array of any other length is refused, while
// extra keys in the object are ignored.
std::optional<DrawingPoint> read_point(const json::Value& value) {
  if (const json::Object* object = value.if_object()) {
    const json::Value* logical = object->find("logical");
    const json::Value* price = object->find("price");
    if (logical == nullptr || price == nullptr || !logical->is_number() || !price->is_number())
      return std::nullopt;
    return DrawingPoint{*logical->get_double(), *price->get_double()};
  }
  if (const json::Array* pair = value.if_array()) {
    if (pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_number())
      return std::nullopt;
    return DrawingPoint{*(*pair)[0].get_double(), *(*pair)[1].get_double()};
  }
  return std::nullopt;
}

// The first failing check names the reason, in the order id, kind, pane, anchors, options. An
// element that is not an object has no id to read, so it is reported as a bad id.
foundation::Result<CheckedDrawing, std::string_view> check_element(const json::Value& element) {
  const json::Object* object = element.if_object();
  if (object == nullptr)
    return foundation::fail(BAD_ID);
  const auto id = plain_unsigned(object->find("id"));
  // The limit is tested before the narrowing cast below; 4294967296 would otherwise wrap to 0 and
  // could match another drawing's lock.
  if (!id || *id > std::numeric_limits<std::uint32_t>::max())
    return foundation::fail(BAD_ID);
  const json::Value* kind_value = object->find("kind");
  const auto kind_text = kind_value == nullptr ? std::nullopt : kind_value->get_string();
  const auto kind = kind_text ? drawing_kind_from_name(*kind_text) : std::nullopt;
  if (!kind)
    return foundation::fail(BAD_KIND);
  const auto pane = plain_unsigned(object->find("pane_index"));
  if (!pane)
    return foundation::fail(BAD_PANE);
  const json::Value* points_value = object->find("points");
  if (points_value == nullptr)
    return foundation::fail(NO_ANCHORS);
  const json::Array* points = points_value->if_array();
  if (points == nullptr)
    return foundation::fail(BAD_ANCHORS);
  CheckedDrawing checked{static_cast<std::uint32_t>(*id), *kind, *pane, {}, {}};
  checked.points.reserve(points->size());
  for (const json::Value& point : *points) {
    const auto read = read_point(point);
    if (!read)
      return foundation::fail(BAD_ANCHORS);
    checked.points.push_back(*read);
  }
  // The whole element is passed on as the style text, not just its style keys, so id, kind and
  // points are in it too.
  if (!json::write_compact(element, checked.style))
    return foundation::fail(BAD_OPTIONS);
  return checked;
}

}  // namespace

LumetraChartView::DrawingRestoreResult LumetraChartView::restore_drawings(
    std::string_view text, std::span<const std::uint32_t> locked) {
  // A text that cannot be read is kept as stored by a chart that has nothing
  // else to save, so that a new chart's first save does not write it away.
  const auto unread = [&](std::string_view reason) {
    // The first unread text wins: a later failure does not replace it, and a chart that has
    // drawings or refused elements keeps none.
    if (engine.drawings.empty() && refused_drawing_texts.empty() && !unread_drawing_state)
      unread_drawing_state = std::string(text);
    return foundation::fail(std::string(reason));
  };
  const auto parsed = json::parse(text, json::ParseOptions{128, json::RepeatedKey::KeepLast});
  if (!parsed || !parsed->is_array())
    return unread(MALFORMED);
  const json::Array& elements = *parsed->if_array();
  if (elements.size() > MAX_RESTORED_DRAWINGS)
    return unread(TOO_MANY);
  // Old state is dropped only once the new text has parsed and fits the bound, so a failing call
  // leaves the present drawings and locks as they were. An empty array gets this far and clears
  // the chart.
  engine.clear_drawings();
  locked_ids.clear();
  refused_drawing_texts.clear();
  unread_drawing_state.reset();
  std::vector<RefusedDrawing> refused;
  // The parser accepted the text, so the raw cursor walks the same elements.
  json::RawArrayCursor stored(text);
  for (std::size_t index = 0; index < elements.size(); ++index) {
    // The cursor has to advance on every pass, refused or not, or the raw text would fall out of
    // step with the parsed element at the same index.
    const std::string_view element_text = stored.next().value_or(std::string_view());
    auto checked = check_element(elements[index]);
    std::string_view reason;
    if (checked) {
      const auto [restored, new_id] =
          engine.restore_drawing(checked->kind, checked->pane, std::move(checked->points), checked->style);
      if (restored) {
        // Locks are given in stored ids but kept in engine ids. If stored drawing 7 comes back as
        // 2, a lock on 7 becomes a lock on 2.
        if (std::find(locked.begin(), locked.end(), checked->id) != locked.end())
          locked_ids.insert(new_id);
        continue;
      }
      reason = NOT_RESTORED;
    } else {
      reason = checked.error();
    }
    refused.push_back({index, reason});
    refused_drawing_texts.emplace_back(element_text);
  }
  invalidate_frame();
  layout_dirty = true;
  return refused;
}

std::string LumetraChartView::export_drawings_json() const {
  std::string out = engine.export_drawings_json();
  if (out.empty())
    return out;
  // The stored text is returned unchanged for as long as the chart has no drawings; with the first
  // drawing the engine's own array takes over.
  if (engine.drawings.empty() && unread_drawing_state)
    return *unread_drawing_state;
  if (refused_drawing_texts.empty())
    return out;
  // The engine writes one compact array, so its last byte is the bracket.
  out.pop_back();
  for (const std::string& element : refused_drawing_texts) {
    // With the bracket gone, a length of 1 means just the opening "[", so no comma is due. "[]"
    // plus element x gives "[x]", and "[a]" plus x gives "[a,x]".
    if (out.size() > 1)
      out.push_back(',');
    out += element;
  }
  out.push_back(']');
  return out;
}

std::vector<std::uint32_t> LumetraChartView::locked_drawing_ids() const {
  std::vector<std::uint32_t> ids(locked_ids.begin(), locked_ids.end());
  // Sorting makes the result independent of the order in which the set is walked.
  std::sort(ids.begin(), ids.end());
  return ids;
}

LumetraChartView::TextResult LumetraChartView::replace_price_alerts(std::vector<ChartPriceAlert> alerts) {
  auto replaced = engine.replace_price_alerts(std::move(alerts));
  // A refused replacement returns before the invalidation, so no redraw is asked for.
  if (!replaced)
    return foundation::fail(std::string(replaced.error().display()));
  invalidate_frame();
  return {};
}

}  // namespace torvelane::chart_integration
