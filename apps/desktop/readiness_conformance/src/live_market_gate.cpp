/*
 * Decides whether recorded gate results for the listed providers still speak for the present
 * checkout, and reports not run, passed or failed. Git is asked first for the revision and for a
 * clean tree; then each provider's evidence is read, parsed strictly and compared with that
 * revision, the clock and the digest of the binary beside it. Evidence that is absent, malformed,
 * out of date or made from another revision leads to not run, never to failed. An acceptable
 * record of a failure outweighs whatever the other provider shows.
 */
#include "readiness_conformance/live_market_gate.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <memory>

#include "foundation/json/parse.hpp"
#include "foundation/json/record.hpp"
#include "foundation/json/value.hpp"
#include "foundation/json/write.hpp"
#include "platform_runtime/process.hpp"
#include "platform_runtime/whole_file.hpp"

#ifndef TORVELANE_DESKTOP_APPLICATION_DIR
#error "TORVELANE_DESKTOP_APPLICATION_DIR names the desktop application directory of the source checkout"
#endif

namespace torvelane::readiness_conformance {

namespace {

using foundation::fail;
namespace json = foundation::json;

// The position of a name is the index by which read_recorded_live_market_gate fetches its value,
// from 0 for the schema version to 10 for the detail. Reordering or inserting a name means
// renumbering there.
constexpr std::array<std::string_view, 11> FIELD_NAMES = {"schema_version",
                                                          "provider",
                                                          "evidence_scope",
                                                          "outcome",
                                                          "completion_state",
                                                          "recorded_at_unix_seconds",
                                                          "source_revision",
                                                          "source_clean",
                                                          "binary_path",
                                                          "binary_sha256",
                                                          "detail"};

constexpr std::string_view EVIDENCE_SCOPE = "engine_live_market_gate";
constexpr std::uint32_t EVIDENCE_SCHEMA_VERSION = 1;
// The length of a full SHA-1 object name in hexadecimal. A repository whose object names are
// SHA-256 has 64 digits and so yields not run.
constexpr std::size_t REVISION_LENGTH = 40;
// A SHA-256 digest has 32 bytes, written as two digits each.
constexpr std::size_t DIGEST_HEX_LENGTH = 64;

// The path is relative to the repository root. The provider's binary is looked for in the same
// directory as its evidence file.
struct Provider {
  std::string_view name;
  std::string_view evidence_file;
};
// Every provider listed has to have passed for the whole to pass, so adding an entry makes the
// gate stricter.
constexpr std::array<Provider, 2> PROVIDERS = {
    Provider{"hyperliquid", ".cache/evidence/live_market_gate_hyperliquid.json"},
    Provider{"rithmic", ".cache/evidence/live_market_gate_rithmic.json"}};

// Git's output is a revision or a status listing; anything longer than this
// is not a clean checkout either way.
constexpr std::size_t GIT_OUTPUT_MAX_BYTES = 1'048'576;
constexpr std::chrono::seconds GIT_DEADLINE{30};

// Returns a copy, so the text outlives the parsed document it came from. A missing field and one
// of another type both come back empty.
std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return std::string(*value->get_string());
}

// Only a value the parser has stored as Uint64 is taken; a string of digits or a negative number
// counts as absent.
std::optional<std::uint64_t> unsigned_of(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Kind::Uint64)
    return std::nullopt;
  return value->get_uint64();
}

// A unit enumeration value: its name as a string, or an object of one member
// whose key is the name and whose value is null.
std::optional<std::string_view> variant_name(const json::Value* value) {
  if (value == nullptr)
    return std::nullopt;
  if (value->is_string())
    return *value->get_string();
  const json::Object* members = value->if_object();
  if (members == nullptr)
    return std::nullopt;
  const json::Object& object = *members;
  if (object.size() != 1 || !object[0].value().is_null())
    return std::nullopt;
  // Views text of the parsed document, so it must not outlive it. The two callers turn it into an
  // enumerator at once.
  return object[0].key();
}

// Comparing an empty optional with a name is false, so a missing field falls through both tests
// and comes back empty. Names match by exact case.
std::optional<GateOutcome> outcome_of(const json::Value* value) {
  const auto name = variant_name(value);
  if (name == "passed")
    return GateOutcome::Passed;
  if (name == "failed")
    return GateOutcome::Failed;
  return std::nullopt;
}

std::optional<CompletionState> completion_of(const json::Value* value) {
  const auto name = variant_name(value);
  if (name == "completed")
    return CompletionState::Completed;
  if (name == "incomplete")
    return CompletionState::Incomplete;
  return std::nullopt;
}

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for empty text, so both users check the length beforehand.
bool all_hex(std::string_view text) noexcept {
  for (const char c : text) {
    if (!is_hex_digit(c))
      return false;
  }
  return true;
}

char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds A to Z only. A digest recorded in capitals thus matches the lower-case text that
// file_sha256_hex produces.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The code points with Unicode's White_Space property, spelled out so that the answer does not
// depend on the locale.
bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `at` of valid UTF-8 text, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) noexcept {
  // The cast matters where char is signed: a lead byte of 0x80 or more would be negative and pass
  // for ASCII below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return {lead, 1};
  // The lead byte alone decides how many bytes are read, with no check against the end of the
  // text; that is why the text must be valid. The bytes C2 A0 give (2 << 6) | 0x20, which is 0xA0,
  // with length 2.
  if (lead < 0xE0)
    return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  if (lead < 0xF0)
    return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
  return {static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                (byte(3) & 0x3F)),
          4};
}

// Valid UTF-8 only.
std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t first = 0;
  while (first < text.size()) {
    const auto [c, length] = decode_at(text, first);
    if (!is_white_space(c))
      break;
    first += length;
  }
  std::size_t end = text.size();
  // Stopping at the first kept character means that text of nothing but white space ends up empty
  // instead of running past its start.
  while (end > first) {
    std::size_t start = end - 1;
    // Steps back over continuation bytes, those of the form 10xxxxxx, to the lead byte, because
    // decode_at has to start at the beginning of a character.
    while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    if (!is_white_space(decode_at(text, start).first))
      break;
    end = start;
  }
  // Still a view of the caller's text, so a caller that needs it for longer has to copy it.
  return text.substr(first, end - first);
}

struct DigestContext {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

// Closes the file on each way out of file_sha256_hex. Copying is barred because two copies would
// close the same number twice, and -1 stands for nothing open.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Has to be called straight after the failing call, before anything else can set errno. The
// callers build the error before their Descriptor is closed.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Reads, checks and weighs one provider's evidence.
enum class Verdict : std::uint8_t { Unacceptable, Passed, Failed };

// A file that is missing, too large, unreadable as a record or not acceptable gives the same
// verdict; the cause is not passed on.
Verdict judge(const std::filesystem::path& root, const Provider& provider, std::string_view revision,
              std::uint64_t now_unix_seconds) {
  const std::filesystem::path evidence = root / provider.evidence_file;
  auto bytes = platform_runtime::read_whole_file(evidence, GATE_EVIDENCE_MAX_BYTES);
  if (!bytes)
    return Verdict::Unacceptable;
  const auto record = read_recorded_live_market_gate(*bytes);
  if (!record ||
      !gate_evidence_acceptable(*record, provider.name, revision, now_unix_seconds, evidence.parent_path()))
    return Verdict::Unacceptable;
  // The outcome is looked at only once the record has been accepted, so an old or foreign record
  // of a failure cannot make the gate fail.
  return record->outcome == GateOutcome::Passed ? Verdict::Passed : Verdict::Failed;
}

}  // namespace

std::string_view keyword(LiveMarketGateStatus status) noexcept {
  switch (status) {
    case LiveMarketGateStatus::NotRun:
      return "not_run";
    case LiveMarketGateStatus::Passed:
      return "passed";
    case LiveMarketGateStatus::Failed:
      return "failed";
  }
  // Reached only for a value outside the enumerators.
  return "not_run";
}

// Checks form only: the right fields, each once and of the right type. Whether the values suit the
// checkout is left to gate_evidence_acceptable. Unknown or repeated keys make the whole record
// unreadable, and no partial record is ever returned.
std::optional<RecordedLiveMarketGate> read_recorded_live_market_gate(std::string_view bytes) {
  // An object or array of the record, one level more for an enumeration's
  // object form.
  auto parsed =
      json::parse(bytes, json::ParseOptions{.max_depth = 3, .repeated_key = json::RepeatedKey::Reject});
  if (!parsed)
    return std::nullopt;
  auto fields = json::bind_record(*parsed, FIELD_NAMES,
                                  json::RecordShape{json::UnknownKeys::Reject, json::ArrayForm::Exact});
  if (!fields)
    return std::nullopt;
  const auto& bound = *fields;
  const auto schema = unsigned_of(bound[0]);
  auto provider = text_of(bound[1]);
  auto scope = text_of(bound[2]);
  const auto outcome = outcome_of(bound[3]);
  const auto completion = completion_of(bound[4]);
  const auto recorded_at = unsigned_of(bound[5]);
  auto revision = text_of(bound[6]);
  // Presence is kept apart from the value: false is a readable answer that gets rejected later,
  // whereas a missing or non-boolean field makes the record unreadable.
  const bool clean_present = bound[7] != nullptr && bound[7]->is_bool();
  const bool clean = clean_present && bound[7]->get_bool().value_or(false);
  auto binary_path = text_of(bound[8]);
  auto binary_sha256 = text_of(bound[9]);
  auto detail = text_of(bound[10]);
  // The range check on the schema has to come before the narrowing cast below. Without it
  // 4294967297 would turn into 1 and be taken for the current version.
  if (!schema || *schema > std::numeric_limits<std::uint32_t>::max() || !provider || !scope || !outcome ||
      !completion || !recorded_at || !revision || !clean_present || !binary_path || !binary_sha256 || !detail)
    return std::nullopt;
  return RecordedLiveMarketGate{static_cast<std::uint32_t>(*schema),
                                std::move(*provider),
                                std::move(*scope),
                                *outcome,
                                *completion,
                                *recorded_at,
                                std::move(*revision),
                                clean,
                                std::move(*binary_path),
                                std::move(*binary_sha256),
                                std::move(*detail)};
}

// Two levels above the application directory compiled into the program, so it names the source
// checkout and does not depend on the working directory.
std::filesystem::path live_market_gate_repository_root() {
  return std::filesystem::path(TORVELANE_DESKTOP_APPLICATION_DIR) / ".." / "..";
}

// An empty string is a real answer, as from the status of a clean tree, and differs from no value,
// which means that git could not be run, failed, ran too long, or wrote too much or invalid text.
std::optional<std::string> run_git_output(const std::filesystem::path& directory,
                                          const std::vector<std::string>& arguments) {
  // The directory is fixed at build time but its repository settings are
  // not: a configured file-system monitor would be another program started
  // by this one.
  std::vector<std::string> argv{"-c", "core.fsmonitor=false", "-C", directory.string()};
  // The options above apply to git itself and have to stand before the subcommand, so the caller's
  // arguments go last.
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto run = platform_runtime::run_with_output("git", argv, GIT_OUTPUT_MAX_BYTES, GIT_DEADLINE);
  // The UTF-8 check has to come before the trimming, whose decoder relies on it. Trimming removes
  // the line end, without which a revision would be 41 characters long.
  if (!run || !run->exit.succeeded() || run->output_truncated || !json::is_valid_utf8(run->output))
    return std::nullopt;
  return std::string(trim_white_space(run->output));
}

// Reads the file piece by piece, so its size does not affect memory use, and returns 64 lower-case
// digits.
foundation::Result<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path) {
  Descriptor file;
  do {
    // With O_NONBLOCK, opening a pipe that has no writer returns at once, so the file type check
    // below gets its turn instead of the call waiting forever.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0)
    return fail(last_error());
  // Asks about the open descriptor and not the path, so the file checked is the one that is read
  // even if the path is replaced meanwhile.
  struct stat meta {};
  if (::fstat(file.fd, &meta) != 0)
    return fail(last_error());
  // A pipe or device in its place would never end or is no program.
  if (!S_ISREG(meta.st_mode))
    return fail(std::make_error_code(S_ISDIR(meta.st_mode) ? std::errc::is_a_directory
                                                           : std::errc::invalid_argument));
  const std::unique_ptr<EVP_MD_CTX, DigestContext> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return fail(std::make_error_code(std::errc::not_enough_memory));
  std::array<unsigned char, PROGRAM_FILE_READ_BYTES> piece{};
  for (;;) {
    // A read may return less than a full piece before the end; only 0 ends the loop, and each
    // round hashes just the bytes received.
    const ssize_t got = ::read(file.fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return fail(last_error());
    if (got == 0)
      break;
    if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got)) != 1)
      return fail(std::make_error_code(std::errc::io_error));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 32)
    return fail(std::make_error_code(std::errc::io_error));
  constexpr std::string_view HEX = "0123456789abcdef";
  std::string text;
  text.reserve(DIGEST_HEX_LENGTH);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first: the byte 0xAF becomes "af".
    text.push_back(HEX[digest[i] >> 4]);
    text.push_back(HEX[digest[i] & 0x0F]);
  }
  return text;
}

bool gate_evidence_acceptable(const RecordedLiveMarketGate& record, std::string_view provider,
                              std::string_view revision, std::uint64_t now_unix_seconds,
                              const std::filesystem::path& evidence_directory) {
  // A record dated after the present has age 0; plain subtraction would wrap to a huge number.
  // With now at 100 and a record at 130 the age is 0, and whether 30 seconds ahead is acceptable
  // is decided by the limit below.
  const std::uint64_t age = now_unix_seconds > record.recorded_at_unix_seconds
                                ? now_unix_seconds - record.recorded_at_unix_seconds
                                : 0;
  // The latest time a record may bear, allowing for clocks that differ a little. The sum stops at
  // the largest value, as wrapping would give a small limit and turn away current records.
  const std::uint64_t latest =
      now_unix_seconds > std::numeric_limits<std::uint64_t>::max() - GATE_EVIDENCE_MAX_LEAD_SECONDS
          ? std::numeric_limits<std::uint64_t>::max()
          : now_unix_seconds + GATE_EVIDENCE_MAX_LEAD_SECONDS;
  // The recorded path must equal this bare name, such as live_market_gate_rithmic.bin. It has no
  // directory part, so the file hashed below is the one of that name beside the evidence.
  std::string expected_binary = "live_market_gate_";
  expected_binary += provider;
  expected_binary += ".bin";
  const bool fields_hold =
      record.schema_version == EVIDENCE_SCHEMA_VERSION && record.evidence_scope == EVIDENCE_SCOPE &&
      record.provider == provider && record.completion_state == CompletionState::Completed &&
      record.source_clean && record.source_revision.size() == REVISION_LENGTH &&
      record.source_revision == revision && age <= GATE_EVIDENCE_MAX_AGE_SECONDS &&
      record.recorded_at_unix_seconds <= latest && record.detail.size() <= GATE_DETAIL_MAX_BYTES &&
      json::is_valid_utf8(record.binary_path) && record.binary_path == expected_binary &&
      record.binary_sha256.size() == DIGEST_HEX_LENGTH && all_hex(record.binary_sha256);
  // The binary is read and hashed only after all the cheaper checks have held.
  if (!fields_hold)
    return false;
  const auto digest = file_sha256_hex(evidence_directory / record.binary_path);
  // A binary that is missing or cannot be read makes the evidence unacceptable, the same as one
  // whose digest differs.
  return digest && equal_ignoring_ascii_case(*digest, record.binary_sha256);
}

namespace {

// The clock is read once the checkout has been judged, so that the age of
// the evidence counts the time git took.
template <typename Now>
LiveMarketGateStatus collect_with_clock(const std::filesystem::path& repository_root, Now now) {
  const auto revision = run_git_output(repository_root, {"rev-parse", "HEAD"});
  if (!revision || revision->size() != REVISION_LENGTH || !all_hex(*revision))
    return LiveMarketGateStatus::NotRun;
  // Untracked files count as changes too. The evidence files lie inside the checkout, so they have
  // to be ignored or committed, or their own presence would lead to not run.
  const auto status = run_git_output(repository_root, {"status", "--porcelain=v1", "--untracked-files=all"});
  if (!status || !status->empty())
    return LiveMarketGateStatus::NotRun;
  const std::uint64_t now_unix_seconds = now();
  // Starts from passed and can only be lowered, so it survives only if no provider objects.
  LiveMarketGateStatus verdict = LiveMarketGateStatus::Passed;
  for (const Provider& provider : PROVIDERS) {
    switch (judge(repository_root, provider, *revision, now_unix_seconds)) {
      case Verdict::Unacceptable:
        // Goes on to the next provider instead of returning, since an acceptable failure there
        // still outranks this. If the first is unacceptable and the second failed, the answer is
        // failed.
        verdict = LiveMarketGateStatus::NotRun;
        break;
      case Verdict::Failed:
        return LiveMarketGateStatus::Failed;
      case Verdict::Passed:
        break;
    }
  }
  return verdict;
}

}  // namespace

// Takes root and time from the caller, so a result can be repeated for a fixed moment; the steps
// are the same as with the system clock.
LiveMarketGateStatus collect_live_market_gate_evidence_in(const std::filesystem::path& repository_root,
                                                          std::uint64_t now_unix_seconds) {
  return collect_with_clock(repository_root, [&] { return now_unix_seconds; });
}

LiveMarketGateStatus collect_live_market_gate_evidence() {
  return collect_with_clock(live_market_gate_repository_root(), [] {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 counts as 0, because casting a negative number would give a time far
    // in the future.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : std::uint64_t{0};
  });
}

}  // namespace torvelane::readiness_conformance
