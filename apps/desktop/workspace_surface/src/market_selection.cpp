// Cadence switching, market selection and symbol search.
#include <limits>

#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

// Selects by provider alone: PROVIDER_HYPERLIQUID has its own profile, and every other provider
// value falls through to the crypto one.
std::string_view data_profile_key(std::uint8_t provider) {
  return provider == PROVIDER_HYPERLIQUID ? "hyperliquid-public" : "crypto_public_realtime";
}

}  // namespace

// Asks the session for another chart cadence and records it as pending. A true result means the
// cadence is in place or on its way. With cadence 1 showing and 2 pending, asking for 2 returns
// true without sending, while asking for 1 sends a new request, because the pending switch would
// otherwise still replace it.
bool WorkspaceSurface::select_cadence(std::uint8_t code, Context& cx) {
  if (code == pending_cadence || (pending_cadence == NO_CADENCE && code == cadence))
    return true;
  bool accepted = false;
  // A cadence request is made for a market, so without one nothing is sent and only the notice
  // changes.
  if (!market) {
    selection_notice = std::string(provider_label(provider)) + " market selection is unavailable";
  } else if (auto sent = session.send_rithmic_selection(*market, code); sent) {
    // The pending fields change only once the session has taken the request, and cadence itself is
    // left alone here. The generation kept beside the code is the one the session returned for
    // this very request.
    pending_cadence = code;
    pending_selection_generation = *sent;
    feed_phase = ChartFeedPhase::Selecting;
    chart_status_ = ChartStatus::Loading;
    chart_detail_ = "Loading " + std::string(cadence_short_label(code)) + " history";
    selection_notice = "Switching to " + std::string(cadence_short_label(code));
    accepted = true;
  } else {
    selection_notice = std::string(cadence_short_label(code)) + " history could not start";
  }
  // Refusals notify too, since they have written a new selection_notice that has to be drawn.
  cx.notify();
  return accepted;
}

// Takes a position in the current search results, the same index that instrument_rows puts in each
// row. An index that yields no selection returns false and leaves the status and the view
// untouched.
bool WorkspaceSurface::select_search_result(std::size_t index, Context& cx) {
  std::optional<native_ui::SymbolSearchSelection> chosen = search.select_result(index);
  if (!chosen)
    return false;
  market_runtime::InstrumentSelectionRequest request;
  request.provider = std::string(provider_key(provider));
  request.provider_symbol = chosen->result.symbol;
  request.venue_id = chosen->result.exchange;
  // This field carries the provider's data profile key; the symbol and the exchange travel in the
  // two fields above.
  request.instrument_id = std::string(data_profile_key(provider));
  request.request_id = chosen->selection_generation;
  request.request_word = chosen->results_generation;
  // The send returns a value that tests true on failure, hence the negation. start_symbol_search
  // reads its send the same way.
  const bool accepted = !session.send_market_selection({std::move(request)});
  if (!accepted) {
    // select_result has already recorded the choice, so a failed send has to take it back. The
    // generation check keeps a different selection from being cleared in its place.
    if (search.selected && search.selected->selection_generation == chosen->selection_generation)
      search.selected.reset();
    market_status = std::string(provider_label(provider)) + " market selection is busy; try again";
  } else {
    selection_busy = true;
    market_status = "Selecting " + chosen->result.symbol;
  }
  cx.notify();
  return accepted;
}

std::vector<WorkspaceSurface::InstrumentRow> WorkspaceSurface::instrument_rows() const {
  std::vector<InstrumentRow> rows;
  rows.reserve(search.results.size());
  for (std::size_t i = 0; i < search.results.size(); ++i) {
    const native_ui::SymbolSearchResult& result = search.results[i];
    // A row is current only when it matches the accepted selection, not one that is still being
    // requested. Both symbol and exchange must match, so the same symbol listed on two exchanges
    // marks just one row.
    const bool current = search.accepted && search.accepted->result.symbol == result.symbol &&
                         search.accepted->result.exchange == result.exchange;
    rows.push_back({provider, i, result.symbol, current});
  }
  return rows;
}

void WorkspaceSurface::search_from_input(Context& cx) {
  if (!search_input)
    return;
  // Copies the text out, so the view handed on does not depend on the input's own state.
  const std::string text = search_input->read().text;
  submit_search_text(text, cx);
}

// Keeps one search in flight at a time. While pending_generation is not zero the text is only
// stored as the draft query; otherwise a search begins at once.
void WorkspaceSurface::submit_search_text(std::string_view text, Context& cx) {
  if (search.pending_generation != 0) {
    // Three outcomes: an error shows its message, false shows the waiting text, and true leaves
    // the status as it was.
    auto queued = search.set_draft_query(text);
    if (!queued)
      market_status = std::string(native_ui::message(queued.error()));
    else if (!*queued)
      market_status = "Waiting to search the latest " + std::string(provider_label(provider)) + " query";
    cx.notify();
    return;
  }
  auto request = search.begin_search(text);
  if (request) {
    (void)start_symbol_search(std::move(*request), cx);
    return;
  }
  market_status = std::string(native_ui::message(request.error()));
  cx.notify();
}

bool WorkspaceSurface::start_symbol_search(native_ui::SymbolSearchQuery request, Context& cx) {
  // Copied before the move below, because a failed send needs the text again.
  const std::string query = request.query;
  market_runtime::InstrumentSearchRequest command;
  command.provider = std::string(provider_key(provider));
  command.query = std::move(request.query);
  command.request_id = request.generation;
  // Clamped before narrowing: a limit of 5000000000 becomes 4294967295, where a bare cast would
  // wrap to 705032704.
  command.limit = search.results_limit > std::numeric_limits<std::uint32_t>::max()
                      ? std::numeric_limits<std::uint32_t>::max()
                      : static_cast<std::uint32_t>(search.results_limit);
  const bool sent = !session.send_symbol_search({std::move(command)});
  if (!sent) {
    // Undoes the pending state if it still belongs to this request. Left non-zero, it would make
    // submit_search_text queue every later text behind a search that was never sent.
    if (search.pending_generation == request.generation) {
      search.pending_generation = 0;
      search.query.reset();
    }
    (void)search.set_draft_query(query);
    market_status = "Symbol search is busy; try again";
  } else {
    market_status =
        provider == PROVIDER_HYPERLIQUID ? "Searching Hyperliquid markets" : "Searching Rithmic spot markets";
  }
  cx.notify();
  return sent;
}

// Starts the text typed during a search once that search is no longer pending. Does nothing if
// another search is in flight or no text waits.
void WorkspaceSurface::run_queued_search(Context& cx) {
  if (search.pending_generation != 0 || !search.typed_query)
    return;
  // The text is taken out and the slot emptied before the search begins, so one queued query is
  // not run twice.
  std::string queued = std::move(*search.typed_query);
  search.typed_query.reset();
  auto request = search.begin_search(queued);
  if (request)
    (void)start_symbol_search(std::move(*request), cx);
}

// Opens the instrument selector with a typed character as the new query. The character is first
// encoded as UTF-8 in one to four bytes: U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
bool WorkspaceSurface::start_search_with_character(char32_t character, ui::UiWindow& window, Context& cx) {
  if (!search_input)
    return false;
  std::string text;
  const auto c = static_cast<std::uint32_t>(character);
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  // The text is passed directly because the input does not hold the character yet.
  submit_search_text(text, cx);
  open_chrome_overlay(ChromeOverlayKind::InstrumentSelector, window, cx);
  // After the opening, which selects the last query: the character replaces
  // it and the keys typed after it follow it.
  search_input->update([&](native_ui::InputState& input, native_ui::InputState::Context& icx) {
    // set_text puts the caret after the character with nothing marked or
    // scrolled and has the field's layout shaped afresh.
    input.set_text(text, icx);
    input.cached_bounds.reset();
    input.focus_handle.focus(window);
  });
  return true;
}

// Flips the order book panel once a market is held or a selection accepted. The panel changes
// state whatever the session answers, as both send results are discarded.
void WorkspaceSurface::toggle_order_book(Context& cx) {
  if (!search.accepted && !market)
    return;
  if (order_book_panel_open) {
    order_book_panel_open = false;
    (void)session.send_depth_visibility(false);
    order_book_column_menu_open = false;
  } else {
    order_book_panel_open = true;
    // The reset comes before depth is requested, so it cannot discard anything that request brings
    // in.
    reset_order_book(cx);
    (void)session.send_depth_visibility(true);
  }
  cx.notify();
}

}  // namespace torvelane::workspace_surface
