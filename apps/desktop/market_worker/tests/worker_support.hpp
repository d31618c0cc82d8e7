// Sessions and drained messages for the worker's tests. Test tree only.
#pragma once

#include <string>
#include <vector>

#include "market_worker/market_session.hpp"

namespace torvelane::market_worker::testing {

// Supplies tests with a ready Hyperliquid perpetual instrument and with mailbox contents as plain
// strings that can be compared whole. drain_texts drains the consumer once and passes each message
// to describe, which tries the payload types in turn and returns at the first match. Strings come
// out in the order the drain gives the messages.
inline market_engine::ProviderInstrument hyperliquid_instrument(std::string coin = "BTC") {
  market_engine::ProviderInstrument instrument;
  instrument.provider = "hyperliquid";
  instrument.instrument_id = "hyperliquid:perp:" + coin;
  instrument.provider_symbol = coin;
  instrument.display_symbol = coin + "-PERP";
  instrument.venue_id = "Hyperliquid";
  instrument.entitlement_id = "hyperliquid-public";
  instrument.session_generation = 1;
  instrument.selection_generation = 1;
  instrument.price_scale = 1;
  instrument.quantity_scale = 5;
  return instrument;
}

// "text/tone" for status messages, "phase:text/phase" for session phases,
// the kind's tag for the rest.
inline std::string describe(const PresentationMessage& message) {
  if (const auto* status = std::get_if<StatusMessage>(&message.payload))
    return status->text + "/" + std::to_string(status->tone);
  if (const auto* phase = std::get_if<SessionPhaseMessage>(&message.payload))
    return "phase:" + phase->text + "/" + std::to_string(phase->phase);
  // The outcome is a failure when it holds a string, and only then is its text shown. For request
  // 7, a success reads "recovery 7 answered", whatever the answer contains.
  if (const auto* recovery = std::get_if<RecoveryOutcomeMessage>(&message.payload)) {
    if (const auto* error = std::get_if<std::string>(&recovery->outcome))
      return "recovery " + std::to_string(recovery->request) + ": " + *error;
    return "recovery " + std::to_string(recovery->request) + " answered";
  }
  if (const auto* applied = std::get_if<SelectionAppliedMessage>(&message.payload))
    return "applied " + std::to_string(applied->selection_generation);
  if (const auto* rejection = std::get_if<AlertRejectionMessage>(&message.payload))
    return "alert rejected: " + rejection->error;
  // The tag is the enumerator's number, so reordering the kinds changes the strings that tests
  // expect.
  return "kind " + std::to_string(static_cast<int>(message.kind()));
}

inline std::vector<std::string> drain_texts(PresentationConsumer& mailbox) {
  std::vector<std::string> out;
  for (const auto& message : mailbox.drain_all().messages)
    out.push_back(describe(message));
  return out;
}

}  // namespace torvelane::market_worker::testing
