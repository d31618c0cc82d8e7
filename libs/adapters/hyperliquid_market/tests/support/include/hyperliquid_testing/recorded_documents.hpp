// The documents Hyperliquid's public service sent, as recorded, kept in the
// adapter's test tree and read by the test peers, tests and benchmarks of
// every library that serves them. A missing or empty recording is an error
// that names its file, never an empty document: an empty frame from a test
// server looks like a protocol fault far from its cause. Test tree only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::hyperliquid_market::testing {

// The folder that holds the recordings, with "info/" and "ws/" below it.
std::filesystem::path recorded_documents_root();

// The recording at `relative` (such as "ws/trades_btc.json") without its
// trailing line ends, or a text naming the file that is missing or empty.
foundation::Result<std::string, std::string> read_recorded_document(std::string_view relative);

// The same for GoogleTest code: on error it adds a failure naming the file
// (from any thread) and returns an empty text.
std::string recorded_document(std::string_view relative);

}  // namespace torvelane::hyperliquid_market::testing
