/*
 * Checks the embedded assets through their public functions: the listing order, exact lookup, the
 * attributes of each SVG document, and the drawn pixels of one logo. The listing drives the
 * document test, so a path whose document is absent from the table fails there. The two helpers
 * that read documents go through `EmbeddedAssets::load`, and the rendering checks pass the same
 * bytes to the SVG renderer.
 */
#include "ui_assets/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "ui_framework/svg.hpp"

namespace torvelane::ui_assets {
namespace {

// Copies the strings out, because comparing shared pointers would compare addresses and not the
// text.
std::vector<std::string> texts(const std::vector<SharedString>& list) {
  std::vector<std::string> out;
  for (const auto& s : list)
    out.push_back(*s);
  return out;
}

// A path that is not found gives an empty string, which the tests treat as a failure.
std::string document(std::string_view path) {
  const auto bytes = EmbeddedAssets::load(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The root element's attribute, none when it has none.
std::optional<std::string> root_attribute(const std::string& doc, const std::string& name) {
  // Only the text up to the first `>` after `<svg` is searched, so a child's `width` is not taken
  // for the root's. A document with no `<svg` makes `substr` throw.
  const std::size_t root = doc.find("<svg");
  const std::size_t end = doc.find('>', root);
  const std::string tag = doc.substr(root, end - root);
  std::smatch m;
  // The leading `\s` stops `width` from matching inside `stroke-width`.
  if (std::regex_search(tag, m, std::regex("\\s" + name + "=\"([^\"]*)\"")))
    return m[1].str();
  return std::nullopt;
}

TEST(EmbeddedAssets, ListsThePathsInTheirFixedOrder) {
  const auto all = texts(EmbeddedAssets::list(""));
  // 9 drawing, 33 interface and 6 series icons, then 3 brand and 3 exchange logos.
  ASSERT_EQ(all.size(), 54U);
  EXPECT_EQ(all.front(), "torvelane/icons/drawing/trend-line.svg");
  EXPECT_EQ(all.back(), "torvelane/exchange_logo/binance.svg");
  EXPECT_EQ(texts(EmbeddedAssets::list("torvelane/exchange_logo/")),
            (std::vector<std::string>{"torvelane/exchange_logo/rithmic.svg",
                                      "torvelane/exchange_logo/hyperliquid.svg",
                                      "torvelane/exchange_logo/binance.svg"}));
  const auto icons = texts(EmbeddedAssets::list("torvelane/icons/"));
  // The first three groups share this prefix: 9 + 33 + 6 = 48. The interface icons therefore start
  // at index 9 and the series icons at 9 + 33 = 42.
  ASSERT_EQ(icons.size(), 48U);
  EXPECT_EQ(icons[8], "torvelane/icons/drawing/text.svg");
  EXPECT_EQ(icons[9], "torvelane/icons/ui/add-01.svg");
  EXPECT_EQ(icons[42], "torvelane/icons/series/candlestick-chart.svg");
  // The prefix is plain text and may end inside a file name. The result keeps the table's order,
  // not the alphabet's: `arrow-right-double` comes before `arrow-right-01`.
  EXPECT_EQ(texts(EmbeddedAssets::list("torvelane/icons/ui/a")),
            (std::vector<std::string>{"torvelane/icons/ui/add-01.svg", "torvelane/icons/ui/analytics-up.svg",
                                      "torvelane/icons/ui/arrow-left-01.svg",
                                      "torvelane/icons/ui/arrow-right-double.svg",
                                      "torvelane/icons/ui/arrow-right-01.svg"}));
  EXPECT_TRUE(EmbeddedAssets::list("nothing/").empty());
  EXPECT_TRUE(EmbeddedAssets::list("torvelane/icons/ui/add-01.svg/longer").empty());
  EXPECT_EQ(*ui_icon_asset_path(UiIcon::Loader), "torvelane/icons/ui/loader.svg");
  EXPECT_EQ(*brand_asset_path(BrandLogo::WithTextLight),
            "torvelane/brand/torvelane_logo_with_text_light.svg");
}

TEST(EmbeddedAssets, LoadsOnlyExactPaths) {
  const std::string user = "torvelane/icons/ui/user.svg";
  EXPECT_NE(document(user).find("<svg"), std::string::npos);
  // Near misses: wrong case, a leading slash, a missing root, a bare directory, a trailing slash
  // and nothing at all. The directory matters most, since the binary search stops at the first
  // path under it and only the equality test turns it away.
  for (std::string_view miss :
       {"TORVELANE/ICONS/UI/USER.SVG", "/torvelane/icons/ui/user.svg", "icons/ui/user.svg",
        "torvelane/icons/ui/", "torvelane/icons/ui/user.svg/", ""}) {
    SCOPED_TRACE(miss);
    EXPECT_FALSE(EmbeddedAssets::load(miss));
  }
  // Handed out in place, not copied.
  EXPECT_EQ(EmbeddedAssets::load(user)->data(), EmbeddedAssets::load(user)->data());
}

TEST(EmbeddedAssets, EveryDocumentHasItsFamilysColouringAndSizeAndRenders) {
  // These interface icons carry a `viewBox` but no `width`.
  const std::set<std::string> view_box_only = {"chevron-down.svg", "window-close.svg", "window-maximize.svg",
                                               "window-minimize.svg", "window-restore.svg"};
  for (const auto& path : EmbeddedAssets::list("")) {
    SCOPED_TRACE(*path);
    const std::string doc = document(*path);
    // Stops here on an empty document, as the checks below need its root tag.
    ASSERT_FALSE(doc.empty());
    const std::string name = path->substr(path->rfind('/') + 1);
    // Interface and drawing icons must use `currentColor` to take the text colour; the series
    // icons and logos must not contain it.
    const bool mono = path->starts_with(UI_ICON_PREFIX) || path->starts_with(DRAWING_TOOL_PREFIX);
    EXPECT_EQ(doc.find("currentColor") != std::string::npos, mono);
    // These defaults stand for the interface and series icons; the branches below replace them for
    // the other families.
    std::string size = "24";
    std::string height = "24";
    std::optional<std::string> view_box = "0 0 24 24";
    if (path->starts_with(DRAWING_TOOL_PREFIX)) {
      size = height = name == "text.svg" ? "24" : "28";
      view_box = name == "cursor.svg" ? "-10 -10 620 620" : name == "text.svg" ? "0 0 24 24" : "0 0 28 28";
    } else if (path->starts_with(BRAND_PREFIX)) {
      size = name == "torvelane_logo.svg" ? "54" : "188";
      height = "54";
      // The view box follows the size just chosen, for example "0 0 188 54" for a logo with text.
      view_box = "0 0 " + size + " 54";
    } else if (path->starts_with(EXCHANGE_LOGO_PREFIX)) {
      size = height = name == "binance.svg" ? "800" : name == "rithmic.svg" ? "32" : "270";
      // None means the attribute itself must be absent, not that it goes unchecked.
      view_box = name == "rithmic.svg" ? std::optional<std::string>("0 0 32 32") : std::nullopt;
    }
    if (path->starts_with(UI_ICON_PREFIX) && view_box_only.contains(name)) {
      EXPECT_FALSE(root_attribute(doc, "width"));
    } else {
      EXPECT_EQ(root_attribute(doc, "width"), size);
      EXPECT_EQ(root_attribute(doc, "height"), height);
    }
    EXPECT_EQ(root_attribute(doc, "viewBox"), view_box);
    const auto bytes = *EmbeddedAssets::load(*path);
    EXPECT_TRUE(ui::SvgRenderer::render(bytes, 1.0F).has_value());
  }
}

// Like the other exchanges' marks, Binance's is one of our own: its initial in
// white on a grey disc, nothing of that exchange's colours or shapes.
TEST(EmbeddedAssets, TheBinanceMarkIsAWhiteInitialOnANeutralDisc) {
  const auto bytes = *EmbeddedAssets::load(*exchange_logo_asset_path(ExchangeLogo::Binance));
  // The document is 800 wide, so a scale of 0.125 gives the 100 pixels asserted below.
  const auto image = ui::SvgRenderer::render(bytes, 0.125F);
  ASSERT_TRUE(image.has_value());
  const ui::RgbaImage& rgba = (*image)->rgba();
  ASSERT_EQ(rgba.width, 100U);
  std::size_t white = 0;
  std::size_t grey = 0;
  for (std::uint32_t y = 0; y < rgba.height; ++y) {
    for (std::uint32_t x = 0; x < rgba.width; ++x) {
      const ui::Rgba8 p = rgba.pixel(x, y);
      // A fully transparent pixel shows no colour, so its channels are not judged.
      if (p.a == 0)
        continue;
      const int high = std::max({p.r, p.g, p.b});
      const int low = std::min({p.r, p.g, p.b});
      // A grey has nearly equal channels: 200, 204, 207 differ by 7 and pass, while a spread of 9
      // counts as a tint.
      ASSERT_LE(high - low, 8) << "a tinted pixel at " << x << "," << y;
      // Half-transparent edge pixels must be untinted too, but are left out of both counts.
      if (p.a == 255)
        (low > 230 ? white : grey) += 1;
    }
  }
  EXPECT_EQ(rgba.pixel(0, 0).a, 0) << "a disc, not a square";
  // A disc as wide as the image would cover about 7,850 of its 10,000 pixels, so both thresholds
  // leave a wide margin.
  EXPECT_GT(white, 500U) << "the initial";
  EXPECT_GT(grey, 4000U) << "the disc";
}

}  // namespace
}  // namespace torvelane::ui_assets
