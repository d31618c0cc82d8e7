/*
 * Builds the name of the running Linux system that goes with an update check. The os-release text
 * is read up to a fixed size, the PRETTY_NAME value is picked out of its lines and unquoted, and a
 * fixed label stands in when the name is missing or blank. Only system_label touches the file
 * system; the parsing works on text alone.
 */
#include "update/system_label.hpp"

#include <array>
#include <fstream>
#include <sstream>

namespace torvelane::update {

namespace {

constexpr std::string_view PRETTY_NAME_KEY = "PRETTY_NAME=";
constexpr std::size_t OS_RELEASE_MAX_BYTES = 65'536;

// The shell-like value of os-release: quoted in " or ', or bare; a backslash
// escapes the next character inside double quotes and in bare values.
std::string unquoted(std::string_view value) {
  std::string out;
  char quote = 0;
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
    quote = value.front();
    value.remove_prefix(1);
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote != 0 && c == quote)
      break;
    // A backslash with nothing after it is kept as a plain character. The value "a\"b" c gives
    // a"b: the escaped quote stays, and the text after the closing quote is dropped.
    if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      out.push_back(value[++i]);
      continue;
    }
    out.push_back(c);
  }
  return out;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> os_release_pretty_name(std::string_view os_release) {
  std::optional<std::string> found;
  while (!os_release.empty()) {
    // The last line may lack its line feed: find then gives npos, substr takes the rest, and the
    // empty remainder ends the loop.
    const std::size_t end = os_release.find('\n');
    std::string_view line = os_release.substr(0, end);
    os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
    // A later PRETTY_NAME line replaces an earlier one, as when a shell reads the file.
    if (line.starts_with(PRETTY_NAME_KEY))
      found = unquoted(line.substr(PRETTY_NAME_KEY.size()));
  }
  return found;
}

std::string system_label_for(const std::optional<std::string>& pretty_name) {
  if (!pretty_name)
    return "Linux";
  if (blank(*pretty_name))
    return "linux";
  return *pretty_name;
}

std::string system_label() {
  // The first file that opens decides, even if it has no PRETTY_NAME.
  for (const char* path : std::array{"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
      continue;
    std::string text(OS_RELEASE_MAX_BYTES, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return system_label_for(os_release_pretty_name(text));
  }
  return system_label_for(std::nullopt);
}

}  // namespace torvelane::update
