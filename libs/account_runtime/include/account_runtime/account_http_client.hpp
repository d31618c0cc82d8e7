// The HTTPS client every account-service request goes through: 15 seconds
// for one whole request, redirects followed (at most 10, and only to https,
// so a token is never sent in the clear), "Accept" "application/json" on
// JSON requests, form bodies as "application/x-www-form-urlencoded", and a
// final status from 400 to 599 a failure unless the request reads it as a
// reply. One client belongs to one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "net/https_client.hpp"
#include "net/trust_anchors.hpp"

namespace torvelane::account_runtime {

inline constexpr std::chrono::seconds ACCOUNT_REQUEST_TIMEOUT{15};
inline constexpr unsigned ACCOUNT_MAX_REDIRECTS = 10;

enum class AccountRequestError : std::uint8_t {
  ClientUnavailable,
  TransportFailed,
  ResponseTooLarge,
  FailureStatus,
};

enum class StatusRule : std::uint8_t { FailOnErrorStatus, ReplyOnAnyStatus };

class AccountHttpClient {
 public:
  // Absent anchors: the system's trust store.
  static foundation::Result<AccountHttpClient, AccountRequestError> create(
      std::optional<net::TrustAnchors> anchors = std::nullopt);

  foundation::Result<net::HttpsResponse, AccountRequestError> get_json(std::string_view url,
                                                                       std::size_t response_limit);
  foundation::Result<net::HttpsResponse, AccountRequestError> post_form(std::string_view url,
                                                                        std::string form_body,
                                                                        std::size_t response_limit,
                                                                        StatusRule status_rule);
  // A JSON body ("Content-Type" "application/json"), failure statuses failing.
  foundation::Result<net::HttpsResponse, AccountRequestError> post_json(std::string_view url,
                                                                        std::string json_body,
                                                                        std::size_t response_limit);

 private:
  AccountHttpClient(net::HttpsClient client, std::optional<net::TrustAnchors> anchors);
  foundation::Result<net::HttpsResponse, AccountRequestError> perform(net::HttpsRequest request,
                                                                      StatusRule status_rule);

  net::HttpsClient client_;
  std::optional<net::TrustAnchors> anchors_;
};

}  // namespace torvelane::account_runtime
