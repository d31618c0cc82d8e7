/*
 * Builds feed identities from three checked texts and renders both them and the related errors as
 * text. Creation checks the provider, system and environment in that order and reports the first
 * one refused, so an identity made here has passed all the text rules. The error's debug form
 * picks its layout by kind, and its display form puts a fixed prefix before that.
 */
#include "market_engine/feed_identity.hpp"

#include <array>

#include "debug_form.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::market_engine {
namespace {

using Kind = FeedDiagnosticsError::Kind;
using detail::debug_record;
using detail::debug_tuple;

// Indexed by the numeric value of the kind, so the order here must follow the enumeration's.
constexpr std::array<std::string_view, 9> kNames = {
    "EmptyIdentity",       "IdentityTooLong",          "ControlCharacter",
    "ZeroCapacity",        "OccupancyExceedsCapacity", "CapacityChanged",
    "MemoryBoundExceeded", "GenerationDidNotAdvance",  "MonotonicClockRegressed",
};

// The order decides which error is seen: a 300-byte text containing a tab reports
// ControlCharacter, not IdentityTooLong. Malformed UTF-8 also counts as a control character. The
// length is in bytes, so 256 passes and 257 fails, however few characters they form.
foundation::Result<void, FeedDiagnosticsError> check_identity_field(std::string_view text,
                                                                    std::string_view field) {
  if (is_blank(text))
    return foundation::fail(FeedDiagnosticsError::empty_identity(field));
  if (has_control_character(text))
    return foundation::fail(FeedDiagnosticsError::control_character(field));
  if (text.size() > MAX_IDENTITY_BYTES)
    return foundation::fail(FeedDiagnosticsError::identity_too_long(field, MAX_IDENTITY_BYTES));
  return {};
}

}  // namespace

std::string_view name(FeedDiagnosticsError::Kind kind) noexcept {
  return kNames[static_cast<std::size_t>(kind)];
}

std::string FeedDiagnosticsError::debug(bool alternate) const {
  const std::string_view variant = name(kind_);
  switch (kind_) {
    case Kind::EmptyIdentity:
    case Kind::ControlCharacter:
      return debug_tuple(variant, field_, alternate);
    // The two numeric slots change meaning with the kind: the first is the maximum here, but the
    // requested amount for MemoryBoundExceeded, whose maximum sits in the second.
    case Kind::IdentityTooLong:
      return debug_record(variant, {{"field", field_, 0, true}, {"maximum", {}, first_, false}}, alternate);
    case Kind::MemoryBoundExceeded:
      return debug_record(variant, {{"requested", {}, first_, false}, {"maximum", {}, second_, false}},
                          alternate);
    // The remaining kinds print their bare name.
    default:
      return std::string(variant);
  }
}

std::string FeedDiagnosticsError::display() const {
  return "feed diagnostics rejected: " + debug();
}

foundation::Result<FeedIdentity, FeedDiagnosticsError> FeedIdentity::create(std::string provider,
                                                                            std::string system,
                                                                            std::string environment) {
  if (auto checked = check_identity_field(provider, "provider"); !checked)
    return foundation::fail(checked.error());
  if (auto checked = check_identity_field(system, "system"); !checked)
    return foundation::fail(checked.error());
  if (auto checked = check_identity_field(environment, "environment"); !checked)
    return foundation::fail(checked.error());
  // The strings are moved only after all three checks, which read them through borrowed views.
  return FeedIdentity(std::move(provider), std::move(system), std::move(environment));
}

std::string FeedIdentity::debug(bool alternate) const {
  return debug_record("FeedIdentity",
                      {{"provider", provider_, 0, true},
                       {"system", system_, 0, true},
                       {"environment", environment_, 0, true}},
                      alternate);
}

}  // namespace torvelane::market_engine
