/*
 * Checks the text forms that release metadata must have, and empties a partly downloaded file
 * before it is written anew. The text checks read only their argument and answer yes or no; the
 * timestamp check builds on field and days_in_month. reset_partial_artifact is the one function
 * here that touches the disk.
 */
#include "launcher_commands/release_text_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace torvelane::launcher {

namespace {

using foundation::fail;

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// An unsigned decimal field of the timestamp: digits, a leading "+" allowed.
std::optional<unsigned> field(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!ascii_digit(c))
      return std::nullopt;
    // Cannot overflow for the timestamp's fields, which are at most four characters long, so at
    // most 9999.
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
unsigned days_in_month(unsigned year, unsigned month) {
  constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : lengths[month - 1];
}

}  // namespace

bool is_release_url_valid(std::string_view text) {
  // The size test comes first so that text[8], the first character of the host, exists.
  if (text.size() <= 8 || !text.starts_with("https://") || text[8] == '/')
    return false;
  return text.find_first_of("\t\n\r #") == std::string_view::npos;
}

bool is_release_identity_text_valid(std::string_view text) {
  if (text.size() < 16 || text.size() > 128)
    return false;
  for (const char c : text)
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_' && c != '-')
      return false;
  return true;
}

bool is_release_version_text_valid(std::string_view text) {
  if (text.empty() || text.size() > 64 || !(ascii_letter(text[0]) || ascii_digit(text[0])))
    return false;
  for (const char c : text.substr(1))
    if (!ascii_letter(c) && !ascii_digit(c) && c != '.' && c != '+' && c != '-')
      return false;
  return true;
}

bool is_utc_timestamp_valid(std::string_view text) {
  const std::size_t length = text.size();
  // 20 characters is the form without a fraction. 21 would leave a point with no digits after it,
  // and 40 allows 19 digits.
  if (length < 20 || length > 40 || length == 21)
    return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text.back() != 'Z')
    return false;
  if (length > 20) {
    if (text[19] != '.')
      return false;
    for (const char c : text.substr(20, length - 21))
      if (!ascii_digit(c))
        return false;
  }
  const auto year = field(text.substr(0, 4));
  const auto month = field(text.substr(5, 2));
  const auto day = field(text.substr(8, 2));
  const auto hour = field(text.substr(11, 2));
  const auto minute = field(text.substr(14, 2));
  const auto second = field(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second)
    return false;
  // The month is tested before days_in_month is called with it.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
    return false;
  // A leap second, written as 60, is refused.
  return *hour < 24 && *minute < 60 && *second < 60;
}

LauncherResult<void> reset_partial_artifact(int directory_fd, const char* name) {
  int fd = -1;
  do {
    // Non-blocking so that a pipe put in its place cannot hold the launcher.
    fd = ::openat(directory_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return fail(LauncherError::PartialResetFailed);
  struct stat meta {};
  // O_TRUNC has emptied a regular file by now; anything else that could be opened is turned down
  // here. The result is kept so that the descriptor is closed on both outcomes.
  const bool flushed = ::fstat(fd, &meta) == 0 && S_ISREG(meta.st_mode) && ::fsync(fd) == 0;
  ::close(fd);
  if (!flushed)
    return fail(LauncherError::PartialResetFailed);
  return {};
}

}  // namespace torvelane::launcher
