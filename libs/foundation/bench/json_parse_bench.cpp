// Parse throughput of the strict reader on a 2 KB order-book frame (20
// levels a side, prices and sizes as strings), and the heap allocations each
// document costs. The global allocator is replaced to count calls, so the
// counter `allocs_per_doc` must read 0 for the warm arena path. Then a 4 MiB
// flat array, with peak memory and time beside Boost.JSON's DOM parser.
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "alloc_counter.hpp"
#include "foundation/json/arena.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"

namespace {

namespace json = torvelane::foundation::json;

std::string order_book_frame() {
  std::string levels[2];
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < 20; ++i) {
      const int cents = side == 0 ? 10425050 - i * 25 : 10425075 + i * 25;
      std::string px = std::to_string(cents / 100) + "." + std::to_string(cents % 100 + 100).substr(1);
      std::string sz = std::to_string(100 + i * 7) + "." + std::to_string(10123457 + i * 3701);
      if (i > 0)
        levels[side] += ',';
      levels[side] += R"({"px":")" + px + R"(","sz":")" + sz + R"(","n":)" + std::to_string(1 + i % 9) + "}";
    }
  }
  return R"({"channel":"l2Book","data":{"coin":"BTC","time":1734230400123,"levels":[[)" + levels[0] + "],[" +
         levels[1] + "]]}}";
}

void report(benchmark::State& state, std::size_t bytes, std::size_t allocations) {
  const auto docs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.counters["allocs_per_doc"] = static_cast<double>(allocations) / docs;
}

void BM_ParseOrderBookArena(benchmark::State& state) {
  const std::string frame = order_book_frame();
  json::Parser parser;
  json::Arena arena(16 * 1024);
  for (int warm = 0; warm < 3; ++warm) {
    arena.reset();
    if (!parser.parse(frame, &arena))
      state.SkipWithError("frame does not parse");
  }
  const std::size_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    arena.reset();
    auto value = parser.parse(frame, &arena);
    benchmark::DoNotOptimize(value);
  }
  report(state, frame.size(), torvelane::bench::heap_allocations() - before);
}
BENCHMARK(BM_ParseOrderBookArena);

// The same with values on the heap, for comparison.
void BM_ParseOrderBookHeap(benchmark::State& state) {
  const std::string frame = order_book_frame();
  json::Parser parser;
  const std::size_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    auto value = parser.parse(frame);
    benchmark::DoNotOptimize(value);
  }
  report(state, frame.size(), torvelane::bench::heap_allocations() - before);
}
BENCHMARK(BM_ParseOrderBookHeap);

void BM_WriteOrderBookCompact(benchmark::State& state) {
  const std::string frame = order_book_frame();
  json::Arena arena;
  const auto value = json::parse(frame, {}, &arena);
  std::string out;
  out.reserve(frame.size());
  const std::size_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(json::write_compact(*value, out));
  }
  report(state, frame.size(), torvelane::bench::heap_allocations() - before);
}
BENCHMARK(BM_WriteOrderBookCompact);

// A hostile frame at the 4 MiB frame limit: one flat array of zeros. Each
// parse starts from a fresh parser, as a one-off read does, so the parser's
// own scratch memory counts. `peak_MB` is the most heap the parse held at once
// above what was held before it; `result_MB` what the finished tree holds.
// Boost.JSON's DOM parser reads the same text beside it for comparison.
std::string flat_array_document() {
  std::string text = "[0";
  while (text.size() + 3 <= (4U << 20))
    text += ",0";
  text += "]";
  return text;
}

template <typename Parse>
void run_flat_array(benchmark::State& state, Parse parse_once) {
  const std::string text = flat_array_document();
  std::uint64_t peak = 0;
  std::uint64_t result = 0;
  for (auto _ : state) {
    const std::uint64_t before = torvelane::bench::heap_bytes_live();
    torvelane::bench::reset_heap_peak();
    {
      auto value = parse_once(text);
      benchmark::DoNotOptimize(value);
      result = torvelane::bench::heap_bytes_live() - before;
    }
    peak = std::max(peak, torvelane::bench::heap_bytes_peak() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["result_MB"] = static_cast<double>(result) / 1e6;
}

void BM_ParseFlatArray4MiB(benchmark::State& state) {
  run_flat_array(state, [](const std::string& text) {
    auto value = json::parse(text);
    if (!value)
      std::abort();
    return value;
  });
}
BENCHMARK(BM_ParseFlatArray4MiB)->Unit(benchmark::kMillisecond);

void BM_ParseFlatArray4MiBBoostDom(benchmark::State& state) {
  run_flat_array(state, [](const std::string& text) { return boost::json::parse(text); });
}
BENCHMARK(BM_ParseFlatArray4MiBBoostDom)->Unit(benchmark::kMillisecond);

}  // namespace
