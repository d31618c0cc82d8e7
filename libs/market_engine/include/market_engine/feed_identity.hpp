// FeedIdentity, the name of one market-data feed in diagnostics (provider,
// system, environment), and FeedDiagnosticsError, the error vocabulary of the
// feed diagnostics checks, with their debug forms. Pure values; construction
// validates and allocates only the three texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/result.hpp"

namespace torvelane::market_engine {

class FeedDiagnosticsError {
 public:
  // Declaration order is the error's tag order.
  enum class Kind : std::uint8_t {
    EmptyIdentity,
    IdentityTooLong,
    ControlCharacter,
    ZeroCapacity,
    OccupancyExceedsCapacity,
    CapacityChanged,
    MemoryBoundExceeded,
    GenerationDidNotAdvance,
    MonotonicClockRegressed,
  };

  // For the kinds without fields.
  constexpr FeedDiagnosticsError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit by design

  // `field` is one of the identity field names "provider", "system", "environment".
  static constexpr FeedDiagnosticsError empty_identity(std::string_view field) noexcept {
    return {Kind::EmptyIdentity, field, 0, 0};
  }
  static constexpr FeedDiagnosticsError identity_too_long(std::string_view field,
                                                          std::uint64_t maximum) noexcept {
    return {Kind::IdentityTooLong, field, maximum, 0};
  }
  static constexpr FeedDiagnosticsError control_character(std::string_view field) noexcept {
    return {Kind::ControlCharacter, field, 0, 0};
  }
  static constexpr FeedDiagnosticsError memory_bound_exceeded(std::uint64_t requested,
                                                              std::uint64_t maximum) noexcept {
    return {Kind::MemoryBoundExceeded, {}, requested, maximum};
  }

  constexpr Kind kind() const noexcept { return kind_; }
  // EmptyIdentity, IdentityTooLong, ControlCharacter.
  constexpr std::string_view field() const noexcept { return field_; }
  // IdentityTooLong, MemoryBoundExceeded.
  constexpr std::uint64_t maximum() const noexcept {
    return kind_ == Kind::IdentityTooLong ? first_ : second_;
  }
  // MemoryBoundExceeded.
  constexpr std::uint64_t requested() const noexcept { return first_; }

  // The variant name with its fields; `alternate` puts each field on its own line.
  std::string debug(bool alternate = false) const;
  // "feed diagnostics rejected: " followed by the debug form.
  std::string display() const;

  friend constexpr bool operator==(const FeedDiagnosticsError&,
                                   const FeedDiagnosticsError&) noexcept = default;

 private:
  constexpr FeedDiagnosticsError(Kind kind, std::string_view field, std::uint64_t first,
                                 std::uint64_t second) noexcept
      : kind_(kind), field_(field), first_(first), second_(second) {}

  Kind kind_;
  std::string_view field_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

std::string_view name(FeedDiagnosticsError::Kind kind) noexcept;

class FeedIdentity {
 public:
  // Each text must not be blank and must hold no C0 or C1 control character
  // nor delete, then must be at most MAX_IDENTITY_BYTES long; checked in the
  // order provider, system, environment. The texts are kept untrimmed.
  static foundation::Result<FeedIdentity, FeedDiagnosticsError> create(std::string provider,
                                                                       std::string system,
                                                                       std::string environment);

  const std::string& provider() const noexcept { return provider_; }
  const std::string& system() const noexcept { return system_; }
  const std::string& environment() const noexcept { return environment_; }

  // `FeedIdentity { provider: "..", system: "..", environment: ".." }`.
  std::string debug(bool alternate = false) const;

  friend bool operator==(const FeedIdentity&, const FeedIdentity&) = default;

 private:
  FeedIdentity(std::string provider, std::string system, std::string environment)
      : provider_(std::move(provider)), system_(std::move(system)), environment_(std::move(environment)) {}

  std::string provider_;
  std::string system_;
  std::string environment_;
};

}  // namespace torvelane::market_engine
