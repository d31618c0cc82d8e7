// The life of one Rithmic session generation on the provider session's
// worker thread: the stored credentials, the login, the engine told how far
// the session got, every configured instrument subscribed (snapshots of the
// books included), then the hand-over to the session worker. It returns
// nothing: every outcome reaches the engine through the callback sink, and
// the driver itself adds at most one invalidation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/channel.hpp"
#include "net/trust_anchors.hpp"
#include "platform_runtime/secret_bytes.hpp"
#include "rithmic_protocol/callback_sink.hpp"
#include "rithmic_protocol/rithmic_connection.hpp"
#include "rithmic_protocol/session_config.hpp"
#include "rithmic_protocol/worker_command.hpp"

namespace torvelane::rithmic_protocol {

// Depth entries one snapshot may carry, and the messages of a snapshot
// before its end.
inline constexpr std::uint64_t MAX_SNAPSHOT_DEPTH_ENTRIES = 131'072;
inline constexpr std::size_t MAX_SNAPSHOT_MESSAGES = 8'192;

// Where the session connects: the build's endpoint and the provider trust
// anchors, unless a development gateway is named.
struct SessionTarget {
  RithmicEndpoint endpoint = RITHMIC_TEST_ENDPOINT;
  // Null: the provider anchors.
  const net::TrustAnchors* anchors = nullptr;
};

struct ProviderSessionInputs {
  const RithmicSessionConfig* config = nullptr;
  std::uint64_t session_generation = 0;
  // A credential record; zeroed and released before anything about the
  // login is reported, on every path.
  platform_runtime::SecretBytes credential_secret;
  // Also the cancel flag of the session's connections.
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<AbortSlot> abort;
  foundation::Receiver<SessionWorkerCommand>* commands = nullptr;
  std::uint64_t sink_generation = 0;
  std::shared_ptr<CallbackSink> sink;
};

// Works on the caller's inputs in place; the secret is empty once the first
// report about the login is made.
void run_provider_session(ProviderSessionInputs&& inputs, const SessionTarget& target = {});

}  // namespace torvelane::rithmic_protocol
