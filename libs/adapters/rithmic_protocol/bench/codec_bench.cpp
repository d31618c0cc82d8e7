// Budgets of the R|Protocol codec's most frequent operations: decoding a
// small control answer (a heartbeat answer, as the session gets one every
// interval), encoding a market-data subscription, and decoding a last trade
// and a best bid and offer with their prices taken to fixed point (under one
// microsecond each). None may allocate beyond the record it returns: the
// control decode nothing, the encode its one exact-size buffer, the market
// decodes nothing for symbols short enough to live inside their strings.
//
// A received last trade on the session's own path, the dispatch over the
// inbound decoders and the market state's conversion into the canonical
// trade, is held to one microsecond and to twice the time of protoc's
// generated parser (lite runtime) on the same bytes; BM_LastTradeAgainstGeneratedParser
// times them alternately and reports the ratios to a new and to a reused
// generated message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include <chrono>
#include <ctime>

#include "alloc_counter.hpp"
#include "last_trade_reference.pb.h"
#include "rithmic_protocol/control_response.hpp"
#include "rithmic_protocol/inbound_dispatch.hpp"
#include "rithmic_protocol/market_data.hpp"
#include "rithmic_protocol/market_state.hpp"
#include "rithmic_protocol/price_conversion.hpp"
#include "rithmic_protocol/reference_data.hpp"
#include "rithmic_protocol/request_encoder.hpp"
#include "wire_test_support.hpp"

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

// Streaming frames shaped as the ticker plant sends them, read-only fields
// included, so that the decode walks every field a real frame carries.
using torvelane::rithmic_protocol::testing::FrameBuilder;

const std::vector<std::uint8_t> kLastTrade = FrameBuilder()
                                                 .varint(154467, 150)
                                                 .double_value(100006, 6012.25)
                                                 .double_value(100011, -3.5)
                                                 .varint(100032, 1'254'311)
                                                 .double_value(100056, -0.058)
                                                 .varint(100178, 3)
                                                 .string(100379, "1765000000")
                                                 .double_value(101379, 6010.4)
                                                 .string(110100, "ESZ6")
                                                 .string(110101, "CME")
                                                 .varint(112003, 1)
                                                 .varint(149138, 1)
                                                 .string(149238, "6843412345678")
                                                 .varint(150100, 1'765'000'000)
                                                 .varint(150101, 123'456)
                                                 .varint(150400, 1'765'000'000)
                                                 .varint(150401, 123'000)
                                                 .varint(150404, 123'000'777)
                                                 .bytes();

const std::vector<std::uint8_t> kBestBidOffer = FrameBuilder()
                                                    .varint(154467, 151)
                                                    .double_value(100022, 6012.0)
                                                    .double_value(100025, 6012.25)
                                                    .varint(100030, 14)
                                                    .varint(100031, 9)
                                                    .string(110100, "ESZ6")
                                                    .string(110101, "CME")
                                                    .varint(149138, 3)
                                                    .varint(150100, 1'765'000'000)
                                                    .varint(150101, 123'456)
                                                    .varint(154403, 6)
                                                    .varint(154404, 4)
                                                    .varint(154867, 0)
                                                    .varint(154868, 0)
                                                    .bytes();

// Through the dispatch, as the session decodes a received frame.
const RithmicMarketMessage* dispatched_market_message(
    const torvelane::foundation::Result<InboundMessage, RithmicProtocolError>& decoded) {
  const auto* market = decoded ? std::get_if<std::optional<RithmicMarketMessage>>(&*decoded) : nullptr;
  return market != nullptr && market->has_value() ? &**market : nullptr;
}

void BM_DecodeAndConvertLastTrade(benchmark::State& state) {
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    const auto decoded = decode_inbound_frame(kLastTrade);
    const RithmicMarketMessage* message = dispatched_market_message(decoded);
    if (message == nullptr) {
      state.SkipWithError("decode failed");
      break;
    }
    const auto& trade = std::get<RithmicTrade>(message->value);
    auto price = price_from_f64(trade.price, 2);
    if (!price)
      state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(price);
    benchmark::DoNotOptimize(quantity_from_size(trade.size, 0));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_DecodeAndConvertLastTrade);

void BM_DecodeAndConvertBestBidOffer(benchmark::State& state) {
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    const auto decoded = decode_inbound_frame(kBestBidOffer);
    const RithmicMarketMessage* message = dispatched_market_message(decoded);
    if (message == nullptr) {
      state.SkipWithError("decode failed");
      break;
    }
    const auto& quote = std::get<RithmicQuote>(message->value);
    for (const QuoteSideUpdate* side : {&quote.bid, &quote.ask}) {
      const auto& level = std::get<QuoteSideUpdate::Updated>(side->value);
      auto price = price_from_f64(level.price, 2);
      if (!price)
        state.SkipWithError("conversion failed");
      benchmark::DoNotOptimize(price);
      benchmark::DoNotOptimize(quantity_from_size(level.size, 0));
    }
  }
  report_allocations(state, before);
}
BENCHMARK(BM_DecodeAndConvertBestBidOffer);

RithmicMarketState es_market() {
  RithmicInstrumentEntry entry;
  entry.instrument = {25, "rithmic:CME:ESZ6", "ESZ6", "ES Dec 26", "CME", 2, 0};
  entry.entitlement_id = "cme-live";
  entry.last_trades = entry.best_bid_offer = true;
  return new_market_state(std::vector{entry}, 7);
}

constexpr std::int64_t RECEIVED_NANOS = 1'765'000'000'123'000'000;

// What the session does with a received frame up to the canonical trade;
// false when any step refuses it.
bool receive_last_trade(RithmicMarketState& market, std::uint64_t ordinal) {
  auto decoded = decode_inbound_frame(kLastTrade);
  auto* message = decoded ? std::get_if<std::optional<RithmicMarketMessage>>(&*decoded) : nullptr;
  if (message == nullptr || !message->has_value())
    return false;
  auto outcome = apply_market_message(market, std::move(**message), ordinal, RECEIVED_NANOS);
  const auto* event = std::get_if<torvelane::market_engine::MarketEvent>(&outcome);
  benchmark::DoNotOptimize(event);
  return event != nullptr;
}

bool dispatch_last_trade() {
  auto decoded = decode_inbound_frame(kLastTrade);
  benchmark::DoNotOptimize(decoded);
  return decoded.has_value();
}

bool parse_generated(torvelane::reference::LastTrade& message) {
  const bool parsed = message.ParseFromArray(kLastTrade.data(), static_cast<int>(kLastTrade.size()));
  benchmark::DoNotOptimize(message);
  return parsed && message.trade_size() == 3;
}

// Heap allocations a received trade may make: none. Its instrument's
// catalogue id (such as "rithmic:CME:ESZ6", past the 15 bytes a std::string
// keeps inline) and its trade id both live inside the event.
constexpr std::uint64_t RECEIVED_TRADE_ALLOCATIONS = 0;

void BM_ReceiveLastTradeAsCanonicalTrade(benchmark::State& state) {
  RithmicMarketState market = es_market();
  std::uint64_t ordinal = 0;
  // Warm: the first trade may size the decoder's and the state's storage.
  for (int warm = 0; warm < 4; ++warm)
    (void)receive_last_trade(market, ++ordinal);
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    if (!receive_last_trade(market, ++ordinal)) {
      state.SkipWithError("receive failed");
      break;
    }
  }
  // Read before the counters are written: writing them allocates.
  const std::uint64_t allocations = torvelane::bench::heap_allocations() - before;
  report_allocations(state, before);
  if (allocations > RECEIVED_TRADE_ALLOCATIONS * static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("a received trade allocated");
}
BENCHMARK(BM_ReceiveLastTradeAsCanonicalTrade);

void BM_DispatchLastTrade(benchmark::State& state) {
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    if (!dispatch_last_trade()) {
      state.SkipWithError("dispatch failed");
      break;
    }
  }
  report_allocations(state, before);
}
BENCHMARK(BM_DispatchLastTrade);

// The decoders entered with the bytes alone, in dispatch order, each reading
// the template id for itself: what a frame would cost if the dispatch did not
// hand the id on.
void BM_DecodersEachReadingTheIdLastTrade(benchmark::State& state) {
  for (auto _ : state) {
    auto control = decode_control_response(kLastTrade);
    auto reference = decode_reference_data(kLastTrade);
    auto market = decode_market_data(kLastTrade);
    benchmark::DoNotOptimize(control);
    benchmark::DoNotOptimize(reference);
    if (!market) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(market);
  }
}
BENCHMARK(BM_DecodersEachReadingTheIdLastTrade);

// A new message per frame, as the decoder builds a new record per frame.
void BM_GeneratedParserLastTrade(benchmark::State& state) {
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    torvelane::reference::LastTrade message;
    if (!parse_generated(message)) {
      state.SkipWithError("parse failed");
      break;
    }
  }
  report_allocations(state, before);
}
BENCHMARK(BM_GeneratedParserLastTrade);

// One message parsed into again and again: its strings keep their storage.
void BM_GeneratedParserLastTradeReused(benchmark::State& state) {
  torvelane::reference::LastTrade message;
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    if (!parse_generated(message)) {
      state.SkipWithError("parse failed");
      break;
    }
  }
  report_allocations(state, before);
}
BENCHMARK(BM_GeneratedParserLastTradeReused);

// Thread CPU time: a batch the scheduler preempts on a loaded machine keeps
// its own cost only.
std::chrono::nanoseconds thread_cpu_now() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The session's path, the dispatch alone and the generated parser (a new
// message per frame, and a reused one, its fastest form) timed in alternating
// batches within one run, so that the ratios do not depend on what else the
// machine did between runs.
void BM_LastTradeAgainstGeneratedParser(benchmark::State& state) {
  constexpr int BATCH = 64;
  RithmicMarketState market = es_market();
  torvelane::reference::LastTrade reused;
  std::uint64_t ordinal = 0;
  std::chrono::nanoseconds session{}, dispatch{}, generated_new{}, generated_reused{};
  std::int64_t frames = 0;
  std::uint64_t session_allocations = 0;
  for (auto _ : state) {
    const std::uint64_t allocations_before = torvelane::bench::heap_allocations();
    const auto t0 = thread_cpu_now();
    for (int i = 0; i < BATCH; ++i)
      if (!receive_last_trade(market, ++ordinal))
        state.SkipWithError("receive failed");
    const auto t1 = thread_cpu_now();
    session_allocations += torvelane::bench::heap_allocations() - allocations_before;
    for (int i = 0; i < BATCH; ++i)
      if (!dispatch_last_trade())
        state.SkipWithError("dispatch failed");
    const auto t2 = thread_cpu_now();
    for (int i = 0; i < BATCH; ++i) {
      torvelane::reference::LastTrade message;
      if (!parse_generated(message))
        state.SkipWithError("parse failed");
    }
    const auto t3 = thread_cpu_now();
    for (int i = 0; i < BATCH; ++i)
      if (!parse_generated(reused))
        state.SkipWithError("parse failed");
    const auto t4 = thread_cpu_now();
    session += t1 - t0;
    dispatch += t2 - t1;
    generated_new += t3 - t2;
    generated_reused += t4 - t3;
    frames += BATCH;
  }
  const auto per_frame = [frames](std::chrono::nanoseconds total) {
    return static_cast<double>(total.count()) / static_cast<double>(frames);
  };
  if (frames == 0)
    return;
  state.counters["session_path_ns"] = per_frame(session);
  state.counters["dispatch_ns"] = per_frame(dispatch);
  state.counters["generated_new_ns"] = per_frame(generated_new);
  state.counters["generated_ns"] = per_frame(generated_reused);
  state.counters["session_path_ratio_new"] = per_frame(session) / per_frame(generated_new);
  state.counters["dispatch_ratio_new"] = per_frame(dispatch) / per_frame(generated_new);
  state.counters["session_path_ratio"] = per_frame(session) / per_frame(generated_reused);
  state.counters["dispatch_ratio"] = per_frame(dispatch) / per_frame(generated_reused);
  state.counters["session_allocs_per_frame"] =
      static_cast<double>(session_allocations) / static_cast<double>(frames);
  if (session_allocations > RECEIVED_TRADE_ALLOCATIONS * static_cast<std::uint64_t>(frames))
    state.SkipWithError("a received trade allocated");
}
BENCHMARK(BM_LastTradeAgainstGeneratedParser);

}  // namespace
