// Linked into every test and benchmark binary that renders.
#include <dlfcn.h>

// Mesa's llvmpipe keeps allocations of its own until process exit (the
// shader compiler's and the EGL display's); only the driver's libraries are
// listed, so a leak in our code still fails the sanitizer build. EGL unloads
// the driver when the application shuts down, which would leave its leak
// reports without symbols to match, so the test binary pins the driver.
// SDL's X11 driver, on a real display, talks to D-Bus through libdbus, which
// keeps a buffer until exit; nothing of ours uses libdbus.
namespace {
[[maybe_unused]] void* const g_pinned_driver =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libLLVM\n"
         "leak:swrast_dri.so\n"
         "leak:libgallium\n"
         "leak:libEGL_mesa.so\n"
         "leak:libglapi.so\n"
         "leak:libdbus-1.so\n";
}
