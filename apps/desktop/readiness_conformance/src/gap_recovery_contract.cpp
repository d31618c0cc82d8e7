/*
 * Plays scripted gap and stale-message scenarios against replay clients, depth books and a ladder
 * builder, and gathers the findings as booleans. The parts under test come in as factories, and
 * each scenario asks them for its own clients or books, so none starts from state another has
 * left. Within a scenario, an error in a step that has to work ends the whole run with its text,
 * while a refusal that is itself being tested becomes a true or false finding. The cases are
 * handed back only when every finding is true.
 */
#include "readiness_conformance/gap_recovery_contract.hpp"

#include <utility>

#include "chart_integration/fixture_replay.hpp"
#include "readiness_conformance/report_json.hpp"

namespace torvelane::readiness_conformance {

namespace {

using chart_integration::ChartMarketUpdate;
using chart_integration::ReplayOutcome;
using chart_integration::ReplayWindow;
using foundation::fail;
using market_engine::DepthLevel;
using market_engine::DepthLevelUpdate;
using market_engine::DepthUpdate;
using market_engine::EventMetadata;
using market_engine::OrderBookState;

using ContractResult = foundation::Result<ConformanceCases, std::string>;

// Levels a side of the contract's books may hold; its books hold one.
constexpr std::uint64_t CONTRACT_BOOK_LEVELS = 64;

constexpr std::string_view DEPTH_PROVIDER = "rithmic";
constexpr std::string_view DEPTH_ENTITLEMENT = "test";
// Depth metadata carries these as the revision, and the ladder request asks for the second as its
// session generation. The two books therefore differ in instrument and in revision.
constexpr std::uint64_t MNQ_REVISION = 7;
constexpr std::uint64_t ES_REVISION = 8;
// 2025-01-02 14:30:00 UTC; the times carry no meaning for the checks.
constexpr std::int64_t DEPTH_BASE_NANOS = 1'735'828'200'000'000'000;

// Both times are derived from the sequence, one millisecond a step: sequence 10 lies 10 ms after
// the base and 13 lies 13 ms after it. Time thus moves in the same direction as the sequence, and
// a refused update cannot be put down to a clock running backwards.
EventMetadata depth_metadata(std::string_view instrument, std::uint64_t revision, std::uint64_t sequence) {
  EventMetadata metadata;
  metadata.provider_id = DEPTH_PROVIDER;
  metadata.instrument_id = instrument;
  metadata.entitlement_id = DEPTH_ENTITLEMENT;
  metadata.source_sequence = sequence;
  metadata.revision = revision;
  const std::int64_t at = DEPTH_BASE_NANOS + static_cast<std::int64_t>(sequence) * 1'000'000;
  metadata.exchange_unix_nanos = at;
  metadata.received_unix_nanos = at;
  return metadata;
}

// Bid 20000 stays below ask 20025, so the book is not crossed. The sequence given here is the one
// that the next update has to follow.
DepthUpdate depth_snapshot(std::string_view instrument, std::uint64_t revision, std::uint64_t sequence) {
  return DepthUpdate{depth_metadata(instrument, revision, sequence),
                     {DepthLevel{std::nullopt, 20000, 2}},
                     {DepthLevel{std::nullopt, 20025, 3}}};
}

// Alters the bid at 20000 that depth_snapshot puts in the book, from 2 to 4. Calls differ only in
// sequence and the times derived from it, so a different result between two calls comes from the
// sequence.
DepthLevelUpdate bid_change(std::uint64_t sequence) {
  return DepthLevelUpdate{depth_metadata("mnq", MNQ_REVISION, sequence), DepthLevel{std::nullopt, 20000, 4},
                          market_engine::BookSide::Bid};
}

// The provider, instrument, entitlement and session generation repeat what depth_snapshot writes
// for the "es" book. Change one side alone and order_book_fencing no longer finds its ladder.
terminal_ui::OrderBookLadderRequest es_selection() {
  terminal_ui::OrderBookLadderRequest request;
  request.provider_id = DEPTH_PROVIDER;
  request.instrument_id = "es";
  request.entitlement_id = DEPTH_ENTITLEMENT;
  request.session_generation = ES_REVISION;
  request.selection_generation = 1;
  request.price_scale = 2;
  request.quantity_scale = 0;
  return request;
}

// A replay client reports a gap as a successful outcome of its own kind, not as an error. The
// reason is compared as well, so a snapshot asked for on other grounds does not count, and an
// error gives false.
bool needs_gap_snapshot(const chart_integration::ApplyResult& outcome) {
  return outcome && outcome->kind == ReplayOutcome::Kind::ResnapshotRequired &&
         outcome->reason == chart_integration::REASON_SEQUENCE_GAP;
}

// Being applied is not enough: the outcome has to carry a window, and that window has to end
// exactly at the given sequence. An error or an absent window gives false.
bool published_through(const chart_integration::ApplyResult& outcome, std::uint64_t last_sequence) {
  return outcome && outcome->kind == ReplayOutcome::Kind::Applied && outcome->window.has_value() &&
         outcome->window->last_sequence() == last_sequence;
}

// The history scenarios' three messages, built anew for each use.
struct HistoryFixture {
  // Keeps the generation the fixture builder gave it; only covering() restamps.
  static foundation::Result<chart_integration::ChartPublication, std::string> base() {
    auto snapshot = chart_integration::fixture_replay_snapshot(FIXTURE_SNAPSHOT_BARS);
    if (!snapshot)
      return fail(snapshot.error().display());
    return std::move(snapshot).value();
  }
  // Two layers can be empty: the result may be an error, and a good result may hold no bar. Both
  // become error text, since without this bar the scenarios have no gap to test.
  static foundation::Result<chart_integration::ReplayDelta, std::string> gap_delta() {
    auto delta = chart_integration::fixture_replay_bar(3);
    if (!delta)
      return fail(delta.error().display());
    if (!delta->has_value())
      return fail(std::string("embedded history fixture has no gap delta"));
    return std::move(**delta);
  }
  // Holds four bars, and the scenarios expect the window to end at sequence 4 once it is applied.
  // The generation is set to 2 explicitly instead of being left as the builder made it.
  static foundation::Result<chart_integration::ChartPublication, std::string> covering() {
    auto four = chart_integration::fixture_replay_snapshot(4);
    if (!four)
      return fail(four.error().display());
    auto restamped = chart_integration::republish_publication(*four, 2);
    if (!restamped)
      return fail(restamped.error().display());
    return std::move(restamped).value();
  }
};

// Declares the target in the surrounding scope, which is why the body has no block around it. It
// therefore cannot stand as the single statement of an if, and a name can be used once per scope.
// On failure the enclosing function returns the error text; otherwise the target is still a result
// that has to be dereferenced.
#define TORVELANE_CONTRACT_TRY(target, expression) \
  auto target = (expression);                      \
  if (!target)                                     \
    return fail(std::move(target).error());

// Step 2: the same snapshot twice.
foundation::Result<bool, std::string> chart_ordering(const ContractSubjects& subjects,
                                                     const chart_integration::ChartPublication& fixture) {
  auto client = subjects.replay_client(CHART_SCENARIO_BARS);
  auto first = client->apply(ChartMarketUpdate(clone_chart_snapshot(fixture)));
  if (!first)
    return fail(first.error().display());
  // Held by value, so the comparison below is with the window from before the second apply and not
  // with whatever the client holds afterwards.
  const std::optional<ReplayWindow> kept = client->retained();
  auto again = client->apply(ChartMarketUpdate(clone_chart_snapshot(fixture)));
  // Two things are required: the repeat is refused with an error, and the refusal leaves the
  // window as it was. A repeat that is accepted in any form gives false.
  return !again && chart_bars_snapshot_eq(client->retained(), kept);
}

// The return statement fills this by position. Both fields are booleans, so changing their order
// here would swap the findings without a compile error; the same holds for the other pairs below.
struct HistoryGap {
  bool requires_snapshot = false;
  bool covering_recovers = false;
};

// Step 3: a bar past the snapshot's end, then a snapshot that covers it.
foundation::Result<HistoryGap, std::string> history_gap(const ContractSubjects& subjects) {
  auto client = subjects.replay_client(HISTORY_SCENARIO_BARS);
  TORVELANE_CONTRACT_TRY(base, HistoryFixture::base());
  if (auto applied = client->apply(ChartMarketUpdate(std::move(base).value())); !applied)
    return fail(applied.error().display());
  TORVELANE_CONTRACT_TRY(delta, HistoryFixture::gap_delta());
  // The gap is expected as a successful outcome asking for a snapshot. An error here ends the run
  // instead of becoming a false finding.
  auto gap = client->apply(ChartMarketUpdate(std::move(delta).value()));
  if (!gap)
    return fail(gap.error().display());
  TORVELANE_CONTRACT_TRY(covering, HistoryFixture::covering());
  // Goes to the same client without a reset, because the point is that a client left waiting by
  // the gap can go on from there.
  auto recovered = client->apply(ChartMarketUpdate(std::move(covering).value()));
  if (!recovered)
    return fail(recovered.error().display());
  return HistoryGap{needs_gap_snapshot(gap), published_through(recovered, 4)};
}

struct DepthGap {
  bool clears_book = false;
  bool covering_recovers = false;
};

// Step 4: an update that skips sequence 12, then a covering snapshot.
foundation::Result<DepthGap, std::string> depth_gap(const ContractSubjects& subjects) {
  // The step from 10 to 11 has to succeed first. It shows that the book takes such updates, so
  // that the refusal of 13 can be laid to the missing 12.
  auto book = subjects.order_book();
  if (auto applied = book->apply_snapshot(depth_snapshot("mnq", MNQ_REVISION, 10)); !applied)
    return fail(applied.error().display());
  if (auto applied = book->apply_depth_update(bid_change(11)); !applied)
    return fail(applied.error().display());
  // Unlike the replay client, the book answers a gap with an error. It must also drop both sides
  // and report SequenceGap, so that no levels from before the gap are still on show.
  const auto gapped = book->apply_depth_update(bid_change(13));
  // Taken before the covering snapshot, which replaces the state being examined here.
  const market_engine::OrderBookSnapshot cleared = book->to_snapshot();
  const bool clears =
      !gapped && cleared.state == OrderBookState::SequenceGap && cleared.bids.empty() && cleared.asks.empty();
  // Starts at 13, the sequence of the refused update, so nothing up to that point is left
  // uncovered.
  auto covered = book->apply_snapshot(depth_snapshot("mnq", MNQ_REVISION, 13));
  if (!covered)
    return fail(covered.error().display());
  // May be null, hence the check before the state and sequence are read.
  const market_engine::OrderBookSnapshot* fresh = covered->snapshot();
  const bool recovers = covered->applied() && fresh != nullptr && fresh->state == OrderBookState::Live &&
                        fresh->last_sequence == 13;
  return DepthGap{clears, recovers};
}

// Step 5: the older of two fixture publications after the newer one.
foundation::Result<bool, std::string> chart_fencing(const ContractSubjects& subjects) {
  // Both publications come from this one client, because run_fixture_market numbers a publication
  // one above what its client retains. With separate clients they would carry the same generation
  // and neither would be the older.
  auto market_client = subjects.replay_client(FIXTURE_MARKET_CLIENT_BARS);
  TORVELANE_CONTRACT_TRY(older, run_fixture_market(*market_client, FIXTURE_SNAPSHOT_BARS));
  TORVELANE_CONTRACT_TRY(newer, run_fixture_market(*market_client, FIXTURE_SNAPSHOT_BARS));
  auto client = subjects.replay_client(CHART_SCENARIO_BARS);
  auto initial = client->apply(ChartMarketUpdate(clone_chart_snapshot(older->publication)));
  if (!initial)
    return fail(initial.error().display());
  // Both set-up snapshots must really be published. Otherwise a later refusal of the older one
  // would say nothing about generations.
  if (initial->kind != ReplayOutcome::Kind::Applied)
    return fail(std::string("initial chart snapshot was not published"));
  auto current = client->apply(ChartMarketUpdate(clone_chart_snapshot(newer->publication)));
  if (!current)
    return fail(current.error().display());
  if (current->kind != ReplayOutcome::Kind::Applied)
    return fail(std::string("newer chart snapshot was not published"));
  const std::optional<ReplayWindow> kept = client->retained();
  auto stale = client->apply(ChartMarketUpdate(clone_chart_snapshot(older->publication)));
  // The older publication has to be an error, and the window kept from the newer one has to be
  // unchanged in generation, sequences and bars.
  return !stale && chart_bars_snapshot_eq(client->retained(), kept);
}

struct HistoryFencing {
  bool stale_rejected = false;
  bool newer_recovers = false;
};

// Step 6: the base snapshot again while a gap waits for its cover.
foundation::Result<HistoryFencing, std::string> history_fencing(const ContractSubjects& subjects) {
  auto client = subjects.replay_client(HISTORY_SCENARIO_BARS);
  TORVELANE_CONTRACT_TRY(base, HistoryFixture::base());
  // Cloned because the same message is sent once more below, where it can be moved.
  if (auto applied = client->apply(ChartMarketUpdate(clone_chart_snapshot(*base))); !applied)
    return fail(applied.error().display());
  TORVELANE_CONTRACT_TRY(delta, HistoryFixture::gap_delta());
  auto gap = client->apply(ChartMarketUpdate(std::move(delta).value()));
  if (!gap)
    return fail(gap.error().display());
  // Records the window while the gap is still open, so the comparison shows whether the stale
  // snapshot altered it in that state.
  const std::optional<ReplayWindow> kept = client->retained();
  // A snapshot already seen must not pass for the cover the client is waiting for.
  auto stale = client->apply(ChartMarketUpdate(std::move(base).value()));
  const bool rejected = !stale && chart_bars_snapshot_eq(client->retained(), kept);
  TORVELANE_CONTRACT_TRY(covering, HistoryFixture::covering());
  auto recovered = client->apply(ChartMarketUpdate(std::move(covering).value()));
  if (!recovered)
    return fail(recovered.error().display());
  // Recovery counts only if the gap was reported in the first place. Without that condition a
  // client that overlooked the gap and simply took a newer snapshot would pass too.
  return HistoryFencing{rejected, published_through(recovered, 4) && needs_gap_snapshot(gap)};
}

struct BookFencing {
  bool retired_ignored = false;
  bool current_recovers = false;
};

// Step 7: an "mnq" book under the "es" selection, then an "es" book.
foundation::Result<BookFencing, std::string> order_book_fencing(const ContractSubjects& subjects) {
  const terminal_ui::OrderBookLadderRequest selection = es_selection();
  auto retired = subjects.order_book();
  if (auto applied = retired->apply_snapshot(depth_snapshot("mnq", MNQ_REVISION, 10)); !applied)
    return fail(applied.error().display());
  // The book itself took its snapshot without error, so an empty result means that the ladder
  // builder turned down a book of another instrument and revision.
  const bool ignored = !subjects.ladder(selection, retired->to_snapshot()).has_value();
  auto current = subjects.order_book();
  if (auto applied = current->apply_snapshot(depth_snapshot("es", ES_REVISION, 1)); !applied)
    return fail(applied.error().display());
  const auto ladder = subjects.ladder(selection, current->to_snapshot());
  // The ladder has to show the "es" session at the snapshot's sequence 1 and to have rows, so an
  // empty ladder under the right header does not pass.
  const bool recovers = ladder.has_value() && ladder->session_generation == ES_REVISION &&
                        ladder->last_sequence == 1 && !ladder->rows.empty();
  return BookFencing{ignored, recovers};
}

#undef TORVELANE_CONTRACT_TRY

}  // namespace

// A new case has to be added here as well as in to_json; one left out of this list could be false
// without failing the contract.
bool ConformanceCases::all() const noexcept {
  return chart_ordering_fault_rejected && history_gap_requires_snapshot &&
         history_covering_snapshot_recovers && depth_gap_clears_book && depth_covering_snapshot_recovers &&
         stale_chart_snapshot_rejected_without_mutation && stale_history_snapshot_rejected &&
         newer_history_snapshot_recovers && retired_order_book_selection_ignored_without_mutation &&
         current_order_book_selection_recovers;
}

// The writer must already be inside an object, since the first thing written is a key. Each group
// opens an object that has to be closed by hand with end_object, so moving a line between groups
// changes the nesting. The key "history" occurs twice, once directly under "gap_recovery" and once
// under "generation_fencing".
void ConformanceCases::to_json(foundation::json::Writer& writer) const {
  const auto group = [&](std::string_view key) {
    json_pretty_write_key(writer, key);
    writer.begin_object();
  };
  group("gap_recovery");
  json_pretty_entry_bool(writer, "chart_ordering_fault_rejected", chart_ordering_fault_rejected);
  group("history");
  json_pretty_entry_bool(writer, "history_gap_requires_snapshot", history_gap_requires_snapshot);
  json_pretty_entry_bool(writer, "history_covering_snapshot_recovers", history_covering_snapshot_recovers);
  writer.end_object();
  group("depth");
  json_pretty_entry_bool(writer, "depth_gap_clears_book", depth_gap_clears_book);
  json_pretty_entry_bool(writer, "depth_covering_snapshot_recovers", depth_covering_snapshot_recovers);
  writer.end_object();
  group("generation_fencing");
  group("chart");
  json_pretty_entry_bool(writer, "stale_chart_snapshot_rejected_without_mutation",
                         stale_chart_snapshot_rejected_without_mutation);
  writer.end_object();
  group("history");
  json_pretty_entry_bool(writer, "stale_history_snapshot_rejected", stale_history_snapshot_rejected);
  json_pretty_entry_bool(writer, "newer_history_snapshot_recovers", newer_history_snapshot_recovers);
  writer.end_object();
  group("order_book");
  json_pretty_entry_bool(writer, "retired_order_book_selection_ignored_without_mutation",
                         retired_order_book_selection_ignored_without_mutation);
  json_pretty_entry_bool(writer, "current_order_book_selection_recovers",
                         current_order_book_selection_recovers);
  writer.end_object();
  // Closes "generation_fencing", and the next call closes "gap_recovery".
  writer.end_object();
  writer.end_object();
}

MarketOrderBook::MarketOrderBook() : book_(CONTRACT_BOOK_LEVELS) {}

// Passes the call and its result through untouched, as do the two methods below, so the scenarios
// see the engine's own answers.
market_engine::OrderBookResult MarketOrderBook::apply_snapshot(const DepthUpdate& snapshot) {
  return book_.apply_snapshot(snapshot);
}

market_engine::OrderBookResult MarketOrderBook::apply_depth_update(const DepthLevelUpdate& update) {
  return book_.apply_depth_update(update);
}

market_engine::OrderBookSnapshot MarketOrderBook::to_snapshot() const {
  return book_.to_snapshot();
}

// The first two entries build a new object on each call and hand over its ownership, which is what
// keeps the scenarios apart. The ladder entry holds no state.
ContractSubjects terminal_contract_subjects() {
  return ContractSubjects{[](std::uint64_t bar_limit) -> std::unique_ptr<ReplayClient> {
                            return std::make_unique<ChartReplayClient>(bar_limit);
                          },
                          []() -> std::unique_ptr<DepthBook> { return std::make_unique<MarketOrderBook>(); },
                          [](const terminal_ui::OrderBookLadderRequest& request,
                             const market_engine::OrderBookSnapshot& snapshot) {
                            return terminal_ui::build_order_book_rows(request, snapshot);
                          }};
}

// Two empty windows are equal, and an empty one never equals a filled one. Generations are
// compared as well as bars, so the same bars republished under generation 6 instead of 5 count as
// a change.
bool chart_bars_snapshot_eq(const std::optional<ReplayWindow>& a, const std::optional<ReplayWindow>& b) {
  if (!a.has_value() || !b.has_value())
    return a.has_value() == b.has_value();
  return a->session_generation() == b->session_generation() &&
         a->publication_generation() == b->publication_generation() &&
         a->first_sequence() == b->first_sequence() && a->last_sequence() == b->last_sequence() &&
         a->bars() == b->bars();
}

ContractResult run_gap_recovery_contract(const ContractSubjects& subjects) {
  auto market_client = subjects.replay_client(FIXTURE_MARKET_CLIENT_BARS);
  auto fixture = run_fixture_market(*market_client, FIXTURE_SNAPSHOT_BARS);
  if (!fixture)
    return fail(std::move(fixture).error());
  ConformanceCases cases;
  // The result has two levels: testing it asks whether the scenario could run, and dereferencing
  // it gives the finding. A false finding does not stop here; it is caught by the check of all
  // cases at the end.
  auto ordering = chart_ordering(subjects, fixture->publication);
  if (!ordering)
    return fail(std::move(ordering).error());
  cases.chart_ordering_fault_rejected = *ordering;
  auto history = history_gap(subjects);
  if (!history)
    return fail(std::move(history).error());
  cases.history_gap_requires_snapshot = history->requires_snapshot;
  cases.history_covering_snapshot_recovers = history->covering_recovers;
  auto depth = depth_gap(subjects);
  if (!depth)
    return fail(std::move(depth).error());
  cases.depth_gap_clears_book = depth->clears_book;
  cases.depth_covering_snapshot_recovers = depth->covering_recovers;
  auto chart = chart_fencing(subjects);
  if (!chart)
    return fail(std::move(chart).error());
  cases.stale_chart_snapshot_rejected_without_mutation = *chart;
  auto fenced_history = history_fencing(subjects);
  if (!fenced_history)
    return fail(std::move(fenced_history).error());
  cases.stale_history_snapshot_rejected = fenced_history->stale_rejected;
  cases.newer_history_snapshot_recovers = fenced_history->newer_recovers;
  auto book = order_book_fencing(subjects);
  if (!book)
    return fail(std::move(book).error());
  cases.retired_order_book_selection_ignored_without_mutation = book->retired_ignored;
  cases.current_order_book_selection_recovers = book->current_recovers;
  // Returning the cases only after this check means that a caller holding a value can rely on each
  // of them being true.
  if (!cases.all())
    return fail(std::string("desktop gap recovery contract failed"));
  return cases;
}

ContractResult run_gap_recovery_contract() {
  return run_gap_recovery_contract(terminal_contract_subjects());
}

}  // namespace torvelane::readiness_conformance
