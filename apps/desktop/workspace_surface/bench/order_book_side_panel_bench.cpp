// The order-book side panel's whole frame as the terminal draws it: the
// panel built from the pane's surface (header, buttons, the order-book view
// with 40 rows in view), laid out, prepainted and painted into a real
// window's scene; the GPU's share after that is not timed. Between frames the
// book moves as the development server's market moves at its default speed
// (30 times the clock, so half a market second a frame: the walk's book
// changes every frame, its trades add to the recent traded volume), and each
// frame shows the newest ladder, as the view's refresh does. Timed in thread
// CPU time; the allocations of the timed parts are counted per frame.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "bench_app.hpp"
#include "bench_surface.hpp"
#include "closure_scene.hpp"
#include "foundation/channel.hpp"
#include "foundation/named_thread.hpp"
#include "market_engine/recent_event_window.hpp"
#include "market_walk.hpp"
#include "terminal_ui/order_book_ladder.hpp"
#include "thread_cpu_time.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/market_workspace_view.hpp"
#include "workspace_surface/order_book_side_panel.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

namespace walk = market_runtime::testing;
using bench_support::app;
using bench_support::BenchSurface;
using bench_support::make_bench_surface;
using bench_support::Scene;
using bench_support::thread_cpu_now;

constexpr std::uint64_t PANE = 1;
constexpr float VISIBLE_ROWS = 40.0F;
// The panel's header, the view's column header, then the rows.
constexpr float PANEL_HEIGHT = SIDE_PANEL_HEADER_HEIGHT + 28.0F + VISIBLE_ROWS * 22.0F;
// A 60 Hz frame of a market running 30 times as fast as the clock.
constexpr std::int64_t MARKET_MS_PER_FRAME = 500;
constexpr std::uint64_t SEED = 1;
constexpr int WARM_FRAMES = 300;

// What the timed parts of the frames so far cost: CPU time by phase (build
// and layout, prepaint, paint) and heap allocations.
struct Spent {
  enum Phase : std::size_t { Layout, Prepaint, Paint };
  std::array<std::chrono::nanoseconds, 3> time{};
  std::uint64_t allocations = 0;
  std::chrono::nanoseconds total() const { return time[Layout] + time[Prepaint] + time[Paint]; }
};

// Adds the CPU time and the allocations of what `run` does to `spent`.
template <typename F>
decltype(auto) timed(Spent& spent, Spent::Phase phase, F&& run) {
  struct Guard {
    Spent& spent;
    Spent::Phase phase;
    std::chrono::nanoseconds start = thread_cpu_now();
    std::uint64_t allocations = bench::heap_allocations();
    ~Guard() {
      spent.time[phase] += thread_cpu_now() - start;
      spent.allocations += bench::heap_allocations() - allocations;
    }
  } guard{spent, phase};
  return run();
}

// The side panel, built, laid out at its own size, prepainted and painted,
// all timed; the window lays the frame out again untimed.
class TimedPanel final : public ui::Element {
 public:
  TimedPanel(const ui::Entity<WorkspaceSurface>& surface, Spent& spent) : surface_(surface), spent_(spent) {}
  ui::LayoutId request_layout(ui::UiWindow& window) override {
    return timed(spent_, Spent::Layout, [&] {
      const WorkspaceSurface& s = surface_.read();
      inner_ = render_order_book_side_panel(market_workspace_args(surface_, s.theme, PANE));
      const ui::LayoutId id = inner_->request_layout(window);
      window.layout().compute(id, {s.side_panel_width, PANEL_HEIGHT}, window.rem_size());
      return id;
    });
  }
  void prepaint(ui::UiWindow& window, ui::Point origin) override {
    timed(spent_, Spent::Prepaint, [&] { inner_->prepaint(window, origin); });
  }
  void paint(ui::UiWindow& window) override {
    timed(spent_, Spent::Paint, [&] { inner_->paint(window); });
  }

 private:
  ui::Entity<WorkspaceSurface> surface_;
  Spent& spent_;
  ui::AnyElement inner_;
};

// BTC on the development server's walk, as the market worker turns it into
// ladders: the walk's book at the market time, the trades up to it in the
// engine's recent-trade window, and the ladder built from both.
class LocalBook {
 public:
  explicit LocalBook(std::int64_t start_ms)
      : listing_(*walk::find_coin("BTC")),
        walk_(listing_, SEED, start_ms / walk::DAY_MS),
        at_ms_(start_ms),
        traded_ms_(start_ms - 480'000) {
    request_.price_increment = 1;
    request_.provider_id = "hyperliquid";
    request_.instrument_id = "BTC";
    request_.entitlement_id = "public";
    request_.session_generation = 1;
    request_.selection_generation = 1;
    request_.price_scale = static_cast<std::uint8_t>(listing_.price_decimals);
    request_.quantity_scale = static_cast<std::uint8_t>(listing_.size_decimals);
  }

  terminal_ui::OrderBookLadder next() {
    at_ms_ += MARKET_MS_PER_FRAME;
    trades_.clear();
    walk_.trades_between(traded_ms_, at_ms_, trades_);
    traded_ms_ = at_ms_;
    for (const walk::WalkTrade& t : trades_) {
      market_engine::CanonicalTrade trade;
      trade.metadata = {
          "hyperliquid",        "BTC", "public", ++trade_sequence_, 1, std::nullopt, std::nullopt,
          t.time_ms * 1'000'000};
      trade.trade_id = std::to_string(t.tid);
      trade.price = t.price;
      trade.quantity = t.size;
      trade.aggressor = t.buy ? market_engine::AggressorSide::Buy : market_engine::AggressorSide::Sell;
      window_.record_market_event({"hyperliquid", "BTC", "public"}, trade);
    }
    window_.prune(at_ms_ * 1'000'000);
    const walk::WalkBook book = walk_.book(at_ms_);
    market_engine::OrderBookSnapshot s;
    s.provider_id = "hyperliquid";
    s.instrument_id = "BTC";
    s.entitlement_id = "public";
    s.revision = 1;
    s.generation = 1;
    s.last_sequence = static_cast<std::uint64_t>(at_ms_);
    s.state = market_engine::OrderBookState::Live;
    for (const walk::BookLevel& l : book.bids)
      s.bids.push_back({l.orders, l.price, l.size});
    for (const walk::BookLevel& l : book.asks)
      s.asks.push_back({l.orders, l.price, l.size});
    s.best_bid = s.bids.front();
    s.best_ask = s.asks.front();
    s.trade_volume_by_price = window_.volume_by_price();
    s.last_trade_sequence = trade_sequence_;
    terminal_ui::OrderBookLadder ladder = *terminal_ui::build_order_book_rows(request_, s);
    ladder.update_count = ++updates_;
    return ladder;
  }

 private:
  const walk::CoinSpec& listing_;
  walk::MarketWalk walk_;
  std::int64_t at_ms_;
  std::int64_t traded_ms_;
  std::vector<walk::WalkTrade> trades_;
  market_engine::RecentEventWindow window_;
  terminal_ui::OrderBookLadderRequest request_;
  std::uint64_t trade_sequence_ = 0;
  std::uint64_t updates_ = 0;
};

// The market worker's side: each ladder built on a thread of its own and
// handed over through a channel, as the terminal's market worker hands them
// to the UI thread, so that a frame meets a ladder another thread made and
// filled. The worker builds one when asked and then waits, so that nothing
// else allocates while a frame is counted.
class LadderFeed {
 public:
  LadderFeed() {
    auto [ask, asked] = foundation::bounded_channel<bool>(1);
    auto [to_ui, from_worker] = foundation::bounded_channel<terminal_ui::OrderBookLadder>(1);
    ask_.emplace(std::move(ask));
    ladders_.emplace(std::move(from_worker));
    auto spawned = foundation::NamedThread::spawn(
        "torvelane-bench-ladders", [asked = std::make_shared<foundation::Receiver<bool>>(std::move(asked)),
                                    to_ui = std::move(to_ui)](std::stop_token stop) mutable {
          // A market day's afternoon, some hours into the walk's trades.
          LocalBook book(20'000 * walk::DAY_MS + 15 * walk::HOUR_MS);
          while (!stop.stop_requested()) {
            if (!asked->recv_timeout(std::chrono::milliseconds(50)))
              continue;
            if (!to_ui.send(book.next(), stop))
              return;
          }
        });
    if (spawned)
      worker_ = std::move(*spawned);
  }
  std::optional<terminal_ui::OrderBookLadder> next() {
    if (!ask_->try_send(true))
      return std::nullopt;
    auto ladder = ladders_->recv_timeout(std::chrono::seconds(5));
    return ladder ? std::optional(std::move(*ladder)) : std::nullopt;
  }

 private:
  std::optional<foundation::Sender<bool>> ask_;
  std::optional<foundation::Receiver<terminal_ui::OrderBookLadder>> ladders_;
  foundation::NamedThread worker_;
};

void run_panel_frames(benchmark::State& state, bool book_moves) {
  ui::UiApp ui(app());
  ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
  Spent spent;
  std::optional<ui::Entity<WorkspaceSurface>> surface;
  auto scene = ui.entities().create<Scene>(Scene{[&] {
    return surface ? ui::AnyElement(std::make_unique<TimedPanel>(*surface, spent))
                   : ui::into_element(ui::div());
  }});
  ui::WindowOptions options;
  options.size = {SIDE_PANEL_INITIAL_WIDTH, PANEL_HEIGHT};
  auto opened = ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(scene); });
  if (!opened) {
    state.SkipWithError("window did not open");
    return;
  }
  ui::Window& window = (*opened)->window();
  {
    BenchSurface made = make_bench_surface(**opened);
    surface = std::move(made.surface);
    surface->update([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.order_book_panel_open = true; });
    const ui::Entity<terminal_ui::ReadOnlyOrderBookView> view = surface->read().order_book_view;
    LadderFeed feed;
    // What the view's refresh does with the newest ladder.
    const auto show_next = [&] {
      std::optional<terminal_ui::OrderBookLadder> next = feed.next();
      if (!next)
        return false;
      auto ladder = std::make_shared<const terminal_ui::OrderBookLadder>(std::move(*next));
      view.update(
          [&](terminal_ui::ReadOnlyOrderBookView& v, terminal_ui::ReadOnlyOrderBookView::Context& cx) {
            v.show_ladder(std::move(ladder), cx);
          });
      return true;
    };
    // Warm: the first frame centres the list, the next ones draw the rows in
    // view; glyphs and icons are then cached as in a running pane, and two
    // and a half market minutes of books have passed through the panel, so
    // that the sizes it has shaped are those a pane open for a while has seen.
    bool fed = true;
    for (int i = 0; fed && i < WARM_FRAMES; ++i) {
      fed = show_next();
      window.draw_now();
    }
    spent = {};
    for (auto _ : state) {
      if (!fed || (book_moves && !show_next())) {
        state.SkipWithError("no ladder came");
        break;
      }
      const std::chrono::nanoseconds before = spent.total();
      window.draw_now();
      state.SetIterationTime(std::chrono::duration<double>(spent.total() - before).count());
    }
    const auto per_frame = [&](double value) {
      return benchmark::Counter(value, benchmark::Counter::kAvgIterations);
    };
    const auto micros = [](std::chrono::nanoseconds t) {
      return std::chrono::duration<double, std::micro>(t).count();
    };
    state.counters["allocs_per_frame"] = per_frame(static_cast<double>(spent.allocations));
    state.counters["layout_us"] = per_frame(micros(spent.time[Spent::Layout]));
    state.counters["prepaint_us"] = per_frame(micros(spent.time[Spent::Prepaint]));
    state.counters["paint_us"] = per_frame(micros(spent.time[Spent::Paint]));
    surface->update([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.retire_market_session(); });
    surface.reset();
  }
  const ui::WindowId id = (*opened)->id();
  window.close();
  app().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                  [&] { return app().window(id) == nullptr; });
}

// The ladder changes every frame, as it does on the local market.
void BM_OrderBookSidePanelFrame_LiveBook(benchmark::State& state) {
  run_panel_frames(state, true);
}
BENCHMARK(BM_OrderBookSidePanelFrame_LiveBook)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Another part of the window asked for the frame; the ladder is the last one.
void BM_OrderBookSidePanelFrame_SameBook(benchmark::State& state) {
  run_panel_frames(state, false);
}
BENCHMARK(BM_OrderBookSidePanelFrame_SameBook)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::workspace_surface
