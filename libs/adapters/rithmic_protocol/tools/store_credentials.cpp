// Stores the Rithmic credential record in the Secret Service entry the
// terminal reads. The user name and the password come on standard input, one
// line each (scripts/store-rithmic-credentials reads them from the terminal
// without echo), never as arguments, which other users of the machine could
// see. Every buffer that held them is zeroed before the program ends, and
// nothing secret is printed.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "platform_runtime/application_identity.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "platform_runtime/secret_bytes.hpp"
#include "rithmic_protocol/credential_record.hpp"

namespace {

using namespace torvelane;

// Two lines of at most 256 bytes each, their line feeds and room to notice a
// longer text.
constexpr std::size_t kInputBytes = 1024;

struct WipedInput {
  std::array<char, kInputBytes> bytes{};
  std::size_t size = 0;
  ~WipedInput() { platform_runtime::wipe_bytes(bytes.data(), bytes.size()); }
};

bool read_all(int fd, WipedInput& input) {
  while (input.size < input.bytes.size()) {
    const ssize_t got = ::read(fd, input.bytes.data() + input.size, input.bytes.size() - input.size);
    if (got < 0)
      return false;
    if (got == 0)
      return true;
    input.size += static_cast<std::size_t>(got);
  }
  return false;
}

int fail(const char* text) {
  std::fprintf(stderr, "store-rithmic-credentials: %s\n", text);
  return 1;
}

}  // namespace

int main() {
  WipedInput input;
  if (!read_all(STDIN_FILENO, input))
    return fail("expected the user name and the password, one line each, on standard input");
  const std::string_view text(input.bytes.data(), input.size);
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos)
    return fail("expected the user name and the password, one line each, on standard input");
  const std::string_view user = text.substr(0, first_end);
  std::string_view password = text.substr(first_end + 1);
  if (!password.empty() && password.back() == '\n')
    password.remove_suffix(1);
  if (password.find('\n') != std::string_view::npos)
    return fail("expected exactly two lines on standard input");

  auto record = rithmic_protocol::build_credential_record(user, password);
  if (!record) {
    // The code says which rule the texts broke, never what they hold.
    std::fprintf(stderr, "store-rithmic-credentials: the credentials are unusable (code %u)\n",
                 static_cast<unsigned>(record.error().code));
    return 1;
  }
  auto vault = platform_runtime::CredentialVault::create(rithmic_protocol::RITHMIC_CREDENTIAL_SERVICE);
  if (!vault)
    return fail("the credential store is unavailable");
  auto stored = platform_runtime::credential_vault_store(*vault, rithmic_protocol::RITHMIC_CREDENTIAL_KEY,
                                                         record->bytes());
  if (!stored) {
    std::fprintf(stderr, "store-rithmic-credentials: storing failed: %s\n", stored.error().display().c_str());
    return 1;
  }
  std::printf("Rithmic credentials stored.\n");
  return 0;
}
