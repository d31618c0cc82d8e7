/*
 * Writes a time as text, either from a pattern of day, month and year letters or as a short axis
 * label. Each public formatter first turns the time into civil date fields, then appends the
 * pieces to one string. time_label_kind picks the label's form from a tick weight, and
 * format_time_label writes it. Month names come from the caller, with default tables available as
 * owned copies.
 */
#include "lumetracharts_core/time_formatter.hpp"

#include <charconv>

#include "lumetracharts_core/civil_date.hpp"

namespace lumetracharts::core {

namespace {

void append_number(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Left-filled with zeros to `width` digits.
void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const auto digits = static_cast<std::size_t>(result.ptr - buffer);
  // A value already wider than width is written whole, never cut. The test also keeps the unsigned
  // subtraction from wrapping.
  if (digits < width)
    out.append(width - digits, '0');
  out.append(buffer, result.ptr);
}

// Negating the smallest int64 would overflow, so the subtraction is done in unsigned arithmetic,
// where wrapping is defined and gives the right magnitude.
std::uint64_t magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

void append_time_of_day(std::string& out, const CivilDateTime& at, bool seconds) {
  append_padded(out, at.hours, 2);
  out.push_back(':');
  append_padded(out, at.minutes, 2);
  if (seconds) {
    out.push_back(':');
    append_padded(out, at.seconds, 2);
  }
}

// The run length selects the form, and letters beyond the longest known form are copied as text.
// The month must be 1 to 12, since it indexes the name tables directly.
void append_field(std::string& out, char letter, std::size_t run, const CivilDateTime& at,
                  const MonthNames& months) {
  switch (letter) {
    case 'd':
      if (run == 1) {
        append_number(out, at.day);
      } else {
        append_padded(out, at.day, 2);
        // For day 5, dd gives 05 and ddd gives 05d.
        out.append(run - 2, 'd');
      }
      return;
    case 'M':
      if (run == 1) {
        append_number(out, at.month);
      } else if (run == 2) {
        append_padded(out, at.month, 2);
      } else if (run == 3) {
        out += months.short_names[at.month - 1];
      } else {
        out += months.long_names[at.month - 1];
        out.append(run - 4, 'M');
      }
      return;
    case 'y':
      if (run == 2) {
        // The remainder of a negative year is negative, so 100 is added before the second
        // remainder: 2024 gives 24 and -5 gives 95.
        append_padded(out, static_cast<std::uint64_t>((at.year % 100 + 100) % 100), 2);
      } else if (run == 4) {
        // The minus sign of a negative year counts in the width of four.
        if (at.year < 0) {
          // Year -5 becomes -005.
          out.push_back('-');
          append_padded(out, magnitude(at.year), 3);
        } else {
          append_padded(out, static_cast<std::uint64_t>(at.year), 4);
        }
      } else {
        // Only yy and yyyy are fields; a run such as y or yyy appears in the output as written.
        out.append(run, 'y');
      }
      return;
    default:
      out.append(run, letter);
  }
}

}  // namespace

MonthTable clone_month_names(const std::array<std::string_view, 12>& table) {
  MonthTable out;
  for (std::size_t i = 0; i < table.size(); ++i)
    out[i] = std::string(table[i]);
  return out;
}

MonthNames default_month_names() {
  return {clone_month_names(SHORT_MONTH_NAMES), clone_month_names(LONG_MONTH_NAMES)};
}

// The pattern is walked byte by byte: apostrophes and the field letters are
// ASCII and never occur inside a multi-byte UTF-8 sequence, and every other
// byte is copied, so a walk over bytes writes what a walk over characters would.
std::string format_time(std::int64_t time, std::string_view pattern, const MonthNames& months) {
  std::string out;
  if (pattern.empty())
    return out;
  const CivilDateTime at = civil_from_time(time);
  out.reserve(pattern.size() + 8);
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'') {
      // A doubled apostrophe, or a single one ending the pattern, prints one apostrophe. In the
      // second case i steps past the end, which the loop condition allows for.
      if (i + 1 == pattern.size() || pattern[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      // Quoted text is collected aside because it counts as literal only once the closing quote is
      // found. 'o''clock' gives o'clock, while 'dd with no closing quote gives an apostrophe
      // followed by the padded day.
      std::string literal;
      bool closed = false;
      while (j < pattern.size()) {
        if (pattern[j] != '\'') {
          literal.push_back(pattern[j++]);
        } else if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
          literal.push_back('\'');
          j += 2;
        } else {
          closed = true;
          break;
        }
      }
      if (closed) {
        out += literal;
        i = j + 1;
      } else {
        // An unclosed quote is a plain apostrophe; what follows is pattern again.
        out.push_back('\'');
        i += 1;
      }
      continue;
    }
    std::size_t run = 1;
    // Takes the longest run of the same byte, since append_field needs its full length to tell MM
    // from MMMM.
    while (i + run < pattern.size() && pattern[i + run] == c)
      ++run;
    append_field(out, c, run, at, months);
    i += run;
  }
  return out;
}

std::string format_time_label(std::int64_t time, TimeLabelKind kind, const MonthNames& months) {
  const CivilDateTime at = civil_from_time(time);
  std::string out;
  switch (kind) {
    case TimeLabelKind::year:
      append_number(out, at.year);
      break;
    case TimeLabelKind::month:
      out = months.short_names[at.month - 1];
      break;
    case TimeLabelKind::day_of_month:
      append_number(out, at.day);
      break;
    case TimeLabelKind::time:
      append_time_of_day(out, at, false);
      break;
    case TimeLabelKind::time_with_seconds:
      append_time_of_day(out, at, true);
      break;
  }
  return out;
}

std::string format_crosshair_time(std::int64_t time, bool show_time, bool show_seconds,
                                  std::string_view pattern, const MonthNames& months) {
  std::string out = format_time(time, pattern, months);
  if (show_time) {
    // The separator is added even when the date text is empty, so an empty pattern yields three
    // spaces and then the time.
    out += "   ";
    append_time_of_day(out, civil_from_time(time), show_seconds);
  }
  return out;
}

TimeLabelKind time_label_kind(TickMarkWeight weight, bool time_visible, bool seconds_visible) {
  // The thresholds are tested from the heaviest down, so each test can rely on the earlier ones
  // having failed. A weight of 65 fails the first and becomes a month.
  if (weight >= 70)
    return TimeLabelKind::year;
  if (weight >= 60)
    return TimeLabelKind::month;
  // Hiding the time turns lighter marks into day labels; year and month marks have already
  // returned and are unaffected.
  if (weight >= 50 || !time_visible)
    return TimeLabelKind::day_of_month;
  // Seconds appear only on the lightest marks: with seconds visible, weight 10 shows them and
  // weight 20 shows hours and minutes.
  if (weight <= 10 && seconds_visible)
    return TimeLabelKind::time_with_seconds;
  return TimeLabelKind::time;
}

}  // namespace lumetracharts::core
