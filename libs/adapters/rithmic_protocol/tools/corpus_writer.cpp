// Writes the seed corpus of the dispatch fuzz target: every request the
// encoder produces, and the answers, market data and bars of every inbound
// template built with the tests' frame builder, so that the fuzzer starts from
// well-formed frames of every template.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "rithmic_protocol/request_encoder.hpp"
#include "wire_test_support.hpp"

namespace {

using namespace torvelane::rithmic_protocol;
using R = RithmicRequest;
using testing::FrameBuilder;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory(argv[1]);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;

  const std::pair<const char*, RithmicRequest> requests[] = {
      {"request-system-info", {R::SystemInfo{}}},
      {"request-login",
       {R::Login{"user", "password", "Torvelane", "0.2.2", "Rithmic Test", RithmicPlant::Ticker}}},
      {"request-logout", {R::Logout{}}},
      {"request-heartbeat", {R::Heartbeat{}}},
      {"request-market-data",
       {R::MarketDataUpdate{"ESZ6", "CME", SubscriptionAction::Subscribe, true, true, false}}},
      {"request-depth-updates", {R::DepthByOrderUpdates{"ESZ6", "CME", SubscriptionAction::Subscribe}}},
      {"request-depth-snapshot", {R::DepthByOrderSnapshot{"ESZ6", "CME"}}},
      {"request-search",
       {R::SearchSymbols{"ES", "CME", "ES", RithmicInstrumentType::Future, SearchPattern::Contains}}},
      {"request-reference-data", {R::ReferenceData{"ESZ6", "CME"}}},
      {"request-time-bars",
       {R::TimeBarUpdate{"ESZ6", "CME", 1, TimeBarUnit::Minute, SubscriptionAction::Subscribe}}},
      {"request-time-bar-replay",
       {R::TimeBarReplay{"ESZ6", "CME", 1, TimeBarUnit::Minute, 1'700'000'000, 1'700'003'600, 60}}},
      {"request-tick-bars", {R::TickBarUpdate{"ESZ6", "CME", 100, SubscriptionAction::Subscribe}}},
      {"request-tick-bar-replay", {R::TickBarReplay{"ESZ6", "CME", 1'700'000'000, 1'700'003'600, 100, 60}}},
  };
  for (const auto& [name, request] : requests) {
    auto encoded = encode_request(request);
    if (!encoded) {
      std::fprintf(stderr, "%s: %s\n", name, encoded.error().debug().c_str());
      return 1;
    }
    seeds.emplace_back(name, *encoded);
  }

  constexpr std::uint32_t RP_CODE = 132766;
  seeds.emplace_back("answer-login", FrameBuilder()
                                         .template_id(11)
                                         .string(RP_CODE, "0")
                                         .string(153428, "u-123")
                                         .double_value(153633, 60.0)
                                         .string(153634, "3.9")
                                         .string(154013, "TEST")
                                         .bytes());
  seeds.emplace_back(
      "answer-login-refused",
      FrameBuilder().template_id(11).string(RP_CODE, "1036").string(RP_CODE, "permission denied").bytes());
  seeds.emplace_back("answer-logout", FrameBuilder().template_id(13).string(RP_CODE, "0").bytes());
  seeds.emplace_back("answer-system-info", FrameBuilder()
                                               .template_id(17)
                                               .string(RP_CODE, "0")
                                               .string(153628, "Rithmic Test")
                                               .string(153628, "Rithmic Paper Trading")
                                               .string(153649, std::string("\x01\x00", 2))
                                               .bytes());
  seeds.emplace_back("answer-heartbeat", FrameBuilder()
                                             .template_id(19)
                                             .string(RP_CODE, "0")
                                             .varint(150100, 1'765'000'000)
                                             .varint(150101, 5)
                                             .bytes());
  seeds.emplace_back("reject", FrameBuilder()
                                   .template_id(75)
                                   .string(132760, "request")
                                   .string(RP_CODE, "3")
                                   .string(RP_CODE, "bad")
                                   .bytes());
  seeds.emplace_back("forced-logout", FrameBuilder().template_id(77).string(RP_CODE, "0").bytes());
  seeds.emplace_back("answer-market-data", FrameBuilder().template_id(101).string(RP_CODE, "0").bytes());
  seeds.emplace_back("answer-depth-updates",
                     FrameBuilder().template_id(118).string(RP_CODE, "5").string(RP_CODE, "x").bytes());

  // Reference data and search answers.
  seeds.emplace_back("reference-data", FrameBuilder()
                                           .template_id(15)
                                           .string(RP_CODE, "0")
                                           .string(110100, "ESZ6")
                                           .string(110101, "CME")
                                           .string(100003, "E-Mini S&P 500")
                                           .string(110116, "Future")
                                           .double_value(154386, 0.25)
                                           .double_value(154389, 50.0)
                                           .varint(153068, 2)
                                           .string(154382, "USD")
                                           .bytes());
  seeds.emplace_back(
      "reference-refused",
      FrameBuilder().template_id(15).string(RP_CODE, "7").string(RP_CODE, "no such symbol").bytes());
  seeds.emplace_back("search-hit", FrameBuilder()
                                       .template_id(110)
                                       .string(132764, "0")
                                       .string(110100, "ESZ6")
                                       .string(110101, "CME")
                                       .string(100749, "ES")
                                       .string(100067, "20261218")
                                       .bytes());
  seeds.emplace_back("search-end", FrameBuilder().template_id(110).string(RP_CODE, "0").bytes());

  // Market data.
  seeds.emplace_back("last-trade", FrameBuilder()
                                       .template_id(150)
                                       .double_value(100006, 6'012.25)
                                       .varint(100178, 3)
                                       .string(110100, "ESZ6")
                                       .string(110101, "CME")
                                       .varint(112003, 1)
                                       .varint(150100, 1'765'000'000)
                                       .varint(150101, 250)
                                       .bytes());
  seeds.emplace_back("best-bid-offer", FrameBuilder()
                                           .template_id(151)
                                           .double_value(100022, 6'012.0)
                                           .double_value(100025, 6'012.25)
                                           .varint(100030, 12)
                                           .varint(100031, 9)
                                           .string(110100, "ESZ6")
                                           .string(110101, "CME")
                                           .varint(149138, 3)
                                           .varint(150100, 1'765'000'000)
                                           .varint(154403, 4)
                                           .bytes());
  seeds.emplace_back("order-book", FrameBuilder()
                                       .template_id(156)
                                       .string(110100, "ESZ6")
                                       .string(110101, "CME")
                                       .varint(149138, 3)
                                       .double_value(154282, 6'012.0)
                                       .double_value(154282, 6'011.75)
                                       .varint(154283, 10)
                                       .varint(154283, 20)
                                       .double_value(154284, 6'012.25)
                                       .varint(154285, 5)
                                       .varint(157608, 1)
                                       .bytes());
  seeds.emplace_back("depth-snapshot-orders", FrameBuilder()
                                                  .template_id(116)
                                                  .string(132764, "0")
                                                  .string(110100, "ESZ6")
                                                  .string(110101, "CME")
                                                  .varint(112002, 41)
                                                  .varint(153612, 1)
                                                  .double_value(154405, 6'012.0)
                                                  .varint(154406, 2)
                                                  .varint(153613, 900)
                                                  .string(149238, "A1")
                                                  .bytes());
  seeds.emplace_back("depth-snapshot-end",
                     FrameBuilder().template_id(116).string(RP_CODE, "0").varint(112002, 42).bytes());
  seeds.emplace_back("depth-by-order", FrameBuilder()
                                           .template_id(160)
                                           .varint(110121, 1)
                                           .varint(112002, 43)
                                           .string(110100, "ESZ6")
                                           .string(110101, "CME")
                                           .string(149238, "A2")
                                           .varint(153612, 2)
                                           .varint(153613, 901)
                                           .double_value(154405, 6'012.25)
                                           .varint(154406, 1)
                                           .double_value(154906, 6'012.5)
                                           .varint(154930, 1)
                                           .bytes());
  seeds.emplace_back("depth-by-order-end", FrameBuilder()
                                               .template_id(161)
                                               .string(110100, "ESZ6")
                                               .string(110101, "CME")
                                               .varint(112002, 44)
                                               .bytes());

  // Bars.
  seeds.emplace_back("time-bar-replayed", FrameBuilder()
                                              .template_id(203)
                                              .string(132764, "0")
                                              .string(110100, "ESZ6")
                                              .string(110101, "CME")
                                              .varint(119200, 2)
                                              .varint(119100, 1'765'000'020)
                                              .string(119112, "60")
                                              .varint(119110, 1'200)
                                              .double_value(100019, 6'012.0)
                                              .double_value(100012, 6'013.0)
                                              .double_value(100013, 6'011.5)
                                              .double_value(100021, 6'012.75)
                                              .bytes());
  seeds.emplace_back("tick-bar-live", FrameBuilder()
                                          .template_id(251)
                                          .string(110100, "ESZ6")
                                          .string(110101, "CME")
                                          .varint(119200, 1)
                                          .varint(119208, 1)
                                          .string(148162, "10")
                                          .string(119225, "1")
                                          .varint(119202, 1'765'000'000)
                                          .varint(119203, 5)
                                          .varint(119205, 10)
                                          .double_value(100019, 6'012.0)
                                          .double_value(100012, 6'012.0)
                                          .double_value(100013, 6'012.0)
                                          .double_value(100021, 6'012.0)
                                          .bytes());
  seeds.emplace_back("bar-replay-end", FrameBuilder().template_id(207).string(RP_CODE, "0").bytes());

  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
  }
  std::printf("wrote %zu seeds\n", seeds.size());
  return 0;
}
