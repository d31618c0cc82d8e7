/*
 * Sends GET and POST requests to the account service and reduces every outcome to a response or an
 * AccountRequestError. The public calls only fill in method, URL, headers, body and size limit;
 * they all end in perform, which adds the shared timeout, redirect cap and trust anchors, sends
 * the request and applies the status rule. The anchors given at creation stay with the object and
 * serve each request it makes.
 */
#include "account_runtime/account_http_client.hpp"

#include <utility>

namespace torvelane::account_runtime {

namespace {

using foundation::fail;

}  // namespace

AccountHttpClient::AccountHttpClient(net::HttpsClient client, std::optional<net::TrustAnchors> anchors)
    : client_(std::move(client)), anchors_(std::move(anchors)) {}

// Creation can fail, so it happens here and not in the constructor, which receives a client that
// already works.
foundation::Result<AccountHttpClient, AccountRequestError> AccountHttpClient::create(
    std::optional<net::TrustAnchors> anchors) {
  auto client = net::HttpsClient::create();
  if (!client)
    return fail(AccountRequestError::ClientUnavailable);
  return AccountHttpClient(std::move(client).value(), std::move(anchors));
}

foundation::Result<net::HttpsResponse, AccountRequestError> AccountHttpClient::get_json(
    std::string_view url, std::size_t response_limit) {
  net::HttpsRequest request;
  request.method = net::HttpMethod::Get;
  request.url = std::string(url);
  request.headers = {{"Accept", "application/json"}};
  request.max_response_bytes = response_limit;
  return perform(std::move(request), StatusRule::FailOnErrorStatus);
}

// The caller picks the status rule, because an OAuth error reply carries its reason in the body,
// which FailOnErrorStatus would discard.
foundation::Result<net::HttpsResponse, AccountRequestError> AccountHttpClient::post_form(
    std::string_view url, std::string form_body, std::size_t response_limit, StatusRule status_rule) {
  net::HttpsRequest request;
  request.method = net::HttpMethod::Post;
  request.url = std::string(url);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = std::move(form_body);
  request.max_response_bytes = response_limit;
  return perform(std::move(request), status_rule);
}

foundation::Result<net::HttpsResponse, AccountRequestError> AccountHttpClient::post_json(
    std::string_view url, std::string json_body, std::size_t response_limit) {
  net::HttpsRequest request;
  request.method = net::HttpMethod::Post;
  request.url = std::string(url);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = std::move(json_body);
  request.max_response_bytes = response_limit;
  return perform(std::move(request), StatusRule::FailOnErrorStatus);
}

foundation::Result<net::HttpsResponse, AccountRequestError> AccountHttpClient::perform(
    net::HttpsRequest request, StatusRule status_rule) {
  request.timeout = ACCOUNT_REQUEST_TIMEOUT;
  // The client speaks https only, redirects included.
  request.max_redirects = ACCOUNT_MAX_REDIRECTS;
  // Points into this object's own anchors_, so the object must stay alive and in place until the
  // send below returns.
  request.anchors = anchors_ ? &*anchors_ : nullptr;
  // A development build's extra anchor file (say, the authority of a local
  // OpenID provider named by the issuer setting) is trusted beside the
  // system store; a default build names none and trusts the store alone.
  if (!anchors_)
    request.extra_anchors = &net::TrustAnchors::build_extra_anchors();
  auto response = client_.perform(request);
  if (!response) {
    if (response.error() == net::HttpsError::ResponseTooLarge)
      return fail(AccountRequestError::ResponseTooLarge);
    return fail(AccountRequestError::TransportFailed);
  }
  // With FailOnErrorStatus a 404 becomes FailureStatus and its body is lost; with ReplyOnAnyStatus
  // the same 404 is returned as a response. A status outside 400 to 599 passes under both rules,
  // so success here does not by itself mean 2xx.
  const long status = response.value().status;
  if (status_rule == StatusRule::FailOnErrorStatus && status >= 400 && status <= 599)
    return fail(AccountRequestError::FailureStatus);
  return std::move(response).value();
}

}  // namespace torvelane::account_runtime
