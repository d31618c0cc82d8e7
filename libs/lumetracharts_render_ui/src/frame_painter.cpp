/*
 * Checks that a frame may paint at the window's scale, then flattens it into the painter's op
 * list, vertex buffer and text storage. Panes go first, in order, each with its layers between a
 * clip push and pop when its clip applies; the frame-level commands follow outside those clips.
 * Text ops hold offsets into storage that the next accepted paint clears, so they must be read
 * before it.
 */
#include "lumetracharts_render_ui/frame_painter.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "lumetracharts_render/render_frame.hpp"
#include "scale_check.hpp"

namespace lumetracharts::render_ui {
namespace {

// Shortest decimal that reads back as the same value, never in exponent form.
template <typename Number>
std::string shortest(Number value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  // Fixed notation is long at the extremes: the largest double has 309 digits before the point,
  // and the smallest need over 320 places after it.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string message(const PaintError& error) {
  if (error.kind == PaintError::Kind::ScaleMismatch) {
    return "frame was built at pixel_ratio " + shortest(error.pixel_ratio) +
           " but the window reports scale factor " + shortest(error.window_scale) +
           "; rebuild the frame at the window's scale factor before painting";
  }
  return "window scale factor " + shortest(error.window_scale) + " is not a positive finite number";
}

foundation::Result<void, PaintError> check_scale(const FramePaintInput& input, float window_scale) {
  // Zero, negative, infinite and NaN scales all fail here.
  if (!std::isfinite(window_scale) || !(window_scale > 0.0F)) {
    return foundation::fail(PaintError{PaintError::Kind::InvalidScaleFactor, window_scale, 0.0});
  }
  if (input.frame != nullptr) {
    const double ratio = input.frame->scale_factor;
    // A NaN ratio never matches.
    if (!(std::abs(ratio - static_cast<double>(window_scale)) <= SCALE_TOLERANCE)) {
      return foundation::fail(PaintError{PaintError::Kind::ScaleMismatch, window_scale, ratio});
    }
  }
  return {};
}

foundation::Result<void, PaintError> FramePainter::paint(const FramePaintInput& input, float window_scale) {
  if (auto checked = check_scale(input, window_scale); !checked) {
    return checked;
  }
  // Cleared only after the scale check, so a refused paint leaves the previous list intact.
  ops_.clear();
  vertices_.clear();
  text_storage_.clear();
  if (input.frame != nullptr) {
    for (const render::PaneFrame& pane : input.frame->panes) {
      const bool clipped = pane.clip.applies();
      if (clipped) {
        ops_.emplace_back(PushClipOp{{static_cast<float>(pane.clip.x), static_cast<float>(pane.clip.y),
                                      static_cast<float>(pane.clip.w), static_cast<float>(pane.clip.h)}});
      }
      // Set before lower, whose dash walks read it.
      walk_clip_ = pane.clip;
      for (const auto& layer : pane.layers) {
        lower(layer, pane.points);
      }
      if (clipped) {
        ops_.emplace_back(PopClipOp{});
      }
    }
  }
  // Without this reset the frame-level lines would lose the dashes outside the last pane's clip.
  walk_clip_ = {};
  lower(input.commands, input.points);
  return {};
}

std::string_view FramePainter::text(const TextOp& op) const {
  return std::string_view(text_storage_).substr(op.text_offset, op.text_length);
}

std::string_view FramePainter::font_family(const TextOp& op) const {
  return std::string_view(text_storage_).substr(op.family_offset, op.family_length);
}

}  // namespace lumetracharts::render_ui
