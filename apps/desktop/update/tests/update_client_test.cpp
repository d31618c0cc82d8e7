/*
 * Runs the update client against small shell scripts installed as the launcher, and checks the
 * text, timing and leftover processes of each outcome. Update checks must yield a judged document
 * or a fixed error text. Restart preparation must yield a hand-off that owns the launcher process
 * and the shared pending flag until it is released and disarmed, or dropped. One test runs the
 * whole request and event loop on a thread, and the last ones start a located launcher directly.
 * Some tests inspect the children of the test process, so each test has to reap what it leaves
 * running.
 */
#include "update/update_client.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/named_thread.hpp"
#include "launcher_fixture.hpp"
#include "process_groups.hpp"
#include "update/launcher_process.hpp"
#include "update/system_label.hpp"

namespace torvelane::update {
namespace {

using namespace std::chrono_literals;
using testing::LauncherInstall;

// It holds no single quote, so the scripts can print it from inside a single-quoted shell word.
const std::string VALID_DOCUMENT =
    R"({"schema_version":2,"current_generation":23,"latest_generation":24,"current_version":"0.2.2",)"
    R"("latest_version":"0.3.0","update_available":true})";

// Cases that run into a deadline take 600 ms each instead of the default time; fields not set here
// keep their defaults.
UpdateClientTimings quick_timings() {
  UpdateClientTimings timings;
  timings.check_deadline = 600ms;
  timings.acknowledgement_deadline = 600ms;
  return timings;
}

// The lambda keeps a reference to `install`, so the install must outlive the returned build and
// whatever uses it.
UpdateClientBuild build_for(const LauncherInstall& install) {
  return UpdateClientBuild{23, std::string(TERMINAL_VERSION), [&install] { return install.locate(); }};
}

// Folds both outcomes into one string, so a table needs a single expected text. The "latest "
// prefix keeps a success distinct from the error texts.
std::string check_text(const CheckCompleted& completed) {
  return completed.result ? "latest " + completed.result->latest_version : completed.result.error();
}

TEST(UpdateCheck, RunsTheLauncherAndJudgesWhatItPrints) {
  // Every launcher first insists on the one argument and on the null device
  // for its standard input and standard error.
  const std::string preamble =
      "[ \"$#\" = 1 ] && [ \"$1\" = --check-update ] || exit 9\n"
      "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] && [ \"$(readlink /proc/$$/fd/2)\" = /dev/null ] || "
      "exit 9\n";
  // Spaces fill the document up to exactly the limit. Its case prints it without a line feed,
  // since one more byte would put it over the bound.
  const std::string padded =
      VALID_DOCUMENT + std::string(UPDATE_CHECK_MAX_DOCUMENT_BYTES - VALID_DOCUMENT.size(), ' ');
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // The three oversized cases differ in what the pipe does. A Linux pipe holds 65536 bytes by
  // default, so 16385 and 65536 bytes fit, the launcher exits and the size is judged. With 70000
  // bytes dd blocks on the full pipe, the launcher never exits, and the deadline decides instead.
  const Case cases[] = {
      {"valid document", "printf '%s\\n' '" + VALID_DOCUMENT + "'", "latest 0.3.0"},
      {"exactly 16384 bytes", "printf '%s' '" + padded + "'", "latest 0.3.0"},
      {"valid document, exit code 1", "printf '%s\\n' '" + VALID_DOCUMENT + "'; exit 1",
       "updates could not be checked right now"},
      {"empty output", "exit 0", "update status was invalid"},
      {"a log line first", "echo checking; printf '%s\\n' '" + VALID_DOCUMENT + "'",
       "update status was invalid"},
      {"16385 bytes", "dd if=/dev/zero bs=16385 count=1 2>/dev/null",
       "update status exceeded its size bound"},
      {"65536 bytes", "dd if=/dev/zero bs=65536 count=1 2>/dev/null",
       "update status exceeded its size bound"},
      {"more than the pipe holds", "dd if=/dev/zero bs=70000 count=1 2>/dev/null", "update check timed out"},
      {"never exits", "exec sleep 30", "update check timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install;
    install.install_script(preamble + c.body);
    const CheckCompleted completed = check_for_updates(build_for(install), quick_timings());
    EXPECT_EQ(check_text(completed), c.expected);
    // The label is expected with every outcome, errors included.
    EXPECT_EQ(completed.system_label, system_label());
  }
}

// The launcher answers, or fails, and leaves a process of its own group
// holding its output: the answer counts as soon as the launcher has exited,
// and nothing of its group remains. A process that left the group is not
// waited for either.
TEST(UpdateCheck, TheLaunchersExitDecidesAndItsGroupEndsWithTheCheck) {
  struct Case {
    const char* name;
    std::string holder;
    std::string exit;
    std::string expected;
    // Long enough that waiting for the holder would show up as lost time and not as a timeout; the
    // hanging launcher alone sets a shorter one.
    foundation::Duration deadline = 5s;
  };
  const Case cases[] = {
      {"a child sleeps with the output open", "sleep 30", "exit 0", "latest 0.3.0"},
      {"a child trickles white space", "while :; do printf ' '; sleep 0.05; done", "exit 0", "latest 0.3.0"},
      {"the launcher fails", "sleep 30", "exit 1", "updates could not be checked right now"},
      {"the launcher hangs", "sleep 30", "exec sleep 30", "update check timed out", 600ms},
  };
  UpdateClientTimings timings = quick_timings();
  for (const Case& c : cases) {
    timings.check_deadline = c.deadline;
    SCOPED_TRACE(c.name);
    LauncherInstall install;
    const std::filesystem::path pid_file = install.root() / "holder.pid";
    const std::filesystem::path group_file = install.root() / "group";
    // The fifth field of /proc/PID/stat is the process group, which `set --` turns into $5 as long
    // as the command name holds no space. Both files are written before the document is printed,
    // so they are there once an answer has been accepted.
    install.install_script("set -- $(cat /proc/$$/stat); echo $5 > '" + group_file.string() + "'\n(" +
                           c.holder + ") & echo $! > '" + pid_file.string() + "'\nprintf '%s\\n' '" +
                           VALID_DOCUMENT + "'\n" + c.exit);
    const auto started = std::chrono::steady_clock::now();
    const CheckCompleted completed = check_for_updates(build_for(install), timings);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(check_text(completed), c.expected);
    // The bound is 1.5 s for the 5 s deadline and 1.1 s for the 600 ms one, far below the 30 s a
    // holder sleeps.
    EXPECT_LT(took, std::min<foundation::Duration>(c.deadline, 1s) + 500ms)
        << "the check waited for the holder";
    pid_t group = 0;
    pid_t holder = 0;
    std::ifstream(group_file) >> group;
    std::ifstream(pid_file) >> holder;
    // A file that could not be read leaves 0 here, and a kill of process 0 would signal the test's
    // own group.
    ASSERT_GT(holder, 0);
    EXPECT_NE(group, ::getpgrp()) << "the launcher leads a group of its own";
    // Polled, because a killed process takes a moment to disappear after the check has returned.
    EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(1s), [&] {
      return platform_runtime::testing::process_ended(holder) &&
             platform_runtime::testing::live_group_members(group).empty();
    })) << "a process of the launcher's group outlived the check";
    // Cleans up after a failed expectation, so that no holder runs on past the test.
    if (!platform_runtime::testing::process_ended(holder))
      ::kill(holder, SIGKILL);
  }

  timings.check_deadline = 5s;
  LauncherInstall install;
  const std::filesystem::path pid_file = install.root() / "escaped.pid";
  // setsid moves the sleeper into a new session and so a new process group, out of reach of a
  // signal to the launcher's group, while it still holds the inherited output open. The test
  // therefore has to kill it itself.
  install.install_script("setsid sleep 30 & echo $! > '" + pid_file.string() + "'\nprintf '%s\\n' '" +
                         VALID_DOCUMENT + "'");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(check_text(check_for_updates(build_for(install), timings)), "latest 0.3.0");
  // Neither the 5 s deadline nor the 30 s sleep can have passed within this bound, so the
  // launcher's exit ended the check.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  pid_t escaped = 0;
  std::ifstream(pid_file) >> escaped;
  if (escaped > 0)
    ::kill(escaped, SIGKILL);
}

// No script is installed, so there is no launcher to find, yet the result must still name the
// system.
TEST(UpdateCheck, MissingLauncherStillCarriesTheSystemLabel) {
  LauncherInstall install;
  const CheckCompleted completed = check_for_updates(build_for(install), quick_timings());
  EXPECT_EQ(check_text(completed), "installed Torvelane launcher is unavailable");
  EXPECT_FALSE(completed.system_label.empty());
}

// Covers double quotes, single quotes that keep inner double quotes, and a backslash escape
// outside quotes. The two fallbacks differ in case: a name that is present but blank gives
// "linux", while a missing entry or no text at all gives "Linux".
TEST(SystemLabel, PrettyNameOrFallbacks) {
  EXPECT_EQ(system_label_for(
                os_release_pretty_name("NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(system_label_for(os_release_pretty_name("PRETTY_NAME='Single \"quoted\"'")), "Single \"quoted\"");
  EXPECT_EQ(system_label_for(os_release_pretty_name("PRETTY_NAME=Bare\\ Name")), "Bare Name");
  EXPECT_EQ(system_label_for(os_release_pretty_name("PRETTY_NAME=\"  \"\n")), "linux");
  EXPECT_EQ(system_label_for(os_release_pretty_name("NAME=Debian\n")), "Linux");
  EXPECT_EQ(system_label_for(std::nullopt), "Linux");
}

// Signal 0 only probes for the process. A child that has ended but was not reaped still answers,
// so for a child of this process true means it was also reaped.
bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0;
}

std::string restart_text(const RestartPrepared& prepared) {
  return prepared.result ? std::string("handed off") : prepared.result.error();
}

TEST(UpdateRestart, HandOffHoldsTheFlagAndKillsAnUnreleasedLauncher) {
  LauncherInstall install;
  install.install_script(
      "[ \"$1\" = --update-and-restart ] || exit 9\n"
      "printf 'TORVELANE_UPDATE_RESTART_READY_V1\\n'; exec sleep 30");
  std::atomic<bool> pending{false};
  // The script stays alive after its acknowledgement line, which is what a successful hand-off
  // requires. From here on the flag stays set for as long as `first` holds the hand-off.
  RestartPrepared first = prepare_update_restart(build_for(install), pending, quick_timings());
  ASSERT_TRUE(first.result) << first.result.error();
  EXPECT_TRUE(pending.load());
  UpdateRestartHandoff& handoff = *first.result;
  EXPECT_EQ(handoff.launcher_state(), UpdateRestartHandoff::LauncherState::Running);

  // The set flag refuses a second restart, and the refusal must neither clear the flag nor disturb
  // the launcher that is already waiting.
  RestartPrepared second = prepare_update_restart(build_for(install), pending, quick_timings());
  EXPECT_EQ(restart_text(second), "update restart is already pending");
  EXPECT_EQ(handoff.launcher_state(), UpdateRestartHandoff::LauncherState::Running);
  EXPECT_TRUE(pending.load());

  // Read before the next line, because `handoff` refers into `first` and dangles once that is
  // overwritten.
  const pid_t launcher = handoff.launcher_pid();
  // Assigning an error destroys the hand-off held in `first`. As it was neither released nor
  // disarmed, its destruction must end and reap the launcher and clear the flag.
  first = RestartPrepared{foundation::fail(std::string("dropped"))};
  EXPECT_TRUE(process_gone(launcher));
  EXPECT_FALSE(pending.load());
}

TEST(UpdateRestart, ReleasedAndDisarmedHandOffLeavesLauncherAndFlag) {
  LauncherInstall install;
  install.install_script("printf 'TORVELANE_UPDATE_RESTART_READY_V1\\n'; exec sleep 30");
  std::atomic<bool> pending{false};
  pid_t launcher = -1;
  {
    // The inner scope ends the hand-off's life after both calls, so the expectations below see
    // what its destructor left alone.
    RestartPrepared prepared = prepare_update_restart(build_for(install), pending, quick_timings());
    ASSERT_TRUE(prepared.result) << prepared.result.error();
    launcher = prepared.result->launcher_pid();
    prepared.result->release();
    prepared.result->disarm();
  }
  // The sleeping launcher is still a child of the test, which must now end it.
  EXPECT_FALSE(process_gone(launcher));
  EXPECT_TRUE(pending.load());
  ::kill(launcher, SIGKILL);
  // Reaping matters beyond this test: a leftover child would be found by the later waitpid(-1)
  // that expects none.
  int status = 0;
  ::waitpid(launcher, &status, 0);
}

TEST(UpdateRestart, FailuresClearTheFlag) {
  struct Case {
    const char* name;
    std::string body;
    const char* expected;
  };
  // An acknowledgement alone is not enough, as the launcher must also still be running. Output
  // that ends without a line counts as not accepted, just like a wrong line, while silence from a
  // live launcher runs into the 600 ms deadline. Octal 377 is the byte 0xFF, which never occurs in
  // UTF-8.
  const Case cases[] = {
      {"acknowledges and exits", "printf 'TORVELANE_UPDATE_RESTART_READY_V1\\n'",
       "update restart helper stopped before shutdown"},
      {"never acknowledges", "exec sleep 30", "update restart acknowledgement timed out"},
      {"another line", "echo updating; exec sleep 30", "update restart was not accepted"},
      {"exits silently", "exit 0", "update restart was not accepted"},
      {"invalid UTF-8", "printf '\\377\\n'; exec sleep 30",
       "update restart acknowledgement could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install;
    install.install_script(c.body);
    std::atomic<bool> pending{false};
    EXPECT_EQ(restart_text(prepare_update_restart(build_for(install), pending, quick_timings())), c.expected);
    EXPECT_FALSE(pending.load());
  }
  LauncherInstall missing;
  std::atomic<bool> pending{false};
  EXPECT_EQ(restart_text(prepare_update_restart(build_for(missing), pending, quick_timings())),
            "installed Torvelane launcher is unavailable");
  EXPECT_FALSE(pending.load());
}

// A child of this process in the state a case asks for.
pid_t child(bool runs) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A running child sleeps until a signal ends it. Leaving through _exit keeps the child from
    // running the test program's exit handlers or flushing its copied buffers.
    if (runs)
      ::pause();
    ::_exit(0);
  }
  return pid;
}

// Until the child has ended, leaving it to be reaped.
void await_exit(pid_t pid) {
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

TEST(CheckRestartHelper, AsksWithoutWaitingWhetherTheLauncherRuns) {
  struct Case {
    const char* name;
    std::function<pid_t()> launcher;
    const char* expected;
  };
  const Case cases[] = {
      {"no launcher", [] { return pid_t{-1}; }, "update restart helper is unavailable"},
      {"running", [] { return child(true); }, "running"},
      {"ended",
       [] {
         // The child has ended but stays unreaped, so its exit status is still there for the
         // hand-off to collect.
         const pid_t pid = child(false);
         await_exit(pid);
         return pid;
       },
       "update restart helper stopped before shutdown"},
      // Reaped elsewhere: the system can no longer say, which counts as ended.
      {"not a child any more",
       [] {
         const pid_t pid = child(false);
         int status = 0;
         ::waitpid(pid, &status, 0);
         return pid;
       },
       "update restart helper stopped before shutdown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hand-off is built directly here, so the flag is set by hand to the state that a
    // successful preparation leaves.
    std::atomic<bool> pending{true};
    const pid_t pid = c.launcher();
    {
      UpdateRestartHandoff helper(pid, pending);
      // Asked twice, since the first look may use up the exit status and the second must still
      // give the same answer.
      for (int look = 0; look < 2; ++look) {
        const auto checked = check_restart_helper(helper);
        EXPECT_EQ(checked ? std::string("running") : std::string(message(checked.error())), c.expected);
      }
    }
    // Dropped unreleased: the flag is free again and no launcher is left.
    EXPECT_FALSE(pending.load());
    // With -1 the probe would address every process the test may signal, not one launcher.
    if (pid > 0) {
      EXPECT_TRUE(process_gone(pid));
    }
  }
}

TEST(UpdateClient, AnswersEachRequestAndEndsWhenTheUiIsGone) {
  LauncherInstall install;
  const std::filesystem::path pid_file = install.root() / "launcher.pid";
  // One script serves both requests. It writes its process id before it acknowledges, and exec
  // keeps that id for the sleep.
  install.install_script("if [ \"$1\" = --check-update ]; then printf '%s' '" + VALID_DOCUMENT +
                         "'; exit 0; fi\necho $$ > '" + pid_file.string() +
                         "'\nprintf 'TORVELANE_UPDATE_RESTART_READY_V1\\n'; exec sleep 30");
  auto [request_sender, request_receiver] = foundation::bounded_channel<UpdateClientRequest>(1);
  auto [event_sender, event_receiver] = foundation::bounded_channel<UpdateClientEvent>(1);
  std::atomic<bool> pending{false};
  const UpdateClientBuild build = build_for(install);
  const UpdateClientTimings timings = quick_timings();
  struct ClientEnds {
    foundation::Receiver<UpdateClientRequest> requests;
    foundation::Sender<UpdateClientEvent> events;
  };
  // The lambda is not mutable, so its captures are const; going through the shared pointer still
  // lets the thread move the channel ends out. The build, flag and timings are captured by
  // reference and must outlive the thread.
  auto ends = std::make_shared<ClientEnds>(ClientEnds{std::move(request_receiver), std::move(event_sender)});
  auto client = foundation::NamedThread::spawn(std::string(UPDATE_CLIENT_THREAD), [&, ends](std::stop_token) {
    run_update_client(std::move(ends->requests), std::move(ends->events), build, pending, timings);
  });
  ASSERT_TRUE(client);

  ASSERT_TRUE(request_sender.try_send(UpdateClientRequest::CheckForUpdates));
  auto event = event_receiver.recv_timeout(10s);
  ASSERT_TRUE(event);
  ASSERT_TRUE(std::holds_alternative<CheckCompleted>(*event));
  EXPECT_EQ(check_text(std::get<CheckCompleted>(*event)), "latest 0.3.0");

  // A byte with the lowest bit set asks for a restart; the UI has gone by the
  // time it succeeds, so the hand-off dies with the event.
  ASSERT_TRUE(request_sender.try_send(static_cast<UpdateClientRequest>(3)));
  { auto gone = std::move(event_receiver); }
  // `request_sender` is still open at this point, so the thread ends because the event receiver is
  // gone, not because requests ran out.
  EXPECT_EQ(client->join_until(foundation::Deadline::after(10s)), foundation::JoinOutcome::Joined);
  std::ifstream pid_text(pid_file);
  pid_t launcher = -1;
  pid_text >> launcher;
  ASSERT_GT(launcher, 0);
  // The event carrying the hand-off could not be delivered, and destroying it must have ended and
  // reaped the launcher.
  EXPECT_TRUE(process_gone(launcher));
  EXPECT_FALSE(pending.load());
}

}  // namespace
}  // namespace torvelane::update

namespace torvelane::update {
namespace {

TEST(LauncherStart, RunsTheVerifiedFileEvenWhenThePathIsSwappedAfterTheCheck) {
  LauncherInstall install;
  install.install_script("echo verified \"$@\"");
  auto located = install.locate();
  ASSERT_TRUE(located) << message(located.error());
  // Removing the name first makes the write below create a new file. Writing over the old one
  // could change the very file that was verified.
  std::filesystem::remove(install.stable_path());
  LauncherInstall::write(install.stable_path(), "#!/bin/sh\necho swapped\n");
  auto started = start_verified_launcher(*located, CHECK_UPDATE_OPTION, LauncherLifetime::Call);
  ASSERT_TRUE(started);
  // Waiting for the exit first means the whole output is already in the pipe, so the single read
  // below gets all 24 bytes of the line.
  ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(5s), [&] {
    auto exit = started->process.poll_exit();
    return exit && exit.value();
  }));
  std::string output(64, '\0');
  const ssize_t got = ::read(started->output.get(), output.data(), output.size());
  ASSERT_GT(got, 0);
  output.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(output, "verified --check-update\n");
}

// Without execute permission the file can still be located, but starting it must fail.
TEST(LauncherStart, AFileThatCannotRunLeavesNoChild) {
  LauncherInstall install;
  install.install("not a program");
  ::chmod(install.stable_path().c_str(), 0644);
  auto located = install.locate();
  ASSERT_TRUE(located);
  EXPECT_FALSE(start_verified_launcher(*located, CHECK_UPDATE_OPTION, LauncherLifetime::Call));
  int status = 0;
  // A result of -1 means this process has no children at all, while 0 would mean one is still
  // running. Children left by earlier tests would count too.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child is left to reap";
}

}  // namespace
}  // namespace torvelane::update
