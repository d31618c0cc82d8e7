// ProviderSessionStatus, what the coordinator's event intake last learnt of a
// provider's live session: the generation of its newest live event, the value
// of the newest heartbeat of that generation and whether a session transition
// is under way. Written only by the coordinator thread, shared by reference
// count with the provider's worker record so that other threads can read it;
// every field is atomic and read without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace torvelane::market_runtime {

// How the intake treats a live event: transitions (start, recovery, end)
// clear the heartbeat, a heartbeat may store its value.
enum class LiveEventClass : std::uint8_t { Ordinary, Heartbeat, Transition };

class ProviderSessionStatus {
 public:
  std::uint64_t session_generation() const noexcept { return generation_.load(std::memory_order_acquire); }
  // 0 when no heartbeat value was seen since the generation or a transition changed.
  std::uint64_t last_heartbeat() const noexcept { return last_heartbeat_.load(std::memory_order_relaxed); }
  bool in_transition() const noexcept { return in_transition_.load(std::memory_order_relaxed); }

  // Records a live event of `generation`. A heartbeat's value is kept only
  // while the generation is still this one and no transition is under way; a
  // value of 0 is kept as 1, so that a stored heartbeat never reads as none.
  void note_live_event(std::uint64_t generation, LiveEventClass kind,
                       std::optional<std::uint64_t> heartbeat = std::nullopt) noexcept {
    const std::uint64_t previous = generation_.exchange(generation, std::memory_order_acq_rel);
    const bool transition = kind == LiveEventClass::Transition;
    if (generation != previous || transition)
      last_heartbeat_.store(0, std::memory_order_relaxed);
    in_transition_.store(transition, std::memory_order_relaxed);
    if (kind == LiveEventClass::Heartbeat && heartbeat &&
        generation_.load(std::memory_order_acquire) == generation &&
        !in_transition_.load(std::memory_order_relaxed))
      last_heartbeat_.store(*heartbeat == 0 ? 1 : *heartbeat, std::memory_order_relaxed);
  }

 private:
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> last_heartbeat_{0};
  std::atomic<bool> in_transition_{false};
};

using SharedSessionStatus = std::shared_ptr<ProviderSessionStatus>;

}  // namespace torvelane::market_runtime
