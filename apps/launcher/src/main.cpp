// torvelane_launcher: the build's release service and verification key, the
// system's trust store, and the commands' full waits.
#include "launcher_commands/launcher_main.hpp"

int main(int argc, char** argv) {
  torvelane::launcher::LauncherSettings settings;
  settings.release_base_url = "https://" TORVELANE_RELEASE_HOST "/releases";
  settings.verification_key = torvelane::platform_runtime::load_release_verification_key();
  return torvelane::launcher::launcher_main(argc, argv, settings);
}
