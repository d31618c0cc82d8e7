/*
 * Measures a countdown at its widest: the text itself, then with every digit replaced by 0, 1 and
 * so on to 9, so "12:34" also counts as "00:00" and "44:44". A box of that width need not resize
 * as the digits change.
 */
#include "lumetracharts_engine/text_measure.hpp"

#include <algorithm>
#include <string>

namespace lumetracharts::engine {

double countdown_text_width(const TextMeasure& measure, std::string_view text) {
  double widest = measure.text_width(text, REGULAR_TEXT_WEIGHT);
  std::string digits(text);
  for (char d = '0'; d <= '9'; ++d) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] >= '0' && text[i] <= '9')
        digits[i] = d;
    }
    widest = std::max(widest, measure.text_width(digits, REGULAR_TEXT_WEIGHT));
  }
  return widest;
}

}  // namespace lumetracharts::engine
