/*
 * Builds the debug texts of error and identity values, on one line or spread over several.
 */
#include "debug_form.hpp"

#include "foundation/debug_quote.hpp"

namespace torvelane::market_engine::detail {

std::string debug_record(std::string_view variant, std::initializer_list<DebugField> fields, bool alternate) {
  std::string out(variant);
  out += alternate ? " {\n" : " { ";
  bool first = true;
  for (const DebugField& field : fields) {
    // The spread form indents each field and ends it with a comma, the last included; the one-line
    // form puts commas only between fields, which is why `first` is tracked.
    if (alternate) {
      out += "    ";
    } else if (!first) {
      out += ", ";
    }
    first = false;
    out += field.name;
    out += ": ";
    if (field.quoted) {
      foundation::append_debug_quoted(out, field.text);
    } else {
      out += std::to_string(field.number);
    }
    if (alternate)
      out += ",\n";
  }
  out += alternate ? "}" : " }";
  return out;
}

std::string debug_tuple(std::string_view variant, std::string_view text, bool alternate) {
  std::string out(variant);
  out += alternate ? "(\n    " : "(";
  foundation::append_debug_quoted(out, text);
  out += alternate ? ",\n)" : ")";
  return out;
}

}  // namespace torvelane::market_engine::detail
