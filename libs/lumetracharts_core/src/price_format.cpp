/*
 * Formats series prices by type and converts the format settings to and from JSON objects. A type
 * is recognised or named through one table. Applying an object changes an existing format in
 * place, and its precision and min move later decide how a price is scaled and rounded. An empty
 * result from formatting means that no text was produced here.
 */
#include "lumetracharts_core/price_format.hpp"

#include <algorithm>
#include <cmath>

#include "detail/json_integers.hpp"
#include "lumetracharts_core/price_formatter.hpp"
#include "lumetracharts_core/volume_formatter.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;

namespace {

struct TypeName {
  PriceFormatType type;
  std::string_view name;
};

// Used in both directions, so a type added here can be both parsed and written.
constexpr TypeName kTypeNames[] = {
    {PriceFormatType::price, "price"},
    {PriceFormatType::volume, "volume"},
    {PriceFormatType::percent, "percent"},
    {PriceFormatType::custom, "custom"},
};

// 10^precision, with the number of decimals it stands for. Precisions past
// what an i64 holds are taken as 18 so the power cannot overflow.
PriceFormatter formatter_for(std::uint32_t precision, double min_move) {
  std::int64_t power = 1;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(precision, 18); ++i)
    power *= 10;
  // Dividing the power back down counts the decimals: precision 2 gives 100, then 10, then 1, so
  // decimals is 2.
  std::uint64_t decimals = 0;
  for (double q = static_cast<double>(power); q > 1.0; q /= 10.0)
    ++decimals;
  return {power, min_move, decimals};
}

template <typename T>
std::optional<std::string> text_of(T result) {
  // The reason for a failure is dropped; callers only learn that there is no text.
  if (!result)
    return std::nullopt;
  return std::move(result).value();
}

}  // namespace

std::optional<PriceFormatType> parse_price_format_type(std::string_view text) {
  for (const auto& entry : kTypeNames) {
    if (entry.name == text)
      return entry.type;
  }
  return std::nullopt;
}

std::string_view price_format_type_name(PriceFormatType type) {
  for (const auto& entry : kTypeNames) {
    if (entry.type == type)
      return entry.name;
  }
  return "price";
}

std::optional<std::string> format_series_price(double price, const PriceFormat& format) {
  switch (format.type) {
    case PriceFormatType::price: {
      // The creation default defers to the host's and the engine's formatters.
      if (format.precision == 2 && format.min_move == 0.01)
        return std::nullopt;
      // The 0.0 is a placeholder, since the real min move depends on the base computed by this
      // call.
      auto formatter = formatter_for(format.precision, 0.0);
      // The min move is turned into steps of the last decimal: precision 3 and 0.005 give 5. With
      // precision 2, 0.0001 would round to 0, so the result is raised to at least 1.
      formatter.min_move = std::max(std::round(format.min_move * static_cast<double>(formatter.base)), 1.0);
      return text_of(format_price(price, formatter));
    }
    case PriceFormatType::volume:
      // The cap is applied before the cast, so a huge unsigned precision cannot turn negative.
      return text_of(
          format_volume(price, static_cast<std::int32_t>(std::min<std::uint32_t>(format.precision, 65535))));
    case PriceFormatType::percent:
      // Percent uses a step of 1 and ignores format.min_move.
      return text_of(format_percent(price, formatter_for(format.precision, 1.0)));
    case PriceFormatType::custom:
      if (!format.custom_formatter)
        return std::nullopt;
      return format.custom_formatter(price);
  }
  return std::nullopt;
}

bool apply_price_format_object(PriceFormat& format, const json::Object& object) {
  const auto* type_value = object.find("type");
  // Both type checks come before any write, so a false return leaves the format unchanged.
  if (type_value == nullptr || !type_value->is_string())
    return false;
  const auto type = parse_price_format_type(*type_value->get_string());
  if (!type)
    return false;

  // Only integer literals count: the reader keeps "2.0" and "2e0" as doubles.
  if (const auto* precision = object.find("precision")) {
    // Large integers are clamped to the maximum, even those beyond 64 bits. A negative, fractional
    // or non-numeric precision is ignored and the old one stays.
    if (const auto u = detail::json_unsigned(*precision))
      format.precision = static_cast<std::uint32_t>(std::min<std::uint64_t>(*u, MAX_PRICE_PRECISION));
    else if (detail::json_unsigned_beyond_64_bits(*precision))
      format.precision = MAX_PRICE_PRECISION;
  }

  // "minMove" is an alias read only in the absence of "min_move", even when
  // "min_move" holds something unusable.
  const auto* min_move = object.find("min_move");
  if (min_move == nullptr)
    min_move = object.find("minMove");
  if (min_move != nullptr) {
    // Zero, negative or non-finite moves are ignored without failing the call, so the previous
    // move is kept.
    if (const auto value = min_move->get_double(); value && std::isfinite(*value) && *value > 0.0)
      format.min_move = *value;
  }

  format.type = *type;
  // A formatter left from a custom format is released on a change to another type. An object of
  // type "custom" keeps the one already set, since this function reads no formatter from JSON.
  if (format.type != PriceFormatType::custom)
    format.custom_formatter = nullptr;
  return true;
}

json::Object price_format_json(const PriceFormat& format) {
  json::Object out;
  out.append("type", price_format_type_name(format.type));
  const auto min_move = [&] {
    if (!std::isfinite(format.min_move))
      return json::Value(nullptr);
    return json::Value(format.min_move);
  };
  // Only the settings written for that type appear: volume has just its type, although
  // format_series_price also uses its precision.
  switch (format.type) {
    case PriceFormatType::price:
      out.append("precision", static_cast<std::uint64_t>(format.precision));
      out.append("min_move", min_move());
      break;
    case PriceFormatType::volume:
      break;
    case PriceFormatType::percent:
      out.append("precision", static_cast<std::uint64_t>(format.precision));
      break;
    case PriceFormatType::custom:
      out.append("min_move", min_move());
      break;
  }
  return out;
}

}  // namespace lumetracharts::core
