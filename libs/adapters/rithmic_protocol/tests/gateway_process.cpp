// The R|Protocol test gateway in a process of its own, for tests that look
// through the client's memory: the gateway's buffers hold what the client
// sent and must not be found there. It serves the system discovery and then
// logs in every later connection and holds it open. It writes its port and
// then its authority's certificate (DER, in hexadecimal) to standard output,
// one line each, and runs until its standard input ends.
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "rithmic_protocol/envelope.hpp"
#include "rithmic_test_gateway.hpp"

int main() {
  namespace rp = torvelane::rithmic_protocol;
  namespace rt = rp::testing;
  namespace frames = rt::gateway_frames;
  const rt::RithmicTestGateway gateway(
      {rt::GatewayScript()
           .expect(rp::template_ids::REQUEST_RITHMIC_SYSTEM_INFO)
           .answer(frames::system_info({"Rithmic Test"}))
           .close(),
       rt::GatewayScript().expect(rp::template_ids::REQUEST_LOGIN).answer(frames::login()).hold_open()});
  const torvelane::net::TrustAnchors anchors = gateway.anchors();
  if (anchors.empty())
    return 1;
  std::printf("%u\n", static_cast<unsigned>(gateway.port()));
  for (const std::byte byte : anchors.der(0))
    std::printf("%02x", static_cast<unsigned>(byte));
  std::printf("\n");
  std::fflush(stdout);
  char ignored[64];
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  return 0;
}
