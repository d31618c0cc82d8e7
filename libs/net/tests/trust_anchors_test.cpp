/*
 * Checks the certificate sets that decide which servers a TLS client trusts. The sets compiled
 * into the program are compared, DER byte for byte and in order, with the PEM files they were
 * generated from, which are parsed again here at run time. The generator itself is run as a child
 * process on small scratch directories, to show that one bad certificate fails the whole run
 * instead of being dropped. The remaining tests cover PEM and DER parsing, the refusal of an empty
 * set, and the syntax of server names.
 */
#include "net/trust_anchors.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/tls_client_config.hpp"
#include "net_testing/test_certificate_authority.hpp"

namespace torvelane::net {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty text, which the callers notice through the parse that follows.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A span has no equality operator, so the bytes are copied into a vector that can be compared and
// outlives the set it came from.
std::vector<std::byte> bytes_of(std::span<const std::byte> der) {
  return {der.begin(), der.end()};
}

TEST(TrustAnchors, CompiledInMozillaSetIsThePackagedOne) {
  // Read again here, by OpenSSL's PEM reader, from the directory the build
  // took them from, in the same order (by file name).
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(TORVELANE_ROOT_CERTIFICATES_DIR)) {
    if (entry.path().extension() == ".crt")
      files.push_back(entry.path());
  }
  // A directory iterator gives its entries in no particular order, while the comparison below goes
  // index by index.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  std::vector<std::vector<std::byte>> packaged;
  for (const auto& file : files) {
    // One file may hold several certificates, so every one of them is appended and the list can
    // grow longer than the list of files.
    auto anchors = TrustAnchors::from_pem(read_text(file));
    ASSERT_TRUE(anchors.has_value()) << file;
    for (std::size_t i = 0; i < anchors->size(); ++i)
      packaged.push_back(bytes_of(anchors->der(i)));
  }
  const auto& roots = TrustAnchors::mozilla_roots();
  // Without this, two empty lists would compare as equal and the test would prove nothing.
  ASSERT_FALSE(packaged.empty());
  ASSERT_EQ(roots.size(), packaged.size());
  // The file named on a mismatch is only a hint: its index matches the root's while each file
  // holds one certificate, and is clamped so that it stays in range otherwise.
  for (std::size_t i = 0; i < roots.size(); ++i)
    EXPECT_EQ(bytes_of(roots.der(i)), packaged[i]) << files[std::min(i, files.size() - 1)];
  // Not an equality, because a build may add anchors of its own to the default set.
  EXPECT_GE(TrustAnchors::provider_default().size(), roots.size());
  EXPECT_TRUE(TlsClientConfig::build(roots).has_value());
}

// Encodes three bytes at a time into four characters, with no line breaks. A single byte 0x01
// gives the chunk 0x010000, whose upper two groups are 0 and 16, hence "AQ==".
std::string base64(std::span<const std::byte> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // Positions past the end count as zero bits, so the last chunk can be built like the others.
    const auto byte = [&](std::size_t i) {
      return i < bytes.size() ? std::to_integer<std::uint32_t>(bytes[i]) : 0u;
    };
    const std::uint32_t chunk = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
    encoded += kAlphabet[(chunk >> 18) & 63];
    encoded += kAlphabet[(chunk >> 12) & 63];
    // A character that would carry no input bits becomes padding: one '=' after two leftover
    // bytes, two after a single one.
    encoded += at + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    encoded += at + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return encoded;
}

TEST(TrustAnchors, BuildExtraAnchorsAreThoseOfTheSettingsFileAndNoneByDefault) {
  const std::string file = TORVELANE_EXTRA_TRUST_ANCHORS_FILE;
  const auto& extras = TrustAnchors::build_extra_anchors();
  // With no settings file the extra set has to be empty, and the default set then has exactly the
  // size of the Mozilla one.
  if (file.empty()) {
    EXPECT_TRUE(extras.empty());
    EXPECT_EQ(TrustAnchors::provider_default().size(), TrustAnchors::mozilla_roots().size());
    return;
  }
  auto expected = TrustAnchors::from_pem(read_text(file));
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(extras.size(), expected->size());
  for (std::size_t i = 0; i < extras.size(); ++i)
    EXPECT_EQ(bytes_of(extras.der(i)), bytes_of(expected->der(i)));
}

// A scratch directory of certificate files for one run of the generator.
class GeneratorRun {
 public:
  GeneratorRun() {
    // The process id keeps parallel test processes apart, and the counter keeps apart the runs
    // within one process.
    root_ = fs::temp_directory_path() /
            ("torvelane-root-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(root_ / "roots");
  }
  ~GeneratorRun() {
    // The overload with an error code is used because a destructor must not throw when the cleanup
    // fails.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void write(const std::string& name, const std::string& text) const {
    // The extra anchor goes beside the roots directory, not into it, so that it is not taken for a
    // root. The temporary stream closes at the end of the statement, so the text is on disk before
    // the generator starts.
    std::ofstream(name == "extra.pem" ? root_ / name : root_ / "roots" / name, std::ios::binary) << text;
  }
  // The generator's exit status, and the generated source when it succeeded.
  std::pair<int, std::string> run(bool with_extra) const {
    const fs::path output = root_ / "out.cpp";
    // Each argument stands in its own quotes. Without an extra anchor an empty argument still
    // holds its place, so the output path stays the fourth.
    const std::string command = std::string("'") + TORVELANE_PYTHON + "' '" + TORVELANE_ROOT_STORE_GENERATOR +
                                "' '" + (root_ / "roots").string() + "' '" +
                                (with_extra ? (root_ / "extra.pem").string() : "") + "' '" + output.string() +
                                "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // The value from system() is a wait status, not an exit code. A child ended by a signal
    // becomes -1, which counts as a failure.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code, code == 0 ? read_text(output) : std::string()};
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

TEST(RootStoreGenerator, FailsTheBuildOnAnEmptyOrBrokenSet) {
  const testing::TestCertificateAuthority first("first generator root");
  const testing::TestCertificateAuthority second("second generator root");
  const std::string good = first.certificate_pem();
  const auto block = [](const std::string& body) {
    return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
  };
  // The bytes are copied out before the temporary anchor set ends with this statement.
  std::vector<std::byte> der_plus_byte = bytes_of(TrustAnchors::from_pem(good)->der(0));
  der_plus_byte.push_back(std::byte{0});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool builds;
  };
  // Where a good certificate stands beside a bad one, the run must still fail. "AAAA" is valid
  // base64 for three zero bytes, so it gets past decoding and has to be caught as no certificate.
  const Case cases[] = {
      {"two good roots", {{"a.crt", good}, {"b.crt", second.certificate_pem()}}, true},
      {"good roots and a good extra anchor",
       {{"a.crt", good}, {"extra.pem", second.certificate_pem()}},
       true},
      {"no certificate file", {}, false},
      {"a block that is base64 but no certificate", {{"a.crt", block("AAAA")}}, false},
      {"a broken root beside a good one", {{"a.crt", good}, {"b.crt", block("AAAA")}}, false},
      {"a certificate with a byte after it", {{"a.crt", block(base64(der_plus_byte))}}, false},
      {"an empty block", {{"a.crt", block("")}}, false},
      {"a block without its end line", {{"a.crt", good.substr(0, good.size() / 2)}}, false},
      {"a file without a block", {{"a.crt", good}, {"b.crt", "no certificate here\n"}}, false},
      {"a broken extra anchor", {{"a.crt", good}, {"extra.pem", block("AAAA")}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GeneratorRun run;
    bool with_extra = false;
    for (const auto& [name, text] : c.files) {
      run.write(name, text);
      with_extra = with_extra || name == "extra.pem";
    }
    const auto [code, source] = run.run(with_extra);
    EXPECT_EQ(code == 0, c.builds) << "exit status " << code;
    if (c.builds) {
      // Holds for the two cases that build: one has two roots and no extra anchor, the other a
      // single root and one extra.
      const std::size_t roots = with_extra ? 1 : 2;
      // Matches the generated source literally, so a change to the generator's naming or layout
      // has to be repeated here.
      EXPECT_NE(source.find("kMozillaRoots{kMozillaRoots_storage, " + std::to_string(roots) + "}"),
                std::string::npos);
      EXPECT_NE(
          source.find("kExtraAnchors{kExtraAnchors_storage, " + std::to_string(with_extra ? 1 : 0) + "}"),
          std::string::npos);
    }
  }
}

TEST(TrustAnchors, PemTextGivesEveryCertificateAndRejectsDamage) {
  const testing::TestCertificateAuthority first("first test root");
  const testing::TestCertificateAuthority second("second test root");
  auto both = TrustAnchors::from_pem(first.certificate_pem() + second.certificate_pem());
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->size(), 2u);

  EXPECT_EQ(TrustAnchors::from_pem("no certificate here").error(), TrustAnchorError::NoCertificate);
  std::string damaged = first.certificate_pem();
  // The middle of the text lies in the base64 body, where '!' is not a legal character.
  damaged[damaged.size() / 2] = '!';
  EXPECT_FALSE(TrustAnchors::from_pem(damaged).has_value());

  TrustAnchors anchors;
  const std::byte garbage[] = {std::byte{0x30}, std::byte{0x03}, std::byte{0x01}};
  EXPECT_EQ(anchors.add_der(garbage).error(), TrustAnchorError::CertificateInvalid);
  // A refused certificate must leave the set as it was.
  EXPECT_TRUE(anchors.empty());
}

TEST(TlsClientConfig, RefusesAnEmptyAnchorSet) {
  EXPECT_EQ(TlsClientConfig::build(TrustAnchors()).error(), TlsConfigError::NoAnchors);
}

TEST(ServerName, DnsNamesAndIpLiterals) {
  EXPECT_TRUE(is_valid_server_name("api.example.test"));
  EXPECT_TRUE(is_valid_server_name("localhost"));
  EXPECT_FALSE(is_valid_server_name(""));
  EXPECT_FALSE(is_valid_server_name("bad host"));
  EXPECT_FALSE(is_valid_server_name("a..b"));
  // A DNS label may have at most 63 characters; this one has 64.
  EXPECT_FALSE(is_valid_server_name(std::string(64, 'a') + ".test"));
  EXPECT_TRUE(is_ip_literal("127.0.0.1"));
  EXPECT_TRUE(is_ip_literal("::1"));
  EXPECT_FALSE(is_ip_literal("localhost"));
}

}  // namespace
}  // namespace torvelane::net
