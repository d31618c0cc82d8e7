// The icons and logos compiled into the program, the enums every view names
// them by, and the path builders that turn a member into its asset path.
// `load` hands out the stored bytes without copying (they are immutable
// program data); `list` walks the five families in a fixed order. Nothing
// here reads files at run time or fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvelane::ui_assets {

// Immutable, cheaply copied text: what the path builders hand out.
using SharedString = std::shared_ptr<const std::string>;

enum class UiIcon : std::uint8_t {
  Add,
  AnalyticsUp,
  ArrowLeft,
  ArrowRightDouble,
  ArrowRight,
  Cancel,
  Check,
  ChevronDown,
  Copy,
  Delete,
  Eraser,
  LayoutAlignLeft,
  LockKeyhole,
  Moon,
  Redo,
  Refresh,
  Search,
  Settings,
  SidebarRight,
  SplitSideBySide,
  SplitStacked,
  Sun,
  Undo,
  View,
  ViewOff,
  WindowClose,
  WindowMaximize,
  WindowMinimize,
  WindowRestore,
  Loader,
  Info,
  Signout,
  User,
};
inline constexpr std::size_t UI_ICON_COUNT = 33;

enum class SeriesIcon : std::uint8_t { Candlestick, OhlcBar, Line, Area, HeikinAshi, BrushableArea };
inline constexpr std::size_t SERIES_ICON_COUNT = 6;

enum class ExchangeLogo : std::uint8_t { Binance, Rithmic, Hyperliquid };
inline constexpr std::size_t EXCHANGE_LOGO_COUNT = 3;

enum class BrandLogo : std::uint8_t { Mark, WithTextDark, WithTextLight };
inline constexpr std::size_t BRAND_LOGO_COUNT = 3;

enum class DrawingToolIcon : std::uint8_t {
  TrendLine,
  HorizontalLine,
  VerticalLine,
  HorizontalRay,
  Rectangle,
  Path,
  Cursor,
  Brush,
  Text,
};
inline constexpr std::size_t DRAWING_TOOL_ICON_COUNT = 9;

inline constexpr std::string_view UI_ICON_PREFIX = "torvelane/icons/ui/";
inline constexpr std::string_view SERIES_ICON_PREFIX = "torvelane/icons/series/";
inline constexpr std::string_view BRAND_PREFIX = "torvelane/brand/";
inline constexpr std::string_view EXCHANGE_LOGO_PREFIX = "torvelane/exchange_logo/";
inline constexpr std::string_view DRAWING_TOOL_PREFIX = "torvelane/icons/drawing/";

// The drawing-tool icons' whole asset paths, by member.
extern const std::array<std::string_view, DRAWING_TOOL_ICON_COUNT> DRAWING_TOOL_ICON_PATHS;
inline std::string_view drawing_tool_icon_path(DrawingToolIcon icon) {
  return DRAWING_TOOL_ICON_PATHS[static_cast<std::size_t>(icon)];
}

// The same path, shared: made once, so that an icon built every frame costs nothing.
SharedString drawing_tool_icon_asset_path(DrawingToolIcon icon);
SharedString ui_icon_asset_path(UiIcon icon);
SharedString series_icon_asset_path(SeriesIcon icon);
SharedString exchange_logo_asset_path(ExchangeLogo logo);
SharedString brand_asset_path(BrandLogo logo);

// One walk over every asset path: drawing-tool, UI and chart-type icons and
// brand logos in member order, then the exchange logos Rithmic, Hyperliquid,
// Binance. Each step yields the next path that starts with `prefix`.
struct AssetPathWalk {
  std::size_t group = 0;
  std::size_t member = 0;
};
std::optional<SharedString> asset_paths_next(AssetPathWalk& walk, std::string_view prefix);

class EmbeddedAssets {
 public:
  // The stored document at exactly `path`; none for any other text.
  static std::optional<std::span<const std::uint8_t>> load(std::string_view path);
  // Every asset path that starts with `prefix`, in the walk's order; an
  // empty list when none does.
  static std::vector<SharedString> list(std::string_view prefix);
  // For the UI framework's asset source, which keeps its own copy.
  static std::optional<std::vector<std::uint8_t>> fetch(std::string_view path);
};

}  // namespace torvelane::ui_assets
