// Budgets of the R|Protocol codec's two most frequent operations: decoding a
// small control answer (a heartbeat answer, as the session gets one every
// interval) and encoding a market-data subscription. Neither may allocate
// beyond the record it returns: the decode nothing, the encode its one
// exact-size buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alloc_counter.hpp"
#include "rithmic_protocol/control_response.hpp"
#include "rithmic_protocol/request_encoder.hpp"

namespace {

using namespace torvelane::rithmic_protocol;

// A heartbeat answer as the gateway sends it: template id 19, rp_code "0",
// ssboe and usecs.
const std::vector<std::uint8_t> kHeartbeatAnswer = {0x98, 0xB6, 0x4B, 0x13, 0xF2, 0xE9, 0x40, 0x01,
                                                    0x30, 0xA0, 0xA5, 0x49, 0xC0, 0x86, 0xCF, 0xC9,
                                                    0x06, 0xA8, 0xA5, 0x49, 0xBF, 0x84, 0x3D};

// A failed login answer carries a code and a detail text, the longest control
// answer the session sees regularly.
const std::vector<std::uint8_t> kRefusedLoginAnswer = {
    0x98, 0xB6, 0x4B, 0x0B, 0xF2, 0xE9, 0x40, 0x04, 0x31, 0x30, 0x33, 0x36, 0xF2, 0xE9, 0x40, 0x1F,
    0x70, 0x65, 0x72, 0x6D, 0x69, 0x73, 0x73, 0x69, 0x6F, 0x6E, 0x20, 0x64, 0x65, 0x6E, 0x69, 0x65,
    0x64, 0x20, 0x66, 0x6F, 0x72, 0x20, 0x74, 0x68, 0x69, 0x73, 0x20, 0x75, 0x73, 0x65, 0x72};

void report_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(torvelane::bench::heap_allocations() - before) /
                         static_cast<double>(state.iterations()));
}

void decode_answer(benchmark::State& state, const std::vector<std::uint8_t>& frame) {
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    auto response = decode_control_response(frame);
    if (!response)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(response);
  }
  report_allocations(state, before);
}

void BM_DecodeHeartbeatAnswer(benchmark::State& state) {
  decode_answer(state, kHeartbeatAnswer);
}
BENCHMARK(BM_DecodeHeartbeatAnswer);

void BM_DecodeRefusedLoginAnswer(benchmark::State& state) {
  decode_answer(state, kRefusedLoginAnswer);
}
BENCHMARK(BM_DecodeRefusedLoginAnswer);

void BM_EncodeMarketDataSubscription(benchmark::State& state) {
  const RithmicRequest request{
      RithmicRequest::MarketDataUpdate{"ESZ6", "CME", SubscriptionAction::Subscribe, true, true, false}};
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    auto encoded = encode_request(request);
    if (!encoded)
      state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(encoded);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_EncodeMarketDataSubscription);

}  // namespace
