// Search and selection outcomes.
#include "workspace_surface/search_outcomes.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

native_ui::SymbolSearchResult search_result_of(rithmic_protocol::RithmicSearchResult hit) {
  return {std::move(hit.symbol),       std::move(hit.exchange),        std::move(hit.symbol_name),
          std::move(hit.product_code), std::move(hit.instrument_type), std::move(hit.expiration_date)};
}

// Picks the MNQ contract with the earliest expiration date and returns its index in results, or
// nothing if no row qualifies. The bare root "MNQ", symbols containing a dash and rows without a
// date are passed over.
std::optional<std::size_t> nearest_mnq_contract(const std::vector<native_ui::SymbolSearchResult>& results) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const native_ui::SymbolSearchResult& r = results[i];
    if (!r.symbol.starts_with("MNQ") || r.symbol.size() <= 3 || r.symbol.find('-') != std::string::npos ||
        !r.expiration_date)
      continue;
    // std::string's ordering compares the bytes, then the length.
    if (!best || *r.expiration_date < *results[*best].expiration_date)
      best = i;
  }
  return best;
}

// Maps a numeric failure reason to the sentence shown as the market status. The selection flag
// changes only the wording for reason 5, and an unlisted reason gets the general catalog text.
std::string request_failure_text(std::uint8_t provider, std::uint32_t reason, bool selection) {
  const std::string label(provider_label(provider));
  switch (reason) {
    case 1:
      return label + " rejected the market search";
    case 2:
      return "A newer symbol search replaced this one";
    case 3:
      return "The selected symbol is no longer available";
    case 4:
      return label + " rejected the market subscription";
    case 5:
      return "The " + label + (selection ? " selection" : " search") + " could not be scheduled";
    case 6:
      return "The " + label + " market search timed out; try again";
    case 7:
      return "The " + label + " market selection timed out; try again";
    default:
      return "The " + label + " catalog request failed";
  }
}

// Routes an outcome to its handler by the type held in the variant. Each branch first compares the
// record's provider with this surface's own key, so an answer for the other provider is dropped
// without touching the state or asking for a redraw.
void WorkspaceSurface::apply_search_outcome(market_worker::CatalogueOutcomeMessage outcome, Context& cx) {
  const std::string_view own_key = provider_key(provider);
  std::visit(
      [&](auto& record) {
        using Record = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<Record, market_runtime::InstrumentSearchResult>) {
          if (record.provider == own_key)
            apply_search_results(std::move(record), cx);
        } else if constexpr (std::is_same_v<Record, market_runtime::InstrumentSelectionAccepted>) {
          if (record.instrument.provider == own_key)
            apply_selection_accepted(std::move(record), cx);
        } else {
          // Of the three kinds of outcome, the failure is the one passed by reference and not
          // moved, since its handler only reads it.
          if (record.provider == own_key)
            apply_request_failed(record, cx);
        }
      },
      outcome.record);
}

// Accepts an answer, stores its rows, then decides what follows: a query typed in the meantime
// runs first, otherwise a first contract may be chosen and the highlight is placed.
void WorkspaceSurface::apply_search_results(market_runtime::InstrumentSearchResult results, Context& cx) {
  const std::uint64_t id = results.request_id;
  // An answer counts if its id is the pending one, or if no search has been recorded at all, with
  // both generations at zero. Id 0 never counts. With 4 pending, a late answer for 3 changes
  // nothing but still triggers a redraw.
  const bool answers_pending = id != 0 && (search.pending_generation == id ||
                                           (search.search_generation == 0 && search.pending_generation == 0));
  if (!answers_pending) {
    cx.notify();
    return;
  }
  if (results.hits.size() > search.results_limit) {
    // More than was asked for: the answer is refused, and the search ends
    // with it so that the query typed meanwhile still runs.
    search.pending_generation = 0;
    search.query.reset();
    run_queued_search(cx);
    cx.notify();
    return;
  }
  // Taking the maximum keeps the generation from moving backwards when the answer's id is lower
  // than the one already recorded.
  search.search_generation = std::max(search.search_generation, id);
  // The pending slot is freed before run_queued_search is reached below, so the finished search no
  // longer occupies it.
  search.pending_generation = 0;
  search.query.reset();
  search.results_generation = id;
  search.results.clear();
  search.results.reserve(results.hits.size());
  for (rithmic_protocol::RithmicSearchResult& hit : results.hits)
    search.results.push_back(search_result_of(std::move(hit)));
  market_status =
      std::to_string(search.results.size()) +
      (provider == PROVIDER_HYPERLIQUID ? " Hyperliquid markets" : " active Rithmic spot markets");
  // The user has typed since this search was sent, so these rows are already out of date.
  // Returning here avoids choosing a contract or moving the highlight on their basis.
  if (search.typed_query) {
    run_queued_search(cx);
    cx.notify();
    return;
  }
  // The automatic choice is made only for Rithmic, after the initial search has started and while
  // no selection has been accepted. Its result is ignored because a failed choice simply leaves
  // the list for the user.
  if (provider == PROVIDER_RITHMIC && initial_search_started && !search.accepted && !search.results.empty())
    (void)choose_initial_contract(cx);
  // The highlight is left alone while an overlay is open or the user is moving by keyboard.
  // Otherwise it goes to the current instrument's row, or to the first row if a query is present
  // or no row is current.
  if (open_overlay == 0 && !keyboard_navigation) {
    const std::vector<InstrumentRow> rows = instrument_rows();
    auto current =
        std::find_if(rows.begin(), rows.end(), [](const InstrumentRow& row) { return row.is_current; });
    highlighted_row = search_query_present || current == rows.end() ? 0 : current->index;
  }
  cx.notify();
}

// Selects the nearest MNQ contract as if the user had picked it. Returns true only once the
// request has been handed to the session; the answer arrives later through
// apply_selection_accepted or apply_request_failed.
bool WorkspaceSurface::choose_initial_contract(Context& cx) {
  const std::optional<std::size_t> winner = nearest_mnq_contract(search.results);
  if (!winner)
    return false;
  std::optional<native_ui::SymbolSearchSelection> chosen = search.select_result(*winner);
  if (!chosen)
    return false;
  const native_ui::SymbolSearchResult& result = chosen->result;
  market_runtime::InstrumentSelectionRequest request;
  request.provider = "rithmic";
  request.provider_symbol = result.symbol;
  request.venue_id = result.exchange;
  // The id is built from exchange and symbol, so CME and MNQZ5 give "rithmic-test:CME:MNQZ5".
  request.instrument_id = "rithmic-test:" + result.exchange + ":" + result.symbol;
  // The selection generation serves as the request id, and the handlers compare a reply with it to
  // see whether it belongs to the selection still outstanding.
  request.request_id = chosen->selection_generation;
  request.request_word = chosen->results_generation;
  // A true result here means the session did not take the request. The recorded selection is then
  // withdrawn, but only if it is still this one, so that a newer choice survives.
  if (session.send_market_selection({std::move(request)})) {
    if (search.selected && search.selected->selection_generation == chosen->selection_generation)
      search.selected.reset();
    market_status = "Symbol selection is busy; try again";
    cx.notify();
    return false;
  }
  selection_busy = true;
  // The order book is cleared as soon as the request is out, so rows of the previous market do not
  // stand under the new selection.
  order_book_view.update(
      [](terminal_ui::ReadOnlyOrderBookView& view, terminal_ui::ReadOnlyOrderBookView::Context& vcx) {
        view.reset_and_notify(vcx);
      });
  market_status = "Selecting " + result.symbol + " \u00b7 " + result.exchange;
  cx.notify();
  return true;
}

// Moves the outstanding selection to accepted and asks the session to load its market. The new
// instrument is kept as pending here, and the current one is not replaced.
void WorkspaceSurface::apply_selection_accepted(market_runtime::InstrumentSelectionAccepted accepted,
                                                Context& cx) {
  const std::uint64_t id = accepted.request_id;
  // A reply to an earlier selection, or one that has been withdrawn, is ignored without a redraw.
  if (id == 0 || !search.selected || search.selected->selection_generation != id)
    return;
  search.accepted = std::move(search.selected);
  // Moving from an optional leaves it engaged, so it has to be reset to show that no selection is
  // outstanding.
  search.selected.reset();
  // The result list is dropped only if the choice was made from it. Rows delivered by a later
  // search stay.
  if (search.results_generation == search.accepted->results_generation) {
    search.results.clear();
    search.results_generation = 0;
  }
  // A cadence change still waiting takes precedence over the one on display, so the new market
  // loads in the timeframe asked for last.
  const std::uint8_t load = pending_cadence != NO_CADENCE ? pending_cadence : cadence;
  auto sent = session.send_rithmic_selection(accepted.instrument, load);
  if (!sent) {
    selection_busy = false;
    market_status = std::string(provider_label(provider)) + " market history could not start";
    cx.notify();
    return;
  }
  // The instrument is moved only after the send has used it. The generation returned by the send
  // is kept beside it to identify this load.
  pending_market = std::move(accepted.instrument);
  pending_cadence = load;
  pending_selection_generation = *sent;
  feed_phase = ChartFeedPhase::Selecting;
  chart_status_ = ChartStatus::Loading;
  chart_detail_ = "Loading " + std::string(cadence_short_label(load)) + " market history";
  market_status = "Loading the selected " + std::string(provider_label(provider)) + " market";
  cx.notify();
}

// The failure's selection flag decides which slot is compared with its id. A failure that matches
// neither slot leaves the state and the status text as they were.
void WorkspaceSurface::apply_request_failed(const market_runtime::InstrumentRequestRejected& failed,
                                            Context& cx) {
  const std::uint64_t id = failed.request_id;
  bool applied = false;
  if (id != 0 && !failed.selection && search.pending_generation == id) {
    search.pending_generation = 0;
    search.query.reset();
    applied = true;
  } else if (id != 0 && failed.selection && search.selected && search.selected->selection_generation == id) {
    search.selected.reset();
    applied = true;
  }
  if (applied) {
    selection_busy = false;
    market_status = request_failure_text(provider, failed.code, failed.selection);
    // The failed request has already left its slot, so a query typed while it was outstanding can
    // go out now.
    run_queued_search(cx);
  }
  cx.notify();
}

}  // namespace torvelane::workspace_surface
