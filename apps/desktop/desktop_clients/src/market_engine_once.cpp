#include "desktop_clients/market_engine_once.hpp"

namespace torvelane::desktop_clients {

const MarketEngineStart& MarketEngineSlot::start_once(const MarketEngineStarter& start) {
  std::call_once(once_, [&] { outcome_.emplace(start()); });
  return *outcome_;
}

const MarketEngineStart* MarketEngineSlot::outcome() const {
  return outcome_ ? &*outcome_ : nullptr;
}

MarketEngineSlot& shared_market_engine() {
  // Never destroyed: the engine it started runs until the process ends, and
  // no exit handler may tear its client down under a running thread.
  static MarketEngineSlot* const slot = new MarketEngineSlot();
  return *slot;
}

const MarketEngineStart& start_market_engine_once(const MarketEngineStarter& start) {
  return shared_market_engine().start_once(start);
}

}  // namespace torvelane::desktop_clients
