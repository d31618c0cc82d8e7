/*
 * Turns icon and logo enum values into asset paths, lists those paths in a fixed order, and finds
 * the SVG bytes stored under a path. The path functions index arrays built once per kind and hand
 * out shared strings. The walk calls those same functions through `group_member_path`, so a listed
 * path and a requested one are the same string object. Lookup is separate: it searches the sorted
 * document table and knows nothing of the enums, so a file name here must match the table's path
 * exactly.
 */
#include "ui_assets/embedded_assets.hpp"

#include <algorithm>

#include "embedded_documents.hpp"

namespace torvelane::ui_assets {
namespace {

// The position in this table is the `UiIcon` value, and also the order the walk lists the icons
// in. Inserting a name out of step with the enum shifts the icons after it. A missing row still
// compiles: the last name is then empty and its path is the bare prefix.
constexpr std::array<std::string_view, UI_ICON_COUNT> UI_ICON_FILES = {
    "add-01.svg",
    "analytics-up.svg",
    "arrow-left-01.svg",
    "arrow-right-double.svg",
    "arrow-right-01.svg",
    "cancel-01.svg",
    "check.svg",
    "chevron-down.svg",
    "copy-01.svg",
    "delete-02.svg",
    "eraser.svg",
    "layout-align-left.svg",
    "lock-keyhole.svg",
    "moon-02.svg",
    "redo-01.svg",
    "refresh-01.svg",
    "search-01.svg",
    "settings-01.svg",
    "sidebar-right-01.svg",
    "split-side-by-side.svg",
    "split-stacked.svg",
    "sun-03.svg",
    "undo-03.svg",
    "view.svg",
    "view-off.svg",
    "window-close.svg",
    "window-maximize.svg",
    "window-minimize.svg",
    "window-restore.svg",
    "loader.svg",
    "info.svg",
    "signout.svg",
    "user.svg",
};
constexpr std::array<std::string_view, SERIES_ICON_COUNT> SERIES_ICON_FILES = {
    "candlestick-chart.svg", "ohlc-bar-chart.svg",    "line-chart-type.svg",
    "area-chart-type.svg",   "heikin-ashi-chart.svg", "brushable-area-chart.svg",
};
// Indexed by the `ExchangeLogo` value, so reordering it changes which file a logo gets; the
// listing order is set apart from it, below.
constexpr std::array<std::string_view, EXCHANGE_LOGO_COUNT> EXCHANGE_LOGO_FILES = {
    "binance.svg", "rithmic.svg", "hyperliquid.svg"};
constexpr std::array<std::string_view, BRAND_LOGO_COUNT> BRAND_LOGO_FILES = {
    "torvelane_logo.svg", "torvelane_logo_with_text_dark.svg", "torvelane_logo_with_text_light.svg"};
// The order the walk yields the exchange logos in.
constexpr std::array<ExchangeLogo, EXCHANGE_LOGO_COUNT> EXCHANGE_LOGO_ORDER = {
    ExchangeLogo::Rithmic, ExchangeLogo::Hyperliquid, ExchangeLogo::Binance};

// Reserving both lengths first lets the two appends fill one buffer.
SharedString join(std::string_view prefix, std::string_view name) {
  std::string path;
  path.reserve(prefix.size() + name.size());
  path.append(prefix).append(name);
  return std::make_shared<const std::string>(std::move(path));
}

// Each position here is the group number that `group_member_path` switches on, so the two must
// change together. The sizes are 9, 33, 6, 3 and 3, which makes 54 paths in all.
constexpr std::array<std::size_t, 5> GROUP_SIZES = {DRAWING_TOOL_ICON_COUNT, UI_ICON_COUNT, SERIES_ICON_COUNT,
                                                    BRAND_LOGO_COUNT, EXCHANGE_LOGO_COUNT};

// `member` must be below the group's size, as nothing here checks it. Group 4 lands in `default`,
// and so would a sixth group until it gets its own case.
SharedString group_member_path(std::size_t group, std::size_t member) {
  switch (group) {
    case 0:
      return drawing_tool_icon_asset_path(static_cast<DrawingToolIcon>(member));
    case 1:
      return ui_icon_asset_path(static_cast<UiIcon>(member));
    case 2:
      return series_icon_asset_path(static_cast<SeriesIcon>(member));
    case 3:
      return brand_asset_path(static_cast<BrandLogo>(member));
    default:
      return exchange_logo_asset_path(EXCHANGE_LOGO_ORDER[member]);
  }
}

}  // namespace

// These are whole paths, unlike the bare file names above, so they are copied without a prefix
// being joined on.
const std::array<std::string_view, DRAWING_TOOL_ICON_COUNT> DRAWING_TOOL_ICON_PATHS = {
    "torvelane/icons/drawing/trend-line.svg",    "torvelane/icons/drawing/horizontal-line.svg",
    "torvelane/icons/drawing/vertical-line.svg", "torvelane/icons/drawing/horizontal-ray.svg",
    "torvelane/icons/drawing/rectangle.svg",     "torvelane/icons/drawing/path.svg",
    "torvelane/icons/drawing/cursor.svg",        "torvelane/icons/drawing/brush.svg",
    "torvelane/icons/drawing/text.svg",
};

namespace {
// Each kind's paths, joined once: icons and logos are built into elements
// every frame, and a path handed out is shared, not made again.
template <std::size_t N>
std::array<SharedString, N> joined_all(std::string_view prefix,
                                       const std::array<std::string_view, N>& names) {
  std::array<SharedString, N> out;
  for (std::size_t i = 0; i < N; ++i)
    out[i] = join(prefix, names[i]);
  return out;
}
}  // namespace

SharedString drawing_tool_icon_asset_path(DrawingToolIcon icon) {
  // Built on the first call, which the language makes happen once even when threads race; later
  // calls only copy a shared pointer.
  static const auto paths = [] {
    std::array<SharedString, DRAWING_TOOL_ICON_COUNT> out;
    for (std::size_t i = 0; i < DRAWING_TOOL_ICON_COUNT; ++i)
      out[i] = std::make_shared<const std::string>(DRAWING_TOOL_ICON_PATHS[i]);
    return out;
  }();
  // The index is unchecked: the value must be a declared enumerator below the count.
  return paths[static_cast<std::size_t>(icon)];
}
SharedString ui_icon_asset_path(UiIcon icon) {
  static const auto paths = joined_all(UI_ICON_PREFIX, UI_ICON_FILES);
  return paths[static_cast<std::size_t>(icon)];
}
SharedString series_icon_asset_path(SeriesIcon icon) {
  static const auto paths = joined_all(SERIES_ICON_PREFIX, SERIES_ICON_FILES);
  return paths[static_cast<std::size_t>(icon)];
}
SharedString exchange_logo_asset_path(ExchangeLogo logo) {
  static const auto paths = joined_all(EXCHANGE_LOGO_PREFIX, EXCHANGE_LOGO_FILES);
  return paths[static_cast<std::size_t>(logo)];
}
SharedString brand_asset_path(BrandLogo logo) {
  static const auto paths = joined_all(BRAND_PREFIX, BRAND_LOGO_FILES);
  return paths[static_cast<std::size_t>(logo)];
}

// The position lives in `walk`, so a caller starts with a fresh one and calls until it gets none.
// Once past the last group, further calls keep returning none.
std::optional<SharedString> asset_paths_next(AssetPathWalk& walk, std::string_view prefix) {
  while (walk.group < GROUP_SIZES.size()) {
    // After the ninth drawing icon `member` is 9, equal to the group's size, so the next call
    // moves on to group 1, member 0.
    if (walk.member >= GROUP_SIZES[walk.group]) {
      ++walk.group;
      walk.member = 0;
      continue;
    }
    // The member advances before the prefix is tested; otherwise a path that does not match would
    // be tried forever.
    SharedString path = group_member_path(walk.group, walk.member++);
    if (prefix.empty() || std::string_view(*path).starts_with(prefix))
      return path;
  }
  return std::nullopt;
}

// The binary search relies on the table being sorted by path in the order `string_view` compares.
std::optional<std::span<const std::uint8_t>> EmbeddedAssets::load(std::string_view path) {
  const auto documents = detail::embedded_documents();
  const auto found =
      std::lower_bound(documents.begin(), documents.end(), path,
                       [](const detail::EmbeddedDocument& d, std::string_view p) { return d.path < p; });
  // `lower_bound` gives the first path not less than the one asked for, which may be a neighbour,
  // hence the equality test. The end check has to come first, since the end cannot be
  // dereferenced.
  if (found == documents.end() || found->path != path)
    return std::nullopt;
  return std::span<const std::uint8_t>(found->bytes.data(), found->bytes.size());
}

std::vector<SharedString> EmbeddedAssets::list(std::string_view prefix) {
  std::vector<SharedString> out;
  out.reserve(4);
  AssetPathWalk walk;
  while (auto path = asset_paths_next(walk, prefix))
    out.push_back(std::move(*path));
  return out;
}

// Copies the bytes, so the caller owns the result, where `load` gives a view of the table's own.
std::optional<std::vector<std::uint8_t>> EmbeddedAssets::fetch(std::string_view path) {
  const auto bytes = load(path);
  if (!bytes)
    return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace torvelane::ui_assets
