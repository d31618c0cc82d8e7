// The pure parts of a pane's search outcomes: the search result a provider's
// search hit is listed as, the contract the Rithmic test session's first
// search selects by itself, and the texts of failed requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_ui/symbol_search_state.hpp"
#include "rithmic_protocol/reference_data.hpp"

namespace torvelane::workspace_surface {

// A provider's search hit as the pane lists it, every text kept.
native_ui::SymbolSearchResult search_result_of(rithmic_protocol::RithmicSearchResult hit);

// The index of the MNQ contract that expires first: a symbol that starts
// with "MNQ", is longer than three bytes, holds no "-" and has an expiration
// date; the earliest date (bytes, then length) wins, the earlier result on a
// tie. None without such a result.
std::optional<std::size_t> nearest_mnq_contract(const std::vector<native_ui::SymbolSearchResult>& results);

// The text of a failed search (`selection` false) or selection for the
// pane's provider; an unknown reason reads as a failed catalogue request.
std::string request_failure_text(std::uint8_t provider, std::uint32_t reason, bool selection);

}  // namespace torvelane::workspace_surface
