// The signed-manifest verifier over arbitrary envelopes: nothing may crash,
// and an envelope that verifies must still verify after a round trip through
// its stored form (the signature covers values, not received bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform_runtime/lifecycle/manifest_verification.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"

namespace {

// Public half of a fixed fuzzing key; the seed corpus holds envelopes it signed.
constexpr std::uint8_t kFuzzKey[32] = {0x75, 0x5c, 0x4c, 0xb9, 0x25, 0x6c, 0xa7, 0xcd, 0xc4, 0xac, 0xfd,
                                       0xc6, 0xcf, 0xee, 0xda, 0x84, 0x90, 0x17, 0xe5, 0xb9, 0xf9, 0x51,
                                       0x4e, 0x99, 0x19, 0x1b, 0xd6, 0x7e, 0x0b, 0x0d, 0x42, 0x76};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::platform_runtime;
  static const ReleaseVerificationKey key = *ReleaseVerificationKey::from_bytes(kFuzzKey);
  PlatformIdentity identity = current_platform_identity(0);
  identity.launcher_version = "0.2.2";

  auto envelope =
      read_signed_release_manifest_document(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!envelope) {
    return 0;
  }
  if (verify_signed_manifest(*envelope, key, identity)) {
    std::string stored;
    write_signed_manifest_json(*envelope, stored);
    auto again = read_signed_release_manifest_document(stored);
    if (!again || !verify_signed_manifest(*again, key, identity)) {
      std::abort();
    }
  }
  return 0;
}
