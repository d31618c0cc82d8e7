// Result<T, E>: a value or a typed error, shaped like std::expected so that it
// can be swapped for it once the toolchain has one. Failures are values: no
// exception crosses a library boundary. Errors are enums with a fixed message
// (a free `message(E)` found by lookup) or small records with `display()`.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace torvelane::foundation {

// Wraps an error so that Result's constructors can tell it from a value even when T and E are the
// same type. The explicit constructor keeps a plain E from turning into one silently.
template <typename E>
class Unexpected {
 public:
  constexpr explicit Unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

// Spelled like std::unexpected so call sites read the same after a swap.
template <typename E>
constexpr Unexpected<std::decay_t<E>> fail(E&& error) {
  // Decay strips references and const, so an lvalue error is copied and an rvalue moved. For
  // example, fail("closed") gives an Unexpected<const char*>, from which a Result<int,
  // std::string> builds its own std::string.
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Holds the value at variant index 0 or the error at index 1. Choosing by index rather than by
// type keeps Result<int, int> unambiguous.
template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // The extra parameter U delays the check until this constructor is considered, so a T without a
  // default constructor can still be held. A default Result is a success, not an error.
  template <typename U = T, typename = std::enable_if_t<std::is_default_constructible_v<U>>>
  constexpr Result() : state_(std::in_place_index<0>) {}
  constexpr Result(const T& value) : state_(std::in_place_index<0>, value) {}
  constexpr Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  // G may differ from E as long as an E can be constructed from it.
  template <typename G>
  constexpr Result(const Unexpected<G>& error) : state_(std::in_place_index<1>, error.error()) {}
  template <typename G>
  constexpr Result(Unexpected<G>&& error) : state_(std::in_place_index<1>, std::move(error).error()) {}
  // Builds T directly in the variant from the arguments, with no temporary to move from.
  template <typename... Args>
  constexpr explicit Result(std::in_place_t, Args&&... args)
      : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  constexpr bool has_value() const noexcept { return state_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // Callers must test has_value() first: get_if returns null for the other alternative, and the
  // assert that catches this disappears under NDEBUG. The operators below share this precondition.
  constexpr T& value() & {
    assert(has_value());
    return *std::get_if<0>(&state_);
  }
  constexpr const T& value() const& {
    assert(has_value());
    return *std::get_if<0>(&state_);
  }
  // The reference points into this Result, so on a temporary it must be used before the full
  // expression ends. Moving the value out leaves has_value() true.
  constexpr T&& value() && {
    assert(has_value());
    return std::move(*std::get_if<0>(&state_));
  }
  constexpr const E& error() const& {
    assert(!has_value());
    return *std::get_if<1>(&state_);
  }
  constexpr E& error() & {
    assert(!has_value());
    return *std::get_if<1>(&state_);
  }
  constexpr E&& error() && {
    assert(!has_value());
    return std::move(*std::get_if<1>(&state_));
  }

  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(*this).value(); }
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }

  // Copies the held value, even from an expiring Result; the fallback argument is evaluated
  // whether or not it is needed.
  template <typename U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

// With no value to store, success is simply the absence of an error, so a default-constructed
// Result<void, E> means success.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Result() = default;
  template <typename G>
  constexpr Result(const Unexpected<G>& error) : error_(error.error()) {}
  template <typename G>
  constexpr Result(Unexpected<G>&& error) : error_(std::move(error).error()) {}

  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const { assert(has_value()); }
  constexpr const E& error() const& {
    assert(!has_value());
    return *error_;
  }
  constexpr E&& error() && {
    assert(!has_value());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace torvelane::foundation
