/*
 * Reads recorded market documents from disk for the tests, below the folder compiled in as
 * TORVELANE_RECORDED_DOCUMENTS. The reader returns an error text to its caller, and a wrapper
 * turns that error into a test failure.
 */
#include "hyperliquid_testing/recorded_documents.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace torvelane::hyperliquid_market::testing {

std::filesystem::path recorded_documents_root() {
  return std::filesystem::path(TORVELANE_RECORDED_DOCUMENTS);
}

foundation::Result<std::string, std::string> read_recorded_document(std::string_view relative) {
  const std::filesystem::path path = recorded_documents_root() / std::string(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return foundation::fail("recorded document " + path.string() + " is missing or unreadable");
  std::ostringstream out;
  out << in.rdbuf();
  std::string text = std::move(out).str();
  // Stripped before the emptiness check, so a file holding nothing but line breaks counts as
  // empty.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  if (text.empty())
    return foundation::fail("recorded document " + path.string() + " is empty");
  return text;
}

std::string recorded_document(std::string_view relative) {
  auto text = read_recorded_document(relative);
  if (!text) {
    // Marks the test failed without stopping it, so the caller goes on with an empty string.
    ADD_FAILURE() << text.error();
    return {};
  }
  return std::move(text).value();
}

}  // namespace torvelane::hyperliquid_market::testing
