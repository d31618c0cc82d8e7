// The response-code lists of the data answers (reference data, symbol search,
// depth snapshots, bar replays): each list is empty, the single "0", or a
// non-zero decimal code and one message text. Pure and allocation-free.
#pragma once

#include <span>
#include <string_view>

#include "foundation/result.hpp"
#include "rithmic_protocol/protocol_error.hpp"

namespace torvelane::rithmic_protocol {

// `field` names the list in the errors; it must be a static text.
foundation::Result<void, RithmicProtocolError> check_code_list_shape(std::string_view field,
                                                                     std::span<const std::string_view> codes);

// At most two user messages, each under the text rule as "user_msg", then the
// shape of `rq_handler_rp_code` and of `rp_code`.
foundation::Result<void, RithmicProtocolError> check_data_response_codes(
    std::span<const std::string_view> user_msg, std::span<const std::string_view> rq_handler_rp_code,
    std::span<const std::string_view> rp_code);

// True when the list is exactly the one text "0".
inline bool is_success_code(std::span<const std::string_view> codes) {
  return codes.size() == 1 && codes.front() == "0";
}

}  // namespace torvelane::rithmic_protocol
