// Writes the seed corpus of the dispatch fuzz target: every request the
// encoder produces, and the answers, market data and bars of every inbound
// template built with a small field writer, so that the fuzzer starts from
// well-formed frames of every template.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "rithmic_protocol/protobuf_wire.hpp"
#include "rithmic_protocol/request_encoder.hpp"

namespace {

using namespace torvelane::rithmic_protocol;
using R = RithmicRequest;

class Frame {
 public:
  Frame& varint(std::uint32_t field, std::uint64_t value) {
    encode_varint(static_cast<std::uint64_t>(field) << 3, bytes_);
    encode_varint(value, bytes_);
    return *this;
  }
  Frame& text(std::uint32_t field, std::string_view value) {
    encode_varint((static_cast<std::uint64_t>(field) << 3) | 2, bytes_);
    encode_varint(value.size(), bytes_);
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  Frame& float64(std::uint32_t field, double value) {
    encode_varint((static_cast<std::uint64_t>(field) << 3) | 1, bytes_);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int index = 0; index < 8; ++index)
      bytes_.push_back(static_cast<std::uint8_t>(bits >> (8 * index)));
    return *this;
  }
  Frame& template_id(std::int32_t id) { return varint(154467, static_cast<std::uint64_t>(id)); }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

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
  seeds.emplace_back("answer-login", Frame()
                                         .template_id(11)
                                         .text(RP_CODE, "0")
                                         .text(153428, "u-123")
                                         .float64(153633, 60.0)
                                         .text(153634, "3.9")
                                         .text(154013, "TEST")
                                         .bytes());
  seeds.emplace_back(
      "answer-login-refused",
      Frame().template_id(11).text(RP_CODE, "1036").text(RP_CODE, "permission denied").bytes());
  seeds.emplace_back("answer-logout", Frame().template_id(13).text(RP_CODE, "0").bytes());
  seeds.emplace_back("answer-system-info", Frame()
                                               .template_id(17)
                                               .text(RP_CODE, "0")
                                               .text(153628, "Rithmic Test")
                                               .text(153628, "Rithmic Paper Trading")
                                               .text(153649, std::string("\x01\x00", 2))
                                               .bytes());
  seeds.emplace_back(
      "answer-heartbeat",
      Frame().template_id(19).text(RP_CODE, "0").varint(150100, 1'765'000'000).varint(150101, 5).bytes());
  seeds.emplace_back(
      "reject",
      Frame().template_id(75).text(132760, "request").text(RP_CODE, "3").text(RP_CODE, "bad").bytes());
  seeds.emplace_back("forced-logout", Frame().template_id(77).text(RP_CODE, "0").bytes());
  seeds.emplace_back("answer-market-data", Frame().template_id(101).text(RP_CODE, "0").bytes());
  seeds.emplace_back("answer-depth-updates",
                     Frame().template_id(118).text(RP_CODE, "5").text(RP_CODE, "x").bytes());

  // Reference data and search answers.
  seeds.emplace_back("reference-data", Frame()
                                           .template_id(15)
                                           .text(RP_CODE, "0")
                                           .text(110100, "ESZ6")
                                           .text(110101, "CME")
                                           .text(100003, "E-Mini S&P 500")
                                           .text(110116, "Future")
                                           .float64(154386, 0.25)
                                           .float64(154389, 50.0)
                                           .varint(153068, 2)
                                           .text(154382, "USD")
                                           .bytes());
  seeds.emplace_back("reference-refused",
                     Frame().template_id(15).text(RP_CODE, "7").text(RP_CODE, "no such symbol").bytes());
  seeds.emplace_back("search-hit", Frame()
                                       .template_id(110)
                                       .text(132764, "0")
                                       .text(110100, "ESZ6")
                                       .text(110101, "CME")
                                       .text(100749, "ES")
                                       .text(100067, "20261218")
                                       .bytes());
  seeds.emplace_back("search-end", Frame().template_id(110).text(RP_CODE, "0").bytes());

  // Market data.
  seeds.emplace_back("last-trade", Frame()
                                       .template_id(150)
                                       .float64(100006, 6'012.25)
                                       .varint(100178, 3)
                                       .text(110100, "ESZ6")
                                       .text(110101, "CME")
                                       .varint(112003, 1)
                                       .varint(150100, 1'765'000'000)
                                       .varint(150101, 250)
                                       .bytes());
  seeds.emplace_back("best-bid-offer", Frame()
                                           .template_id(151)
                                           .float64(100022, 6'012.0)
                                           .float64(100025, 6'012.25)
                                           .varint(100030, 12)
                                           .varint(100031, 9)
                                           .text(110100, "ESZ6")
                                           .text(110101, "CME")
                                           .varint(149138, 3)
                                           .varint(150100, 1'765'000'000)
                                           .varint(154403, 4)
                                           .bytes());
  seeds.emplace_back("order-book", Frame()
                                       .template_id(156)
                                       .text(110100, "ESZ6")
                                       .text(110101, "CME")
                                       .varint(149138, 3)
                                       .float64(154282, 6'012.0)
                                       .float64(154282, 6'011.75)
                                       .varint(154283, 10)
                                       .varint(154283, 20)
                                       .float64(154284, 6'012.25)
                                       .varint(154285, 5)
                                       .varint(157608, 1)
                                       .bytes());
  seeds.emplace_back("depth-snapshot-orders", Frame()
                                                  .template_id(116)
                                                  .text(132764, "0")
                                                  .text(110100, "ESZ6")
                                                  .text(110101, "CME")
                                                  .varint(112002, 41)
                                                  .varint(153612, 1)
                                                  .float64(154405, 6'012.0)
                                                  .varint(154406, 2)
                                                  .varint(153613, 900)
                                                  .text(149238, "A1")
                                                  .bytes());
  seeds.emplace_back("depth-snapshot-end",
                     Frame().template_id(116).text(RP_CODE, "0").varint(112002, 42).bytes());
  seeds.emplace_back("depth-by-order", Frame()
                                           .template_id(160)
                                           .varint(110121, 1)
                                           .varint(112002, 43)
                                           .text(110100, "ESZ6")
                                           .text(110101, "CME")
                                           .text(149238, "A2")
                                           .varint(153612, 2)
                                           .varint(153613, 901)
                                           .float64(154405, 6'012.25)
                                           .varint(154406, 1)
                                           .float64(154906, 6'012.5)
                                           .varint(154930, 1)
                                           .bytes());
  seeds.emplace_back(
      "depth-by-order-end",
      Frame().template_id(161).text(110100, "ESZ6").text(110101, "CME").varint(112002, 44).bytes());

  // Bars.
  seeds.emplace_back("time-bar-replayed", Frame()
                                              .template_id(203)
                                              .text(132764, "0")
                                              .text(110100, "ESZ6")
                                              .text(110101, "CME")
                                              .varint(119200, 2)
                                              .varint(119100, 1'765'000'020)
                                              .text(119112, "60")
                                              .varint(119110, 1'200)
                                              .float64(100019, 6'012.0)
                                              .float64(100012, 6'013.0)
                                              .float64(100013, 6'011.5)
                                              .float64(100021, 6'012.75)
                                              .bytes());
  seeds.emplace_back("tick-bar-live", Frame()
                                          .template_id(251)
                                          .text(110100, "ESZ6")
                                          .text(110101, "CME")
                                          .varint(119200, 1)
                                          .varint(119208, 1)
                                          .text(148162, "10")
                                          .text(119225, "1")
                                          .varint(119202, 1'765'000'000)
                                          .varint(119203, 5)
                                          .varint(119205, 10)
                                          .float64(100019, 6'012.0)
                                          .float64(100012, 6'012.0)
                                          .float64(100013, 6'012.0)
                                          .float64(100021, 6'012.0)
                                          .bytes());
  seeds.emplace_back("bar-replay-end", Frame().template_id(207).text(RP_CODE, "0").bytes());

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
