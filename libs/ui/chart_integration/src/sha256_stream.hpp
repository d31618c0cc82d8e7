// A SHA-256 state fed with big-endian integers and length-prefixed texts
// through a fixed buffer, so that a whole publication is hashed without an
// allocation of ours once the thread's digest context exists.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "chart_integration/publication.hpp"

struct evp_md_ctx_st;

namespace torvelane::chart_integration::detail {

// Stores the low `width` bytes of `value`, most significant first, and
// returns the end. Writes 8 bytes whatever the width: the space must allow it.
inline std::uint8_t* store_big_endian(std::uint8_t* at, std::uint64_t value, std::size_t width) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t swapped = __builtin_bswap64(value << (8 * (8 - width)));
    std::memcpy(at, &swapped, 8);
    return at + width;
  } else {
    for (std::size_t i = width; i-- > 0;)
      *at++ = static_cast<std::uint8_t>(value >> (8 * i));
    return at;
  }
}

// One stream per thread at a time: they share the thread's digest context.
class Sha256Stream {
 public:
  Sha256Stream() noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void u32(std::uint32_t value) noexcept { big_endian(value, 4); }
  void u64(std::uint64_t value) noexcept { big_endian(value, 8); }
  // Two's complement pattern.
  void i64(std::int64_t value) noexcept { big_endian(static_cast<std::uint64_t>(value), 8); }
  void byte(std::uint8_t value) noexcept {
    if (used_ == buffer_.size())
      flush();
    buffer_[used_++] = value;
  }
  // Length in bytes as u64, then the bytes.
  void text(std::string_view value) noexcept {
    u64(value.size());
    bytes(value);
  }
  // The bytes alone.
  void bytes(std::string_view value) noexcept;
  // 0x01 and the value, or 0x00 alone.
  void optional_i64(const std::optional<std::int64_t>& value) noexcept;

  Sha256Digest finish() noexcept;

  // Room for `size` bytes (at most CAPACITY) to be written through a raw
  // cursor, whose end `commit` takes back: a record of known size is then
  // written without a check, or a reload of the buffer's fill, per field.
  static constexpr std::size_t CAPACITY = 4096;
  std::uint8_t* reserve(std::size_t size) noexcept {
    if (buffer_.size() - used_ < size)
      flush();
    return buffer_.data() + used_;
  }
  void commit(const std::uint8_t* end) noexcept { used_ = static_cast<std::size_t>(end - buffer_.data()); }

 private:
  void big_endian(std::uint64_t value, std::size_t width) noexcept {
    if (buffer_.size() - used_ < 8)
      flush();
    used_ = static_cast<std::size_t>(store_big_endian(buffer_.data() + used_, value, width) - buffer_.data());
  }
  void flush() noexcept;

  evp_md_ctx_st* context_;
  // A multiple of the 64-byte block, large enough that the digest call per
  // flush costs little beside the block function.
  std::array<std::uint8_t, CAPACITY> buffer_;
  std::size_t used_ = 0;
};

// Writes into space reserved on a Sha256Stream, with the same field forms.
// Each integer is stored as one 8-byte word, so the reservation needs 8
// bytes beyond what the fields take.
struct RawWriter {
  std::uint8_t* at;

  void u32(std::uint32_t value) noexcept { word(value, 4); }
  void u64(std::uint64_t value) noexcept { word(value, 8); }
  void i64(std::int64_t value) noexcept { word(static_cast<std::uint64_t>(value), 8); }
  void byte(std::uint8_t value) noexcept { *at++ = value; }
  void text(std::string_view value) noexcept {
    u64(value.size());
    bytes(value);
  }
  void bytes(std::string_view value) noexcept {
    std::memcpy(at, value.data(), value.size());
    at += value.size();
  }
  void optional_i64(const std::optional<std::int64_t>& value) noexcept {
    byte(value ? 1 : 0);
    if (value)
      i64(*value);
  }

 private:
  void word(std::uint64_t value, std::size_t width) noexcept { at = store_big_endian(at, value, width); }
};

}  // namespace torvelane::chart_integration::detail
