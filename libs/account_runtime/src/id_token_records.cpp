/*
 * Turns JSON bytes into the typed records an ID token check needs: the token header, the claims
 * and the key set. Each reader parses its text under the same depth limit, has
 * detail::record_fields look up a list of member names, and converts the results by index. The
 * first step that fails ends the read and its DocumentError is returned. The audience claim is the
 * exception to early conversion: it stays a JSON value until audience_contains compares it.
 */
#include "account_runtime/id_token_records.hpp"

#include <array>
#include <utility>

#include "detail/record_fields.hpp"

namespace torvelane::account_runtime {

namespace {

using foundation::fail;
namespace json = foundation::json;

// Whatever made the parser refuse the text, the caller sees UnreadableJson; the parser's own error
// is dropped.
foundation::Result<json::Value, DocumentError> parse_record_text(std::string_view bytes) {
  auto parsed = json::parse(bytes, detail::document_options(ID_TOKEN_RECORD_DEPTH_LIMIT));
  if (!parsed)
    return fail(DocumentError::UnreadableJson);
  return std::move(parsed).value();
}

foundation::Result<Jwk, DocumentError> read_jwk(const json::Value& value) {
  // The indexes used below follow this order, so a name added or moved here means renumbering the
  // fields.value() lookups. The same holds for the other readers.
  static constexpr std::array<std::string_view, 4> names{"kty", "kid", "crv", "x"};
  auto fields = detail::record_fields(value, names, true);
  if (!fields)
    return fail(fields.error());
  auto kty = detail::text_field(fields.value()[0]);
  if (!kty)
    return fail(kty.error());
  auto kid = detail::optional_text_field(fields.value()[1]);
  if (!kid)
    return fail(kid.error());
  auto crv = detail::optional_text_field(fields.value()[2]);
  if (!crv)
    return fail(crv.error());
  auto x = detail::text_field(fields.value()[3]);
  if (!x)
    return fail(x.error());
  return Jwk{std::move(kty).value(), std::move(kid).value(), std::move(crv).value(), std::move(x).value()};
}

}  // namespace

foundation::Result<JwtHeader, DocumentError> read_jwt_header(std::string_view bytes) {
  auto value = parse_record_text(bytes);
  if (!value)
    return fail(value.error());
  static constexpr std::array<std::string_view, 2> names{"alg", "kid"};
  auto fields = detail::record_fields(value.value(), names, false);
  if (!fields)
    return fail(fields.error());
  auto alg = detail::text_field(fields.value()[0]);
  if (!alg)
    return fail(alg.error());
  auto kid = detail::optional_text_field(fields.value()[1]);
  if (!kid)
    return fail(kid.error());
  return JwtHeader{std::move(alg).value(), std::move(kid).value()};
}

foundation::Result<IdClaims, DocumentError> read_id_claims(std::string_view bytes) {
  auto value = parse_record_text(bytes);
  if (!value)
    return fail(value.error());
  static constexpr std::array<std::string_view, 5> names{"iss", "aud", "exp", "nonce", "sub"};
  auto fields = detail::record_fields(value.value(), names, true);
  if (!fields)
    return fail(fields.error());
  IdClaims claims;
  auto iss = detail::text_field(fields.value()[0]);
  if (!iss)
    return fail(iss.error());
  claims.iss = std::move(iss).value();
  // The claim may be a string or an array, so its type is not checked here. It is stored as a
  // value of its own because the looked-up pointer must not outlive the parsed document, which is
  // local to this call.
  if (fields.value()[1] != nullptr)
    claims.aud.emplace(*fields.value()[1]);
  auto exp = detail::unsigned_field(fields.value()[2]);
  if (!exp)
    return fail(exp.error());
  claims.exp = exp.value();
  auto nonce = detail::text_field(fields.value()[3]);
  if (!nonce)
    return fail(nonce.error());
  claims.nonce = std::move(nonce).value();
  auto sub = detail::text_field(fields.value()[4]);
  if (!sub)
    return fail(sub.error());
  claims.sub = std::move(sub).value();
  return claims;
}

foundation::Result<std::vector<Jwk>, DocumentError> read_jwks(std::string_view body) {
  auto value = parse_record_text(body);
  if (!value)
    return fail(value.error());
  static constexpr std::array<std::string_view, 1> names{"keys"};
  auto fields = detail::record_fields(value.value(), names, false);
  if (!fields)
    return fail(fields.error());
  std::vector<Jwk> keys;
  const json::Value* listed = fields.value()[0];
  // A null slot gives an empty list, not an error. Choosing a key from an empty list then finds
  // nothing, so verification still fails.
  if (listed == nullptr)
    return keys;
  const auto* array = listed->if_array();
  if (array == nullptr)
    return fail(DocumentError::WrongType);
  keys.reserve(array->size());
  for (const auto& element : *array) {
    // One element that read_jwk refuses fails the whole set, even when the others were read
    // without trouble.
    auto key = read_jwk(element);
    if (!key)
      return fail(key.error());
    keys.push_back(std::move(key).value());
  }
  return keys;
}

// Handles both shapes of the claim. For the client "app1", the string "app1" matches and so does
// the array ["app0", "app1"], through its second element. The comparison is exact, array elements
// that are not strings are skipped, and a null pointer or any other JSON type gives false.
bool audience_contains(const json::Value* aud, std::string_view client_id) {
  if (aud == nullptr)
    return false;
  if (auto text = aud->get_string())
    return *text == client_id;
  if (const auto* array = aud->if_array()) {
    for (const auto& element : *array) {
      if (auto text = element.get_string(); text && *text == client_id)
        return true;
    }
  }
  return false;
}

}  // namespace torvelane::account_runtime
