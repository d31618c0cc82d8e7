// The reader's fast path: one pass over a whole document held in memory that
// feeds the tree builder the same events the library's incremental reader
// would. It accepts only documents the library reader accepts and gives up
// (returns false) at the first byte it is not sure of, an error or anything
// rare (an exponent of ten digits, a number out of range, a document too
// deep, a repeated key): the library reader then reads the document again
// and decides, naming a fault with its exact code and offset. So the rules
// live in one place and the common well-formed frame takes one quick pass.
//
// The document must be followed by PADDING NUL bytes. A NUL ends every run
// the scanner reads (white space, digits, plain string bytes) and is none of
// the bytes it looks for next, so the scanner never compares its position
// with the end except where the document may end, and reads a string sixteen
// bytes at a time without counting what is left.
//
// The handler's calls: begin_object(), begin_array(), end_object(),
// end_array(), key(text, in_document) -> bool, string(text, in_document),
// integer(kind, bits, text), floating(text) -> bool, boolean(b), null().
// Texts point into the document (numbers always), or (keys and strings with
// escapes, `in_document` false) into the scanner's scratch until the next
// call.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "foundation/json/value.hpp"
#include "json/utf8.hpp"

namespace torvelane::foundation::json::detail {

class DocumentScanner {
 public:
  // The NUL bytes that must follow the document: the longest look ahead.
  static constexpr std::size_t PADDING = 32;

  template <typename Handler>
  bool scan(std::string_view text, std::size_t max_depth, Handler& handler) {
    const bool read = scan_document(text, max_depth, handler);
    // Scratch grown by one huge document is given back rather than kept
    // for every later one.
    if (decoded_.capacity() > kScratchKeptBytes)
      std::string().swap(decoded_);
    if (closers_capacity_ > kScratchKeptBytes) {
      closers_.reset();
      closers_capacity_ = 0;
    }
    return read;
  }

 private:
  static constexpr std::size_t kScratchKeptBytes = 1 << 20;

  template <typename Handler>
  bool scan_document(std::string_view text, std::size_t max_depth, Handler& handler);

  // One comparison for the bytes that are not white space, nearly all of them.
  static bool is_space(char c) noexcept {
    constexpr std::uint64_t kSpaces = (1ULL << ' ') | (1ULL << '\n') | (1ULL << '\r') | (1ULL << '\t');
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && ((kSpaces >> byte) & 1) != 0;
  }
  static const char* skip_space(const char* p) noexcept {
    while (is_space(*p))
      ++p;
    return p;
  }
  static bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

  // The first byte at or after `p` that ends a run of plain string bytes:
  // a quote, a backslash, a control byte (the padding's NUL among them) or
  // the start of a multi-byte character.
  [[gnu::always_inline]] static const char* plain_run_end(const char* p) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen bytes at a time: a signed comparison below 0x20 also catches
    // every byte from 0x80 on.
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i backslashes = _mm_set1_epi8('\\');
    const __m128i controls = _mm_set1_epi8(0x20);
    for (;;) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i found =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, backslashes)),
                       _mm_cmplt_epi8(bytes, controls));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found));
      if (mask != 0)
        return p + std::countr_zero(mask);
      p += 16;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t ones = 0x0101010101010101ULL;
      constexpr std::uint64_t highs = 0x8080808080808080ULL;
      for (;;) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        // Each term flags its lowest matching byte exactly (borrows only
        // spill upwards), so the lowest flag of all of them is the answer.
        const std::uint64_t found =
            ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w) | w;
        if (found & highs)
          return p + std::countr_zero(found & highs) / 8;
        p += 8;
      }
    }
    for (;; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
        return p;
    }
#endif
  }

  void append_utf8(unsigned long code) {
    char bytes[4];
    decoded_.append(bytes, encode_utf8(static_cast<std::uint32_t>(code), bytes));
  }

  // `p` stands on an opening quote; on success it ends past the closing one
  // and `out` holds the decoded text. A plain string is read inline; one with
  // escapes or bytes beyond ASCII out of line.
  [[gnu::always_inline]] bool scan_string(const char*& p, const char* end, std::string_view& out) {
    const char* const start = p + 1;
    const char* const stop = plain_run_end(start);
    if (*stop == '"') [[likely]] {
      out = std::string_view(start, static_cast<std::size_t>(stop - start));
      p = stop + 1;
      return true;
    }
    p = stop;
    return scan_string_rest(start, p, end, out);
  }

  // The string from `start` on, `p` at its first byte that is not plain.
  [[gnu::noinline]] bool scan_string_rest(const char* start, const char*& p, const char* end,
                                          std::string_view& out) {
    for (;;) {
      if (p >= end)
        return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return true;
      }
      if (c == '\\') {
        decoded_.assign(start, p);
        return scan_escaped(p, end, out);
      }
      if (c < 0x80)
        return false;  // a control byte
      const std::size_t length = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                      reinterpret_cast<const unsigned char*>(end));
      if (length == 0)
        return false;
      p = plain_run_end(p + length);
    }
  }

  // The rest of a string from its first backslash, decoded into decoded_.
  bool scan_escaped(const char*& p, const char* end, std::string_view& out) {
    for (;;) {
      if (p >= end)
        return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        out = decoded_;
        ++p;
        return true;
      }
      if (c == '\\') {
        if (!decode_escape(p, end))
          return false;
      } else if (c >= 0x80) {
        const std::size_t length = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                        reinterpret_cast<const unsigned char*>(end));
        if (length == 0)
          return false;
        decoded_.append(p, length);
        p += length;
      } else {
        return false;  // a control byte
      }
      const char* const run = p;
      p = plain_run_end(p);
      decoded_.append(run, p);
    }
  }

  // `p` stands on a backslash inside a string.
  bool decode_escape(const char*& p, const char* end) {
    if (end - p < 2)
      return false;
    const char kind = p[1];
    p += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        decoded_ += kind;
        return true;
      case 'b':
        decoded_ += '\b';
        return true;
      case 'f':
        decoded_ += '\f';
        return true;
      case 'n':
        decoded_ += '\n';
        return true;
      case 'r':
        decoded_ += '\r';
        return true;
      case 't':
        decoded_ += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const long high = hex4(p, end);
    if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF))
      return false;
    p += 4;
    if (high < 0xD800 || high > 0xDBFF) {
      append_utf8(static_cast<unsigned long>(high));
      return true;
    }
    // A high surrogate stands only before the escape of a low one.
    if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
      return false;
    const long low = hex4(p + 2, end);
    if (low < 0xDC00 || low > 0xDFFF)
      return false;
    p += 6;
    append_utf8(0x10000 + ((static_cast<unsigned long>(high) - 0xD800) << 10) +
                (static_cast<unsigned long>(low) - 0xDC00));
    return true;
  }

  // `p` stands on a minus sign or a digit.
  template <typename Handler>
  [[gnu::always_inline]] static bool scan_number(const char*& p, Handler& handler) {
    const char* const start = p;
    const bool negative = *p == '-';
    if (negative)
      ++p;
    if (!is_digit(*p))
      return false;
    std::uint64_t magnitude = 0;
    if (*p == '0') {
      ++p;
    } else {
      const char* const digits = p;
      do {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      } while (is_digit(*p));
      // Nineteen digits always fit; with more, the sum may have wrapped.
      if (p - digits > 19) [[unlikely]] {
        if (!fits_64_bits(digits, p))
          return scan_fraction(p, start, handler);
      }
    }
    if (*p == '.' || *p == 'e' || *p == 'E') [[unlikely]]
      return scan_fraction(p, start, handler);
    const std::string_view text(start, static_cast<std::size_t>(p - start));
    if (!negative) {
      handler.integer(Kind::Uint64, magnitude, text);
      return true;
    }
    if (magnitude > (std::uint64_t{1} << 63))
      return handler.floating(text);
    handler.integer(magnitude == 0 ? Kind::Uint64 : Kind::Int64, 0 - magnitude, text);
    return true;
  }

  // The fraction and the exponent of a number from `start`, `p` past its
  // integer digits: a floating number whatever follows.
  template <typename Handler>
  [[gnu::noinline]] static bool scan_fraction(const char*& p, const char* start, Handler& handler) {
    if (*p == '.') {
      ++p;
      if (!is_digit(*p))
        return false;
      while (is_digit(*p))
        ++p;
    }
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-')
        ++p;
      const char* const digits = p;
      while (is_digit(*p))
        ++p;
      // Long exponents are left to the library reader, which refuses those
      // beyond 32 bits.
      if (p == digits || p - digits > 9)
        return false;
    }
    return handler.floating(std::string_view(start, static_cast<std::size_t>(p - start)));
  }

  // Whether the digits (no leading zero) are at most UINT64_MAX.
  static bool fits_64_bits(const char* digits, const char* end) noexcept {
    constexpr std::string_view kMax = "18446744073709551615";
    const auto count = static_cast<std::size_t>(end - digits);
    return count < kMax.size() || (count == kMax.size() && std::string_view(digits, count) <= kMax);
  }

  // The closing byte of each open container around the innermost one.
  void push_closer(std::size_t depth, char closer) {
    if (depth == closers_capacity_) [[unlikely]]
      grow_closers();
    closers_[depth] = closer;
  }
  [[gnu::noinline]] void grow_closers() {
    const std::size_t capacity = closers_capacity_ == 0 ? 64 : closers_capacity_ * 2;
    auto closers = std::make_unique_for_overwrite<char[]>(capacity);
    if (closers_capacity_ != 0)
      std::memcpy(closers.get(), closers_.get(), closers_capacity_);
    closers_ = std::move(closers);
    closers_capacity_ = capacity;
  }

  std::unique_ptr<char[]> closers_;
  std::size_t closers_capacity_ = 0;
  std::string decoded_;
};

template <typename Handler>
bool DocumentScanner::scan_document(std::string_view text, std::size_t max_depth, Handler& handler) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // Open containers around the innermost, and the innermost's closing byte
  // (0 outside them all).
  std::size_t depth = 0;
  char closer = 0;
  p = skip_space(p);
  if (p == end)
    return false;
  std::string_view string;
  for (;;) {
    // At the first byte of a value.
    switch (*p) {
      case '{':
        if (depth >= max_depth)
          return false;
        handler.begin_object();
        p = skip_space(p + 1);
        if (*p == '}') {
          ++p;
          handler.end_object();
          break;
        }
        push_closer(depth++, closer);
        closer = '}';
        goto key;
      case '[':
        if (depth >= max_depth)
          return false;
        handler.begin_array();
        p = skip_space(p + 1);
        if (*p == ']') {
          ++p;
          handler.end_array();
          break;
        }
        push_closer(depth++, closer);
        closer = ']';
        continue;
      case '"':
        if (!scan_string(p, end, string))
          return false;
        handler.string(string, string.data() != decoded_.data());
        break;
      case 't':
        if (std::memcmp(p, "true", 4) != 0)
          return false;
        p += 4;
        handler.boolean(true);
        break;
      case 'f':
        if (std::memcmp(p, "false", 5) != 0)
          return false;
        p += 5;
        handler.boolean(false);
        break;
      case 'n':
        if (std::memcmp(p, "null", 4) != 0)
          return false;
        p += 4;
        handler.null();
        break;
      default:
        if (!scan_number(p, handler))
          return false;
        break;
    }
    // After a value: close containers, or move to the next entry.
    for (;;) {
      p = skip_space(p);
      if (closer == 0)
        return p == end;
      if (*p == ',') {
        p = skip_space(p + 1);
        if (closer == '}')
          goto key;
        break;
      }
      if (*p != closer)
        return false;
      ++p;
      if (closer == '}')
        handler.end_object();
      else
        handler.end_array();
      closer = closers_[--depth];
    }
    continue;
  key:
    if (*p != '"' || !scan_string(p, end, string) || !handler.key(string, string.data() != decoded_.data()))
      return false;
    p = skip_space(p);
    if (*p != ':')
      return false;
    p = skip_space(p + 1);
  }
}

}  // namespace torvelane::foundation::json::detail
