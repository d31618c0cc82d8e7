// The frame-scheduling leg of the conformance run: a burst of fixture
// publications posted into a presentation mailbox whose waker asks a real
// window for the frame that drains it, as a pane's mailbox asks the terminal
// window. The leg counts what the window saw: the publications that asked
// for a frame while one was pending, the wake-ups the mailbox let through
// to the window meanwhile, and the one after the frame had drained them.
// A burst that reaches the window as more than one wake-up, or whose frame
// never comes, shows in the counts, and the run fails on them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "chart_integration/publication.hpp"
#include "foundation/result.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::readiness_conformance {

// How a woken mailbox has its drain run: queued on one of the window's
// frames. The run's own is request_drain_frame.
using DrainFrameRequest = std::function<void(ui::UiWindow&, std::function<void(ui::UiWindow&)>)>;

// The drain runs at the start of the window's next frame, which it asks for.
void request_drain_frame(ui::UiWindow& window, std::function<void(ui::UiWindow&)> drain);

struct FrameScheduling {
  std::uint64_t frame_requests_while_pending = 0;
  std::uint64_t accepted_frame_requests_while_pending = 0;
  std::uint64_t accepted_frame_requests_after_completion = 0;
  // The pending requests were met by one frame whose one drain delivered
  // the whole burst in order, and the request after it by one more frame
  // with one drain.
  bool single_frame_drain_gate = false;
};

// What a sound run shows for a burst of `updates` publications: every one
// asked while the frame was pending, one wake-up reached the window, one
// more after the frame, each met by a single drain.
bool frame_scheduling_sound(const FrameScheduling& seen, std::uint64_t updates);

// Publications 1 to `updates` of `fixture` into a mailbox with room for all
// of them, before the window draws; then the frame; then publication
// `updates` + 1 and its frame. Runs the window's loop on the calling thread.
foundation::Result<FrameScheduling, std::string> run_frame_scheduling(
    const chart_integration::ChartPublication& fixture, std::uint64_t updates, ui::UiWindow& window,
    const DrainFrameRequest& request = request_drain_frame);

// The run's window: a headless application of its own with one window,
// closed and released in order when this goes.
class ConformanceWindow {
 public:
  static foundation::Result<ConformanceWindow, std::string> open();
  ConformanceWindow(ConformanceWindow&&) noexcept = default;
  ConformanceWindow& operator=(ConformanceWindow&&) noexcept = delete;
  ConformanceWindow(const ConformanceWindow&) = delete;
  ConformanceWindow& operator=(const ConformanceWindow&) = delete;
  ~ConformanceWindow();

  ui::UiWindow& window() { return *window_; }

 private:
  ConformanceWindow() = default;
  std::unique_ptr<ui::Application> platform_;
  std::unique_ptr<ui::UiApp> app_;
  ui::UiWindow* window_ = nullptr;
};

}  // namespace torvelane::readiness_conformance
