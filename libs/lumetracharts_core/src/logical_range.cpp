#include "lumetracharts_core/logical_range.hpp"

#include <cmath>

#include "detail/scale_support.hpp"
#include "fatal_error.hpp"

namespace lumetracharts::core {

namespace {
constexpr std::string_view kInvertedRange = "right should be >= left";
}

LogicalRange::LogicalRange(double left, double right) : left_(left), right_(right) {
  // Written so that a NaN end fails as well.
  if (!(right >= left))
    detail::fatal_error(kInvertedRange);
}

std::optional<LogicalRange> LogicalRange::make(double left, double right) {
  if (!(right >= left))
    return std::nullopt;
  return LogicalRange(Unchecked{}, left, right);
}

IndexRange::IndexRange(std::int64_t left, std::int64_t right) : left_(left), right_(right) {
  if (right < left)
    detail::fatal_error(kInvertedRange);
}

std::optional<IndexRange> IndexRange::make(std::int64_t left, std::int64_t right) {
  if (right < left)
    return std::nullopt;
  return IndexRange(Unchecked{}, left, right);
}

IndexRange IndexRange::widen(const LogicalRange& range) {
  // floor and ceil are monotonic and so is the saturating conversion, so the
  // order of the ends survives.
  return IndexRange(Unchecked{}, detail::saturating_i64(std::floor(range.left())),
                    detail::saturating_i64(std::ceil(range.right())));
}

}  // namespace lumetracharts::core
