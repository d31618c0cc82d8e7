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
  void text(std::string_view value) noexcept;
  // 0x01 and the value, or 0x00 alone.
  void optional_i64(const std::optional<std::int64_t>& value) noexcept;

  Sha256Digest finish() noexcept;

 private:
  void big_endian(std::uint64_t value, std::size_t width) noexcept {
    if (buffer_.size() - used_ < 8)
      flush();
    if constexpr (std::endian::native == std::endian::little) {
      // The value's bytes, most significant first, written as one word.
      const std::uint64_t swapped = __builtin_bswap64(value << (8 * (8 - width)));
      std::memcpy(buffer_.data() + used_, &swapped, 8);
      used_ += width;
    } else {
      for (std::size_t i = width; i-- > 0;)
        buffer_[used_++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  void flush() noexcept;

  evp_md_ctx_st* context_;
  // A multiple of the 64-byte block, large enough that the digest call per
  // flush costs little beside the block function.
  std::array<std::uint8_t, 4096> buffer_;
  std::size_t used_ = 0;
};

}  // namespace torvelane::chart_integration::detail
