/*
 * Computes a keyed SipHash-1-3 of an SVG mark's path, size bits and scale bits. Bytes collect in
 * tail_ until eight make a word, which is mixed into the four state words; finish then mixes in
 * the remainder and the length. The order of the writes is part of the hash.
 */
#include "native_ui/svg_mark_key.hpp"

#include <array>
#include <bit>
#include <span>

namespace torvelane::native_ui {
namespace {

// SipHash's state and its one round, streaming so the key's parts need not
// be copied into one buffer first.
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      // Packs bytes little-endian: the third byte of a word is shifted left by 16.
      tail_ |= static_cast<std::uint64_t>(b) << (8U * (length_ & 7U));
      ++length_;
      if ((length_ & 7U) == 0) {
        compress(tail_);
        tail_ = 0;
      }
    }
  }
  void write_u64(std::uint64_t word) {
    std::array<std::uint8_t, 8> le{};
    // Splits the word by shifts, so the hash does not depend on the machine's byte order.
    for (std::size_t i = 0; i < 8; ++i)
      le[i] = static_cast<std::uint8_t>(word >> (8U * i));
    write(le);
  }
  std::uint64_t finish() {
    // At most seven bytes are pending, so the top byte is free for the length modulo 256.
    // Finishing changes the state, so a hasher gives one result only.
    const std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xFFU) << 56U) | tail_;
    compress(b);
    v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i)
      round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

std::uint64_t hash_svg_mark_key(std::uint64_t k0, std::uint64_t k1, const ColoredSvgMarkKey& key) {
  SipHasher13 h(k0, k1);
  const std::string& path = *key.path;
  h.write({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
  // 0xFF cannot occur in well-formed UTF-8, so it marks where such a path ends and the numbers
  // begin.
  const std::uint8_t separator = 0xFF;
  h.write({&separator, 1});
  h.write_u64(key.size_bits);
  h.write_u64(key.scale_bits);
  return h.finish();
}

}  // namespace torvelane::native_ui
