// PriceFormat: how one series writes its prices (on a grid of minimum moves,
// as compact volumes, as percentages, or by a host callback), the text a
// series gives for a price, and the JSON form of the record. The reader applies
// the members of a JSON object leniently: a missing or unknown "type" rejects
// the whole object, unusable "precision" or "min_move" values are skipped one
// by one. UI thread; the record owns its callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace lumetracharts::core {

enum class PriceFormatType : std::uint8_t {
  price = 0,
  volume = 1,
  percent = 2,
  custom = 3,
};

// The JSON texts, exact and case-sensitive: "price", "volume", "percent", "custom".
std::optional<PriceFormatType> parse_price_format_type(std::string_view text);
std::string_view price_format_type_name(PriceFormatType type);

// A host's text for a price; none lets the caller fall back.
using CustomPriceFormatter = std::function<std::optional<std::string>(double)>;

inline constexpr std::uint32_t MAX_PRICE_PRECISION = 15;

struct PriceFormat {
  PriceFormatType type = PriceFormatType::price;
  // Decimals shown, at most MAX_PRICE_PRECISION.
  std::uint32_t precision = 2;
  // Smallest price step; always finite and positive.
  double min_move = 0.01;
  CustomPriceFormatter custom_formatter;
};

// The series' own text for a price, or none when the series has no text of its
// own (the default price format, a custom type without a callback) and the
// caller falls back to its other formatters.
std::optional<std::string> format_series_price(double price, const PriceFormat& format);

// Applies a price-format object: "type" (required), "precision" (a
// non-negative integer literal, capped at 15) and "min_move", or "minMove" when
// "min_move" is absent (finite and positive). Any type but custom drops the
// callback. Returns false, changing nothing, when "type" is missing or unknown.
bool apply_price_format_object(PriceFormat& format, const boost::json::object& object);

// The "price_format" object of a series' options: members by type, the
// "minMove" alias is never written.
boost::json::object price_format_json(const PriceFormat& format);

}  // namespace lumetracharts::core
