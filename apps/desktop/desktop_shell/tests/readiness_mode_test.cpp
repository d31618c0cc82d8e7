/*
 * Runs the desktop readiness check inside the test process against a scripted engine and covers
 * three ways it can fail: at engine start, at the provider query and for want of a provider. Each
 * case builds its own engine and start hook, hands over a report path as the single argument, then
 * compares the returned error and looks for the file.
 */
#include "desktop_shell/readiness_mode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "scripted_engine.hpp"

namespace torvelane::desktop_shell {
namespace {

namespace fs = std::filesystem;
using market_runtime::EngineCommandKind;
using testing::DataHome;
using testing::ScratchDirectory;

// The engine's failures reach the mode's line as they stand, and no report
// is written for an engine that did not come up whole.
TEST(ReadinessMode, AnEngineThatDoesNotComeUpFailsWithoutAReport) {
  ScratchDirectory home;
  // Declared after the directory it is built from, so it is destroyed before that directory.
  DataHome data(home.path());
  const fs::path report = home.path() / "readiness-report.json";
  struct Case {
    const char* name;
    std::optional<std::string> start_failure;
    std::optional<std::string> query_failure;
    std::string text;
  };
  const Case cases[] = {
      {"the engine does not start", "market engine thread could not start", std::nullopt,
       "market engine thread could not start"},
      {"the provider query fails", std::nullopt, "market engine coordinator stopped before replying",
       "market engine coordinator stopped before replying"},
      {"no provider", std::nullopt, std::nullopt, "candidate market service did not reach readiness"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    market_worker::testing::ScriptedEngine engine;
    // With neither failure set the engine starts and its script stays as built, so the third case
    // gets the readiness text.
    if (c.query_failure)
      engine.script().fail(EngineCommandKind::ProviderStates, *c.query_failure);
    ReadinessServices services;
    services.start_engine = [&]() -> desktop_clients::MarketEngineStart {
      if (c.start_failure)
        return foundation::fail(*c.start_failure);
      return engine.client();
    };
    const std::vector<std::string> arguments{report.string()};
    auto ran = run_desktop_readiness(arguments, services);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), c.text);
    // The cases share one path, so a report left by an earlier case would fail the later ones too.
    EXPECT_FALSE(fs::exists(report));
  }
}

}  // namespace
}  // namespace torvelane::desktop_shell
