// The gateway's control messages (system info, login, logout and heartbeat
// answers, subscription acknowledgements, rejects and forced logouts),
// decoded into the little the session acts on. The decoder is pure; it reads
// the frame in place and allocates only the system names it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/protocol_error.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::size_t MAX_USER_MSG_ENTRIES = 2;
inline constexpr std::size_t MAX_RP_CODE_ENTRIES = 8;
inline constexpr std::size_t MAX_SYSTEM_INFO_ENTRIES = 64;
inline constexpr double MAX_HEARTBEAT_INTERVAL_SECONDS = 300.0;

// `success` is true exactly when the answer's code list is the single "0"; an
// answer that reports failure through its codes still decodes.
struct ControlResponse {
  struct Reject {
    friend bool operator==(const Reject&, const Reject&) = default;
  };
  struct ForcedLogout {
    friend bool operator==(const ForcedLogout&, const ForcedLogout&) = default;
  };
  struct SystemInfo {
    std::vector<std::string> system_names;
    bool success = false;
    friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
  };
  struct Login {
    // Seconds.
    std::optional<double> heartbeat_interval;
    bool success = false;
    friend bool operator==(const Login&, const Login&) = default;
  };
  struct Logout {
    bool success = false;
    friend bool operator==(const Logout&, const Logout&) = default;
  };
  struct Heartbeat {
    std::optional<std::int32_t> ssboe;
    std::optional<std::int32_t> usecs;
    bool success = false;
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
  };
  struct MarketDataUpdate {
    bool success = false;
    friend bool operator==(const MarketDataUpdate&, const MarketDataUpdate&) = default;
  };
  struct DepthByOrderUpdates {
    bool success = false;
    friend bool operator==(const DepthByOrderUpdates&, const DepthByOrderUpdates&) = default;
  };

  using Variant = std::variant<Reject, ForcedLogout, SystemInfo, Login, Logout, Heartbeat, MarketDataUpdate,
                               DepthByOrderUpdates>;
  Variant value;

  friend bool operator==(const ControlResponse&, const ControlResponse&) = default;
};

// Owns templates 11, 13, 17, 19, 75, 77, 101 and 118 and answers
// UnsupportedTemplate for every other id so that the next decoder may try.
foundation::Result<ControlResponse, RithmicProtocolError> decode_control_response(
    std::span<const std::uint8_t> frame);
foundation::Result<ControlResponse, RithmicProtocolError> decode_control_response(const InboundFrame& frame);

// The shape of an answer's `user_msg` and `rp_code` lists: at most two
// user messages, then either the single code "0" or a non-zero decimal code
// followed by up to seven detail texts.
foundation::Result<void, RithmicProtocolError> check_response_codes(
    std::span<const std::string_view> user_msg, std::span<const std::string_view> rp_code);

}  // namespace torvelane::rithmic_protocol
