// Parse throughput of the strict reader on a recorded 1.6 KB Hyperliquid
// order-book frame (20 levels a side, prices and sizes as strings), through
// the reused parser and arena the wire readers hold, beside Boost.JSON's DOM
// parser, reused too, reading it into a reused monotonic resource, and the
// heap allocations each document costs. The global allocator is replaced to
// count calls, so the counter `allocs_per_doc` must read 0 for the warm arena
// path. Then a 4 MiB flat array, read onto the heap and through an arena
// parser, with peak memory and time beside Boost.JSON's DOM parser.
//
// The ratios are read against the Boost arm of the same run, as the machine's
// load moves both. Wanted: the arena frame at least twice as fast as Boost's
// DOM, and the flat array's peak within 1.25 times Boost's. Measured
// 2026-12-17 on a loaded machine (CPU time, 3 rounds of 10 interleaved
// repetitions, one pinned core, the reader of before alternated with this
// one): the frame at 2.60-3.12x Boost's DOM, median 2.86x (1.56-1.88x, median
// 1.72x, before values shrank to 32 bytes and were built where they are
// read); callgrind counts 26.5k instructions a frame against Boost's 73.4k
// (45.7k before). The flat array's peak is 104.9 MB on the heap and through
// the arena parser against Boost's 100.7 MB, 1.04x (134.2 MB and 138.4 MB
// before): a number takes 32 bytes to Boost's 24, but the array is read
// straight into the memory it keeps.
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "foundation/json/arena.hpp"
#include "foundation/json/arena_parser.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"

namespace {

namespace json = torvelane::foundation::json;

std::string order_book_frame() {
  const std::string path = std::string(TORVELANE_JSON_BENCH_DATA) + "/l2book_btc_20x20.json";
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  if (text.empty()) {
    std::fprintf(stderr, "%s is empty or missing\n", path.c_str());
    std::abort();
  }
  return text;
}

void report(benchmark::State& state, std::size_t bytes, std::size_t allocations) {
  const auto docs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.counters["allocs_per_doc"] = static_cast<double>(allocations) / docs;
}

// The object both Hyperliquid readers parse each frame with, under their
// options: every member kept in document order, nesting to 128.
void BM_ParseOrderBookArena(benchmark::State& state) {
  const std::string frame = order_book_frame();
  json::ArenaParser parser(json::ParseOptions{128, json::RepeatedKey::KeepAll});
  for (int warm = 0; warm < 3; ++warm) {
    if (!parser.parse(frame))
      state.SkipWithError("frame does not parse");
  }
  const std::size_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    auto value = parser.parse(frame);
    benchmark::DoNotOptimize(value);
  }
  const std::size_t allocations = torvelane::bench::heap_allocations() - before;
  report(state, frame.size(), allocations);
  if (allocations != 0)
    state.SkipWithError("a warm frame allocated");
}
BENCHMARK(BM_ParseOrderBookArena);

// Boost.JSON's DOM on the same frame, its fastest warm form: one parser
// reused frame after frame (its scratch stack kept), the values in a
// monotonic resource over one buffer that is released before each frame.
void BM_ParseOrderBookBoostDom(benchmark::State& state) {
  const std::string frame = order_book_frame();
  std::vector<unsigned char> buffer(64 * 1024);
  boost::json::monotonic_resource resource(buffer.data(), buffer.size());
  const boost::json::storage_ptr storage(&resource);
  boost::json::parser parser;
  const auto parse = [&] {
    resource.release();
    parser.reset(storage);
    boost::json::error_code ec;
    parser.write(frame, ec);
    if (ec)
      state.SkipWithError("frame does not parse");
    return parser.release();
  };
  for (int warm = 0; warm < 3; ++warm)
    benchmark::DoNotOptimize(parse());
  const std::size_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    auto value = parse();
    benchmark::DoNotOptimize(value);
  }
  report(state, frame.size(), torvelane::bench::heap_allocations() - before);
}
BENCHMARK(BM_ParseOrderBookBoostDom);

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

// The same frame as the stream readers read it, into an arena parser's
// arena; the parser holds the document until it goes.
void BM_ParseFlatArray4MiBArena(benchmark::State& state) {
  run_flat_array(state, [](const std::string& text) {
    auto parser = std::make_unique<json::ArenaParser>(json::ParseOptions{128, json::RepeatedKey::KeepAll});
    if (!parser->parse(text))
      std::abort();
    return parser;
  });
}
BENCHMARK(BM_ParseFlatArray4MiBArena)->Unit(benchmark::kMillisecond);

void BM_ParseFlatArray4MiBBoostDom(benchmark::State& state) {
  run_flat_array(state, [](const std::string& text) { return boost::json::parse(text); });
}
BENCHMARK(BM_ParseFlatArray4MiBBoostDom)->Unit(benchmark::kMillisecond);

}  // namespace
