// The order-book budgets on the calls production makes: the market worker's
// ladder build of a 1,000-level-a-side book (texts formatted once, the row
// list allocated once), and the panel's per-frame work for 40 visible rows
// (the grid plan, the visible maxima and each row's binary search) on that
// book, on a plain 8,193-row grid and on a full 524,288-row grid. The books
// are BTC-like: prices at scale 1 on a tick of 10, sizes at scale 5 of
// uneven magnitude, order counts, and traded volume near the spread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "terminal_ui/order_book_ladder.hpp"
#include "terminal_ui/order_book_price_grid.hpp"

#include "alloc_counter.hpp"
#include "bench_books.hpp"

namespace torvelane::terminal_ui {
namespace {

using bench_books::deep_book;
using bench_books::request;

constexpr std::uint64_t VISIBLE_ROWS = 40;

void BM_BuildOrderBookRows(benchmark::State& state) {
  const market_engine::OrderBookSnapshot book = deep_book(1000);
  const OrderBookLadderRequest r = request();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::heap_allocations();
    std::optional<OrderBookLadder> ladder = build_order_book_rows(r, book);
    allocations += bench::heap_allocations() - before;
    benchmark::DoNotOptimize(ladder);
    if (!ladder || ladder->rows.size() != 1000)
      state.SkipWithError("the book did not build");
  }
  // Besides the traded-volume copy (one node a price) only the row list
  // allocates, once: the texts fit the strings' own buffers.
  const auto per_build = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.counters["allocs_per_build"] = per_build;
  state.counters["allocs_beyond_volume_copy"] =
      per_build - static_cast<double>(book.trade_volume_by_price.size());
}
BENCHMARK(BM_BuildOrderBookRows)->Unit(benchmark::kMicrosecond);

// What the panel does per frame besides building elements: plan the grid,
// take the maxima of the visible range and address each of its rows.
void frame_work(benchmark::State& state, const OrderBookLadder& ladder, std::uint64_t expected_rows) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::heap_allocations();
    const auto grid = plan_order_book_price_grid(ladder);
    if (!grid || grid->row_count() != expected_rows) {
      state.SkipWithError("no grid of the expected size");
      break;
    }
    const OrderBookListMode mode = *grid;
    const std::uint64_t first = grid->ticks_above - VISIBLE_ROWS / 2;
    const OrderBookVisibleMaxima maxima =
        order_book_visible_maxima(mode, ladder, first, first + VISIBLE_ROWS);
    std::uint64_t book_rows = 0;
    for (std::uint64_t i = first; i < first + VISIBLE_ROWS; ++i) {
      const auto row = address_order_book_row(mode, ladder, i);
      book_rows += row && row->kind == OrderBookListRow::Kind::Book ? 1U : 0U;
    }
    allocations += bench::heap_allocations() - before;
    benchmark::DoNotOptimize(maxima);
    benchmark::DoNotOptimize(book_rows);
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_PlanAndVisibleRows_DeepBook(benchmark::State& state) {
  const OrderBookLadder ladder = *build_order_book_rows(request(), deep_book(1000));
  frame_work(state, ladder, 8193);
}
BENCHMARK(BM_PlanAndVisibleRows_DeepBook)->Unit(benchmark::kMicrosecond);

void BM_PlanAndVisibleRows_Grid8193(benchmark::State& state) {
  const OrderBookLadder ladder = *build_order_book_rows(request(), deep_book(1));
  frame_work(state, ladder, 8193);
}
BENCHMARK(BM_PlanAndVisibleRows_Grid8193)->Unit(benchmark::kMicrosecond);

void BM_PlanAndVisibleRows_Grid524288(benchmark::State& state) {
  const OrderBookLadder ladder = *build_order_book_rows(request(1), bench_books::full_grid_book());
  frame_work(state, ladder, ORDER_BOOK_GRID_MAX_ROWS);
}
BENCHMARK(BM_PlanAndVisibleRows_Grid524288)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::terminal_ui
