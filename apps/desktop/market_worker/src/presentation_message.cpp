/*
 * Derives a provider's consumer and display labels from its key, and a message's tag and delivery
 * class from the position of its active payload alternative.
 */
#include "market_worker/presentation_message.hpp"

namespace torvelane::market_worker {

RuntimeLabels runtime_labels(std::string_view provider_key) noexcept {
  // Any key other than Hyperliquid's, even an unknown or empty one, gets the Rithmic labels.
  if (provider_key == market_engine::HYPERLIQUID_PROVIDER)
    return {HYPERLIQUID_CONSUMER_LABEL, HYPERLIQUID_DISPLAY_NAME};
  return {RITHMIC_CONSUMER_LABEL, RITHMIC_DISPLAY_NAME};
}

PresentationKind PresentationMessage::kind() const noexcept {
  if (const auto* feed = std::get_if<ChartFeedMessage>(&payload))
    return static_cast<PresentationKind>(feed->update.index());
  // The alternatives after the chart feed follow the tags from 3 on.
  return static_cast<PresentationKind>(payload.index() + 2);
}

PresentationClass PresentationMessage::message_class() const noexcept {
  // The case numbers are variant positions, so reordering the payload alternatives changes their
  // class.
  switch (payload.index()) {
    case 0:
    case 6:
      return PresentationClass::Data;
    case 1:
      return PresentationClass::Coalescing;
    default:
      return PresentationClass::Status;
  }
}

}  // namespace torvelane::market_worker
