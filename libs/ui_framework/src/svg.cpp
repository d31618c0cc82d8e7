/*
 * Rasterises SVG bytes with librsvg onto a cairo canvas, either as a colour image at a zoom of the
 * document's own size or as an alpha mask at a size the caller gives. Both paths parse the bytes,
 * draw into a premultiplied canvas and copy the pixels out row by row. The colour path also undoes
 * the premultiplication, while the mask keeps alpha alone. Small owner structs release the librsvg
 * and cairo objects on every return.
 */
#include "ui_framework/svg.hpp"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace torvelane::ui {

namespace {

// A raster larger than this on either side is refused rather than allocated.
constexpr double MAX_SVG_SIDE = 8192.0;

struct Handle {
  RsvgHandle* handle = nullptr;
  ~Handle() {
    if (handle != nullptr)
      g_object_unref(handle);
  }
};

// The context is released before the surface it draws on. Either pointer may still be null when
// drawing stopped early.
struct Canvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~Canvas() {
    if (cr != nullptr)
      cairo_destroy(cr);
    if (surface != nullptr)
      cairo_surface_destroy(surface);
  }
};

bool open(std::span<const std::uint8_t> bytes, Handle& out) {
  if (bytes.empty())
    return false;
  GError* error = nullptr;
  out.handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
  if (error != nullptr)
    g_error_free(error);
  return out.handle != nullptr;
}

// Prefers the size in pixels. A document without a usable one, such as one sized in percentages,
// falls back to its viewBox, so a viewBox of 0 0 24 24 gives 24 x 24. Width and height are
// meaningful only when this returns true.
bool intrinsic_size(RsvgHandle* handle, double& width, double& height) {
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && width > 0 && height > 0)
    return true;
  gboolean has_width = FALSE;
  gboolean has_height = FALSE;
  gboolean has_viewbox = FALSE;
  RsvgLength w{};
  RsvgLength h{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
  if (has_viewbox && viewbox.width > 0 && viewbox.height > 0) {
    width = viewbox.width;
    height = viewbox.height;
    return true;
  }
  return false;
}

// Renders into a premultiplied ARGB32 canvas of width x height.
foundation::Result<void, SvgError> draw(RsvgHandle* handle, int width, int height, Canvas& canvas) {
  canvas.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // cairo reports a failed creation through the surface's status, not through a null pointer.
  if (cairo_surface_status(canvas.surface) != CAIRO_STATUS_SUCCESS)
    return foundation::fail(SvgError::RenderFailed);
  canvas.cr = cairo_create(canvas.surface);
  const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(width), static_cast<double>(height)};
  GError* error = nullptr;
  const gboolean ok = rsvg_handle_render_document(handle, canvas.cr, &viewport, &error);
  if (error != nullptr)
    g_error_free(error);
  if (!ok)
    return foundation::fail(SvgError::RenderFailed);
  // Pending drawing must reach the pixel memory before the callers read it directly.
  cairo_surface_flush(canvas.surface);
  return {};
}

}  // namespace

std::string_view message(SvgError error) {
  switch (error) {
    case SvgError::ParseFailed:
      return "the SVG document does not parse";
    case SvgError::NoIntrinsicSize:
      return "the SVG document has no size of its own";
    case SvgError::InvalidSize:
      return "the SVG raster size is not between one pixel and 8192 pixels";
    case SvgError::RenderFailed:
      return "the SVG document cannot be rendered";
  }
  return "unknown SVG error";
}

// Ids come from one counter starting at 1, so two documents built from equal bytes still get
// different ids.
SvgDocument::SvgDocument(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {
  static std::atomic<std::uint64_t> next_id{1};
  id_ = next_id.fetch_add(1, std::memory_order_relaxed);
}

foundation::Result<std::shared_ptr<const RenderImage>, SvgError> SvgRenderer::render(
    std::span<const std::uint8_t> bytes, float zoom) {
  Handle handle;
  if (!open(bytes, handle))
    return foundation::fail(SvgError::ParseFailed);
  double width = 0;
  double height = 0;
  if (!intrinsic_size(handle.handle, width, height))
    return foundation::fail(SvgError::NoIntrinsicSize);
  // Rounding up keeps a partly covered last pixel: 10.2 units at zoom 2 make 21 pixels, not 20.
  const double w = std::max(1.0, std::ceil(width * zoom));
  const double h = std::max(1.0, std::ceil(height * zoom));
  // The zoom needs its own test because the lower bound of 1 above hides a zero, negative or NaN
  // zoom. The limits must hold before the casts to int below.
  if (!std::isfinite(w) || !std::isfinite(h) || !(zoom > 0.0F) || w > MAX_SVG_SIDE || h > MAX_SVG_SIDE)
    return foundation::fail(SvgError::InvalidSize);
  Canvas canvas;
  const int pw = static_cast<int>(w);
  const int ph = static_cast<int>(h);
  if (auto drawn = draw(handle.handle, pw, ph, canvas); !drawn)
    return foundation::fail(drawn.error());
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(pw);
  image.height = static_cast<std::uint32_t>(ph);
  image.pixels.resize(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph) * 4);
  const unsigned char* data = cairo_image_surface_get_data(canvas.surface);
  const int stride = cairo_image_surface_get_stride(canvas.surface);
  for (int y = 0; y < ph; ++y) {
    // cairo may pad its rows, so each one is found by the stride in bytes, not by the width.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < pw; ++x) {
      const std::uint32_t argb = row[x];
      const unsigned a = argb >> 24;
      std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(y) * pw + x) * 4];
      // Divides the colour by alpha, rounding to nearest: a stored 64 at alpha 128 becomes (16320
      // + 64) / 128 = 128. Zero alpha has no colour to recover and gives 0, which also avoids
      // dividing by zero.
      const auto unpremultiply = [a](unsigned c) {
        return a == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(std::min(255U, (c * 255U + a / 2) / a));
      };
      out[0] = unpremultiply((argb >> 16) & 0xFF);
      out[1] = unpremultiply((argb >> 8) & 0xFF);
      out[2] = unpremultiply(argb & 0xFF);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  auto result = RenderImage::from_rgba(std::move(image));
  if (!result)
    return foundation::fail(SvgError::RenderFailed);
  return std::move(*result);
}

foundation::Result<std::vector<std::uint8_t>, SvgError> SvgRenderer::render_mask(
    std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  // The size is checked before the bytes are parsed, so a bad size is reported even when the
  // document is broken too.
  if (width == 0 || height == 0 || width > MAX_SVG_SIDE || height > MAX_SVG_SIDE)
    return foundation::fail(SvgError::InvalidSize);
  Handle handle;
  if (!open(bytes, handle))
    return foundation::fail(SvgError::ParseFailed);
  Canvas canvas;
  const int pw = static_cast<int>(width);
  const int ph = static_cast<int>(height);
  if (auto drawn = draw(handle.handle, pw, ph, canvas); !drawn)
    return foundation::fail(drawn.error());
  // One byte per pixel with no row padding, unlike the canvas it is copied from.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph));
  const unsigned char* data = cairo_image_surface_get_data(canvas.surface);
  const int stride = cairo_image_surface_get_stride(canvas.surface);
  for (int y = 0; y < ph; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < pw; ++x)
      mask[static_cast<std::size_t>(y) * pw + x] = static_cast<std::uint8_t>(row[x] >> 24);
  }
  return mask;
}

}  // namespace torvelane::ui
