// The market engine of the terminal's market worker, started at most once per
// process on its first use. The first outcome, a client or the text of the
// failed start, is kept for the life of the process: a failed start is never
// retried, and nothing here shuts the engine down.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/result.hpp"
#include "market_runtime/market_engine_client.hpp"

namespace torvelane::desktop_clients {

using MarketEngineStart = foundation::Result<market_runtime::MarketEngineClient, std::string>;
using MarketEngineStarter = std::function<MarketEngineStart()>;

// A once-filled engine client slot. Callers that race wait for the first,
// which runs `start`; every caller gets the same outcome.
class MarketEngineSlot {
 public:
  MarketEngineSlot() = default;
  MarketEngineSlot(const MarketEngineSlot&) = delete;
  MarketEngineSlot& operator=(const MarketEngineSlot&) = delete;

  const MarketEngineStart& start_once(const MarketEngineStarter& start);
  // The outcome once the slot is filled.
  const MarketEngineStart* outcome() const;

 private:
  std::once_flag once_;
  std::optional<MarketEngineStart> outcome_;
};

// The process-wide slot (`shared_market_engine`).
MarketEngineSlot& shared_market_engine();

// Fills the process-wide slot with `start`'s result on first use.
const MarketEngineStart& start_market_engine_once(const MarketEngineStarter& start);

}  // namespace torvelane::desktop_clients
