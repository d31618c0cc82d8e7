/*
 * Turns an embedded SVG document into a raster image whose width fills the mark's size in device
 * pixels, and keeps it in a process-wide cache. ColoredSvgMark::render builds a key from the path,
 * the size and the clamped scale and asks the cache first. On a miss it reads the declared width
 * from the document's header, derives the zoom, rasterises and stores the image. When a step
 * fails, it returns an image element made from the path and stores nothing, so the next render
 * tries again.
 */
#include "native_ui/colored_svg_mark.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <mutex>
#include <random>
#include <string_view>
#include <unordered_map>

#include "utf8.hpp"

namespace torvelane::native_ui {
namespace {

// Lookup and insertion lock separately, so two threads that miss the same key may both rasterise
// it; the later insert replaces the earlier image. Entries are not evicted: each distinct path,
// size and scale holds its image until the process ends.
class MarkCache {
 public:
  static MarkCache& instance() {
    static MarkCache cache;
    return cache;
  }
  // The returned pointer shares ownership, so the image outlives the lock and a later replacement.
  std::shared_ptr<const ui::RenderImage> find(const ColoredSvgMarkKey& key) {
    const std::lock_guard lock(mutex_);
    const auto found = images_.find(key);
    return found == images_.end() ? nullptr : found->second;
  }
  void insert(const ColoredSvgMarkKey& key, std::shared_ptr<const ui::RenderImage> image) {
    const std::lock_guard lock(mutex_);
    images_.insert_or_assign(key, std::move(image));
  }

 private:
  struct Hash {
    std::uint64_t k0;
    std::uint64_t k1;
    std::size_t operator()(const ColoredSvgMarkKey& key) const { return hash_svg_mark_key(k0, k1, key); }
  };
  static Hash random_keys() {
    std::random_device device;
    const auto word = [&] { return (static_cast<std::uint64_t>(device()) << 32U) | device(); };
    return {word(), word()};
  }
  std::mutex mutex_;
  std::unordered_map<ColoredSvgMarkKey, std::shared_ptr<const ui::RenderImage>, Hash> images_{16,
                                                                                              random_keys()};
};

// The whole text must be the number: "24" and "+24.5" parse, while "24px" is refused because
// from_chars stops before the "p".
std::optional<float> parse_plain_decimal(std::string_view text) {
  // from_chars takes neither a leading plus nor leaves out "inf" and "nan";
  // a plain number starts with a digit or a point after its sign.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
    return std::nullopt;
  float value = 0.0F;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const detail::Decoded d = detail::decode_utf8(s, i);
    if (!d.valid)
      return false;
    i += d.length;
  }
  return true;
}

// Without growth or shrinkage a flex row can neither stretch nor squeeze the mark away from its
// square.
ui::Img sized(ui::Img image, float size) {
  image.size(ui::px(size), ui::px(size)).style([](ui::Style& s) {
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.flex_basis = ui::auto_length();
  });
  return image;
}

}  // namespace

std::optional<float> svg_mark_intrinsic_width(std::span<const std::uint8_t> document) {
  const std::string_view header(reinterpret_cast<const char*>(document.data()),
                                std::min(document.size(), SVG_MARK_HEADER_BYTES));
  if (!valid_utf8(header))
    return std::nullopt;
  const std::size_t root = header.find("<svg");
  if (root == std::string_view::npos)
    return std::nullopt;
  constexpr std::string_view ATTRIBUTE = "width=\"";
  const std::size_t at = header.find(ATTRIBUTE, root);
  if (at == std::string_view::npos)
    return std::nullopt;
  std::string_view value = header.substr(at + ATTRIBUTE.size());
  value = value.substr(0, value.find('"'));
  const auto width = parse_plain_decimal(value);
  // The negated comparison refuses zero, negatives and NaN alike; svg_mark_zoom divides by this
  // width.
  if (!width || !(*width > 0.0F) || std::isinf(*width))
    return std::nullopt;
  return width;
}

// A 16-pixel mark at scale 2 with a declared width of 24 gives 2 * 16 / 24 = 1.33, so 32 device
// pixels across. The floor of 1 / width keeps the raster at least one pixel wide, even for size 0.
// NaN is tested apart because std::max would return it or not depending on the argument order.
float svg_mark_zoom(float scale, float size, float width) {
  const float fitted = scale * size / width;
  const float least = 1.0F / width;
  if (std::isnan(fitted))
    return least;
  if (std::isnan(least))
    return fitted;
  return std::max(fitted, least);
}

// A scale of 0.5 becomes 1 and 1.5 stays. NaN needs its own test, as std::max would hand it back
// from the first position.
float svg_mark_effective_scale(float scale) {
  return std::isnan(scale) ? 1.0F : std::max(scale, 1.0F);
}

// Clamping twice changes nothing, so a caller with the raw scale and render with the clamped one
// reach the same entry.
ColoredSvgMarkKey svg_mark_key(const ui_assets::SharedString& path, float size, float scale) {
  return {path, std::bit_cast<std::uint32_t>(size),
          std::bit_cast<std::uint32_t>(svg_mark_effective_scale(scale))};
}

std::shared_ptr<const ui::RenderImage> cached_svg_mark(const ColoredSvgMarkKey& key) {
  return MarkCache::instance().find(key);
}

ui::Img ColoredSvgMark::render(ui::UiWindow& window) && {
  const float scale = svg_mark_effective_scale(window.window().scale_factor());
  const ColoredSvgMarkKey key = svg_mark_key(path, size, scale);
  MarkCache& cache = MarkCache::instance();
  if (auto image = cache.find(key))
    return sized(ui::img(std::move(image)), size);
  if (const auto document = ui_assets::EmbeddedAssets::load(*path)) {
    if (const auto width = svg_mark_intrinsic_width(*document)) {
      if (auto image = ui::SvgRenderer::render(*document, svg_mark_zoom(scale, size, *width))) {
        // The cache must get its pointer before the next line moves the image out.
        cache.insert(key, *image);
        return sized(ui::img(std::move(*image)), size);
      }
    }
  }
  return sized(ui::img(std::string(*path)), size);
}

}  // namespace torvelane::native_ui
