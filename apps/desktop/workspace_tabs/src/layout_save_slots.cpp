/*
 * Holds at most one pending save request and one ack, each behind its own mutex, so a newer value
 * replaces an unread one instead of queueing. put_request hands a displaced request back to its
 * caller, while put_ack drops a displaced ack.
 */
#include "workspace_tabs/layout_save_slots.hpp"

namespace torvelane::workspace_tabs {

namespace {

template <typename T>
std::optional<T> swap_slot(std::mutex& mutex, std::optional<T>& slot, std::optional<T> value) {
  std::lock_guard lock(mutex);
  // After the swap the parameter holds the slot's old content, nullopt if it was empty.
  slot.swap(value);
  return value;
}

}  // namespace

std::pair<LayoutWakeSender, LayoutWakeReceiver> new_layout_wake_channel() {
  return foundation::bounded_channel<LayoutWake>(LAYOUT_WAKE_CAPACITY);
}

std::optional<LayoutSaveRequest> LayoutSaveSlots::put_request(LayoutSaveRequest request) {
  return swap_slot(request_mutex_, pending_layout_request_, std::optional(std::move(request)));
}

std::optional<LayoutSaveAck> LayoutSaveSlots::take_ack() {
  return swap_slot<LayoutSaveAck>(ack_mutex_, layout_ack_, std::nullopt);
}

std::optional<LayoutSaveRequest> LayoutSaveSlots::take_request() {
  return swap_slot<LayoutSaveRequest>(request_mutex_, pending_layout_request_, std::nullopt);
}

void LayoutSaveSlots::put_ack(LayoutSaveAck ack) {
  (void)swap_slot(ack_mutex_, layout_ack_, std::optional(std::move(ack)));
}

}  // namespace torvelane::workspace_tabs
