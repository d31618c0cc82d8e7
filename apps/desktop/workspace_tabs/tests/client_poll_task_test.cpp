#include "workspace_tabs/client_poll_task.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_fixture.hpp"
#include "tabs_fixture.hpp"
#include "update/system_label.hpp"
#include "worker_stand_in.hpp"
#include "workspace_tabs/thread_spawner.hpp"

namespace torvelane::workspace_tabs {
namespace {

using namespace std::chrono_literals;
using testing::TabsWindow;
using update::UpdateClientEvent;
using update::UpdateClientRequest;
using update::testing::LauncherInstall;

// Latest generation 24 is above the build's 23, and its latest_version is the text expected in the
// Available status.
const std::string AVAILABLE_DOCUMENT =
    R"({"schema_version":2,"current_generation":23,"latest_generation":24,"current_version":"0.2.2",)"
    R"("latest_version":"0.3.0","update_available":true})";
const std::string UP_TO_DATE_DOCUMENT =
    R"({"schema_version":2,"current_generation":23,"latest_generation":23,"current_version":"0.2.2",)"
    R"("latest_version":"0.2.2","update_available":false})";
constexpr std::string_view HELPER_STOPPED = "update restart helper stopped before shutdown";

// The restart flag of the tests' update clients: static, because a detached
// client thread may still be finishing when its test has ended.
std::atomic<bool>& test_restart_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty string, so a missing
// file shows up in the caller's own check.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Installs a stand-in launcher of the test tree whose state directory is
// the install's root.
void install_stand_in(const LauncherInstall& install, std::string_view script) {
  std::string text = read_file(std::filesystem::path(TORVELANE_TEST_LAUNCHERS_DIR) / script);
  const std::string placeholder = "@STATE@";
  const std::size_t at = text.find(placeholder);
  // Stops an install whose script is missing or lacks the placeholder, and names the script. Only
  // the first placeholder is replaced.
  ASSERT_NE(at, std::string::npos) << script;
  text.replace(at, placeholder.size(), install.root().string());
  install.install(text);
}

// The real update client thread against the stand-in.
std::optional<UpdateClientLink> start_client_for(const LauncherInstall& install) {
  // The locator holds its own copy of the root, so it does not refer back to the install object
  // when the client calls it.
  update::UpdateClientBuild build{23, std::string(update::TERMINAL_VERSION), [root = install.root()] {
                                    return update::locate_installed_launcher_in(
                                        root, update::testing::test_identity());
                                  }};
  return start_update_client(named_thread_spawner(),
                             UpdateClientSetup{std::move(build), &test_restart_flag(), {}});
}

DrainAccount no_account() {
  return {};
}

// One pass of the poll, as the task runs it.
void poll_once(TabsWindow& w, const AccountTick& tick = no_account) {
  w.act([&](TerminalApp& app, TerminalApp::Context& cx) { poll_clients(app, *w.h.window, cx, tick); });
}

// Runs the application loop until done holds or the limit passes. Tests that pass a condition
// assert the result; those that only let time pass ignore it.
bool run_loop(TabsWindow& w, foundation::Duration limit, const std::function<bool()>& done = {}) {
  return w.h.ui.application().run_until(foundation::Deadline::after(limit), done);
}

// Joins the numeric code and the text, with a dash for no text, so that one comparison covers
// both: Available with 0.3.0 reads "3 0.3.0".
std::string status_text(const UpdateStatus& status) {
  return std::to_string(static_cast<int>(status.code)) + " " + status.text.value_or("-");
}

pid_t launcher_pid(const LauncherInstall& install) {
  pid_t pid = -1;
  std::ifstream(install.root() / "pid") >> pid;
  return pid;
}

// Kills the launcher and then reaps it, so that no zombie child is left in the test process.
void end_launcher(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A link over channels whose far ends the test holds.
struct HandBuiltLink {
  // Optional, so that a test can drop either end and so play a client that has gone.
  std::optional<foundation::Receiver<UpdateClientRequest>> requests;
  std::optional<foundation::Sender<UpdateClientEvent>> answers;
  UpdateClientLink link;
};

HandBuiltLink hand_built_link() {
  // With room for one message, a single unread request already fills the channel.
  auto [request_sender, request_receiver] = foundation::bounded_channel<UpdateClientRequest>(1);
  auto [answer_sender, answer_receiver] = foundation::bounded_channel<UpdateClientEvent>(1);
  return HandBuiltLink{std::move(request_receiver), std::move(answer_sender),
                       UpdateClientLink{std::move(request_sender), std::move(answer_receiver), std::nullopt,
                                        UpdateStatus{}, std::string(DETECTING_SYSTEM_TEXT), false}};
}

// Checks the result, status, pending flag and queue length for each starting state. A request in
// flight counts as success but sends nothing, while a full or closed channel is an error and
// leaves status and flag alone.
TEST(RequestUpdateCheck, SendsOneCheckAtATime) {
  struct Case {
    const char* name;
    std::function<void(HandBuiltLink&)> before;
    std::optional<UpdateCheckRequestError> error;
    std::string status;
    bool pending;
    std::size_t queued;
  };
  const Case cases[] = {
      {"sent, replacing a failure",
       [](HandBuiltLink& h) {
         h.link.update_status = {UpdateStatusCode::Failed, "update check timed out"};
       },
       std::nullopt, "1 -", true, 1},
      {"a request in flight",
       [](HandBuiltLink& h) {
         h.link.update_request_pending = true;
         h.link.update_status = {UpdateStatusCode::Available, "0.3.0"};
       },
       std::nullopt, "3 0.3.0", true, 0},
      {"an unread request",
       [](HandBuiltLink& h) {
         ASSERT_TRUE(h.link.update_requests.try_send(UpdateClientRequest::UpdateAndRestart));
       },
       UpdateCheckRequestError::AlreadyPending, "0 -", false, 1},
      {"client gone", [](HandBuiltLink& h) { h.requests.reset(); },
       UpdateCheckRequestError::ClientUnavailable, "0 -", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandBuiltLink h = hand_built_link();
    c.before(h);
    const auto requested = request_update_check(h.link);
    // Turns success into an empty optional, so that both outcomes compare with the expected error.
    EXPECT_EQ(requested ? std::nullopt : std::optional(requested.error()), c.error);
    EXPECT_EQ(status_text(h.link.update_status), c.status);
    EXPECT_EQ(h.link.update_request_pending, c.pending);
    EXPECT_EQ(h.requests ? h.requests->size() : 0, c.queued);
  }
  EXPECT_EQ(message(UpdateCheckRequestError::AlreadyPending), "update check is already pending");
  EXPECT_EQ(message(UpdateCheckRequestError::ClientUnavailable), "update client is unavailable");
}

// Runs a check from request to answer through the real client. The first case pairs a document
// announcing an update with exit status 1, showing that a failing launcher outweighs what it
// printed.
TEST(ClientPoll, CheckAnswersSetTheStatusAndTheSystemTextOfTheAnswer) {
  struct Case {
    const char* name;
    std::string document;
    int exit_status;
    std::string status;
  };
  const Case cases[] = {
      {"failed check", AVAILABLE_DOCUMENT, 1, "4 updates could not be checked right now"},
      {"update available", AVAILABLE_DOCUMENT, 0, "3 0.3.0"},
      {"up to date", UP_TO_DATE_DOCUMENT, 0, "2 -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install;
    install_stand_in(install, "check-launcher.sh");
    // Both files lie in the install root, which install_stand_in wrote into the script as its
    // state directory.
    LauncherInstall::write(install.root() / "document", c.document);
    LauncherInstall::write(install.root() / "status", std::to_string(c.exit_status));
    TabsWindow w;
    w.state().update_client = start_client_for(install);
    ASSERT_TRUE(w.state().update_client);
    UpdateClientLink& link = *w.state().update_client;
    start_client_poll_task(w.state(), w.app, *w.h.window);

    // The second request finds the first in flight and sends nothing.
    ASSERT_TRUE(request_update_check(link));
    ASSERT_TRUE(request_update_check(link));
    // No poll pass has run yet, so this is the status set by the request itself, even if the
    // client has already answered.
    EXPECT_EQ(status_text(link.update_status), "1 -");
    ASSERT_TRUE(run_loop(w, 10s, [&] { return !link.update_request_pending; }));
    EXPECT_EQ(status_text(link.update_status), c.status);
    // The system text arrives with the answer, and does so for the failed check too.
    EXPECT_EQ(link.system_text, update::system_label());
    EXPECT_NE(link.system_text, DETECTING_SYSTEM_TEXT);
    // A single line shows that the launcher ran once for the two requests.
    EXPECT_EQ(read_file(install.root() / "runs"), "run\n");
  }
}

// A closed answer channel turns into a failure only if a request was waiting; otherwise the status
// stays as it was. A later request is refused in both cases.
TEST(ClientPoll, AClientThatEndsFailsOnlyTheRequestItLeftUnanswered) {
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "request pending" : "nothing pending");
    TabsWindow w;
    HandBuiltLink h = hand_built_link();
    w.state().update_client = std::move(h.link);
    UpdateClientLink& link = *w.state().update_client;
    if (pending) {
      ASSERT_TRUE(request_update_check(link));
    }
    // The client thread takes what was sent and ends without an answer.
    std::thread([requests = std::move(*h.requests), answers = std::move(*h.answers)]() mutable {
      (void)requests.try_recv();
    }).join();
    // Moving out of an optional leaves it holding a moved-from value, so both are emptied as well.
    h.requests.reset();
    h.answers.reset();

    poll_once(w);
    EXPECT_EQ(status_text(link.update_status), pending ? "4 update client stopped unexpectedly" : "0 -");
    EXPECT_FALSE(link.update_request_pending);
    EXPECT_EQ(link.system_text, DETECTING_SYSTEM_TEXT);
    const auto again = request_update_check(link);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), UpdateCheckRequestError::ClientUnavailable);
  }
}

// Only the middle field, the account change, differs between the runs, so the scheduled drain
// follows from it alone. The frame is checked just for the changed case.
TEST(ClientPoll, AnAccountChangeQueuesTheDrainAndAsksForAFrame) {
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    TabsWindow w;
    poll_once(w, [changed] { return DrainAccount{true, changed, true}; });
    EXPECT_EQ(w.state().market_drain_scheduled, changed);
    if (changed) {
      EXPECT_TRUE(w.h.window->window().frame_requested());
    }
  }
}

TEST(ClientPoll, RunsEveryPeriodUntilTheTerminalIsGone) {
  TabsWindow w;
  // The counter is shared with the tick's copies, so it stays valid for as long as a poll task
  // holds one.
  auto passes = std::make_shared<std::atomic<int>>(0);
  const AccountTick counting = [passes] {
    ++*passes;
    return DrainAccount{};
  };
  start_client_poll_task(w.state(), w.app, *w.h.window, counting);
  start_client_poll_task(w.state(), w.app, *w.h.window, counting);
  EXPECT_TRUE(w.state().client_poll_started);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_loop(w, 5s, [&] { return passes->load() >= 3; }));
  // Started twice, it still runs once per period.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);

  // Drops the test's handle to the terminal. The count read right after it must not grow, although
  // the loop keeps running.
  w.app = {};
  const int seen = passes->load();
  run_loop(w, 350ms);
  EXPECT_EQ(passes->load(), seen);
}

// Follows a restart that succeeds: the client hands over a running launcher, the poll closes the
// sessions and quits, and the launcher outlives the terminal's shutdown.
TEST(UpdateRestart, AnAcknowledgedLauncherThatRunsIsLeftRunningAndTheTerminalQuits) {
  test_restart_flag() = false;
  LauncherInstall install;
  install_stand_in(install, "restart-launcher.sh");
  TabsWindow w;
  testing::WorkerStandIn worker;
  std::vector<WorkspacePane> panes;
  panes.push_back(w.pane(1, 1));
  worker.add(std::move(w.workers.back().second), false);
  w.workers.pop_back();
  w.state().tabs.push_back(w.tab(1, std::move(panes), testing::leaf(1)));
  worker.start();

  w.state().update_client = start_client_for(install);
  ASSERT_TRUE(w.state().update_client);
  UpdateClientLink& link = *w.state().update_client;
  w.state().about_open = true;
  // Where "Update now" leaves the link.
  ASSERT_TRUE(link.update_requests.try_send(UpdateClientRequest::UpdateAndRestart));
  link.update_request_pending = true;
  link.update_status = {UpdateStatusCode::PreparingRestart, std::nullopt};
  int quits = 0;
  // Counts quits; the returned task is held in a local for the rest of the test.
  ui::Task quit_hook = w.h.ui.application().on_app_quit([&quits](ui::Application&) {
    ++quits;
    return ui::Task{};
  });
  start_client_poll_task(w.state(), w.app, *w.h.window);

  run_loop(w, 10s);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(w.state().about_open);
  EXPECT_TRUE(*w.shared.shutdown_started);
  EXPECT_EQ(worker.closes(0), 1);
  EXPECT_FALSE(link.update_request_pending);
  EXPECT_FALSE(link.restart_helper);
  // The launcher is handed over: still running, the restart still marked.
  const pid_t launcher = launcher_pid(install);
  ASSERT_GT(launcher, 0);
  // With WNOHANG, 0 means that the child exists and has not ended; a pid already reaped would give
  // -1.
  EXPECT_EQ(::waitpid(launcher, nullptr, WNOHANG), 0);
  EXPECT_TRUE(test_restart_flag().load());
  // The launcher was left running on purpose, so the test ends it and clears the flag for the
  // tests after it.
  end_launcher(launcher);
  test_restart_flag() = false;
}

// The counterpart of the test above: the launcher dies between its acknowledgement and the poll,
// so the restart must fail and the terminal must stay open.
TEST(UpdateRestart, AnAcknowledgedLauncherThatEndedFailsTheRestartAndTheTerminalStays) {
  test_restart_flag() = false;
  LauncherInstall install;
  install_stand_in(install, "restart-launcher.sh");
  TabsWindow w;
  w.state().update_client = start_client_for(install);
  ASSERT_TRUE(w.state().update_client);
  UpdateClientLink& link = *w.state().update_client;
  w.state().about_open = true;
  ASSERT_TRUE(link.update_requests.try_send(UpdateClientRequest::UpdateAndRestart));
  link.update_request_pending = true;
  link.update_status = {UpdateStatusCode::PreparingRestart, std::nullopt};
  int quits = 0;
  ui::Task quit_hook = w.h.ui.application().on_app_quit([&quits](ui::Application&) {
    ++quits;
    return ui::Task{};
  });

  // The client hands the running launcher over; it ends before the poll
  // looks at it.
  const auto deadline = foundation::Deadline::after(10s);
  // Waits for the answer by its count without taking it, so that it is still there for the poll.
  // The deadline keeps a silent client from hanging the test.
  while (link.update_responses.size() == 0 && !deadline.expired())
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(link.update_responses.size(), 1U);
  const pid_t launcher = launcher_pid(install);
  ASSERT_GT(launcher, 0);
  ::kill(launcher, SIGKILL);
  // WNOWAIT waits until the launcher has ended but leaves its exit status to be collected, so the
  // code under test can still find the ended child itself.
  siginfo_t ended{};
  ::waitid(P_PID, static_cast<id_t>(launcher), &ended, WEXITED | WNOWAIT);

  start_client_poll_task(w.state(), w.app, *w.h.window);
  ASSERT_TRUE(run_loop(w, 5s, [&] { return link.update_status.code == UpdateStatusCode::Failed; }));
  EXPECT_EQ(link.update_status.text, HELPER_STOPPED);
  EXPECT_FALSE(link.update_request_pending);
  EXPECT_FALSE(link.restart_helper);
  // Dropped unreleased, the helper freed the restart for another try.
  EXPECT_FALSE(test_restart_flag().load());
  // Gives a late quit time to show itself before the checks that none came.
  run_loop(w, 300ms);
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(w.state().about_open);
  EXPECT_FALSE(*w.shared.shutdown_started);
}

}  // namespace
}  // namespace torvelane::workspace_tabs
