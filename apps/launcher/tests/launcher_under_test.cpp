// The launcher program as the process tests run it: the same entry, pointed
// by its environment at the test's loopback release service, signing key and
// certificate authority, with shorter waits where a test needs them.
//   TORVELANE_TEST_RELEASE_BASE   release base URL
//   TORVELANE_TEST_RELEASE_KEY    verification key text
//   TORVELANE_TEST_CA_FILE        PEM of the only trust anchor
//   TORVELANE_TEST_MESSAGE_BOX    message-box program
//   TORVELANE_TEST_WAIT_MS        every wait, in milliseconds
//   TORVELANE_TEST_KILL_AT        a lifecycle checkpoint at which the process
//                                 kills itself with SIGKILL, as a crash would
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "launcher_commands/launcher_main.hpp"
#include "launcher_commands/lifecycle_checkpoint.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

const std::string& kill_point() {
  static const std::string point = env("TORVELANE_TEST_KILL_AT");
  return point;
}

void kill_at_checkpoint(std::string_view name) {
  if (name == kill_point())
    ::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (!kill_point().empty())
    torvelane::launcher::set_checkpoint_observer(kill_at_checkpoint);
  torvelane::launcher::LauncherSettings settings;
  settings.release_base_url = env("TORVELANE_TEST_RELEASE_BASE");
  settings.verification_key =
      torvelane::platform_runtime::parse_release_verification_key(env("TORVELANE_TEST_RELEASE_KEY"));
  std::optional<torvelane::net::TrustAnchors> anchors;
  if (const std::string file = env("TORVELANE_TEST_CA_FILE"); !file.empty()) {
    std::ifstream in(file, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = torvelane::net::TrustAnchors::from_pem(pem);
    if (!parsed)
      return 2;
    anchors = std::move(parsed).value();
    settings.trust_anchors = &*anchors;
  }
  if (const std::string box = env("TORVELANE_TEST_MESSAGE_BOX"); !box.empty())
    settings.message_box_program = box;
  if (const std::string wait = env("TORVELANE_TEST_WAIT_MS"); !wait.empty()) {
    const std::chrono::milliseconds ms(std::stoll(wait));
    settings.waits = {ms, ms, ms, ms};
  }
  return torvelane::launcher::launcher_main(argc, argv, settings);
}
