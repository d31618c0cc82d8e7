/*
 * Checks how a gate verdict is drawn from two evidence records, a git checkout and the program
 * files the records name. A fixture class builds a temporary repository in which the evidence is
 * valid, and the tests then change it and compare the verdict. Records are kept as ordered pairs
 * of key and JSON text, so malformed documents are as easy to produce as good ones. The order of
 * use is to build the checkout, edit the records, write them to disk and only then collect.
 * Further tests cover the record reader, git output and file digests directly.
 */
#include "readiness_conformance/live_market_gate.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform_runtime/process.hpp"
#include "scratch_directory.hpp"

namespace torvelane::readiness_conformance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Computes the expected digest apart from the code under test, as 64 lower-case digits. Each byte
// gives its high half first: 0xA7 becomes "a7".
std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string text;
  for (unsigned char b : digest) {
    constexpr std::string_view HEX = "0123456789abcdef";
    text += HEX[b >> 4];
    text += HEX[b & 15];
  }
  return text;
}

std::string upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The -c options supply a name, an address and unsigned commits, so that a commit works whatever
// the user's own git settings are, and -C selects the directory. A failed run is reported and
// yields empty text.
std::string git(const fs::path& directory, std::vector<std::string> arguments) {
  std::vector<std::string> argv{"-c", "user.name=Torvelane Test", "-c", "user.email=test@localhost",
                                "-c", "commit.gpgsign=false",     "-C", directory.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto run = platform_runtime::run_with_output("git", argv, 1 << 20, 30s);
  EXPECT_TRUE(run && run->exit.succeeded()) << arguments.front();
  return run ? run->output : std::string();
}

// One evidence record as an ordered list of keys and JSON texts, so that a
// case can change, add or drop any member.
using Members = std::vector<std::pair<std::string, std::string>>;

// The texts of these records hold no character that needs an escape.
std::string json_text(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string object_text(const Members& members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    text += (i == 0 ? "\n  " : ",\n  ") + json_text(members[i].first) + ": " + members[i].second;
  }
  return text + "\n}\n";
}

// The positional form: keys are dropped, so a value's place in the list alone tells what it is.
std::string array_text(const Members& members) {
  std::string text = "[";
  for (std::size_t i = 0; i < members.size(); ++i)
    text += (i == 0 ? "" : ", ") + members[i].second;
  return text + "]";
}

// Replaces the first match in place, which keeps the order that array_text relies on; an unknown
// key goes to the end. A repeated key therefore has to be added with emplace_back.
void set(Members& members, const std::string& key, std::string value) {
  for (auto& member : members) {
    if (member.first == key) {
      member.second = std::move(value);
      return;
    }
  }
  members.emplace_back(key, std::move(value));
}

// A clean checkout with a committed ignore rule for the evidence directory,
// the two program files and evidence of two passed gate runs.
class GateCheckout {
 public:
  // scratch_ is declared before now_ and so exists before the body calls root(). The evidence is
  // only prepared here; it reaches the disk when a test writes it, after its edits.
  GateCheckout()
      : now_(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count())) {
    git(root(), {"init", "-q"});
    // The ignore rule is committed so that evidence and programs written under .cache/ later do
    // not make the work tree unclean.
    testing::write_text(root() / ".gitignore", ".cache/\n");
    git(root(), {"add", ".gitignore"});
    git(root(), {"commit", "-q", "-m", "start"});
    std::string revision = git(root(), {"rev-parse", "HEAD"});
    // Keeps the 40 hex digits of the commit and drops the newline that git prints after them.
    revision_ = revision.substr(0, 40);
    fs::create_directories(evidence_directory());
    for (const char* provider : {"hyperliquid", "rithmic"}) {
      const std::string program = std::string("program of the ") + provider + " gate run\n";
      testing::write_text(program_path(provider), program);
      // Eleven members, in the order the array form expects. The time is 60 s in the past, well
      // inside the accepted window, and the digest matches the program file written just above.
      evidence_[provider] = Members{
          {"schema_version", "1"},
          {"provider", json_text(provider)},
          {"evidence_scope", json_text("engine_live_market_gate")},
          {"outcome", json_text("passed")},
          {"completion_state", json_text("completed")},
          {"recorded_at_unix_seconds", std::to_string(now_ - 60)},
          {"source_revision", json_text(revision_)},
          {"source_clean", "true"},
          {"binary_path", json_text(std::string("live_market_gate_") + provider + ".bin")},
          {"binary_sha256", json_text(sha256_hex(program))},
          {"detail", json_text("recorded by the gate run")},
      };
    }
  }

  const fs::path& root() const { return scratch_.path(); }
  fs::path evidence_directory() const { return root() / ".cache" / "evidence"; }
  fs::path evidence_path(const std::string& provider) const {
    return evidence_directory() / ("live_market_gate_" + provider + ".json");
  }
  fs::path program_path(const std::string& provider) const {
    return evidence_directory() / ("live_market_gate_" + provider + ".bin");
  }
  Members& evidence(const std::string& provider) { return evidence_[provider]; }
  const std::string& revision() const { return revision_; }
  std::uint64_t now() const { return now_; }

  void write_evidence() {
    for (auto& [provider, members] : evidence_)
      testing::write_text(evidence_path(provider), object_text(members));
  }

  // Uses the time taken at construction, not the current one, so age limits can be tested to the
  // second however long git takes.
  LiveMarketGateStatus collect() { return collect_live_market_gate_evidence_in(root(), now_); }

 private:
  testing::ScratchDirectory scratch_;
  std::uint64_t now_;
  std::string revision_;
  std::map<std::string, Members> evidence_;
};

TEST(LiveMarketGate, KeywordsAreTheReportTexts) {
  EXPECT_EQ(keyword(LiveMarketGateStatus::NotRun), "not_run");
  EXPECT_EQ(keyword(LiveMarketGateStatus::Passed), "passed");
  EXPECT_EQ(keyword(LiveMarketGateStatus::Failed), "failed");
}

TEST(LiveMarketGate, ReaderTakesTheRecordInItsForms) {
  GateCheckout checkout;
  const Members base = checkout.evidence("rithmic");
  const auto read = read_recorded_live_market_gate(object_text(base));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->provider, "rithmic");
  EXPECT_EQ(read->outcome, GateOutcome::Passed);
  EXPECT_EQ(read->completion_state, CompletionState::Completed);
  EXPECT_EQ(read->source_revision, checkout.revision());
  EXPECT_TRUE(read->source_clean);
  EXPECT_EQ(read_recorded_live_market_gate(array_text(base)), read);
  // An enumeration may also be written as an object with one key and a null value; it must read
  // the same as the plain string.
  Members enumerations = base;
  set(enumerations, "outcome", R"({"passed": null})");
  set(enumerations, "completion_state", R"({"completed":null})");
  EXPECT_EQ(read_recorded_live_market_gate(object_text(enumerations)), read);

  struct Case {
    const char* name;
    std::function<std::string(Members)> text;
  };
  // These texts range from one wrong member to no record at all, and the reader must give nothing
  // rather than a partial record. 4294967296 is 2^32, one above the largest 32-bit value, and 1.0
  // is refused although it equals a whole number.
  const Case refused[] = {
      {"twelfth key",
       [](Members m) {
         set(m, "extra", "1");
         return object_text(m);
       }},
      {"missing key",
       [](Members m) {
         m.pop_back();
         return object_text(m);
       }},
      {"repeated key",
       [](Members m) {
         m.emplace_back("detail", "\"again\"");
         return object_text(m);
       }},
      {"null value",
       [](Members m) {
         set(m, "detail", "null");
         return object_text(m);
       }},
      {"number as text",
       [](Members m) {
         set(m, "schema_version", "\"1\"");
         return object_text(m);
       }},
      {"fraction",
       [](Members m) {
         set(m, "recorded_at_unix_seconds", "1.0");
         return object_text(m);
       }},
      {"negative time",
       [](Members m) {
         set(m, "recorded_at_unix_seconds", "-1");
         return object_text(m);
       }},
      {"schema beyond 32 bits",
       [](Members m) {
         set(m, "schema_version", "4294967296");
         return object_text(m);
       }},
      {"clean as text",
       [](Members m) {
         set(m, "source_clean", "\"true\"");
         return object_text(m);
       }},
      {"unknown outcome",
       [](Members m) {
         set(m, "outcome", "\"skipped\"");
         return object_text(m);
       }},
      {"enumeration of two entries",
       [](Members m) {
         set(m, "outcome", R"({"passed": null, "failed": null})");
         return object_text(m);
       }},
      {"enumeration with a value",
       [](Members m) {
         set(m, "completion_state", R"({"completed": 1})");
         return object_text(m);
       }},
      {"trailing content", [](Members m) { return object_text(m) + "x"; }},
      {"two documents", [](Members m) { return object_text(m) + "{}"; }},
      {"array of ten",
       [](Members m) {
         m.pop_back();
         return array_text(m);
       }},
      {"array of twelve",
       [](Members m) {
         m.emplace_back("x", "\"x\"");
         return array_text(m);
       }},
      {"not a record", [](Members) { return std::string("\"passed\""); }},
      {"empty", [](Members) { return std::string(); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_recorded_live_market_gate(c.text(base)).has_value());
  }
}

TEST(LiveMarketGate, VerdictFollowsTheCheckoutAndBothEvidenceFiles) {
  struct Case {
    const char* name;
    std::function<void(GateCheckout&)> change;
    LiveMarketGateStatus expected;
  };
  // Builds a case action that is run later, so it captures value by copy. The value is computed
  // from the checkout, since its revision, time and paths exist only then.
  const auto edit = [](const char* provider, const char* key,
                       std::function<std::string(GateCheckout&)> value) {
    return [=](GateCheckout& g) { set(g.evidence(provider), key, value(g)); };
  };
  const auto fixed = [](std::string text) { return [text](GateCheckout&) { return text; }; };
  // Offset in seconds from the checkout's own time: -86'400 is exactly one day old and still
  // accepted, -86'401 is not; ahead of that time the limit is 300.
  const auto recorded = [](std::int64_t offset) {
    return [offset](GateCheckout& g) { return std::to_string(static_cast<std::int64_t>(g.now()) + offset); };
  };
  using Status = LiveMarketGateStatus;
  // An unclean checkout gives NotRun even with two good records. Otherwise one valid failure
  // decides for Failed, even if the other record is missing or unreadable, and Passed needs both
  // records to be valid, complete, recent and tied to the current revision and program file. A
  // record that breaks a rule counts as absent, not as failed.
  const Case cases[] = {
      {"both passed", [](GateCheckout&) {}, Status::Passed},
      {"untracked file", [](GateCheckout& g) { testing::write_text(g.root() / "notes.txt", "x"); },
       Status::NotRun},
      {"modified file",
       [](GateCheckout& g) { testing::write_text(g.root() / ".gitignore", ".cache/\nmore\n"); },
       Status::NotRun},
      {"hyperliquid failed, rithmic unreadable",
       [&](GateCheckout& g) {
         edit("hyperliquid", "outcome", fixed("\"failed\""))(g);
         set(g.evidence("rithmic"), "schema_version", "\"broken\"");
       },
       Status::Failed},
      {"hyperliquid missing, rithmic failed",
       [&](GateCheckout& g) {
         g.evidence("hyperliquid").clear();
         edit("rithmic", "outcome", fixed("\"failed\""))(g);
       },
       Status::Failed},
      {"hyperliquid missing, rithmic passed", [](GateCheckout& g) { g.evidence("hyperliquid").clear(); },
       Status::NotRun},
      {"failed but incomplete",
       [&](GateCheckout& g) {
         // Both members change, since only a completed run may count as failed.
         edit("hyperliquid", "outcome", fixed("\"failed\""))(g);
         edit("hyperliquid", "completion_state", fixed("\"incomplete\""))(g);
       },
       Status::NotRun},
      {"a day old", edit("rithmic", "recorded_at_unix_seconds", recorded(-86'400)), Status::Passed},
      {"a day and a second old", edit("rithmic", "recorded_at_unix_seconds", recorded(-86'401)),
       Status::NotRun},
      {"five minutes ahead", edit("rithmic", "recorded_at_unix_seconds", recorded(300)), Status::Passed},
      {"five minutes and a second ahead", edit("rithmic", "recorded_at_unix_seconds", recorded(301)),
       Status::NotRun},
      {"upper-case digest",
       edit("rithmic", "binary_sha256",
            [](GateCheckout& g) {
              // Digest digits may be in either case, unlike the revision in the next case, which
              // must match as git prints it.
              return "\"" + upper(sha256_hex(testing::read_text(g.program_path("rithmic")))) + "\"";
            }),
       Status::Passed},
      {"upper-case revision",
       edit("rithmic", "source_revision", [](GateCheckout& g) { return "\"" + upper(g.revision()) + "\""; }),
       Status::NotRun},
      {"dot-slash program path", edit("rithmic", "binary_path", fixed("\"./live_market_gate_rithmic.bin\"")),
       Status::NotRun},
      {"absolute program path",
       edit("rithmic", "binary_path",
            [](GateCheckout& g) { return "\"" + g.program_path("rithmic").string() + "\""; }),
       Status::NotRun},
      {"other provider's program",
       edit("rithmic", "binary_path", fixed("\"live_market_gate_hyperliquid.bin\"")), Status::NotRun},
      {"foreign provider", edit("rithmic", "provider", fixed("\"hyperliquid\"")), Status::NotRun},
      {"other scope", edit("rithmic", "evidence_scope", fixed("\"engine_replay_gate\"")), Status::NotRun},
      {"schema 2", edit("rithmic", "schema_version", fixed("2")), Status::NotRun},
      {"unclean source", edit("rithmic", "source_clean", fixed("false")), Status::NotRun},
      {"detail of 4096 bytes", edit("rithmic", "detail", fixed("\"" + std::string(4096, 'd') + "\"")),
       Status::Passed},
      {"detail of 4097 bytes", edit("rithmic", "detail", fixed("\"" + std::string(4097, 'd') + "\"")),
       Status::NotRun},
      {"twelfth key", edit("rithmic", "operator", fixed("\"someone\"")), Status::NotRun},
      {"short digest", edit("rithmic", "binary_sha256", fixed("\"abc\"")), Status::NotRun},
      {"changed program file",
       [](GateCheckout& g) { testing::write_text(g.program_path("rithmic"), "another program\n"); },
       Status::NotRun},
      {"missing program file", [](GateCheckout& g) { fs::remove(g.program_path("hyperliquid")); },
       Status::NotRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateCheckout checkout;
    c.change(checkout);
    // Cleared evidence is a missing file.
    for (const char* provider : {"hyperliquid", "rithmic"}) {
      if (!checkout.evidence(provider).empty())
        testing::write_text(checkout.evidence_path(provider), object_text(checkout.evidence(provider)));
    }
    EXPECT_EQ(checkout.collect(), c.expected);
  }
}

TEST(LiveMarketGate, EvidenceFilesAreBoundedAt16KiB) {
  GateCheckout checkout;
  checkout.write_evidence();
  const std::string text = object_text(checkout.evidence("hyperliquid"));
  for (const auto& [size, expected] : {std::pair{std::size_t{16'384}, LiveMarketGateStatus::Passed},
                                       std::pair{std::size_t{16'385}, LiveMarketGateStatus::NotRun}}) {
    SCOPED_TRACE(size);
    // Trailing spaces are allowed after a JSON document, so the padding changes the size and not
    // the record: 16 * 1024 = 16'384 bytes pass and one more gives NotRun.
    testing::write_text(checkout.evidence_path("hyperliquid"), text + std::string(size - text.size(), ' '));
    EXPECT_EQ(fs::file_size(checkout.evidence_path("hyperliquid")), size);
    EXPECT_EQ(checkout.collect(), expected);
  }
}

TEST(LiveMarketGate, NoVerdictWithoutGitOrARepository) {
  GateCheckout checkout;
  checkout.write_evidence();
  // Shows that this checkout passes as it stands, so its NotRun below comes from the missing git
  // alone.
  ASSERT_EQ(checkout.collect(), LiveMarketGateStatus::Passed);

  testing::ScratchDirectory no_repository;
  EXPECT_EQ(collect_live_market_gate_evidence_in(no_repository.path(), checkout.now()),
            LiveMarketGateStatus::NotRun);

  const char* saved = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string path = saved != nullptr ? saved : "";
  // With an empty directory as the only search path, no git can be found. The old path is restored
  // before the results are checked, so nothing after that runs without git.
  testing::ScratchDirectory empty_bin;
  ::setenv("PATH", empty_bin.path().c_str(), 1);
  const LiveMarketGateStatus without_git = checkout.collect();
  const auto git_output = run_git_output(checkout.root(), {"rev-parse", "HEAD"});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(without_git, LiveMarketGateStatus::NotRun);
  EXPECT_FALSE(git_output.has_value());
}

TEST(LiveMarketGate, RepositorySettingsStartNoMonitorProgram) {
  GateCheckout checkout;
  checkout.write_evidence();
  const fs::path marker = checkout.root() / ".cache" / "monitor-ran";
  const fs::path hook = checkout.root() / ".cache" / "monitor";
  // The script records that it ran by creating the marker. Script and marker lie under the ignored
  // .cache/, so they leave the checkout clean and cannot turn the verdict by themselves.
  testing::write_text(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  git(checkout.root(), {"config", "core.fsmonitor", hook.string()});
  // Plain git runs the configured monitor: the setting is live.
  git(checkout.root(), {"status", "--porcelain=v1"});
  ASSERT_TRUE(fs::exists(marker));
  // Removed so that a marker found later can only come from the collect call.
  fs::remove(marker);

  EXPECT_EQ(checkout.collect(), LiveMarketGateStatus::Passed);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(LiveMarketGate, GitOutputIsTrimmedUtf8OrNothing) {
  GateCheckout checkout;
  // C2 A0 and E3 80 80 are the no-break space and the ideographic space in UTF-8; both are trimmed
  // along with plain spaces and the newline, which leaves five bytes.
  git(checkout.root(), {"config", "torvelane.spaced", "\xC2\xA0 value \xE3\x80\x80"});
  EXPECT_EQ(run_git_output(checkout.root(), {"config", "torvelane.spaced"}), "value");
  // git config exits with an error for an unset key, and a failed command gives no output at all
  // rather than an empty text.
  EXPECT_FALSE(run_git_output(checkout.root(), {"config", "torvelane.missing"}).has_value());
  // E9 starts a multi-byte sequence that does not continue, so the output is not valid UTF-8 and
  // is refused whole.
  git(checkout.root(), {"config", "torvelane.bytes", "caf\xE9"});
  EXPECT_FALSE(run_git_output(checkout.root(), {"config", "torvelane.bytes"}).has_value());
}

TEST(LiveMarketGate, ProgramDigestReadsTheWholeFile) {
  testing::ScratchDirectory scratch;
  for (const std::size_t size : {std::size_t{0}, std::size_t{16'384}, std::size_t{40'000}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // The pattern 3, 10, 17 and so on wraps at 256 and has its first zero byte at index 219, so a
    // read that stops at a zero would give another digest.
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>(i * 7 + 3);
    testing::write_text(scratch.path() / "program", bytes);
    auto digest = file_sha256_hex(scratch.path() / "program");
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, sha256_hex(bytes));
  }
  EXPECT_FALSE(file_sha256_hex(scratch.path() / "missing"));
  EXPECT_FALSE(file_sha256_hex(scratch.path()));
}

}  // namespace
}  // namespace torvelane::readiness_conformance
