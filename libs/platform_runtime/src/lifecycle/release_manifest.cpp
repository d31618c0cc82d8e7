/*
 * Names release directories, checks active-release records and writes manifests as JSON with a
 * fixed layout. The writers append to the caller's string without clearing it, and the small
 * helpers below handle quoting and digits while the writers place every comma and bracket
 * themselves. The signed form embeds the output of the canonical writer unchanged. Key names must
 * match the tables of the record readers.
 */
#include "platform_runtime/lifecycle/release_manifest.hpp"

#include <charconv>
#include <cstdio>

#include "foundation/json/write.hpp"
#include "lifecycle/detail/token.hpp"

#ifndef TORVELANE_LAUNCHER_VERSION
#error "TORVELANE_LAUNCHER_VERSION must name the launcher's semantic version"
#endif

namespace torvelane::platform_runtime {

std::string_view role_text(ReleaseFileRole role) {
  switch (role) {
    case ReleaseFileRole::Desktop:
      return "desktop";
    case ReleaseFileRole::Engine:
      return "engine";
    case ReleaseFileRole::RuntimeAsset:
      return "runtime_asset";
  }
  // Only a value outside the enumerators gets here.
  return "runtime_asset";
}

std::string release_directory_name(std::uint64_t install_generation, std::string_view release_identity) {
  char digits[21];
  // Zero padding to 20 digits fits the largest 64-bit value, 18446744073709551615, and makes names
  // sort by generation as text: 9 comes before 10 because "...09" is less than "...10". The 21st
  // byte is for the terminating NUL.
  std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(install_generation));
  std::string name(digits, 20);
  name += '-';
  name += release_identity;
  return name;
}

ActiveRelease ActiveRelease::of(std::string release_identity, std::uint64_t install_generation) {
  ActiveRelease release;
  // The name must be built before the next line moves release_identity away.
  release.directory_name = release_directory_name(install_generation, release_identity);
  release.release_identity = std::move(release_identity);
  release.install_generation = install_generation;
  return release;
}

// The directory name is computed again and compared, so a record whose name disagrees with its own
// identity or generation is refused. Generation 0 is never valid.
bool ActiveRelease::is_valid() const {
  return install_generation != 0 && detail::is_token(release_identity, 1, 128) &&
         directory_name == release_directory_name(install_generation, release_identity);
}

PlatformIdentity current_platform_identity(std::uint64_t minimum_install_generation) {
  return PlatformIdentity{
      .platform = "windows",
      .architecture = "x86_64",
      .launcher_version = TORVELANE_LAUNCHER_VERSION,
      .minimum_install_generation = minimum_install_generation,
      .maximum_release_size = MAXIMUM_RELEASE_SIZE,
  };
}

namespace {

void append_number(std::string& out, std::uint64_t value) {
  char digits[20];
  // Twenty digits hold any 64-bit value, so the conversion cannot run out of room. to_chars writes
  // no NUL, which is why the end pointer bounds the append.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void append_key(std::string& out, std::string_view key) {
  foundation::json::append_quoted(out, key);
  out += ':';
}

void append_text_member(std::string& out, std::string_view key, std::string_view value) {
  append_key(out, key);
  foundation::json::append_quoted(out, value);
}

void append_number_member(std::string& out, std::string_view key, std::uint64_t value) {
  append_key(out, key);
  append_number(out, value);
}

}  // namespace

// Key order, the absence of whitespace and the order of the files are all part of the output, so
// equal manifests give equal bytes. Reordering members or adding a space changes those bytes for
// anything computed over them.
void write_canonical_manifest_json(const ReleaseManifest& manifest, std::string& out) {
  out += '{';
  append_number_member(out, "schema_version", manifest.schema_version);
  out += ',';
  append_text_member(out, "release_identity", manifest.release_identity);
  out += ',';
  append_number_member(out, "install_generation", manifest.install_generation);
  out += ',';
  append_text_member(out, "channel", manifest.channel);
  out += ',';
  append_text_member(out, "minimum_version", manifest.minimum_version);
  out += ',';
  append_text_member(out, "platform", manifest.platform);
  out += ',';
  append_text_member(out, "architecture", manifest.architecture);
  out += ',';
  append_key(out, "files");
  out += '[';
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const ReleaseFile& file = manifest.files[i];
    // The comma goes before each entry but the first, so an empty list comes out as "[]".
    if (i > 0) {
      out += ',';
    }
    out += '{';
    append_text_member(out, "role", role_text(file.role));
    out += ',';
    append_text_member(out, "path", file.path);
    out += ',';
    append_text_member(out, "url", file.url);
    out += ',';
    append_number_member(out, "size", file.size);
    out += ',';
    append_text_member(out, "sha256", file.sha256);
    out += ',';
    append_key(out, "executable");
    out += file.executable ? "true" : "false";
    out += '}';
  }
  out += "],";
  append_key(out, "rollout");
  out += '{';
  append_text_member(out, "cohort", manifest.rollout.cohort);
  out += ',';
  // The percentage widens to 64 bits on the way in, so 50 is written as the digits "50" and not as
  // the character with that code.
  append_number_member(out, "percentage", manifest.rollout.percentage);
  // Closes the rollout object and then the manifest itself.
  out += "}}";
}

void write_active_release_json(const ActiveRelease& release, std::string& out) {
  out += '{';
  append_text_member(out, "release_identity", release.release_identity);
  out += ',';
  append_number_member(out, "install_generation", release.install_generation);
  out += ',';
  append_text_member(out, "directory_name", release.directory_name);
  out += '}';
}

void write_signed_manifest_json(const SignedReleaseManifest& signed_manifest, std::string& out) {
  out += '{';
  append_key(out, "manifest");
  // Reusing the canonical writer keeps the embedded manifest byte for byte the same as the one
  // written alone.
  write_canonical_manifest_json(signed_manifest.manifest, out);
  out += ',';
  append_text_member(out, "signature", signed_manifest.signature);
  out += '}';
}

}  // namespace torvelane::platform_runtime
