/*
 * Reads and changes the options of one price scale, addressed by pane, kind and overlay id, with
 * JSON as the exchange form. Writing produces a compact object, and applying takes a partial patch
 * with the same keys, in which absent keys leave settings alone. Visibility is stored apart from
 * the scale: chart-wide options hold it for the left and right sides, and the overlay record holds
 * it for an overlay. A patch therefore deals with visibility first and only then looks up the
 * scale for the rest.
 */
#include "lumetracharts_engine/price_scale_options.hpp"

#include <cmath>

#include "foundation/json/write.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

namespace json = torvelane::foundation::json;

namespace {

// Pane list const or not; kind codes past 3 address no scale.
template <typename Panes>
auto find_scale(Panes& panes, std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id)
    -> decltype(&panes[0].right_scale) {
  if (pane >= panes.size())
    return nullptr;
  auto& p = panes[pane];
  switch (kind) {
    case PriceScaleKind::Right:
      return &p.right_scale;
    case PriceScaleKind::Left:
      return &p.left_scale;
    case PriceScaleKind::Default:
      return &p.default_scale;
    case PriceScaleKind::Overlay:
      // Overlays are found by id, not by position. The pointer returned leads into the pane's own
      // storage, so it must not outlive a change to the pane or overlay lists.
      for (auto& overlay : p.overlays) {
        if (overlay.id == overlay_id)
          return &overlay.scale;
      }
      return nullptr;
  }
  return nullptr;
}

// A missing key and a value that yields no boolean both come back empty, so callers treat the two
// alike and keep the current setting.
std::optional<bool> bool_member(const json::Object& object, std::string_view key) {
  const auto* value = object.find(key);
  return value == nullptr ? std::nullopt : value->get_bool();
}

// Margins are fractions of the scale's height that together leave some of it.
bool margins_usable(double top, double bottom) {
  // Margins of 0.2 and 0.1 pass, while 0.7 and 0.4 fail on their sum. The finite tests also keep
  // NaN out.
  return std::isfinite(top) && top >= 0.0 && top <= 1.0 && std::isfinite(bottom) && bottom >= 0.0 &&
         bottom <= 1.0 && top + bottom <= 1.0;
}

}  // namespace

std::optional<std::string> PriceScaleOptions::to_json(const ChartEngine& engine, std::uint64_t pane,
                                                      PriceScaleKind kind, std::uint32_t overlay_id) {
  const core::PriceScale* scale = find_scale(engine.panes, pane, kind, overlay_id);
  if (scale == nullptr)
    return std::nullopt;
  bool visible = false;
  switch (kind) {
    case PriceScaleKind::Right:
      visible = engine.options.options().right_price_scale.visible;
      break;
    case PriceScaleKind::Left:
      visible = engine.options.options().left_price_scale.visible;
      break;
    case PriceScaleKind::Overlay:
      // The dereference relies on the null check above: find_scale has already found an overlay
      // with this id in this pane.
      visible = engine.panes[pane].find_overlay(overlay_id)->visible;
      break;
    // The default scale has no visibility flag of its own and is reported as not visible.
    case PriceScaleKind::Default:
      break;
  }
  json::Object margins;
  margins.append("top", scale->top_margin());
  margins.append("bottom", scale->bottom_margin());
  json::Object out;
  // Eleven is the number of keys appended below, so keep it in step when adding one.
  out.reserve(11);
  out.append("mode", static_cast<std::uint64_t>(scale->mode()));
  out.append("auto_scale", scale->auto_scale());
  out.append("invert_scale", scale->invert_scale());
  out.append("scale_margins", std::move(margins));
  out.append("align_labels", scale->align_labels());
  out.append("ticks_visible", scale->ticks_visible());
  out.append("entire_text_only", scale->entire_text_only());
  out.append("minimum_width", scale->minimum_width());
  // No colour is written as null, which apply_price_scale_options accepts as the request to clear
  // it.
  out.append("text_color", scale->text_color() ? json::Value(*scale->text_color()) : json::Value(nullptr));
  out.append("bold_round_labels", scale->bold_round_labels());
  out.append("visible", visible);
  return json::to_compact(json::Value(std::move(out)));
}

bool ChartEngine::set_price_scale_visible(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id,
                                          bool visible) {
  // The two sides share one flag for the whole chart, changed through a nested options patch such
  // as rightPriceScale holding visible. The pane number plays no part here.
  const auto chart_wide = [&](std::string_view group) {
    json::Object side;
    side.append("visible", visible);
    json::Object patch;
    patch.append(group, std::move(side));
    options.apply_patch(json::Value(std::move(patch)));
    invalidate_all();
    return true;
  };
  switch (kind) {
    case PriceScaleKind::Right:
      return chart_wide("rightPriceScale");
    case PriceScaleKind::Left:
      return chart_wide("leftPriceScale");
    case PriceScaleKind::Default:
      // Hiding the default scale is a no-op; showing it is refused.
      return !visible;
    case PriceScaleKind::Overlay:
      if (pane >= panes.size())
        return false;
      for (auto& overlay : panes[pane].overlays) {
        if (overlay.id == overlay_id) {
          overlay.visible = visible;
          invalidate_all();
          return true;
        }
      }
      return false;
  }
  return false;
}

bool ChartEngine::apply_price_scale_options(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id,
                                            std::string_view text) {
  const auto parsed = parser_.parse(text);
  if (!parsed || !parsed->is_object())
    return false;
  const json::Object& patch = *parsed->if_object();
  // Visibility goes first, and a refusal, such as showing the default scale, ends the call before
  // the scale itself is touched.
  if (const auto visible = bool_member(patch, "visible")) {
    if (!set_price_scale_visible(pane, kind, overlay_id, *visible))
      return false;
  }
  core::PriceScale* scale = find_scale(panes, pane, kind, overlay_id);
  if (scale == nullptr)
    return false;

  if (const auto* mode = patch.find("mode")) {
    // Codes 0 to 3 select a mode and a larger one such as 7 falls back to Normal. A value that is
    // not an unsigned integer leaves the mode as it was.
    if (const auto code = mode->get_uint64())
      scale->set_mode(*code < 4 ? static_cast<core::PriceScaleMode>(*code) : core::PriceScaleMode::Normal);
  }
  if (const auto on = bool_member(patch, "auto_scale")) {
    // Turning auto scale on ends any manual gesture, even when it was on.
    if (*on)
      scale->end_gesture();
    scale->set_auto_scale(*on);
  }
  if (const auto v = bool_member(patch, "invert_scale"))
    scale->set_invert_scale(*v);
  if (const auto* group = patch.find("scale_margins"); group != nullptr && group->is_object()) {
    const json::Object& margins = *group->if_object();
    // A side the patch omits keeps its current value, and the pair is then judged together. With a
    // bottom margin of 0.1, a patch giving only a top of 0.95 sums to 1.05, so both margins stay
    // unchanged.
    const auto side = [&](std::string_view key, double current) {
      const auto* value = margins.find(key);
      const auto number = value == nullptr ? std::nullopt : value->get_double();
      return number.value_or(current);
    };
    const double top = side("top", scale->top_margin());
    const double bottom = side("bottom", scale->bottom_margin());
    if (margins_usable(top, bottom))
      scale->set_margins(top, bottom);
  }
  if (const auto v = bool_member(patch, "align_labels"))
    scale->set_align_labels(*v);
  if (const auto v = bool_member(patch, "ticks_visible"))
    scale->set_ticks_visible(*v);
  if (const auto v = bool_member(patch, "entire_text_only"))
    scale->set_entire_text_only(*v);
  if (const auto* minimum = patch.find("minimum_width")) {
    // Negative, infinite and non-numeric widths are ignored without failing the call.
    if (const auto v = minimum->get_double(); v && std::isfinite(*v) && *v >= 0.0)
      scale->set_minimum_width(*v);
  }
  if (const auto* color = patch.find("text_color")) {
    // Null and the empty string both clear the colour. Other types leave it alone.
    if (color->is_null())
      scale->set_text_color(std::nullopt);
    else if (const auto t = color->get_string())
      scale->set_text_color(t->empty() ? std::nullopt : std::optional<std::string>(std::string(*t)));
  }
  if (const auto v = bool_member(patch, "bold_round_labels"))
    scale->set_bold_round_labels(*v);
  return true;
}

}  // namespace lumetracharts::engine
