// The text measuring that the host layout and the axes frame borrow from the
// caller: the engine sits below the UI framework, so the chart view hands in
// one measurer per font (the axis font and the smaller countdown font), each
// answering its family, its size and the width of a text at a weight. The
// engine never keeps a measurer beyond the call it was handed to.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumetracharts::engine {

inline constexpr std::uint16_t REGULAR_TEXT_WEIGHT = 400;
// Bold labels are drawn at 700 but sized at 600 when axis widths are measured.
inline constexpr std::uint16_t BOLD_MEASURE_WEIGHT = 600;

class TextMeasure {
 public:
  TextMeasure() = default;
  TextMeasure(const TextMeasure&) = default;
  TextMeasure& operator=(const TextMeasure&) = default;
  virtual ~TextMeasure() = default;

  virtual std::string_view font_family() const = 0;
  // Logical pixels.
  virtual float font_size() const = 0;
  // Width in logical pixels of `text` shaped upright at `weight`.
  virtual double text_width(std::string_view text, std::uint16_t weight) const = 0;
};

// The widest of the text itself and of the ten texts with every ASCII digit
// replaced by one digit, so that a ticking countdown keeps its width.
double countdown_text_width(const TextMeasure& measure, std::string_view text);

}  // namespace lumetracharts::engine
