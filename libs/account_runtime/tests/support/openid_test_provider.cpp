/*
 * Answers a client's OpenID requests inside the test process and keeps what it issued in maps. The
 * HTTPS server calls handle, which records the request, applies a rule set for its path and
 * otherwise lets provide pick the route. authorize stores a code, token redeems it and records the
 * ID token and perhaps a refresh token, revoke switches refresh tokens off, and link accepts ID
 * tokens found among those recorded. handle holds mutex_ throughout, so the functions it reaches
 * must not lock it again; the test's setters and queries take it themselves.
 * sign_in_through_redirect plays the client's side of the same exchange.
 */
#include "support/openid_test_provider.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "account_runtime/account_http_client.hpp"
#include "account_runtime/service_documents.hpp"
#include "account_runtime/url_rules.hpp"
#include "foundation/json/parse.hpp"
#include "net/https_client.hpp"
#include "platform_runtime/base64url.hpp"

namespace torvelane::account_runtime::testing {

namespace {

using net::testing::HttpReply;
using net::testing::HttpRequestSeen;

constexpr std::string_view BASE = "/api/auth";

// Base64url turns 3 bytes into 4 characters, so 24 random bytes give a 32-character code, with no
// character that needs escaping in JSON. A failing random source throws.
std::string random_text(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("random source failed");
  return platform_runtime::base64url_encode(raw);
}

// Puts a backslash before quotes and backslashes and passes other bytes on unchanged: a"b becomes
// "a\"b".
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

HttpReply json_reply(int status, std::string body) {
  return HttpReply{
      status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, std::move(body)};
}

HttpReply oauth_error(int status, std::string_view error) {
  return json_reply(status, "{\"error\":" + json_string(error) +
                                ",\"error_description\":\"refused by the test provider\"}");
}

std::string_view path_of(std::string_view target) {
  // Without a "?" find returns npos, and substr then takes the whole target.
  // "/api/auth/authorize?scope=openid" gives "/api/auth/authorize", the form in which rules and
  // seen requests are keyed.
  return target.substr(0, target.find('?'));
}

std::string_view query_of(std::string_view target) {
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

bool is_loopback_redirect(std::string_view uri) {
  constexpr std::string_view PREFIX = "http://127.0.0.1:";
  return uri.substr(0, PREFIX.size()) == PREFIX &&
         uri.find_first_of("?#", PREFIX.size()) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> form_value(std::string_view query_or_url, std::string_view key) {
  std::string_view query = query_or_url;
  // Text after the first "?" is taken as the query, so a bare query or form body must carry a "?"
  // inside a value in escaped form.
  if (const auto mark = query.find('?'); mark != std::string_view::npos)
    query = query.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::string> found;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto equals = pair.find('=');
    // Names are decoded before the comparison, so an escaped spelling of the key matches too. A
    // pair whose name can't be decoded is skipped and does not spoil the others.
    auto name = form_decode(pair.substr(0, equals));
    if (!name || *name != key)
      continue;
    // In "a=1&b=2&a=3" the key b gives "2" while a gives nothing, since its second occurrence ends
    // the search instead of one of the two values being chosen.
    if (found)
      return std::nullopt;
    found = form_decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1));
    if (!found)
      return std::nullopt;
  }
  return found;
}

std::string s256_challenge(std::string_view verifier) {
  // SHA-256 fills these 32 bytes exactly, and they encode to the 43 characters that authorize
  // requires of a challenge.
  std::vector<std::uint8_t> digest(32);
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return platform_runtime::base64url_encode(digest);
}

OpenIdTestProvider::OpenIdTestProvider(const net::testing::TestCertificateAuthority& authority,
                                       ProviderOptions options)
    : options_(std::move(options)), signer_(options_.signing_seed) {
  // The server is created last because its callback captures this and may use the other members as
  // soon as a request arrives.
  server_ = std::make_unique<net::testing::HttpsTestServer>(
      authority.issue_localhost(), [this](const HttpRequestSeen& seen) { return handle(seen); });
}

OpenIdTestProvider::~OpenIdTestProvider() {
  server_.reset();
}

std::string OpenIdTestProvider::origin() const {
  return "https://127.0.0.1:" + std::to_string(server_->port());
}

// Discovery and the "iss" claim both take their text from here, so a client that compares them
// finds them equal. The port is part of it, so server_ must exist.
std::string OpenIdTestProvider::issuer() const {
  return origin() + std::string(BASE);
}

// Takes no lock, since provide calls it with mutex_ held. The key id is the one sign puts in the
// token header, which lets a client pick this key by "kid".
std::string OpenIdTestProvider::jwks() const {
  return "{\"keys\":[{\"kty\":\"OKP\",\"crv\":\"Ed25519\",\"use\":\"sig\",\"alg\":\"EdDSA\",\"kid\":" +
         json_string(options_.key_id) + ",\"x\":\"" + signer_.public_x() + "\"}]}";
}

// The claims are signed as given, so a test can make tokens with a wrong audience or a past
// expiry. They are not recorded in issued_id_tokens_; that happens in token_reply.
std::string OpenIdTestProvider::sign(std::string_view claims_json) const {
  return signer_.token("{\"alg\":\"EdDSA\",\"typ\":\"JWT\",\"kid\":" + json_string(options_.key_id) + "}",
                       claims_json);
}

void OpenIdTestProvider::sign_in_as(std::string subject) {
  std::lock_guard lock(mutex_);
  // authorize copies the subject into the code's grant, so a code handed out earlier still signs
  // in the earlier account.
  options_.subject = std::move(subject);
}

void OpenIdTestProvider::issue_refresh_tokens(bool issue) {
  std::lock_guard lock(mutex_);
  // Read when a code is redeemed, so a change also affects codes already handed out. Refreshes
  // don't look at it.
  options_.issue_refresh_tokens = issue;
}

void OpenIdTestProvider::rotate_refresh_tokens(bool rotate) {
  std::lock_guard lock(mutex_);
  options_.rotate_refresh_tokens = rotate;
}

void OpenIdTestProvider::set_profile(std::string subject, LinkProfile profile) {
  std::lock_guard lock(mutex_);
  profiles_[std::move(subject)] = std::move(profile);
}

void OpenIdTestProvider::set_rule(std::string_view path, FrontRule rule) {
  std::lock_guard lock(mutex_);
  // A rule already set for the path is replaced together with its remaining count. The path must
  // be given without a query, for example "/api/auth/token".
  rules_.insert_or_assign(std::string(path), std::move(rule));
}

void OpenIdTestProvider::clear_rule(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (const auto found = rules_.find(path); found != rules_.end())
    rules_.erase(found);
}

// Returns a copy made under the lock, so the caller can go through it while the server records
// further requests.
std::vector<HttpRequestSeen> OpenIdTestProvider::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto found = seen_.find(path);
  return found == seen_.end() ? std::vector<HttpRequestSeen>{} : found->second;
}

std::size_t OpenIdTestProvider::request_count(std::string_view path) const {
  // The lock is taken inside requests; taking it here as well would deadlock, as the mutex is not
  // recursive.
  return requests(path).size();
}

bool OpenIdTestProvider::refresh_token_active(std::string_view token) const {
  std::lock_guard lock(mutex_);
  const auto found = refresh_tokens_.find(token);
  return found != refresh_tokens_.end() && found->second.active;
}

// The single lock makes each request one step: two requests redeeming the same code can't both
// find it unused.
HttpReply OpenIdTestProvider::handle(const HttpRequestSeen& seen) {
  const std::string_view path = path_of(seen.target);
  std::lock_guard lock(mutex_);
  // Recorded before the rule is looked up, so requests answered by a fault are counted too.
  seen_[std::string(path)].push_back(seen);
  std::chrono::milliseconds delay{0};
  if (const auto found = rules_.find(path); found != rules_.end()) {
    // Copied because the erase below invalidates found, while the status, body and delay are still
    // needed.
    const FrontRule rule = found->second;
    // With count 2 the first request leaves 1, the second leaves 0 and removes the rule, and the
    // third reaches the provider. A count of 0 stops at the first test, so it is not decremented
    // and can't wrap around.
    if (rule.count > 0 && --found->second.count == 0)
      rules_.erase(found);
    delay = rule.delay;
    // A rule with only a delay falls through to the provider. The delay is put in the reply and
    // not slept here, so mutex_ is not held for it.
    if (rule.status || rule.body) {
      HttpReply reply{rule.status.value_or(200), {}, rule.body.value_or("")};
      reply.delay = delay;
      return reply;
    }
  }
  HttpReply reply = provide(seen, path);
  reply.delay = delay;
  return reply;
}

HttpReply OpenIdTestProvider::provide(const HttpRequestSeen& seen, std::string_view path) {
  // The link path lies outside BASE, so it has to be matched before the prefix check turns it
  // away.
  if (path == "/api/torvelane/link" && seen.method == "POST")
    return link(seen.body);
  if (path.substr(0, BASE.size()) != BASE)
    return HttpReply{404, {}, "not found"};
  // "/api/auth/token" leaves "/token". A known route with the wrong method ends in the same 404 as
  // an unknown one.
  const std::string_view route = path.substr(BASE.size());
  if (route == "/.well-known/openid-configuration" && seen.method == "GET")
    return discovery();
  if (route == "/jwks" && seen.method == "GET")
    return json_reply(200, jwks());
  if (route == "/authorize" && seen.method == "GET")
    return authorize(query_of(seen.target));
  if (route == "/token" && seen.method == "POST")
    return token(seen.body);
  if (route == "/revoke" && seen.method == "POST")
    return revoke(seen.body);
  return HttpReply{404, {}, "not found"};
}

// The endpoints are derived from issuer() and so follow the port. The routes and the supported
// values listed here must be kept in step with provide, authorize and token.
HttpReply OpenIdTestProvider::discovery() const {
  const std::string base = issuer();
  return json_reply(
      200, "{\"issuer\":" + json_string(base) + ",\"authorization_endpoint\":" +
               json_string(base + "/authorize") + ",\"token_endpoint\":" + json_string(base + "/token") +
               ",\"jwks_uri\":" + json_string(base + "/jwks") +
               ",\"revocation_endpoint\":" + json_string(base + "/revoke") +
               ",\"response_types_supported\":[\"code\"],\"grant_types_supported\":[\"authorization_code\","
               "\"refresh_token\"],\"code_challenge_methods_supported\":[\"S256\"],"
               "\"id_token_signing_alg_values_supported\":[\"EdDSA\"],\"scopes_supported\":[\"openid\","
               "\"offline_access\"],\"token_endpoint_auth_methods_supported\":[\"none\"]}");
}

HttpReply OpenIdTestProvider::authorize(std::string_view query) {
  const auto client_id = form_value(query, "client_id");
  const auto redirect_uri = form_value(query, "redirect_uri");
  // Until the client and redirect address are accepted, an error is answered directly with 400.
  // Sending it to an unchecked address would redirect the browser wherever the request said.
  if (!client_id || *client_id != options_.client_id || !redirect_uri || !is_loopback_redirect(*redirect_uri))
    return HttpReply{400, {{"Content-Type", "text/plain"}}, "unknown client or redirect address"};
  const auto state = form_value(query, "state");
  // From here on both errors and success go back through the redirect. The state is returned when
  // the client sent one, so that it can match the answer to its request.
  const auto redirect_with = [&](const std::string& parameters) {
    std::string location = *redirect_uri + "?" + parameters;
    if (state)
      location += "&state=" + percent_encode_form_value(*state);
    return HttpReply{302, {{"Location", location}}, ""};
  };
  const auto scope = form_value(query, "scope");
  const auto challenge = form_value(query, "code_challenge");
  // The added spaces make the scope match whole words: "openid offline_access" contains " openid "
  // once padded, "openidx" does not. The 43 characters are the length of 32 SHA-256 bytes in
  // unpadded base64url.
  if (form_value(query, "response_type") != std::optional<std::string>("code") || !scope ||
      (" " + *scope + " ").find(" openid ") == std::string::npos || !challenge || challenge->size() != 43 ||
      form_value(query, "code_challenge_method") != std::optional<std::string>("S256"))
    return redirect_with("error=invalid_request");
  const std::string code = random_text(24);
  // The grant keeps what token must later compare or repeat. A missing nonce is stored as empty
  // text, which token_reply takes as no nonce at all.
  codes_.emplace(code, CodeGrant{*client_id, *redirect_uri, *challenge,
                                 form_value(query, "nonce").value_or(""), options_.subject,
                                 (" " + *scope + " ").find(" offline_access ") != std::string::npos, false});
  return redirect_with("code=" + percent_encode_form_value(code));
}

HttpReply OpenIdTestProvider::token_reply(const std::string& subject, const std::string& nonce,
                                          bool offline) {
  const std::uint64_t now = now_seconds();
  // Expiry counts from the time of issue: at second 1000 with a lifetime of 3600 the token gets
  // "iat" 1000 and "exp" 4600.
  std::string claims = "{\"iss\":" + json_string(issuer()) + ",\"sub\":" + json_string(subject) +
                       ",\"aud\":" + json_string(options_.client_id) + ",\"exp\":" +
                       std::to_string(now + static_cast<std::uint64_t>(options_.id_token_lifetime.count())) +
                       ",\"iat\":" + std::to_string(now) + ",\"auth_time\":" + std::to_string(now);
  if (!nonce.empty())
    claims += ",\"nonce\":" + json_string(nonce);
  claims += "}";
  const std::string id_token = sign(claims);
  // Ed25519 signatures are deterministic, so the same claims within one second give the same token
  // text. The assignment accepts that repeat, and link later finds the subject by this text.
  issued_id_tokens_.insert_or_assign(id_token, subject);
  std::string body =
      "{\"access_token\":\"" + random_text(32) +
      "\",\"token_type\":\"Bearer\",\"expires_in\":" + std::to_string(options_.id_token_lifetime.count()) +
      ",\"id_token\":\"" + id_token + "\"";
  // The new refresh token remembers the nonce and subject, so ID tokens from later refreshes carry
  // the same ones.
  if (offline) {
    const std::string refresh = random_text(32);
    refresh_tokens_.emplace(refresh, RefreshGrant{nonce, subject, true});
    body += ",\"refresh_token\":\"" + refresh + "\"";
  }
  body += ",\"scope\":\"openid offline_access\"}";
  return json_reply(200, body);
}

HttpReply OpenIdTestProvider::token(std::string_view form) {
  const auto client_id = form_value(form, "client_id");
  // Checked before the grant type, so a wrong client gets 401 for either grant and no code or
  // token is spent.
  if (!client_id || *client_id != options_.client_id)
    return oauth_error(401, "invalid_client");
  const auto grant_type = form_value(form, "grant_type");
  if (grant_type == std::optional<std::string>("authorization_code")) {
    const auto code = form_value(form, "code");
    const auto found = code ? codes_.find(*code) : codes_.end();
    if (found == codes_.end() || found->second.used)
      return oauth_error(400, "invalid_grant");
    // Marked used before the remaining checks, so an attempt with a wrong verifier spends the code
    // as well. A second try with the right verifier gets invalid_grant.
    found->second.used = true;
    const auto verifier = form_value(form, "code_verifier");
    // The redirect address must be repeated exactly as authorize received it, and the verifier
    // must hash to the stored challenge. A missing field differs from the stored value and is
    // refused the same way.
    if (found->second.client_id != *client_id ||
        form_value(form, "redirect_uri") != std::optional<std::string>(found->second.redirect_uri) ||
        !verifier || s256_challenge(*verifier) != found->second.code_challenge)
      return oauth_error(400, "invalid_grant");
    // A refresh token needs both the offline_access scope asked for at authorize and the test's
    // switch still on.
    return token_reply(found->second.subject, found->second.nonce,
                       found->second.offline && options_.issue_refresh_tokens);
  }
  if (grant_type == std::optional<std::string>("refresh_token")) {
    const auto refresh = form_value(form, "refresh_token");
    const auto found = refresh ? refresh_tokens_.find(*refresh) : refresh_tokens_.end();
    if (found == refresh_tokens_.end() || !found->second.active)
      return oauth_error(400, "invalid_grant");
    // Rotation: the token just used is spent.
    if (options_.rotate_refresh_tokens)
      found->second.active = false;
    const RefreshGrant grant = found->second;
    // The rotation switch doubles as the offline argument: on, the old token is spent and a new
    // one issued; off, the old one stays active and the reply carries none.
    return token_reply(grant.subject, grant.nonce, options_.rotate_refresh_tokens);
  }
  return oauth_error(400, "unsupported_grant_type");
}

// The entry is kept and only made inactive, so token and refresh_token_active treat it like an
// unknown one. An ID or access token sent here is simply not found and gets the same 200.
HttpReply OpenIdTestProvider::revoke(std::string_view form) {
  const auto client_id = form_value(form, "client_id");
  if (!client_id || *client_id != options_.client_id)
    return oauth_error(401, "invalid_client");
  const auto token = form_value(form, "token");
  if (!token)
    return oauth_error(400, "invalid_request");
  // Unknown tokens are answered alike, so that revocation tells nothing.
  if (const auto found = refresh_tokens_.find(*token); found != refresh_tokens_.end())
    found->second.active = false;
  return HttpReply{200, {}, ""};
}

HttpReply OpenIdTestProvider::link(std::string_view body) const {
  auto parsed = foundation::json::parse(body);
  // object points into parsed, which must therefore live as long as the loop below uses it.
  const auto* object = parsed ? parsed.value().if_object() : nullptr;
  if (object == nullptr)
    return oauth_error(400, "invalid_request");
  std::optional<std::string> subject;
  std::optional<std::string> id_token;
  for (const auto& member : *object) {
    // A member that is not a string is passed over, so a numeric subject counts as missing and
    // leads to the 401 below.
    if (const auto text = member.value().get_string(); text && member.key() == "subject")
      subject = std::string(*text);
    else if (text && member.key() == "id_token")
      id_token = std::string(*text);
  }
  // The ID token is looked up by its full text, not verified by signature. It must have been
  // issued by token_reply for the very subject named in the body.
  const auto issued = id_token ? issued_id_tokens_.find(*id_token) : issued_id_tokens_.end();
  if (!subject || issued == issued_id_tokens_.end() || issued->second != *subject)
    return oauth_error(401, "invalid_token");
  const auto chosen = profiles_.find(*subject);
  const LinkProfile profile = chosen != profiles_.end()
                                  ? chosen->second
                                  : LinkProfile{"Test " + *subject, *subject + "@example.test", ""};
  // For "acct_test_0001" without a set profile this gives the account id "acct-acct_test_0001" and
  // the name "Test acct_test_0001".
  return json_reply(200, "{\"account_id\":" + json_string(account_id_of(*subject)) + ",\"display_name\":" +
                             json_string(profile.display_name) + ",\"email\":" + json_string(profile.email) +
                             ",\"photo_url\":" + json_string(profile.photo_url) + ",\"plan\":\"pro\"}");
}

std::optional<ProviderTokens> sign_in_through_redirect(const OpenIdTestProvider& provider,
                                                       const net::TrustAnchors& anchors,
                                                       std::string_view nonce) {
  const std::string verifier = random_text(32);
  // Nothing has to listen at this address, as the redirect is read and not followed. The same text
  // goes into the authorization and the exchange, which token compares.
  const std::string redirect_uri = "http://127.0.0.1:9/callback";
  const std::string state = random_text(16);
  const std::string base = provider.issuer();
  const AccountEndpoints endpoints{
      base,           base + "/authorize", base + "/token",
      base + "/jwks", base + "/revoke",    provider.origin() + "/api/torvelane/link"};
  // The client id is fixed here and in the exchange below, so a provider set up with another
  // client_id refuses the request and the result is nullopt.
  auto url = build_authorization_url(endpoints, "torvelane-desktop", redirect_uri, state, nonce,
                                     s256_challenge(verifier));
  auto browser = net::HttpsClient::create();
  if (!url || !browser)
    return std::nullopt;
  net::HttpsRequest request;
  request.url = url.value();
  request.anchors = &anchors;
  auto redirect = browser.value().perform(request);
  if (!redirect || redirect.value().status != 302)
    return std::nullopt;
  const auto location = redirect.value().header("location");
  // The extra character takes in the "?", so "/callback?code=x" passes and "/callbacks?code=x"
  // does not. The state must come back unchanged.
  if (!location || location->substr(0, redirect_uri.size() + 1) != redirect_uri + "?" ||
      form_value(*location, "state") != std::optional<std::string>(state))
    return std::nullopt;
  const auto code = form_value(*location, "code");
  auto client = AccountHttpClient::create(anchors);
  // A redirect that carries "error=invalid_request" has passed the checks above but has no code,
  // and ends here.
  if (!code || !client)
    return std::nullopt;
  auto reply = client.value().post_form(
      endpoints.token_endpoint,
      "grant_type=authorization_code&code=" + percent_encode_form_value(*code) +
          "&redirect_uri=" + percent_encode_form_value(redirect_uri) +
          "&client_id=torvelane-desktop&code_verifier=" + percent_encode_form_value(verifier),
      65536, StatusRule::FailOnErrorStatus);
  if (!reply)
    return std::nullopt;
  auto tokens = read_token_response(reply.value().body);
  if (!tokens)
    return std::nullopt;
  // A reply without a refresh token gives an empty string, so callers test for empty text to tell
  // whether one was issued.
  return ProviderTokens{tokens.value().id_token, tokens.value().access_token,
                        tokens.value().refresh_token.value_or("")};
}

}  // namespace torvelane::account_runtime::testing
