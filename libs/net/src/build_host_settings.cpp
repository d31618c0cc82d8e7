// The raw host settings of this build. They stand alone in this file, and
// the compiled-in anchors in theirs, so that a development program can link
// its own copies of both in place of the default build's and share every
// other object with it.
#include "net/endpoint_settings.hpp"

#ifndef TORVELANE_HYPERLIQUID_HOST
#define TORVELANE_HYPERLIQUID_HOST ""
#endif
#ifndef TORVELANE_RITHMIC_HOST
#define TORVELANE_RITHMIC_HOST ""
#endif

namespace torvelane::net {

std::string_view hyperliquid_host_setting() {
  return TORVELANE_HYPERLIQUID_HOST;
}
std::string_view rithmic_host_setting() {
  return TORVELANE_RITHMIC_HOST;
}

}  // namespace torvelane::net
