/*
 * Breaks path text into components so that paths can be judged and compared name by name. Relative
 * text is split on both slash kinds; the strict entry point then refuses rooted, climbing or
 * control-character paths, while the comparison orders the raw parts without that check. Host
 * paths go through std::filesystem iteration instead. The views handed back point into the
 * caller's text, which must outlive them.
 */
#include "platform_runtime/lifecycle/path_components.hpp"

#include <algorithm>

namespace torvelane::platform_runtime {

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// A NUL would end the name early on the way to the system, and the other
// control characters are no part of a file name a release ships.
bool is_control(char c) {
  // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
  // character without this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits on both separators, keeping "." and ".." for the caller to judge.
std::vector<std::string_view> split_relative(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) {
      ++i;
    }
    std::size_t start = i;
    while (i < text.size() && !is_separator(text[i])) {
      ++i;
    }
    // A trailing separator leaves nothing to take, so "a//b/" gives just "a" and "b".
    if (i > start) {
      parts.push_back(text.substr(start, i - start));
    }
  }
  return parts;
}

}  // namespace

std::optional<std::vector<std::string_view>> safe_relative_components(std::string_view text) {
  if (text.empty() || is_separator(text[0])) {
    return std::nullopt;
  }
  if (text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0])) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts = split_relative(text);
  // Refusing a leading "." also means a successful result holds at least one name, so callers may
  // take the last one unchecked.
  if (parts.empty() || parts.front() == ".") {
    return std::nullopt;
  }
  std::vector<std::string_view> names;
  names.reserve(parts.size());
  for (std::string_view part : parts) {
    if (part == ".." || std::any_of(part.begin(), part.end(), is_control)) {
      return std::nullopt;
    }
    if (part != ".") {
      names.push_back(part);
    }
  }
  return names;
}

bool is_safe_relative_path(std::string_view text) {
  return safe_relative_components(text).has_value();
}

std::strong_ordering compare_relative_paths(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = split_relative(a);
  std::vector<std::string_view> pb = split_relative(b);
  // Comparing by part puts "a/b" before "a-b", where plain text order would put '-' ahead of '/'.
  return std::lexicographical_compare_three_way(
      pa.begin(), pa.end(), pb.begin(), pb.end(),
      [](std::string_view x, std::string_view y) { return x.compare(y) <=> 0; });
}

std::vector<std::string> host_components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") {
      continue;
    }
    out.push_back(s);
  }
  return out;
}

bool same_host_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return host_components(a) == host_components(b);
}

}  // namespace torvelane::platform_runtime
