// Feeds a run of frames, each a 16-bit little-endian length and the frame's
// bytes, through the inbound decoders into a session worker's per-message
// dispatch, without a socket, until the worker ends the run. The first byte
// picks the worker's state: a search pending while a subscription change is
// staged (even), or a selection waiting for its reference data (odd; bit 1
// asks for a subscribing selection). After every message the worker's state
// must stay within its limits and every request it sends must encode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "rithmic_protocol/inbound_dispatch.hpp"
#include "rithmic_protocol/request_encoder.hpp"
#include "rithmic_protocol/session_worker.hpp"

namespace {

using namespace torvelane;
using namespace torvelane::rithmic_protocol;

void require(bool condition) {
  if (!condition)
    std::abort();
}

// Encodes each request, drops the bytes and reports success, so the worker runs as if every send
// had worked; a request that cannot be encoded aborts at once.
class EncodingRequests final : public RequestSink {
 public:
  foundation::Result<void, SessionFailureKind> send(const RithmicRequest& request) override {
    require(encode_request(request).has_value());
    return {};
  }
};

RithmicInstrumentEntry subscription(const char* symbol, bool order_book) {
  RithmicInstrumentEntry entry;
  // The id is built from the symbol, for example "rithmic:CME:ESZ6", so different symbols give the
  // distinct ids that check() demands.
  entry.instrument = {25, std::string("rithmic:CME:") + symbol, symbol, symbol, "CME", 2, 0};
  entry.entitlement_id = "cme-live";
  entry.last_trades = entry.best_bid_offer = true;
  entry.order_book = order_book;
  return entry;
}

void check(const SessionWorker& worker, std::uint8_t marker) {
  const RithmicMarketState& market = worker.market_state();
  require(market.instruments.size() <= MAX_ACTIVE_SUBSCRIPTIONS);
  std::set<std::string> ids;
  for (const RithmicInstrumentEntry& entry : market.instruments)
    require(ids.insert(entry.instrument.instrument_id).second);
  // Each order book needs both an active instrument and an aggregated book under its id. The
  // reverse is not required: an instrument may have no order book.
  for (const auto& [id, book] : market.order_books)
    require(ids.contains(id) && market.aggregated_books.contains(id));
  if (const auto& change = worker.change()) {
    // The stage decides which list the index points into. The comparison is strict, so a change
    // still present after its last entry, or with an empty list, aborts.
    const bool removing = change->stage == SubscriptionStage::AwaitRemoveResponse ||
                          change->stage == SubscriptionStage::AwaitRemoveDepthResponse;
    require(change->index < (removing ? change->removals.size() : change->additions.size()));
  }
  if (const auto* searching = std::get_if<SearchPending>(&worker.catalogue_state()))
    require(searching->rows.size() <= searching->limit);
  // Works as a range check only while the search marker is the highest value; a higher marker
  // added later would abort here.
  require(marker <= REQUEST_MARKER_SEARCH);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is read below to choose the state, so an empty input has nothing to run.
  if (size == 0)
    return 0;
  RithmicSessionConfig config;
  config.instruments = {subscription("ESZ6", true), subscription("NQZ6", false)};
  CallbackSinkLimits limits;
  limits.capacity = 64;
  auto sink = CallbackSink::create(limits);
  EncodingRequests requests;
  std::uint8_t marker = REQUEST_MARKER_NONE;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The environment takes the addresses of config, requests and marker and the raw sink pointer.
  // All are declared before the worker and so outlive it.
  const WorkerEnvironment environment{&config,    1,         1,       stop,
                                      sink.get(), &requests, &marker, std::chrono::seconds(60)};
  // One time serves the whole run, so no time passes between messages and the result does not
  // depend on how fast the run is.
  const auto now = foundation::MonotonicClock::now();
  SessionWorker worker(environment, now);

  bool take_more = true;
  SearchInstruments search;
  search.search_text = "ES";
  search.request_id = 5;
  search.limit = 8;
  search.instrument_type = 0;
  // Both starting states begin with this search. A set result means that the worker ended the run,
  // which the fixed setup must not cause.
  require(!worker.handle_command(SessionWorkerCommand{search}, take_more));
  if ((data[0] & 1) == 0) {
    // Compared with the configured list, ESZ6 stays, NQZ6 is gone and YMZ6 is new. The search
    // above is still unanswered.
    require(!worker.start_subscription_change({subscription("ESZ6", true), subscription("YMZ6", true)},
                                              std::nullopt));
  } else {
    // The search has to be answered first, with one row and then its completion, so that the
    // selection below can name a found instrument.
    require(!worker.take_message(
        InboundMessage(std::in_place_index<1>,
                       RithmicReferenceMessage{RithmicSearchResult{"ESZ6", "CME", std::nullopt, std::nullopt,
                                                                   "FUTURE", std::nullopt}}),
        now, true));
    require(!worker.take_message(
        InboundMessage(std::in_place_index<1>,
                       RithmicReferenceMessage{RithmicReferenceMessage::SearchCompleted{true}}),
        now, true));
    SelectInstrument select;
    select.symbol = "ESZ6";
    select.exchange = "CME";
    select.entitlement_id = "cme-live";
    select.request_id = 6;
    // Equals the request id of the search above, whose row is being selected.
    select.catalogue_id = 5;
    select.last_trades = select.order_book = true;
    // A first byte of 1 only resolves the instrument; 3 also has bit 1 set and asks for a
    // subscription.
    select.resolve_only = (data[0] & 2) == 0;
    require(!worker.handle_command(SessionWorkerCommand{select}, take_more));
  }
  check(worker, marker);

  std::span<const std::uint8_t> rest(data + 1, size - 1);
  while (rest.size() >= 2) {
    // Low byte first: 0x2C, 0x01 gives 44 + 256 = 300. A single leftover byte cannot form a length
    // and ends the loop.
    const std::size_t length = rest[0] | (std::size_t{rest[1]} << 8);
    rest = rest.subspan(2);
    // A length beyond the input is cut to what remains, so 300 with 10 bytes left gives a 10-byte
    // frame. A zero length still uses up its two bytes, so the loop advances.
    const std::span<const std::uint8_t> frame = rest.first(std::min(length, rest.size()));
    rest = rest.subspan(frame.size());
    auto decoded = decode_inbound_frame(frame);
    if (!decoded)
      continue;
    const auto ended = worker.take_message(std::move(*decoded), now, true);
    // Empties both queues after each message, so that events do not pile up against the capacity
    // of 64 over a long input.
    while (sink->pop_callback_event() || sink->pop_secondary_event()) {
    }
    // Once the worker has ended the run its state is no longer checked and the remaining frames
    // are ignored.
    if (ended)
      break;
    check(worker, marker);
  }
  return 0;
}
