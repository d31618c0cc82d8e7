#include "readiness_conformance/frame_scheduling.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "foundation/deadline.hpp"
#include "market_worker/presentation_mailbox.hpp"
#include "readiness_conformance/burst_drain.hpp"

namespace torvelane::readiness_conformance {

namespace {

using foundation::fail;

// Far longer than a frame of an idle headless window takes; a window that
// has not drawn by then never will.
constexpr auto FRAME_WAIT = std::chrono::seconds(10);

// Turns the loop until the window has drawn every frame asked of it.
bool settle(ui::UiWindow& window) {
  ui::Application& application = window.app().application();
  const ui::WindowId id = window.id();
  return application.run_until(foundation::Deadline::after(FRAME_WAIT), [&] {
    const ui::Window* open = application.window(id);
    return open != nullptr && !open->frame_requested();
  });
}

struct EmptyView {
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<EmptyView>&) { return ui::into_element(ui::div()); }
};

}  // namespace

void request_drain_frame(ui::UiWindow& window, std::function<void(ui::UiWindow&)> drain) {
  window.on_next_frame(std::move(drain), ui::FrameRequest::Ask);
}

bool frame_scheduling_sound(const FrameScheduling& seen, std::uint64_t updates) {
  return seen.frame_requests_while_pending == updates && seen.accepted_frame_requests_while_pending == 1 &&
         seen.accepted_frame_requests_after_completion == 1 && seen.single_frame_drain_gate;
}

foundation::Result<FrameScheduling, std::string> run_frame_scheduling(
    const chart_integration::ChartPublication& fixture, std::uint64_t updates, ui::UiWindow& window,
    const DrainFrameRequest& request) {
  if (!settle(window))
    return fail(std::string("the conformance window draws no frame"));
  const ui::Window* const platform_window = window.app().application().window(window.id());
  // Room for the whole burst: every publication is queued before the frame
  // that drains them, so none is refused and each one asks for a frame.
  auto mailbox = market_worker::PresentationMailbox::make(updates + 1);
  market_worker::PresentationProducer producer = std::move(mailbox.first);
  // Held by the drain weakly: a drain left queued on the window by a failed
  // leg finds nothing when a later frame runs it.
  struct Leg {
    explicit Leg(market_worker::PresentationConsumer c) : consumer(std::move(c)) {}
    market_worker::PresentationConsumer consumer;
    BurstCounters counters;
    market_worker::MailboxDrain batch;
    std::uint64_t wakes = 0;
    std::uint64_t drains = 0;
    std::optional<std::string> failure;
  };
  const auto leg = std::make_shared<Leg>(std::move(mailbox.second));
  const auto drain = [weak = std::weak_ptr<Leg>(leg)](ui::UiWindow&) {
    const std::shared_ptr<Leg> held = weak.lock();
    if (!held)
      return;
    ++held->drains;
    held->batch.disconnected =
        held->consumer.drain_into(held->batch.messages, std::numeric_limits<std::size_t>::max());
    if (auto drained = drain_desktop_burst(held->counters, held->batch); !drained && !held->failure)
      held->failure = std::move(drained).error();
  };
  // Dropped with the consumer, before anything it refers to.
  leg->consumer.set_waker(
      std::make_shared<const std::function<void()>>([&request, &window, drain, raw = leg.get()] {
        ++raw->wakes;
        request(window, drain);
      }));
  std::uint64_t& wakes = leg->wakes;
  std::uint64_t& drains = leg->drains;
  const BurstCounters& counters = leg->counters;

  FrameScheduling seen;
  const std::uint64_t built_before = platform_window->frame_counts().built;
  for (std::uint64_t n = 1; n <= updates; ++n) {
    if (producer.push(fixture_publication(fixture, n, READINESS_LABELS)) !=
        market_worker::MailboxPushResult::Accepted)
      return fail(std::string("desktop burst mailbox disconnected"));
    if (drains == 0 && platform_window->frame_requested())
      ++seen.frame_requests_while_pending;
  }
  seen.accepted_frame_requests_while_pending = wakes;
  const bool pending_met = settle(window);
  const std::uint64_t pending_frames = platform_window->frame_counts().built - built_before;
  const std::uint64_t pending_drains = drains;
  const bool burst_delivered = counters.delivered_updates == updates &&
                               counters.last_delivered_publication_generation == updates &&
                               counters.out_of_order_updates == 0;

  wakes = 0;
  if (producer.push(fixture_publication(fixture, updates + 1, READINESS_LABELS)) !=
      market_worker::MailboxPushResult::Accepted)
    return fail(std::string("desktop burst mailbox disconnected"));
  seen.accepted_frame_requests_after_completion = wakes;
  const bool completion_met = settle(window);
  const std::uint64_t frames = platform_window->frame_counts().built - built_before;
  if (leg->failure)
    return fail(std::move(*leg->failure));
  seen.single_frame_drain_gate = pending_met && completion_met && pending_frames == 1 &&
                                 pending_drains == 1 && burst_delivered && frames == 2 && drains == 2 &&
                                 counters.delivered_updates == updates + 1;
  return seen;
}

foundation::Result<ConformanceWindow, std::string> ConformanceWindow::open() {
  auto platform = ui::Application::create({ui::VideoMode::Headless, 1});
  if (!platform)
    return fail(std::string(ui::message(platform.error())));
  ConformanceWindow opened;
  opened.platform_ = std::move(*platform);
  opened.app_ = std::make_unique<ui::UiApp>(*opened.platform_);
  ui::WindowOptions options;
  options.title = "Torvelane conformance";
  options.size = {64.0F, 64.0F};
  options.focus = false;
  ui::UiApp& app = *opened.app_;
  auto window = app.open_window(
      options, [&app](ui::UiWindow&) { return ui::AnyView(app.entities().create<EmptyView>(EmptyView{})); });
  if (!window)
    return fail(std::string(ui::message(window.error())));
  opened.window_ = *window;
  return opened;
}

ConformanceWindow::~ConformanceWindow() {
  if (!platform_)
    return;
  // The window holds a view of the entity store: it is destroyed (one more
  // turn of the loop) while the store exists, then the store, then the
  // platform the store refers to.
  if (window_ != nullptr) {
    const ui::WindowId id = window_->id();
    if (ui::Window* open = platform_->window(id))
      open->close();
    platform_->run_until(foundation::Deadline::after(FRAME_WAIT),
                         [&] { return platform_->window(id) == nullptr; });
  }
  app_.reset();
  platform_.reset();
}

}  // namespace torvelane::readiness_conformance
