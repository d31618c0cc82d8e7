/*
 * Parses semantic versions and puts them in a total order. parse cuts the text from the back,
 * first build metadata, then pre-release, then the three numbers, and refuses anything malformed.
 * The comparison goes through the parts in order of weight and can rely on what parse has checked,
 * such as identifiers never being empty. Build metadata takes part in the order too, so two
 * versions that differ only there are not equal.
 */
#include "platform_runtime/lifecycle/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace torvelane::platform_runtime {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty string, so callers have to rule that out themselves.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

// "0" is accepted, while "01", "-1" and an empty string are not. A number too large for 64 bits,
// such as 18446744073709551616, makes from_chars fail and is refused rather than wrapped.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value;
}

// Dot-separated non-empty identifiers; pre-release numbers may not carry
// leading zeros, build metadata numbers may.
bool valid_identifiers(std::string_view s, bool numeric_leading_zero_allowed) {
  if (s.empty()) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The empty test catches doubled and trailing dots: "a..b" and "a." both produce an empty
    // identifier.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return false;
    }
    // "rc.01" is refused as a pre-release, but "rc.0a" passes because "0a" is not a number.
    if (!numeric_leading_zero_allowed && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

std::string_view strip_leading_zeros(std::string_view s) {
  std::size_t i = 0;
  // The last character always stays, so "000" becomes "0" and not an empty string.
  while (i + 1 < s.size() && s[i] == '0') {
    ++i;
  }
  return s.substr(i);
}

// Numeric identifiers compare by value (any length), rank below alphanumeric
// ones, and alphanumeric ones compare by bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    std::string_view sa = strip_leading_zeros(a);
    std::string_view sb = strip_leading_zeros(b);
    // Without leading zeros the longer number is the larger one, so "9" ranks below "10" and
    // nothing has to be converted or can overflow.
    if (sa.size() != sb.size()) {
      return sa.size() <=> sb.size();
    }
    if (auto c = sa.compare(sb); c != 0) {
      return c <=> 0;
    }
    // Equal values with different zeros still need an order: "01" ranks below "1". This arises
    // only in build metadata, and it keeps equality for identical text.
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) {
    return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b) {
  std::size_t ia = 0;
  std::size_t ib = 0;
  while (ia <= a.size() && ib <= b.size()) {
    std::size_t da = a.find('.', ia);
    std::size_t db = b.find('.', ib);
    std::string_view xa = a.substr(ia, da == std::string_view::npos ? std::string_view::npos : da - ia);
    std::string_view xb = b.substr(ib, db == std::string_view::npos ? std::string_view::npos : db - ib);
    if (auto c = compare_identifier(xa, xb); c != 0) {
      return c;
    }
    const bool a_done = da == std::string_view::npos;
    const bool b_done = db == std::string_view::npos;
    // "alpha" against "alpha.1" ties on the first identifier, then only the left list is done,
    // which gives less. If both end together the result is equal.
    if (a_done || b_done) {
      return b_done <=> a_done;  // the shorter list ranks first
    }
    ia = da + 1;
    ib = db + 1;
  }
  return std::strong_ordering::equal;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // The plus sign has to be handled first, because build metadata may contain hyphens: in
  // "1.0.0+a-b" the hyphen does not start a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    std::string_view build = core.substr(plus + 1);
    if (!valid_identifiers(build, true)) {
      return std::nullopt;
    }
    v.build_ = build;
    core = core.substr(0, plus);
  }
  // Only the first hyphen separates, so "1.0.0-a-b" has the pre-release "a-b".
  if (auto hyphen = core.find('-'); hyphen != std::string_view::npos) {
    std::string_view pre = core.substr(hyphen + 1);
    if (!valid_identifiers(pre, false)) {
      return std::nullopt;
    }
    v.pre_release_ = pre;
    core = core.substr(0, hyphen);
  }
  std::uint64_t* parts[] = {&v.major_, &v.minor_, &v.patch_};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return std::nullopt;
    }
    auto n = parse_number(core.substr(0, dot));
    if (!n) {
      return std::nullopt;
    }
    *parts[i] = *n;
    core = last ? std::string_view() : core.substr(dot + 1);
  }
  return v;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major_ <=> b.major_; c != 0)
    return c;
  if (auto c = a.minor_ <=> b.minor_; c != 0)
    return c;
  if (auto c = a.patch_ <=> b.patch_; c != 0)
    return c;
  // No pre-release ranks above any pre-release.
  if (a.pre_release_.empty() != b.pre_release_.empty()) {
    // Empty means absent, since parse refuses "1.0.0-". So 1.0.0-rc.1 ranks below 1.0.0, which in
    // turn ranks below 1.0.0+1.
    return a.pre_release_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre_release_.empty()) {
    if (auto c = compare_identifier_lists(a.pre_release_, b.pre_release_); c != 0)
      return c;
  }
  // No build metadata ranks below any build metadata.
  if (a.build_.empty() != b.build_.empty()) {
    return a.build_.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (!a.build_.empty()) {
    return compare_identifier_lists(a.build_, b.build_);
  }
  return std::strong_ordering::equal;
}

}  // namespace torvelane::platform_runtime
