// A text measurer with a fixed advance per character, so that every label
// width in a test is an exact number; it records what it was asked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lumetracharts_engine/text_measure.hpp"

namespace lumetracharts::engine::testing {

class FixedAdvanceMeasure final : public TextMeasure {
 public:
  explicit FixedAdvanceMeasure(double advance = 7.0, float size = 12.0f) : advance_(advance), size_(size) {}

  std::string_view font_family() const override { return "Test Sans"; }
  float font_size() const override { return size_; }
  double text_width(std::string_view text, std::uint16_t weight) const override {
    calls.push_back({std::string(text), weight});
    if (const auto it = fixed_widths.find(std::string(text)); it != fixed_widths.end())
      return it->second;
    double width = 0.0;
    for (const char c : text) {
      if ((static_cast<unsigned char>(c) & 0xC0u) == 0x80u)
        continue;
      const auto wide = wide_characters.find(c);
      width += wide != wide_characters.end() ? wide->second : advance_;
    }
    // Bold measuring weighs one advance more per text.
    return weight >= BOLD_MEASURE_WEIGHT ? width + advance_ : width;
  }

  bool measured(std::string_view text) const {
    for (const auto& call : calls) {
      if (call.text == text)
        return true;
    }
    return false;
  }

  struct Call {
    std::string text;
    std::uint16_t weight = 0;
  };
  mutable std::vector<Call> calls;
  // Widths of whole texts, and advances of single characters, that differ.
  std::map<std::string, double> fixed_widths;
  std::map<char, double> wide_characters;

 private:
  double advance_;
  float size_;
};

}  // namespace lumetracharts::engine::testing
