/*
 * Derives the initials that stand for an account. It takes the first alphanumeric character from
 * each of the first two words of the display name that have one. If the name yields none, it takes
 * the first two from the email's local part. The result is upper-cased by the full Unicode
 * mapping, and "A" is the answer when nothing usable is found.
 */
#include "desktop_clients/account_initials.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace torvelane::desktop_clients {

namespace {

constexpr std::size_t MAX_INITIALS = 2;

// Alphabetic, or of a numeric general category (decimal digit, letter number,
// other number).
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
    return true;
  const std::int8_t category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Walks UTF-8 text; a malformed sequence reads as one code point that is
// neither white space nor alphanumeric.
class CodePoints {
 public:
  explicit CodePoints(std::string_view text) : text_(text) {}
  bool next(UChar32& c) {
    if (offset_ >= static_cast<std::int32_t>(text_.size()))
      return false;
    U8_NEXT(text_.data(), offset_, static_cast<std::int32_t>(text_.size()), c);
    return true;
  }

 private:
  std::string_view text_;
  std::int32_t offset_ = 0;
};

struct Taken {
  std::array<UChar32, MAX_INITIALS> points{};
  std::size_t count = 0;
  // Has no bounds check of its own: callers must test full() first, as both loops below do before
  // each character.
  void add(UChar32 c) { points[count++] = c; }
  bool full() const { return count == MAX_INITIALS; }
};

// A word without an alphanumeric character adds nothing and does not use up a place: "ada -
// lovelace" gives a and l. Leading punctuation is skipped within its word, so "(ada)" still gives
// a.
void take_word_initials(std::string_view display_name, Taken& taken) {
  CodePoints points(display_name);
  bool in_word = false;
  bool word_contributed = false;
  UChar32 c = 0;
  while (!taken.full() && points.next(c)) {
    if (c >= 0 && u_isUWhiteSpace(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      in_word = true;
      word_contributed = false;
    }
    if (!word_contributed && c >= 0 && is_alphanumeric(c)) {
      taken.add(c);
      word_contributed = true;
    }
  }
}

void take_email_initials(std::string_view email, Taken& taken) {
  // Without an '@' find() returns npos and the whole text is used. "ada.l@host" gives a and d,
  // since word breaks play no part here.
  const std::string_view local = email.substr(0, email.find('@'));
  CodePoints points(local);
  UChar32 c = 0;
  while (!taken.full() && points.next(c)) {
    if (c >= 0 && is_alphanumeric(c))
      taken.add(c);
  }
}

std::string upper_cased(const Taken& taken) {
  std::array<UChar, 4> source{};
  std::int32_t source_length = 0;
  for (std::size_t i = 0; i < taken.count; ++i) {
    // Two code points always fit; the flag only guards the capacity.
    [[maybe_unused]] UBool overflow = false;
    U16_APPEND(source.data(), source_length, static_cast<std::int32_t>(source.size()), taken.points[i],
               overflow);
  }
  // Full case mapping never grows a code point beyond three.
  std::array<UChar, 16> upper{};
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t upper_length = u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()),
                                                 source.data(), source_length, "", &status);
  std::array<char, 64> out{};
  std::int32_t out_length = 0;
  if (U_SUCCESS(status)) {
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, upper.data(), upper_length,
                &status);
  }
  // The text can be longer than two characters, because the German sharp s upper-cases to "SS". A
  // failed conversion falls back to the same "A" as an account without usable characters.
  if (U_FAILURE(status) || out_length <= 0)
    return "A";
  return std::string(out.data(), static_cast<std::size_t>(out_length));
}

}  // namespace

std::string account_initials(std::string_view display_name, std::string_view email) {
  Taken taken;
  take_word_initials(display_name, taken);
  if (taken.count == 0)
    take_email_initials(email, taken);
  if (taken.count == 0)
    return "A";
  return upper_cased(taken);
}

}  // namespace torvelane::desktop_clients
