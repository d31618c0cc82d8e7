// Option readers take a JSON number of any kind (unsigned, signed or floating)
// as f64; other kinds are not numbers.
#pragma once

#include <optional>

#include <boost/json/value.hpp>

namespace lumetracharts::core::detail {

inline std::optional<double> json_number(const boost::json::value& value) {
  if (const auto* d = value.if_double())
    return *d;
  if (const auto* i = value.if_int64())
    return static_cast<double>(*i);
  if (const auto* u = value.if_uint64())
    return static_cast<double>(*u);
  return std::nullopt;
}

}  // namespace lumetracharts::core::detail
