// torvelane_desktop: the terminal program.
#include "desktop_shell/desktop_main.hpp"

int main() {
  return torvelane::desktop_shell::desktop_main();
}
