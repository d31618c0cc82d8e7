// The launcher program run as a child process against a loopback release
// service, with a private HOME and data home whose paths hold spaces, quotes
// and "$", the stand-in terminal as the released desktop program and, where
// a case needs it, credential entries in the test session's keyring.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_commands/launcher_main.hpp"
#include "launcher_commands/local_data_removal.hpp"
#include "launcher_commands/release_channel.hpp"
#include "launcher_commands/update_restart.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"
#include "platform_runtime/base64url.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"
#include "platform_runtime/lifecycle/update_journal.hpp"
#include "platform_runtime/process.hpp"
#include "process_groups.hpp"
#include "test_support.hpp"

extern char** environ;

namespace torvelane::launcher {
namespace {

using namespace std::chrono_literals;
using platform_runtime::ActiveRelease;
using platform_runtime::testing::read_file;
using platform_runtime::testing::TempDir;
using platform_runtime::testing::write_file;
namespace fs = std::filesystem;

std::string quote(const std::string& text) {
  return "\"" + text + "\"";
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A child with its standard output and error in files, leading a process
// group of its own; the group is killed if the child still runs when dropped.
class Child {
 public:
  Child(const fs::path& program, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment, const fs::path& out, const fs::path& err) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string::npos)
        merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment)
      merged[name] = value;
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : merged)
      env_texts.push_back(name + "=" + value);
    std::vector<std::string> argv_texts{program.string()};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argv_texts)
      argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : env_texts)
      envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      kill();
    }
  }

  // The exit status, or nothing when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    std::optional<int> status;
    eventually(
        [&] {
          int raw = 0;
          if (pid_ > 0 && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
            pid_ = -1;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          }
          return status.has_value();
        },
        limit);
    return status;
  }
  // The child alone, as a crash ends it; dropping the child ends its group.
  void kill() {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Serialises the keyring cases of every test executable on one session bus.
class SecretServiceLock {
 public:
  SecretServiceLock() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string path = "/tmp/torvelane-secret-service-" +
                             std::to_string(std::hash<std::string>{}(bus == nullptr ? "" : bus)) + ".lock";
    fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      ::flock(fd_, LOCK_EX);
  }
  SecretServiceLock(const SecretServiceLock&) = delete;
  SecretServiceLock& operator=(const SecretServiceLock&) = delete;
  ~SecretServiceLock() {
    if (fd_ >= 0)
      ::close(fd_);
  }

 private:
  int fd_ = -1;
};

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

class LauncherProcessTest : public ::testing::Test {
 protected:
  LauncherProcessTest()
      : authority_("Torvelane test release service"),
        server_(authority_.issue_localhost(), [this](const net::testing::HttpRequestSeen& request) {
          std::lock_guard lock(mutex_);
          const auto found = served_.find(request.target);
          if (found == served_.end())
            return net::testing::HttpReply{404, {}, "missing"};
          return net::testing::file_reply(request, found->second);
        }) {
    fs::create_directories(home_);
    fs::create_directories(data_home_);
    write_file(dir_ / "ca.pem", authority_.certificate_pem());
    write_file(popup_,
               "#!/bin/sh\nprintf '%s' \"$TORVELANE_LAUNCH_ERROR\" > \"$TORVELANE_TEST_POPUP_TEXT\"\n");
    fs::permissions(popup_, fs::perms::owner_all);
  }
  // Whatever a case left running from its folders (a terminal the launcher
  // started, a candidate of a killed probe) ends with it, also when a step
  // failed.
  ~LauncherProcessTest() override {
    EXPECT_TRUE(platform_runtime::end_processes_running_from(dir_.path(), 5s));
  }

  std::string base() const { return server_.url("/releases"); }
  fs::path install_root() const { return data_home_ / "Programs" / "Torvelane"; }
  fs::path lifecycle_root() const { return data_home_ / "Programs" / ".Torvelane-lifecycle"; }
  fs::path stable() const { return install_root() / "torvelane_launcher"; }

  std::string key_text() const {
    const std::vector<std::uint8_t> bytes = signer_.public_bytes();
    return platform_runtime::base64url_encode(std::span<const std::uint8_t>(bytes));
  }

  platform_runtime::InstallLayout layout() const {
    return platform_runtime::InstallLayout::create(install_root(), signer_.verification_key(),
                                                   platform_runtime::current_platform_identity(0))
        .value();
  }

  std::optional<ActiveRelease> active() const {
    auto read = platform_runtime::read_active_signed_release(layout());
    return read ? read.value() : std::nullopt;
  }

  static std::string identity_of(std::uint64_t generation) {
    return "stable-build-" + std::to_string(generation) + "-0000";
  }

  // A release of the stand-in terminal and this launcher, signed, with its
  // files and the channel pointer served.
  platform_runtime::SignedReleaseManifest publish(std::uint64_t generation) {
    platform_runtime::ReleaseManifest manifest = platform_runtime::testing::valid_manifest(
        identity_of(generation), generation,
        {{"torvelane_desktop", read_file(TORVELANE_READINESS_CANDIDATE)},
         {"torvelane_launcher", read_file(TORVELANE_LAUNCHER_UNDER_TEST)}});
    const std::string prefix = release_prefix(base(), manifest);
    for (platform_runtime::ReleaseFile& file : manifest.files) {
      file.url = prefix + "/" + file.path;
      file.executable = true;
    }
    const auto signed_manifest = platform_runtime::testing::sign_manifest(signer_, manifest);
    std::string manifest_text;
    platform_runtime::write_canonical_manifest_json(signed_manifest.manifest, manifest_text);
    const std::string pointer =
        "{\"schema_version\":1,\"channel\":\"stable\",\"platform\":\"windows\",\"arch\":\"x86_64\","
        "\"release_identity\":" +
        quote(manifest.release_identity) + ",\"generation\":" + std::to_string(generation) +
        ",\"version\":\"0.3.0\",\"published_at\":\"2026-09-10T16:08:48Z\",\"manifest_url\":" +
        quote(prefix + "/manifest.json") + ",\"signed_release\":{\"manifest\":" + manifest_text +
        ",\"signature\":" + quote(signed_manifest.signature) +
        "},\"installer\":{\"filename\":\"Torvelane-Setup\",\"url\":" + quote(prefix + "/Torvelane-Setup") +
        ",\"size\":4096,\"sha256_b64url\":" +
        quote(platform_runtime::base64url_encode(
            std::span<const std::uint8_t>(std::vector<std::uint8_t>(32, 7)))) +
        "}}";
    std::lock_guard lock(mutex_);
    served_["/releases/channels/stable/windows/x86_64.json"] = pointer;
    for (const platform_runtime::ReleaseFile& file : manifest.files)
      served_[file.url.substr(file.url.find("/releases/"))] = file.path == "torvelane_desktop"
                                                                  ? read_file(TORVELANE_READINESS_CANDIDATE)
                                                                  : read_file(TORVELANE_LAUNCHER_UNDER_TEST);
    return signed_manifest;
  }

  // The readiness report a candidate of that generation writes.
  static std::string report_for(std::uint64_t generation) {
    return "{\"schema_version\":2,\"release_identity\":" + quote(identity_of(generation)) +
           ",\"install_generation\":" + std::to_string(generation) +
           ",\"desktop_process_id\":4242,\"workspace_revision\":0,\"provider_count\":3,"
           "\"workspace_restored\":true,\"market_service_ready\":true,\"account_runtime_ready\":true}";
  }

  std::map<std::string, std::string> environment(std::uint64_t passing_generation) const {
    return {{"HOME", home_.string()},
            {"XDG_DATA_HOME", data_home_.string()},
            {"TORVELANE_TEST_RELEASE_BASE", base()},
            {"TORVELANE_TEST_RELEASE_KEY", key_text()},
            {"TORVELANE_TEST_CA_FILE", (dir_ / "ca.pem").string()},
            {"TORVELANE_TEST_MESSAGE_BOX", popup_.string()},
            {"TORVELANE_TEST_POPUP_TEXT", popup_text_.string()},
            {"TORVELANE_TEST_WAIT_MS", "3000"},
            {"TORVELANE_CANDIDATE_MODE", "report"},
            {"TORVELANE_CANDIDATE_REPORT", report_for(passing_generation)},
            {"TORVELANE_CANDIDATE_LAUNCHED", launched_.string()}};
  }

  Outcome run(const fs::path& program, const std::vector<std::string>& arguments,
              std::map<std::string, std::string> changes = {}, std::uint64_t passing_generation = 0,
              std::chrono::milliseconds limit = 30s) {
    auto env = environment(passing_generation);
    for (auto& [name, value] : changes)
      env[name] = value;
    Outcome outcome;
    {
      Child child(program, arguments, env, dir_ / "out", dir_ / "err");
      outcome.status = child.wait(limit);
    }
    outcome.out = read_file(dir_ / "out");
    outcome.err = read_file(dir_ / "err");
    return outcome;
  }

  // The signed manifest file and bundle directory of `--install` for a
  // published release; returns the command's arguments.
  std::vector<std::string> install_input(const platform_runtime::SignedReleaseManifest& release) {
    std::string manifest_text;
    platform_runtime::write_signed_manifest_json(release, manifest_text);
    write_file(dir_ / "next.json", manifest_text);
    fs::create_directories(dir_ / "bundle");
    write_file(dir_ / "bundle" / "torvelane_desktop", read_file(TORVELANE_READINESS_CANDIDATE));
    write_file(dir_ / "bundle" / "torvelane_launcher", read_file(TORVELANE_LAUNCHER_UNDER_TEST));
    return {"--install", (dir_ / "next.json").string(), (dir_ / "bundle").string()};
  }

  fs::path candidate_program() const {
    return install_root() / "versions" / ActiveRelease::of(identity_of(31), 31).directory_name /
           "torvelane_desktop";
  }

  // Kills an install once the journal shows `state_file`, its candidate's
  // probe held by a terminal that never ends: the terminal ends with the
  // launcher.
  void kill_install_at(const std::vector<std::string>& install, const char* state_file,
                       std::map<std::string, std::string> env) {
    Child child(stable(), install, env, dir_ / "i-out", dir_ / "i-err");
    ASSERT_TRUE(eventually([&] { return present(lifecycle_root() / state_file); }, 10s))
        << read_file(dir_ / "i-err");
    child.kill();
    EXPECT_TRUE(eventually([&] { return !platform_runtime::program_running(candidate_program()); }, 1s))
        << "the probe's candidate outlived its launcher";
  }

  // The launcher as a user downloads it, outside the install.
  fs::path setup_copy() {
    const fs::path setup = dir_ / "Down loads" / "torvelane_launcher";
    fs::create_directories(setup.parent_path());
    fs::copy_file(TORVELANE_LAUNCHER_UNDER_TEST, setup, fs::copy_options::overwrite_existing);
    return setup;
  }

  std::size_t launches() const { return present(launched_) ? read_file(launched_).size() / 9 : 0; }

  TempDir dir_;
  fs::path home_ = dir_ / "home of \"Ann\" 'O' $HOME `x` \\";
  fs::path data_home_ = home_ / "data $USER";
  fs::path popup_ = dir_ / "popup";
  fs::path popup_text_ = dir_ / "popup-text";
  fs::path launched_ = dir_ / "launched";
  platform_runtime::testing::SigningKey signer_;
  net::testing::TestCertificateAuthority authority_;
  std::mutex mutex_;
  std::map<std::string, std::string> served_;
  net::testing::HttpsTestServer server_;
};

TEST_F(LauncherProcessTest, CommandLineRules) {
  fs::create_directories(install_root());
  const fs::path launcher = install_root() / "torvelane_launcher";
  fs::copy_file(TORVELANE_LAUNCHER_UNDER_TEST, launcher);
  const std::string usage(message(LauncherError::Usage));
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
    std::map<std::string, std::string> changes = {};
  };
  const std::vector<Case> cases = {
      {{"--Update"}, usage},
      {{"--update "}, usage},
      {{"--recover", "now"}, "unexpected lifecycle argument"},
      {{"--install"}, "signed manifest path is required"},
      {{"--install", "m.json"}, "release bundle path is required"},
      {{"--install", (dir_ / "missing.json").string(), "b"}, "native Torvelane lifecycle operation failed"},
      {{"--install", dir_.path().string(), "b"}, "signed lifecycle input is invalid"},
      {{"--recover"},
       "embedded release verification key is invalid",
       {{"TORVELANE_TEST_RELEASE_KEY", "short"}}},
      {{"--promote-stable-launcher"},
       "embedded release verification key is invalid",
       {{"TORVELANE_TEST_RELEASE_KEY", std::string(43, 'A')}}},
      // No release service: the bootstrap without an active release fails
      // with the channel's error; argument 1 that is not UTF-8 counts as none.
      {{"\xff\xfe"},
       "release channel request failed",
       {{"TORVELANE_TEST_RELEASE_BASE", "https://127.0.0.1:1/releases"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.front());
    const Outcome outcome = run(launcher, c.arguments, c.changes);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Torvelane lifecycle: " + c.error + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(present(popup_text_)) << "only a run without arguments shows the message box";
  }
  // A signed lifecycle input over 1 MiB, and a link to a valid-looking file.
  write_file(dir_ / "big.json", std::string(LIFECYCLE_INPUT_MAX_BYTES + 1, ' '));
  fs::create_symlink(dir_ / "big.json", dir_ / "link.json");
  for (const char* name : {"big.json", "link.json"})
    EXPECT_EQ(run(launcher, {"--install", (dir_ / name).string(), "b"}).err,
              "Torvelane lifecycle: signed lifecycle input is invalid\n");
}

TEST_F(LauncherProcessTest, ARunWithoutArgumentsShowsItsFailureInTheMessageBox) {
  const Outcome outcome =
      run(setup_copy(), {}, {{"TORVELANE_TEST_RELEASE_BASE", "https://127.0.0.1:1/releases"}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Torvelane lifecycle: release channel request failed\n");
  EXPECT_EQ(read_file(popup_text_), "Torvelane could not start.\n\nrelease channel request failed");
  // The launcher copied itself to the stable path before it failed.
  EXPECT_EQ(read_file(stable()), read_file(TORVELANE_LAUNCHER_UNDER_TEST));
}

TEST(LaunchErrorPopup, KeepsTheFirst320Characters) {
  const std::string long_text = std::string(319, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(truncate_characters(long_text, 320), std::string(319, 'a') + "\xc3\xa9");
  EXPECT_EQ(truncate_characters("short", 320), "short");
  EXPECT_EQ(truncate_characters("\xff\xff\xff", 2), "\xff\xff");
}

TEST(UpdateCheckDocument, EscapesTextsAndWritesNumbersPlainly) {
  std::string text;
  write_update_check_json({2, 0, 18446744073709551615ull, "0.2.2", "1.0\"\\\n\x01\xc3\xa9", true}, text);
  EXPECT_EQ(text,
            "{\"schema_version\":2,\"current_generation\":0,\"latest_generation\":18446744073709551615,"
            "\"current_version\":\"0.2.2\",\"latest_version\":\"1.0\\\"\\\\\\n\\u0001\xc3\xa9\","
            "\"update_available\":true}");
}

TEST_F(LauncherProcessTest, BootstrapUpdateCheckAndRestart) {
  publish(30);
  Outcome first = run(setup_copy(), {}, {}, 30);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(active(), ActiveRelease::of(identity_of(30), 30));
  EXPECT_TRUE(eventually([&] { return launches() == 1; }, 5s));
  EXPECT_FALSE(present(install_root() / ".release-downloads"));
  EXPECT_EQ(read_file(stable()), read_file(TORVELANE_LAUNCHER_UNDER_TEST));

  // The same generation again: no download, the terminal starts.
  Outcome again = run(stable(), {}, {}, 30);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(eventually([&] { return launches() == 2; }, 5s));

  Outcome status = run(stable(), {"--check-update"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(
      status.out,
      "{\"schema_version\":2,\"current_generation\":30,\"latest_generation\":30,\"current_version\":\"" +
          platform_runtime::current_platform_identity(0).launcher_version +
          "\",\"latest_version\":\"0.3.0\",\"update_available\":false}\n");
  EXPECT_EQ(run(stable(), {"--update-and-restart"}).err,
            "Torvelane lifecycle: no newer Torvelane update is available\n");

  // A newer release while the terminal runs: the launcher acknowledges, waits
  // for it to quit, updates and starts the new terminal.
  publish(31);
  const fs::path running = install_root() / "versions" / active()->directory_name / "torvelane_desktop";
  Child terminal(running, {}, {{"TORVELANE_CANDIDATE_MODE", "hang"}, {"TORVELANE_CANDIDATE_LAUNCHED", ""}},
                 dir_ / "t-out", dir_ / "t-err");
  ASSERT_TRUE(eventually([&] { return platform_runtime::program_running(running); }, 5s));
  auto env = environment(31);
  Child restart(stable(), {"--update-and-restart"}, env, dir_ / "r-out", dir_ / "r-err");
  ASSERT_TRUE(eventually([&] { return read_file(dir_ / "r-out").size() >= 34; }, 10s));
  EXPECT_EQ(read_file(dir_ / "r-out"), UPDATE_RESTART_READY_LINE);
  terminal.kill();  // the terminal quits on the line
  EXPECT_EQ(restart.wait(30s), 0) << read_file(dir_ / "r-err");
  EXPECT_EQ(read_file(dir_ / "r-out"), UPDATE_RESTART_READY_LINE);
  EXPECT_EQ(active(), ActiveRelease::of(identity_of(31), 31));
  EXPECT_FALSE(present(running));
  EXPECT_TRUE(eventually([&] { return launches() == 3; }, 5s));
}

// Under the widest umask every folder the first start makes under the data
// home (the install, its store and the lifecycle records, and their parent)
// is the owner's alone; the data home it found keeps its mode.
TEST_F(LauncherProcessTest, UnderAnOpenUmaskEveryFolderTheLauncherMakesIsPrivate) {
  fs::permissions(data_home_, static_cast<fs::perms>(0755));
  publish(30);
  {
    const platform_runtime::testing::OpenUmask open;
    const Outcome first = run(setup_copy(), {}, {}, 30);
    ASSERT_EQ(first.status, 0) << first.err;
  }
  ASSERT_EQ(active(), ActiveRelease::of(identity_of(30), 30));
  EXPECT_EQ(fs::status(data_home_).permissions(), static_cast<fs::perms>(0755));
  EXPECT_TRUE(present(lifecycle_root() / "active"));
  EXPECT_EQ(platform_runtime::testing::folders_not_of_mode(data_home_, 0700), std::vector<std::string>{});
}

TEST_F(LauncherProcessTest, RestartWaitsForTheTerminalThenGivesUp) {
  publish(30);
  ASSERT_EQ(run(setup_copy(), {}, {}, 30).status, 0);
  publish(31);
  const fs::path running = install_root() / "versions" / active()->directory_name / "torvelane_desktop";
  Child terminal(running, {}, {{"TORVELANE_CANDIDATE_MODE", "hang"}, {"TORVELANE_CANDIDATE_LAUNCHED", ""}},
                 dir_ / "t-out", dir_ / "t-err");
  ASSERT_TRUE(eventually([&] { return platform_runtime::program_running(running); }, 5s));
  const Outcome outcome = run(stable(), {"--update-and-restart"}, {{"TORVELANE_TEST_WAIT_MS", "500"}}, 31);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, UPDATE_RESTART_READY_LINE);
  EXPECT_EQ(outcome.err, "Torvelane lifecycle: active Torvelane desktop did not close for restart\n");
  EXPECT_EQ(active(), ActiveRelease::of(identity_of(30), 30));
}

TEST_F(LauncherProcessTest, FailedUpdateKeepsTheActiveReleaseAndStartsIt) {
  publish(30);
  ASSERT_EQ(run(setup_copy(), {}, {}, 30).status, 0);
  publish(31);
  // The candidate's report names another release: its probe fails.
  const Outcome outcome = run(stable(), {}, {}, 30);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "Torvelane update deferred: candidate release failed its readiness check\n");
  EXPECT_EQ(active(), ActiveRelease::of(identity_of(30), 30));
  EXPECT_EQ(platform_runtime::count_directory_entries(install_root() / "versions").value(), 1u);
  EXPECT_FALSE(platform_runtime::read_update_journal(layout()).value());
  EXPECT_TRUE(eventually([&] { return launches() == 2; }, 5s));
}

// The install killed while a journal state's file is on disk, then recovery.
TEST_F(LauncherProcessTest, KilledInstallIsRecoveredByJournalState) {
  struct Case {
    const char* state_file;
    bool probe_passes;
    std::uint64_t expected_active;
  };
  // Staged: held by the previous terminal still running; Activated: held by
  // the candidate's slow probe.
  const std::vector<Case> cases = {
      {"update-1-staged.json", true, 30},
      {"update-1-staged.json", false, 30},
      {"update-3-activated.json", false, 30},
      {"update-3-activated.json", true, 31},
  };
  publish(30);
  ASSERT_EQ(run(setup_copy(), {}, {}, 30).status, 0);
  const std::vector<std::string> install = install_input(publish(31));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state_file) + (c.probe_passes ? " pass" : " fail"));
    ASSERT_EQ(active(), ActiveRelease::of(identity_of(30), 30));
    const fs::path previous = install_root() / "versions" / active()->directory_name / "torvelane_desktop";
    std::optional<Child> terminal;
    const bool staged = std::string(c.state_file) == "update-1-staged.json";
    if (staged) {
      terminal.emplace(previous, std::vector<std::string>{},
                       std::map<std::string, std::string>{{"TORVELANE_CANDIDATE_MODE", "hang"}},
                       dir_ / "t-out", dir_ / "t-err");
      ASSERT_TRUE(eventually([&] { return platform_runtime::program_running(previous); }, 5s));
    }
    auto env = environment(31);
    env["TORVELANE_TEST_WAIT_MS"] = "20000";
    if (!staged)
      env["TORVELANE_CANDIDATE_MODE"] = "hang";
    kill_install_at(install, c.state_file, env);
    terminal.reset();
    const Outcome recovered = run(stable(), {"--recover"}, {}, c.probe_passes ? 31 : 29);
    EXPECT_EQ(recovered.status, 0) << recovered.err;
    EXPECT_FALSE(platform_runtime::read_update_journal(layout()).value());
    EXPECT_EQ(active(), ActiveRelease::of(identity_of(c.expected_active), c.expected_active));
    EXPECT_EQ(platform_runtime::count_directory_entries(install_root() / "versions").value(), 1u);
  }
}

// The install killed in each state of its candidate's probe: the candidate
// ends with it. Killed while the candidate runs with a helper of its own
// started from its release, which no death of a parent reaches, the
// recovery (whose probe fails), by itself or as the start of a terminal
// launch, ends that helper before it removes the release.
TEST_F(LauncherProcessTest, AProbeKilledInAnyStateLeavesNoCandidateAndItsRollbackNothingRunning) {
  struct Case {
    const char* kill_at;  // a checkpoint, or "" for a kill once the candidate's helper runs
    const char* mode;
    bool grandchild;
    const char* next = "--recover";
  };
  const std::vector<Case> cases = {
      {"probe-report-cleared", "hang", false},
      {"probe-candidate-running", "hang", false},
      {"", "hang", true},
      {"", "hang", true, "--launch-desktop"},
      {"probe-candidate-ended", "report", true},
      {"probe-report-read", "report", true},
  };
  publish(30);
  ASSERT_EQ(run(setup_copy(), {}, {}, 30).status, 0);
  const std::vector<std::string> install = install_input(publish(31));
  const fs::path pids = dir_ / "candidate-pids";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(*c.kill_at != '\0' ? c.kill_at : "helper running") +
                 (c.grandchild ? ", leaving a grandchild, then " : ", then ") + c.next);
    fs::remove(pids);
    auto env = environment(31);
    env["TORVELANE_TEST_KILL_AT"] = c.kill_at;
    env["TORVELANE_CANDIDATE_MODE"] = c.mode;
    env["TORVELANE_CANDIDATE_GRANDCHILD"] = c.grandchild ? pids.string() : "";
    {
      Child launcher(stable(), install, env, dir_ / "i-out", dir_ / "i-err");
      if (*c.kill_at == '\0') {
        ASSERT_TRUE(eventually([&] { return present(pids); }, 10s)) << read_file(dir_ / "i-err");
        launcher.kill();
      } else {
        EXPECT_EQ(launcher.wait(30s), 128 + SIGKILL) << read_file(dir_ / "i-err");
      }
    }
    ASSERT_TRUE(present(lifecycle_root() / "update-3-activated.json"));
    pid_t candidate = 0;
    pid_t group = 0;
    pid_t helper = 0;
    std::ifstream(pids) >> candidate >> group >> helper;
    if (!c.grandchild) {
      // The launcher died once the candidate had been executed.
      EXPECT_TRUE(eventually([&] { return !platform_runtime::program_running(candidate_program()); }, 1s))
          << "the candidate outlived its launcher";
    } else if (candidate > 0) {
      EXPECT_TRUE(eventually([&] { return platform_runtime::testing::process_ended(candidate); }, 1s))
          << "the candidate outlived its launcher";
    }
    if (*c.kill_at == '\0') {
      // What the recovery has to end: the helper still runs from the release.
      ASSERT_GT(helper, 0);
      ASSERT_FALSE(platform_runtime::testing::process_ended(helper));
    }
    const std::size_t launched = launches();
    const Outcome recovered = run(stable(), {c.next}, {}, 29);
    EXPECT_EQ(recovered.status, 0) << recovered.err;
    EXPECT_EQ(active(), ActiveRelease::of(identity_of(30), 30));
    EXPECT_FALSE(present(candidate_program().parent_path()));
    EXPECT_FALSE(platform_runtime::program_running(candidate_program()))
        << "a process runs from the removed release";
    if (helper > 0) {
      EXPECT_TRUE(platform_runtime::testing::process_ended(helper))
          << "the candidate's helper outlived its release";
    }
    if (std::string(c.next) == "--launch-desktop") {
      EXPECT_TRUE(eventually([&] { return launches() == launched + 1; }, 5s));
    }
  }
}

// A rollback killed after it removed part of the candidate, then a start
// whose probe of the candidate passes: the candidate's remains are no
// release to keep, so the rollback is finished and the previous release
// stays the only one, verified in full.
TEST_F(LauncherProcessTest, AnInterruptedRollbackIsFinishedEvenWhenTheCandidateWouldStart) {
  struct Case {
    const char* kill_at;
    bool in_recovery;  // the rollback of a recovery instead of the install's own
    const char* next;
  };
  const std::vector<Case> cases = {
      {"rollback-record-removed", false, "--recover"},
      {"rollback-manifest-removed", false, "--launch-desktop"},
      {"rollback-record-removed", true, "--recover"},
      {"rollback-manifest-removed", true, "--launch-desktop"},
  };
  publish(30);
  ASSERT_EQ(run(setup_copy(), {}, {}, 30).status, 0);
  const std::vector<std::string> install = install_input(publish(31));
  const ActiveRelease previous = ActiveRelease::of(identity_of(30), 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kill_at) + (c.in_recovery ? " in recovery" : " in install"));
    const std::map<std::string, std::string> kill{{"TORVELANE_TEST_KILL_AT", c.kill_at}};
    // The probe that starts the rollback fails: its report names generation 29.
    if (c.in_recovery) {
      auto env = environment(31);
      env["TORVELANE_CANDIDATE_MODE"] = "hang";
      env["TORVELANE_TEST_WAIT_MS"] = "20000";
      kill_install_at(install, "update-3-activated.json", env);
      EXPECT_EQ(run(stable(), {"--recover"}, kill, 29).status, 128 + SIGKILL);
    } else {
      EXPECT_EQ(run(stable(), install, kill, 29).status, 128 + SIGKILL);
    }
    ASSERT_TRUE(present(lifecycle_root() / "update-3-activated.json"));
    const std::size_t launched = launches();
    const Outcome next = run(stable(), {c.next}, {}, 31);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(platform_runtime::read_update_journal(layout()).value());
    EXPECT_EQ(active(), previous);
    EXPECT_TRUE(platform_runtime::verify_single_active_release(layout(), previous));
    if (std::string(c.next) == "--launch-desktop") {
      EXPECT_TRUE(eventually([&] { return launches() == launched + 1; }, 5s));
    }
  }
}

bool keyring_available() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool credential_present(std::string_view service, std::string_view key) {
  auto vault = platform_runtime::CredentialVault::create(service);
  auto loaded = platform_runtime::credential_vault_load(vault.value(), key);
  return loaded && loaded.value().has_value();
}

class LocalDataRemovalTest : public LauncherProcessTest {
 protected:
  void SetUp() override {
    if (!keyring_available()) {
      if (std::getenv("TORVELANE_TEST_SERVICES") != nullptr)
        FAIL() << "the test session's Secret Service is missing";
      GTEST_SKIP() << "needs the test session's Secret Service (scripts/with-test-services)";
    }
    install_everything();
  }
  void install_everything() {
    publish(30);
    ASSERT_EQ(run(setup_copy(), {}, {}, 30).status, 0);
    // Everything an install owns besides the release.
    for (const char* sub : {"Torvelane/cache/tiles", "Torvelane/logs", "Torvelane/workspaces"})
      fs::create_directories(data_home_ / sub);
    write_file(data_home_ / "Torvelane" / "logs" / "terminal.log", "log");
    write_file(desktop_entry(), "[Desktop Entry]\n");
    for (const auto& [service, key] : entries())
      ASSERT_TRUE(platform_runtime::credential_vault_store(
          platform_runtime::CredentialVault::create(service).value(), key, bytes_of("secret")));
  }
  void TearDown() override {
    if (!keyring_available())
      return;
    for (const auto& [service, key] : entries())
      (void)platform_runtime::credential_vault_delete(
          platform_runtime::CredentialVault::create(service).value(), key);
  }

  static std::vector<std::pair<std::string_view, std::string_view>> entries() {
    return {{TERMINAL_CREDENTIAL_SERVICE, TERMINAL_CREDENTIAL_KEY},
            {ACCOUNT_CREDENTIAL_SERVICE, ACCOUNT_CREDENTIAL_KEY}};
  }
  fs::path desktop_entry() const { return data_home_ / "applications" / "Torvelane" / "Torvelane.desktop"; }
  fs::path stage() const { return data_home_ / "Programs" / ".Torvelane-uninstall-stage"; }

  // A launcher in the install directory again, as a user puts one there to
  // run the command once more.
  void restore_launcher() {
    fs::create_directories(install_root());
    fs::copy_file(TORVELANE_LAUNCHER_UNDER_TEST, stable(), fs::copy_options::overwrite_existing);
  }

  void expect_everything_removed() {
    for (const fs::path& gone : {install_root(), lifecycle_root(), data_home_ / "Torvelane", desktop_entry()})
      EXPECT_FALSE(present(gone)) << gone;
    for (const auto& [service, key] : entries())
      EXPECT_FALSE(credential_present(service, key)) << service;
  }

  SecretServiceLock keyring_lock_;
};

TEST_F(LocalDataRemovalTest, RemovesEveryOwnedItemAndTheStageAfterExit) {
  write_file(data_home_ / "applications" / "Torvelane" / "other.desktop", "kept");
  const Outcome outcome = run(stable(), {"--remove-all-local-data"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  expect_everything_removed();
  EXPECT_TRUE(present(data_home_ / "applications" / "Torvelane" / "other.desktop"));
  // The deleter logs its start, pauses, then removes the moved launcher and
  // the stage.
  EXPECT_TRUE(present(stage() / "torvelane_uninstall"));
  EXPECT_TRUE(eventually([&] { return read_file(stage() / "deleter.log") == "deleter-start\n"; }, 2s));
  EXPECT_TRUE(eventually([&] { return !present(stage()); }, 15s));
}

TEST_F(LocalDataRemovalTest, ARunningTerminalStopsItAndALaterRunResumes) {
  const fs::path running = install_root() / "versions" / active()->directory_name / "torvelane_desktop";
  {
    Child terminal(running, {}, {{"TORVELANE_CANDIDATE_MODE", "hang"}}, dir_ / "t-out", dir_ / "t-err");
    ASSERT_TRUE(eventually([&] { return platform_runtime::program_running(running); }, 5s));
    const Outcome failed = run(stable(), {"--remove-all-local-data"}, {{"TORVELANE_TEST_WAIT_MS", "300"}});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Torvelane lifecycle: uninstall is pending local-artifact cleanup\n");
    EXPECT_FALSE(present(desktop_entry()));
    for (const auto& [service, key] : entries())
      EXPECT_TRUE(credential_present(service, key)) << service;
    EXPECT_TRUE(present(data_home_ / "Torvelane" / "logs" / "terminal.log"));
    EXPECT_EQ(read_file(lifecycle_root() / "uninstall.json"), UNINSTALL_MARKER_CONTENT);
    EXPECT_FALSE(present(lifecycle_root() / "transaction.lock"));
    EXPECT_FALSE(present(stable())) << "the launcher was moved out even though the removal failed";
    // The deleter was started anyway and clears the stage.
    EXPECT_TRUE(eventually([&] { return !present(stage()); }, 15s));
  }
  // While the marker exists recovery leaves the store alone.
  fs::copy_file(TORVELANE_LAUNCHER_UNDER_TEST, stable());
  EXPECT_EQ(run(stable(), {"--recover"}).err,
            "Torvelane lifecycle: uninstall is pending local-artifact cleanup\n");
  const Outcome resumed = run(stable(), {"--remove-all-local-data"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_FALSE(present(install_root()));
  EXPECT_FALSE(present(lifecycle_root()));
  EXPECT_FALSE(present(data_home_ / "Torvelane"));
}

// The removal killed between its steps, then run once more: that run
// finishes it. Killed once the marker is gone, the install can also simply
// be set up again.
TEST_F(LocalDataRemovalTest, AKilledRemovalIsFinishedByTheNextRun) {
  // SetUp: the install is set up again instead. LoseReleases: the release
  // files go before the run again while the store's records stay, as a
  // removal that takes the directories first leaves them: a store that
  // cannot be read.
  enum class Next { Remove, SetUp, LoseReleases };
  struct Case {
    const char* kill_at;
    Next next;
  };
  const std::vector<Case> cases = {
      {"uninstall-marker-written", Next::Remove},       {"uninstall-records-removed", Next::Remove},
      {"uninstall-install-root-removed", Next::Remove}, {"uninstall-marker-deleted", Next::Remove},
      {"uninstall-lock-released", Next::Remove},        {"uninstall-marker-deleted", Next::SetUp},
      {"uninstall-marker-written", Next::LoseReleases},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const char* const next_names[] = {"removed again", "set up again", "releases lost, removed again"};
    SCOPED_TRACE(std::string(c.kill_at) + ", " + next_names[static_cast<int>(c.next)]);
    if (i > 0) {
      install_everything();
      // The deleter of the last run must be done before this run builds a stage.
      EXPECT_TRUE(eventually([&] { return !present(stage()); }, 15s));
    }
    const Outcome killed =
        run(stable(), {"--remove-all-local-data"}, {{"TORVELANE_TEST_KILL_AT", c.kill_at}});
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    if (c.next == Next::SetUp) {
      publish(30);
      const Outcome set_up = run(setup_copy(), {}, {}, 30);
      EXPECT_EQ(set_up.status, 0) << set_up.err;
      EXPECT_TRUE(
          platform_runtime::verify_single_active_release(layout(), ActiveRelease::of(identity_of(30), 30)));
    }
    if (c.next == Next::LoseReleases)
      fs::remove_all(install_root() / "versions");
    restore_launcher();
    // The first run again succeeds: a failing one would move the copy put in
    // the install directory out into the stage each time.
    const Outcome resumed = run(stable(), {"--remove-all-local-data"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    expect_everything_removed();
  }
}

TEST_F(LocalDataRemovalTest, ACopyOutsideTheInstallIsRefusedBeforeAnythingMoves) {
  const fs::path setup = setup_copy();
  write_file(setup.parent_path() / "holiday.jpg", "photo");
  const Outcome outcome = run(setup, {"--remove-all-local-data"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Torvelane lifecycle: Torvelane ownership inventory is invalid\n");
  EXPECT_TRUE(present(setup));
  EXPECT_TRUE(present(setup.parent_path() / "holiday.jpg"));
  EXPECT_FALSE(present(dir_ / ".Down loads-uninstall-stage"));
  EXPECT_TRUE(present(install_root()));
  for (const auto& [service, key] : entries())
    EXPECT_TRUE(credential_present(service, key)) << service;
}

}  // namespace
}  // namespace torvelane::launcher
