/*
 * Exercises loading, normalising and saving the workspace file in a real temporary folder, found
 * through the environment. A load tries the current file and, when that is missing or cannot be
 * read, the framed legacy file, which it migrates and then removes; failing both, it returns the
 * default state. A save normalises a copy and publishes it whole, which is checked by killing
 * forked writers part-way. The helpers assemble legacy bytes by hand and compare files with the
 * encoder's output. The fixture changes the environment of the whole process, so its tests must
 * run one after another within a process.
 */
#include "workspace_persistence/workspace_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::workspace_persistence {
namespace {

namespace fs = std::filesystem;
using platform_runtime::testing::read_file;
using platform_runtime::testing::TempDir;
using platform_runtime::testing::write_file;
using test_support::StderrCapture;

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Legacy framing: four length bytes, most significant first, then the envelope. The length leaves
// out its own four bytes, so a two-byte envelope gives 00 00 00 02 and a file of six bytes.
std::string frame(const std::string& envelope) {
  const auto n = static_cast<std::uint32_t>(envelope.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return out + envelope;
}

// Builds a Protobuf length-delimited field: key, varint length, body. Each pass emits the low
// seven bits and sets the top bit while more follow, so a length of 300 becomes AC 02. The test
// for the last byte sits inside the loop, so that an empty body still gets its length byte 0.
std::string length_prefixed(char key, const std::string& body) {
  std::string out(1, key);
  for (std::size_t n = body.size();; n >>= 7) {
    if (n < 0x80) {
      out += static_cast<char>(n);
      break;
    }
    out += static_cast<char>((n & 0x7F) | 0x80);
  }
  return out + body;
}

// Differs from the default state, so a load that fell back to the default cannot pass for a
// successful one.
WorkspaceState sample_state() {
  WorkspaceState state = default_workspace_state();
  state.workspace_revision = 7;
  state.workspace_tabs[0].label = "Research";
  return state;
}

// Points the data directory into a fresh temporary tree for each test.
class WorkspaceStoreTest : public ::testing::Test {
 protected:
  WorkspaceStoreTest() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"))
      saved_xdg_ = xdg;
    if (const char* home = std::getenv("HOME"))
      saved_home_ = home;
    ::setenv("XDG_DATA_HOME", root_.path().c_str(), 1);
  }
  ~WorkspaceStoreTest() override {
    restore("XDG_DATA_HOME", saved_xdg_);
    restore("HOME", saved_home_);
  }
  // A variable that was absent is unset again, not set to an empty string, which getenv would
  // report as present.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  fs::path data() const { return root_.path() / "Torvelane"; }
  fs::path current() const { return data() / "workspace-state.pb"; }
  fs::path legacy() const { return data() / "workspace-state.frame"; }

  // The state a load returns and the one line (or nothing) it wrote.
  std::pair<WorkspaceState, std::string> load() {
    // The capture has to start before the load and be taken after it, or the line would be missed.
    StderrCapture capture;
    WorkspaceState state = load_workspace_state();
    return {std::move(state), capture.take()};
  }

  TempDir root_;
  std::optional<std::string> saved_xdg_;
  std::optional<std::string> saved_home_;
};

TEST_F(WorkspaceStoreTest, LoadFallsBackToTheDefaultStateWithOneLine) {
  const std::string skipped = "Torvelane workspace restore skipped: ";
  const std::string bound = skipped + "workspace file exceeds the local persistence bound\n";
  // The braces make a string of two bytes: the key of field 1 and the version, 21, which the
  // loader accepts.
  const std::string envelope_21 = std::string{0x08, 21};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string line;
  };
  // An absent file, or a directory in its place, counts as nothing saved and stays silent. Content
  // that is refused yields a line, except a state without tabs, which decodes and is silently
  // replaced by the default. Empty files share the message of oversized ones. 12,582,913 is one
  // byte over the bound for a state; 12,582,917 is one over the limit of
  // read_bounded_workspace_file, which is four bytes wider, the size of the legacy length prefix.
  const Case cases[] = {
      {"no files", [] {}, ""},
      {"empty current file", [&] { write_file(current(), ""); }, bound},
      {"current file one byte over", [&] { write_file(current(), std::string(12'582'913, '\0')); }, bound},
      {"current file over the metadata bound", [&] { write_file(current(), std::string(12'582'917, '\0')); },
       bound},
      {"current file that does not decode", [&] { write_file(current(), std::string(1, '\0')); },
       skipped + "failed to decode Protobuf message: invalid tag value: 0\n"},
      {"current file without tabs", [&] { write_file(current(), "\x0a\x01x"); }, ""},
      {"a directory in the current file's place", [&] { fs::create_directories(current()); }, ""},
      {"empty legacy file", [&] { write_file(legacy(), ""); }, bound},
      {"legacy file of four bytes", [&] { write_file(legacy(), std::string(4, '\0')); },
       skipped + "legacy workspace frame is truncated\n"},
      {"legacy length 0", [&] { write_file(legacy(), std::string(4, '\0') + "x"); },
       skipped + "legacy workspace frame length is invalid\n"},
      {"legacy length short of the file", [&] { write_file(legacy(), frame(envelope_21) + "x"); },
       skipped + "legacy workspace frame length is invalid\n"},
      {"legacy version 20 without payload",
       [&] {
         // The payload is missing as well, but the version is judged first and decides the
         // message.
         write_file(legacy(), frame(std::string{0x08, 20}));
       },
       skipped + "legacy workspace protocol version is unsupported\n"},
      {"legacy without payload", [&] { write_file(legacy(), frame(envelope_21)); },
       skipped + "legacy workspace file does not contain workspace state\n"},
      {"legacy payload that does not decode",
       [&] { write_file(legacy(), frame(envelope_21 + length_prefixed(0x2A, "\x0a\x01\xff"))); },
       skipped +
           "failed to decode Protobuf message: WorkspaceState.provider: LegacyWorkspaceEnvelope.payload: "
           "invalid string value: data is not UTF-8 encoded\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    fs::create_directories(data());
    c.arrange();
    const auto [state, line] = load();
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(state, default_workspace_state());
    // Load writes nothing.
    EXPECT_FALSE(fs::exists(current().string() + ".tmp"));
  }
  // With no folder at all the load stays silent and does not create one.
  fs::remove_all(data());
  EXPECT_EQ(load().second, "");
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(WorkspaceStoreTest, LoadReadsAFileOfExactlyTheBound) {
  WorkspaceState state;
  // One tab is needed: a state without tabs would come back as the default and not as written.
  state.workspace_tabs.push_back({});
  // Key, four length bytes, the text and the tab's three bytes.
  state.provider = std::string(12'582'912 - 1 - 4 - 3, 'p');
  fs::create_directories(data());
  write_file(current(), as_text(encode_workspace_state(state)));
  ASSERT_EQ(fs::file_size(current()), 12'582'912u);
  const auto [loaded, line] = load();
  EXPECT_EQ(line, "");
  EXPECT_EQ(loaded, state);
}

TEST_F(WorkspaceStoreTest, DataDirectoryUnavailable) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  const auto [state, line] = load();
  EXPECT_EQ(line, "Torvelane workspace restore skipped: Torvelane ownership inventory is invalid\n");
  EXPECT_EQ(state, default_workspace_state());
  EXPECT_FALSE(workspace_state_path());
}

TEST_F(WorkspaceStoreTest, LegacyFileMigratesOnce) {
  fs::create_directories(data());
  const std::string payload = as_text(encode_workspace_state(sample_state()));
  // The envelope carries version 21 and then the state as field 5, whose key is 0x2A (5 << 3 | 2).
  write_file(legacy(), frame(std::string{0x08, 21} + length_prefixed(0x2A, payload)));

  const auto [migrated, line] = load();
  EXPECT_EQ(line, "");
  EXPECT_EQ(migrated, sample_state());
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_EQ(read_file(current()), payload);

  // The legacy file is gone by now, so this state can only come from the current one.
  const auto [again, second_line] = load();
  EXPECT_EQ(second_line, "");
  EXPECT_EQ(again, sample_state());
}

TEST_F(WorkspaceStoreTest, FailedMigrationKeepsTheLegacyFile) {
  // A non-empty folder under the current name blocks both steps: it cannot be read as a file,
  // which sends the load on to the legacy file, nor be replaced by one when the migration saves.
  fs::create_directories(current() / "occupied");
  const std::string payload = as_text(encode_workspace_state(sample_state()));
  const std::string legacy_bytes = frame(std::string{0x08, 21} + length_prefixed(0x2A, payload));
  write_file(legacy(), legacy_bytes);
  const auto [migrated, line] = load();
  EXPECT_EQ(migrated, sample_state());
  EXPECT_EQ(line, "Torvelane workspace migration could not persist the current format: " +
                      std::make_error_code(std::errc::is_a_directory).message() + "\n");
  // The old file goes only once the new one is in place; here it stays intact, so the state is not
  // lost with the failed save.
  EXPECT_EQ(read_file(legacy()), legacy_bytes);
}

// An alert the load keeps: a complete instrument and codes in range.
WorkspacePriceAlertState sound_alert(std::string id, std::int64_t price = 0) {
  WorkspacePriceAlertState alert;
  alert.id = std::move(id);
  alert.price = price;
  InstallProviderInstrument instrument;
  instrument.provider = "hyperliquid";
  instrument.instrument_id = "hyperliquid:perp:BTC";
  instrument.entitlement_id = "hyperliquid-public";
  instrument.price_scale = 2;
  alert.instrument = std::move(instrument);
  return alert;
}

// Prices serve the tests as tags: alerts that are compared get different ones, so the list shows
// which survived and in what order. The first pane must have a chart.
std::vector<std::int64_t> prices_of(const WorkspaceState& state) {
  std::vector<std::int64_t> prices;
  for (const auto& alert : state.workspace_tabs[0].panes[0].chart->price_alerts)
    prices.push_back(alert.price);
  return prices;
}

TEST_F(WorkspaceStoreTest, NormalisationKeepsTheFirst32AlertsWithUsableIds) {
  WorkspaceState state = default_workspace_state();
  WorkspaceChartState& chart = state.workspace_tabs[0].panes[0].chart.emplace();
  for (int i = 0; i < 40; ++i)
    chart.price_alerts.push_back(sound_alert("alert-" + std::to_string(i), i));
  chart.price_alerts[3].id = chart.price_alerts[1].id;  // a later duplicate
  chart.price_alerts[5].id = "";
  chart.price_alerts[6].id = std::string(129, 'x');
  chart.price_alerts[7].id = std::string(128, 'y');

  const WorkspaceState normalized = normalize_workspace_state(state.clone());
  // Alert 3 repeats the id of 1, 5 has none and 6 is a byte too long, while the 128 bytes of 7
  // just fit. Refused alerts do not count towards the 32: the five kept up to 7 and the 27 from 8
  // to 34 fill it, and 35 to 39 are cut off.
  std::vector<std::int64_t> expected = {0, 1, 2, 4, 7};
  for (int i = 8; static_cast<int>(expected.size()) < 32; ++i)
    expected.push_back(i);
  EXPECT_EQ(prices_of(normalized), expected);

  // Saving normalises a copy; the caller's state keeps its 40 alerts.
  ASSERT_TRUE(save_workspace_state(state, current()));
  EXPECT_EQ(state.workspace_tabs[0].panes[0].chart->price_alerts.size(), 40u);
  EXPECT_EQ(load().first, normalized);
  EXPECT_EQ(normalize_workspace_state(WorkspaceState{}), default_workspace_state());
}

// A file written by another build (or damaged) is read as it stands: the load
// itself decides which of its alerts come back.
TEST_F(WorkspaceStoreTest, LoadKeepsOnlyTheAlertsTheAcceptanceRuleAccepts) {
  struct Case {
    const char* name;
    // Changes one property of an otherwise sound alert, so a refusal can only be down to that
    // property.
    std::function<void(WorkspacePriceAlertState&)> spoil;
    bool kept;
  };
  const Case cases[] = {
      {"sound", [](auto&) {}, true},
      {"id of 128 bytes", [](auto& a) { a.id = std::string(128, 'a'); }, true},
      {"id of 129 bytes", [](auto& a) { a.id = std::string(129, 'a'); }, false},
      {"empty id", [](auto& a) { a.id.clear(); }, false},
      {"no instrument", [](auto& a) { a.instrument.reset(); }, false},
      {"no provider", [](auto& a) { a.instrument->provider.clear(); }, false},
      {"no instrument id", [](auto& a) { a.instrument->instrument_id.clear(); }, false},
      {"no entitlement", [](auto& a) { a.instrument->entitlement_id.clear(); }, false},
      {"price scale 18", [](auto& a) { a.instrument->price_scale = 18; }, true},
      {"price scale 19", [](auto& a) { a.instrument->price_scale = 19; }, false},
      {"condition 4", [](auto& a) { a.condition = 4; }, true},
      {"condition 9", [](auto& a) { a.condition = 9; }, false},
      {"negative condition", [](auto& a) { a.condition = -1; }, false},
      {"frequency 1", [](auto& a) { a.frequency = 1; }, true},
      {"frequency 2", [](auto& a) { a.frequency = 2; }, false},
      {"status 2", [](auto& a) { a.status = 2; }, false},
      {"side 2", [](auto& a) { a.price_scale_side = 2; }, true},
      {"side 3", [](auto& a) { a.price_scale_side = 3; }, false},
  };
  const auto load_alerts = [&](std::vector<WorkspacePriceAlertState> alerts) {
    WorkspaceState state = default_workspace_state();
    state.workspace_tabs[0].panes[0].chart.emplace().price_alerts = std::move(alerts);
    fs::remove_all(data());
    fs::create_directories(data());
    // Encoded and written directly, as save_workspace_state would normalise the alerts before the
    // load saw them.
    write_file(current(), as_text(encode_workspace_state(state)));
    auto [loaded, line] = load();
    EXPECT_EQ(line, "");
    return prices_of(loaded);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspacePriceAlertState alert = sound_alert("a1", 7);
    c.spoil(alert);
    // Sound neighbours on both sides show that a refusal drops one alert and leaves the others in
    // order.
    EXPECT_EQ(load_alerts({sound_alert("a0", 1), alert, sound_alert("a2", 3)}),
              c.kept ? (std::vector<std::int64_t>{1, 7, 3}) : (std::vector<std::int64_t>{1, 3}));
  }

  // The first stored alert of an identity decides it, also when it is
  // refused: a damaged first copy is not replaced by a sound later one.
  WorkspacePriceAlertState damaged = sound_alert("a1", 1);
  damaged.condition = 9;
  // The refused first a1 still claims its id, so the sound one priced 2 counts as a duplicate and
  // only a2 remains.
  EXPECT_EQ(load_alerts({damaged, sound_alert("a1", 2), sound_alert("a2", 3)}),
            (std::vector<std::int64_t>{3}));
  EXPECT_EQ(load_alerts({sound_alert("a1", 1), sound_alert("a1", 2)}), (std::vector<std::int64_t>{1}));

  // Each chart has identities of its own.
  WorkspaceState two = default_workspace_state();
  // A copy of the first pane under another pane id. Both charts then hold an alert with the id a1,
  // and neither may count as the other's duplicate.
  WorkspacePaneState second = two.workspace_tabs[0].panes[0];
  second.pane_id = 2;
  two.workspace_tabs[0].panes.push_back(std::move(second));
  for (auto& pane : two.workspace_tabs[0].panes)
    pane.chart.emplace().price_alerts = {sound_alert("a1", 5)};
  fs::remove_all(data());
  fs::create_directories(data());
  write_file(current(), as_text(encode_workspace_state(two)));
  const WorkspaceState loaded = load().first;
  for (const auto& pane : loaded.workspace_tabs[0].panes)
    EXPECT_EQ(pane.chart->price_alerts.size(), 1u);
}

TEST_F(WorkspaceStoreTest, SaveReplacesTheCurrentFile) {
  // The folder does not exist yet, so the first save also makes it. The empty state is normalised
  // on the way out and arrives as the default.
  ASSERT_TRUE(save_workspace_state(WorkspaceState{}, current()));
  EXPECT_EQ(read_file(current()), as_text(encode_workspace_state(default_workspace_state())));
  ASSERT_TRUE(save_workspace_state(sample_state(), current()));
  EXPECT_EQ(read_file(current()), as_text(encode_workspace_state(sample_state())));
  EXPECT_FALSE(fs::exists(data() / "workspace-state.pb.tmp"));
  // A single entry means that no temporary was left under any name, not just the one checked
  // above.
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);

  // A bare file name has no parent folder to write in, which is refused with a message of its own.
  auto no_directory = save_workspace_state(sample_state(), "workspace-state.pb");
  ASSERT_FALSE(no_directory);
  EXPECT_EQ(no_directory.error().display(), "workspace directory is unavailable");

  write_file(root_.path() / "plain", "x");
  auto below_a_file = save_workspace_state(sample_state(), root_.path() / "plain" / "workspace-state.pb");
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().kind, WorkspaceStoreErrorKind::System);
  EXPECT_EQ(read_file(root_.path() / "plain"), "x");
}

// Under the widest umask the folders a save makes, the data home's missing
// parents included, are the owner's alone; the file itself is too.
TEST_F(WorkspaceStoreTest, UnderAnOpenUmaskTheFoldersASaveMakesArePrivate) {
  ::setenv("XDG_DATA_HOME", (root_.path() / "home/data").c_str(), 1);
  const mode_t saved = ::umask(0);
  const auto path = workspace_state_path();
  // The outcome is only recorded here: an assertion failing at this point would leave the test
  // with the umask still 0 for the whole process.
  const bool saved_state = path && save_workspace_state(sample_state(), *path).has_value();
  ::umask(saved);
  ASSERT_TRUE(saved_state);
  const auto mode = [](const fs::path& where) { return fs::status(where).permissions(); };
  for (const char* made : {"home", "home/data", "home/data/Torvelane"})
    EXPECT_EQ(mode(root_.path() / made), fs::perms::owner_all) << made;
  EXPECT_EQ(mode(*path), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WorkspaceStoreTest, AWriterKilledMidSaveLeavesACompleteFile) {
  WorkspaceState a = sample_state();
  WorkspaceState b = sample_state();
  b.workspace_tabs[0].label = std::string(100'000, 'b');
  const std::string a_bytes = as_text(encode_workspace_state(a));
  const std::string b_bytes = as_text(encode_workspace_state(b));
  // Guarantees a complete file even when a child is killed before its first save finishes.
  ASSERT_TRUE(save_workspace_state(a, current()));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot return into the test runner and carry on
      // with the remaining tests.
      for (int i = 0;; ++i)
        (void)save_workspace_state(i % 2 == 0 ? b : a, current());
    }
    // Grows from 2 ms in the first round to 35 ms in the last, to spread the kills over different
    // points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + 3 * round));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Once the child has been reaped, nothing writes to the file any more and the read below sees
    // its final content.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string on_disk = read_file(current());
    EXPECT_TRUE(on_disk == a_bytes || on_disk == b_bytes) << on_disk.size() << " bytes";
  }
}

// Two terminals saving at once: each save must publish one writer's whole
// file, whatever the other is doing, and a kill at any point leaves one of
// them. The next start clears the temporaries the kills left.
TEST_F(WorkspaceStoreTest, TwoWritersKilledMidSaveLeaveOneWritersState) {
  WorkspaceState a = sample_state();
  a.workspace_tabs[0].label = std::string(300'000, 'a');
  WorkspaceState b = sample_state();
  b.workspace_tabs[0].label = std::string(7'000, 'b');
  const std::string a_bytes = as_text(encode_workspace_state(a));
  const std::string b_bytes = as_text(encode_workspace_state(b));
  ASSERT_TRUE(save_workspace_state(b, current()));
  // Returns in the parent alone, with the child's pid or a negative value that the caller checks;
  // the child saves its one state until it is killed.
  const auto writer = [&](const WorkspaceState& state) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;)
        (void)save_workspace_state(state, current());
    }
    return child;
  };
  const auto whole = [&](const std::string& on_disk) { return on_disk == a_bytes || on_disk == b_bytes; };
  int torn = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const pid_t first = writer(a);
    const pid_t second = writer(b);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // The parent reads against both live writers for 20 ms in the first round and 153 ms in the
    // last. Misses are counted and reported once after the loop, instead of as a failure for every
    // read.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + 7 * round);
    while (std::chrono::steady_clock::now() < until)
      torn += whole(read_file(current())) ? 0 : 1;
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    const std::string on_disk = read_file(current());
    EXPECT_TRUE(whole(on_disk)) << on_disk.size() << " bytes";
  }
  EXPECT_EQ(torn, 0) << "reads that were neither writer's file";
  // This load also clears the temporaries, so it has to come before the folder is listed.
  const WorkspaceState loaded = load().first;
  EXPECT_TRUE(loaded == normalize_workspace_state(a.clone()) ||
              loaded == normalize_workspace_state(b.clone()));
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(data()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"workspace-state.pb"});
}

TEST_F(WorkspaceStoreTest, AnUnreadableCurrentFileLetsTheLegacyFileMigrate) {
  fs::create_directories(data());
  // The link points at itself, so opening it fails and the load moves on to the legacy file. The
  // migration then puts a real file in the link's place.
  fs::create_symlink("workspace-state.pb", current());
  const std::string payload = as_text(encode_workspace_state(sample_state()));
  write_file(legacy(), frame(std::string{0x08, 21} + length_prefixed(0x2A, payload)));
  const auto [migrated, line] = load();
  EXPECT_EQ(line, "");
  EXPECT_EQ(migrated, sample_state());
  EXPECT_EQ(read_file(current()), payload);
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(WorkspaceStoreTest, BoundedReadOfAnyPath) {
  fs::create_directories(data());
  write_file(current(), "abc");
  EXPECT_EQ(read_bounded_workspace_file(current()).value(), "abc");
  EXPECT_EQ(read_bounded_workspace_file(legacy()).error().display(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  // The largest size this reader accepts, four bytes above the bound for a state; one more is
  // refused. It returns raw bytes without decoding them, so zeros will do.
  write_file(legacy(), std::string(12'582'916, '\0'));
  EXPECT_TRUE(read_bounded_workspace_file(legacy()));
  write_file(legacy(), std::string(12'582'917, '\0'));
  EXPECT_EQ(read_bounded_workspace_file(legacy()).error().display(),
            "workspace file exceeds the local persistence bound");
}

}  // namespace
}  // namespace torvelane::workspace_persistence
