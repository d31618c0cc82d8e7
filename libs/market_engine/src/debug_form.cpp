#include "debug_form.hpp"

namespace torvelane::market_engine::detail {
namespace {

// A text in double quotes with its quotes, backslashes and ASCII control
// characters escaped, so that an identity holding `", x: "` cannot pass for
// more fields than the record has.
void append_quoted(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10)
            out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string debug_record(std::string_view variant, std::initializer_list<DebugField> fields, bool alternate) {
  std::string out(variant);
  out += alternate ? " {\n" : " { ";
  bool first = true;
  for (const DebugField& field : fields) {
    if (alternate) {
      out += "    ";
    } else if (!first) {
      out += ", ";
    }
    first = false;
    out += field.name;
    out += ": ";
    if (field.quoted) {
      append_quoted(out, field.text);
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
  append_quoted(out, text);
  out += alternate ? ",\n)" : ")";
  return out;
}

}  // namespace torvelane::market_engine::detail
