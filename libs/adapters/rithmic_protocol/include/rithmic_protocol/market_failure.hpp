// The failure a market-data handler answers with: the failure class the
// session worker ends with and whether the provider session may reconnect by
// itself. Shared by the market state, the aggregated book and the book by
// order. A plain value.
#pragma once

#include "rithmic_protocol/session_errors.hpp"

namespace torvelane::rithmic_protocol {

struct MarketFailure {
  RithmicFailureClass failure_class = RithmicFailureClass::MalformedMessage;
  bool terminal = true;

  static constexpr MarketFailure malformed() { return {RithmicFailureClass::MalformedMessage, true}; }
  static constexpr MarketFailure sequence_gap() { return {RithmicFailureClass::SequenceGap, false}; }
  static constexpr MarketFailure queue_overflow() { return {RithmicFailureClass::QueueOverflow, false}; }
  static constexpr MarketFailure transport() { return {RithmicFailureClass::Transport, false}; }

  friend bool operator==(const MarketFailure&, const MarketFailure&) = default;
};

}  // namespace torvelane::rithmic_protocol
