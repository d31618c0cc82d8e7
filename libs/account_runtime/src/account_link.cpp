/*
 * Links a verified sign-in to an account: it posts the subject and ID token as JSON, reads the
 * record that comes back and bounds its texts. link_account drives the other functions in that
 * order. A failed request or unreadable reply gives Unavailable, while a readable reply with an
 * unfit account id gives AccountUnusable.
 */
#include "account_runtime/account_link.hpp"

#include <array>
#include <utility>

#include "detail/record_fields.hpp"
#include "detail/utf8.hpp"

namespace torvelane::account_runtime {

namespace {

using foundation::fail;

constexpr std::size_t LINK_RESPONSE_DEPTH_LIMIT = 128;

void append_escaped(std::string& out, std::string_view value) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      // A raw control character would make the body invalid JSON.
      out += "\\u00";
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string_view message(LinkError error) {
  switch (error) {
    case LinkError::Unavailable:
      return "account linking failed; retry sign-in";
    case LinkError::AccountUnusable:
      return "account linking failed";
  }
  return "account linking failed";
}

std::string truncate_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit)
    return std::string(text);
  // text[end] is the first byte to be dropped; while it is a continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back. With limit 4 and "abc€" (6 bytes), text[4] is 0x82
  // and text[3] is 0xE2, so the result is "abc". The size check above keeps text[end] in range.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end));
}

foundation::Result<LinkResponse, DocumentError> read_link_response(std::string_view body) {
  auto parsed = foundation::json::parse(body, detail::document_options(LINK_RESPONSE_DEPTH_LIMIT));
  if (!parsed)
    return fail(DocumentError::UnreadableJson);
  // Values are matched by index from here to the returned LinkResponse, so this order must follow
  // the order of that struct's members.
  static constexpr std::array<std::string_view, 4> names{"account_id", "display_name", "email", "photo_url"};
  auto fields = detail::record_fields(parsed.value(), names, false);
  if (!fields)
    return fail(fields.error());
  std::array<std::string, 4> texts;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto text = detail::text_field(fields.value()[i]);
    if (!text)
      return fail(text.error());
    texts[i] = std::move(text).value();
  }
  return LinkResponse{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3])};
}

std::string link_request_body(std::string_view subject, std::string_view id_token) {
  std::string body = "{\"subject\":\"";
  append_escaped(body, subject);
  body += "\",\"id_token\":\"";
  append_escaped(body, id_token);
  body += "\"}";
  return body;
}

foundation::Result<LinkedAccount, LinkError> link_account(std::string_view link_url,
                                                          AccountHttpClient& client,
                                                          std::string_view id_token,
                                                          std::string_view subject) {
  auto reply = client.post_json(link_url, link_request_body(subject, id_token), LINK_RESPONSE_LIMIT);
  if (!reply)
    return fail(LinkError::Unavailable);
  auto read = read_link_response(reply.value().body);
  if (!read)
    return fail(LinkError::Unavailable);
  LinkResponse& response = read.value();
  // An overlong id is refused, not cut like the display texts below, since a shortened id would no
  // longer be the one the service sent.
  if (response.account_id.size() > ACCOUNT_ID_MAX_BYTES ||
      !detail::has_visible_character(response.account_id))
    return fail(LinkError::AccountUnusable);
  return LinkedAccount{
      std::move(response.account_id), truncate_utf8(response.display_name, DISPLAY_NAME_MAX_BYTES),
      truncate_utf8(response.email, EMAIL_MAX_BYTES), truncate_utf8(response.photo_url, PHOTO_URL_MAX_BYTES)};
}

}  // namespace torvelane::account_runtime
