// The reader's fast path: one pass over a whole document held in memory that
// feeds the value builder the same events the library's incremental reader
// would. It accepts only documents the library reader accepts and gives up
// (returns false) at the first byte it is not sure of, an error or anything
// rare (an exponent of ten digits, a number out of range, a document too
// deep, a repeated key): the library reader then reads the document again
// and decides, naming a fault with its exact code and offset. So the rules
// live in one place and the common well-formed frame takes one quick pass.
//
// The handler's calls: on_object_begin(), on_array_begin(),
// on_object_end(members), on_array_end(elements),
// on_key(text, in_document) -> bool, on_string(text, in_document),
// on_int64(i, text), on_uint64(u, text), on_floating(text) -> bool,
// on_bool(b), on_null(). Texts point into the document (numbers always), or
// (keys and strings with escapes, `in_document` false) into the scanner's
// scratch until the next call.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/utf8.hpp"

namespace torvelane::foundation::json::detail {

class DocumentScanner {
 public:
  template <typename Handler>
  bool scan(std::string_view text, std::size_t max_depth, Handler& handler) {
    const bool read = scan_document(text, max_depth, handler);
    // Scratch grown by one huge document is given back rather than kept
    // for every later one.
    if (decoded_.capacity() > kScratchKeptBytes)
      std::string().swap(decoded_);
    if (open_.capacity() * sizeof(std::size_t) > kScratchKeptBytes)
      std::vector<std::size_t>().swap(open_);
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
  static const char* skip_space(const char* p, const char* end) noexcept {
    while (p != end && is_space(*p))
      ++p;
    return p;
  }

  // The first byte at or after `p` that ends a run of plain string bytes:
  // a quote, a backslash, a control byte or the start of a multi-byte
  // character; `end` when there is none.
  [[gnu::always_inline]] static const char* plain_run_end(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a signed comparison below 0x20 also catches
    // every byte from 0x80 on.
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i backslashes = _mm_set1_epi8('\\');
    const __m128i controls = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i found =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, backslashes)),
                       _mm_cmplt_epi8(bytes, controls));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found));
      if (mask != 0)
        return p + std::countr_zero(mask);
      p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t ones = 0x0101010101010101ULL;
      constexpr std::uint64_t highs = 0x8080808080808080ULL;
      while (end - p >= 8) {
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
    for (; p != end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
        return p;
    }
    return end;
  }

  void append_utf8(unsigned long code) {
    char bytes[4];
    decoded_.append(bytes, encode_utf8(static_cast<std::uint32_t>(code), bytes));
  }

  // `p` stands on an opening quote; on success it ends past the closing one
  // and `out` holds the decoded text. A plain string is read inline; one with
  // escapes or bytes beyond ASCII out of line.
  bool scan_string(const char*& p, const char* end, std::string_view& out) {
    const char* const start = p + 1;
    const char* const stop = plain_run_end(start, end);
    if (stop != end && *stop == '"') [[likely]] {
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
      if (p == end)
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
      p = plain_run_end(p + length, end);
    }
  }

  // The rest of a string from its first backslash, decoded into decoded_.
  bool scan_escaped(const char*& p, const char* end, std::string_view& out) {
    for (;;) {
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
      p = plain_run_end(p, end);
      decoded_.append(run, p);
      if (p == end)
        return false;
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

  static bool is_digit(const char* p, const char* end) noexcept {
    return p != end && *p >= '0' && *p <= '9';
  }

  // `p` stands on a minus sign or a digit.
  template <typename Handler>
  static bool scan_number(const char*& p, const char* end, Handler& handler) {
    const char* const start = p;
    const bool negative = *p == '-';
    if (negative)
      ++p;
    if (!is_digit(p, end))
      return false;
    std::uint64_t magnitude = 0;
    bool beyond_64_bits = false;
    if (*p == '0') {
      ++p;
    } else {
      constexpr std::uint64_t kTenth = UINT64_MAX / 10;
      do {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (magnitude > kTenth || (magnitude == kTenth && digit > UINT64_MAX % 10))
          beyond_64_bits = true;
        magnitude = magnitude * 10 + digit;
        ++p;
      } while (is_digit(p, end));
    }
    bool floating = beyond_64_bits;
    if (p != end && *p == '.') {
      ++p;
      if (!is_digit(p, end))
        return false;
      while (is_digit(p, end))
        ++p;
      floating = true;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end && (*p == '+' || *p == '-'))
        ++p;
      const char* const digits = p;
      while (is_digit(p, end))
        ++p;
      // Long exponents are left to the library reader, which refuses those
      // beyond 32 bits.
      if (p == digits || p - digits > 9)
        return false;
      floating = true;
    }
    const std::string_view text(start, static_cast<std::size_t>(p - start));
    if (floating)
      return handler.on_floating(text);
    if (!negative) {
      handler.on_uint64(magnitude, text);
      return true;
    }
    if (magnitude > (std::uint64_t{1} << 63))
      return handler.on_floating(text);
    handler.on_int64(static_cast<std::int64_t>(0 - magnitude), text);
    return true;
  }

  // Per open container: its entries so far times two, plus one for an object.
  std::vector<std::size_t> open_;
  std::string decoded_;
};

template <typename Handler>
bool DocumentScanner::scan_document(std::string_view text, std::size_t max_depth, Handler& handler) {
  const char* p = text.data();
  const char* const end = p + text.size();
  open_.clear();
  p = skip_space(p, end);
  if (p == end)
    return false;
  std::string_view string;
  for (;;) {
    // At the first byte of a value.
    switch (*p) {
      case '{':
        if (open_.size() >= max_depth)
          return false;
        handler.on_object_begin();
        p = skip_space(p + 1, end);
        if (p == end)
          return false;
        if (*p == '}') {
          ++p;
          handler.on_object_end(0);
          break;
        }
        open_.push_back(1);
        goto key;
      case '[':
        if (open_.size() >= max_depth)
          return false;
        handler.on_array_begin();
        p = skip_space(p + 1, end);
        if (p == end)
          return false;
        if (*p == ']') {
          ++p;
          handler.on_array_end(0);
          break;
        }
        open_.push_back(0);
        continue;
      case '"':
        if (!scan_string(p, end, string))
          return false;
        handler.on_string(string, string.data() != decoded_.data());
        break;
      case 't':
        if (end - p < 4 || std::memcmp(p, "true", 4) != 0)
          return false;
        p += 4;
        handler.on_bool(true);
        break;
      case 'f':
        if (end - p < 5 || std::memcmp(p, "false", 5) != 0)
          return false;
        p += 5;
        handler.on_bool(false);
        break;
      case 'n':
        if (end - p < 4 || std::memcmp(p, "null", 4) != 0)
          return false;
        p += 4;
        handler.on_null();
        break;
      default:
        if (*p != '-' && (*p < '0' || *p > '9'))
          return false;
        if (!scan_number(p, end, handler))
          return false;
        break;
    }
    // After a value: close containers, or move to the next entry.
    for (;;) {
      if (open_.empty())
        return skip_space(p, end) == end;
      open_.back() += 2;
      p = skip_space(p, end);
      if (p == end)
        return false;
      const bool object = (open_.back() & 1) != 0;
      if (*p == ',') {
        p = skip_space(p + 1, end);
        if (p == end)
          return false;
        if (object)
          goto key;
        break;
      }
      if (*p != (object ? '}' : ']'))
        return false;
      ++p;
      const std::size_t entries = open_.back() >> 1;
      open_.pop_back();
      if (object)
        handler.on_object_end(entries);
      else
        handler.on_array_end(entries);
    }
    continue;
  key:
    if (*p != '"' || !scan_string(p, end, string) ||
        !handler.on_key(string, string.data() != decoded_.data()))
      return false;
    p = skip_space(p, end);
    if (p == end || *p != ':')
      return false;
    p = skip_space(p + 1, end);
    if (p == end)
      return false;
  }
}

}  // namespace torvelane::foundation::json::detail
