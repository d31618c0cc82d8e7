/*
 * Serves one history request from start to end over a login of its own. fetch_history checks the
 * request and plans the replay range without touching the vault or the network, then loads the
 * credentials, logs in, fetches the bars through an adapter and logs out. The plan and the clamped
 * bar count computed early on steer the later fetch. Clock, vault and gateway come from the
 * options, and failures are returned as plain texts.
 */
#include "market_runtime/rithmic_history.hpp"

#include <chrono>
#include <utility>

#include "market_runtime/rithmic_history_bars.hpp"
#include "platform_runtime/text_checks.hpp"
#include "rithmic_protocol/bar_type.hpp"
#include "rithmic_protocol/credential_record.hpp"
#include "rithmic_protocol/logged_in_session.hpp"
#include "rithmic_protocol/session_receive.hpp"

namespace torvelane::market_runtime {

namespace rp = rithmic_protocol;
namespace pr = platform_runtime;
using namespace std::chrono_literals;

namespace {

constexpr foundation::Duration RESPONSE_TIMEOUT = 30s;
constexpr std::uint64_t UNRELATED_FRAME_BUDGET = 64;

std::int64_t system_unix_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

foundation::Result<pr::CredentialVault, pr::CredentialVaultError> desktop_vault(std::string_view service) {
  return pr::CredentialVault::create(service);
}

HistoryFetchResult failure(std::string_view text) {
  return foundation::fail(std::string(text));
}

// A request without a flag cannot be cancelled.
bool cancelled(const HistoryRequest& request) {
  return request.cancel_flag && request.cancel_flag->load(std::memory_order_acquire);
}

// Dereferences the instrument, so the caller must have checked that it is present. The installed
// generation may lag behind the request but not lead it: 2 passes for a request at 5, while 6 or 0
// does not.
bool identity_consistent(const HistoryRequest& request) {
  const market_engine::ProviderInstrument& installed = *request.instrument;
  const market_engine::SeriesDefinition& series = request.series;
  return installed.provider == market_engine::RITHMIC_PROVIDER &&
         installed.instrument_id == series.instrument_id &&
         installed.entitlement_id == series.entitlement_id && installed.session_generation >= 1 &&
         installed.session_generation <= request.session_generation && series.revision == 1;
}

// The parsed record's texts point into `copy`, which the caller wipes once
// the login is over.
foundation::Result<pr::SecretBytes, std::string_view> load_credentials(
    const RithmicHistory::VaultOpener& open) {
  constexpr std::string_view UNAVAILABLE = "Rithmic Test credentials are unavailable";
  constexpr std::string_view INVALID = "Rithmic Test credentials are invalid";
  if (pr::has_control_characters(rp::RITHMIC_CREDENTIAL_SERVICE))
    return foundation::fail(std::string_view("native credential vault unavailable"));
  auto vault = open(rp::RITHMIC_CREDENTIAL_SERVICE);
  if (!vault)
    return foundation::fail(std::string_view("native credential vault unavailable"));
  auto loaded = pr::credential_vault_load(*vault, rp::RITHMIC_CREDENTIAL_KEY);
  // A failed load and a missing entry are reported with the same text.
  if (!loaded || !*loaded)
    return foundation::fail(UNAVAILABLE);
  pr::SecretBytes secret = std::move(**loaded);
  auto copy = rp::copy_credential_record(secret.bytes());
  // The first buffer is wiped before the copy is checked, so it is cleared on the failure path
  // too.
  secret.wipe();
  if (!copy)
    return foundation::fail(INVALID);
  // Parsed here only as a check. The caller parses again, since the parsed texts must point into
  // the record it holds.
  if (!rp::parse_credential_record(copy->bytes()))
    return foundation::fail(INVALID);
  return std::move(*copy);
}

}  // namespace

RithmicHistory::RithmicHistory() : RithmicHistory(Options{}) {}

// Fills in a missing clock or vault opener, so fetch_history can call both without testing them.
RithmicHistory::RithmicHistory(Options options) : options_(std::move(options)) {
  if (!options_.clock)
    options_.clock = system_unix_nanos;
  if (!options_.vault)
    options_.vault = desktop_vault;
}

HistoryFetchResult RithmicHistory::fetch_history(const HistoryRequest& request) const {
  const market_engine::SeriesDefinition& series = request.series;
  if (series.provider_id != market_engine::RITHMIC_PROVIDER)
    return failure("Rithmic history received another provider");
  if (!request.instrument)
    return failure("Rithmic instrument is not installed");
  if (cancelled(request))
    return failure("Rithmic history request was cancelled");
  if (!identity_consistent(request))
    return failure("Rithmic history identity is inconsistent");
  const auto code = rp::rithmic_bar_type_code(series.cadence);
  if (!code)
    return failure(code.error());
  // The same clamped count sizes the plan and later trims the bars, so the two cannot disagree.
  const std::uint64_t n = rithmic_history_bar_count(request.bar_limit);
  const auto plan = rithmic_history_plan(*code, request.window, n, options_.clock);
  if (!plan)
    return failure(plan.error());

  auto record = load_credentials(options_.vault);
  if (!record)
    return failure(record.error());
  // Not checked again, because load_credentials has already parsed these bytes. The record must
  // stay alive and unwiped until the login returns.
  const auto credentials = rp::parse_credential_record(record->bytes());
  const rp::ApplicationIdentity application{rp::RITHMIC_APP_NAME, rp::RITHMIC_APP_VERSION};
  const rp::RithmicTransportSettings settings;
  // Starts as a failure: if the gateway's TLS configuration cannot be built, no connection is
  // tried and the login failure below is returned.
  foundation::Result<rp::LoggedInSession, rp::SessionFailureKind> session =
      foundation::fail(rp::SessionFailureKind::TlsFailed);
  if (options_.gateway) {
    const RithmicHistoryGateway& gateway = *options_.gateway;
    if (auto tls = rp::build_tls_client_config(gateway.anchors))
      session = rp::connect_history_session(*credentials, application, settings, request.cancel_flag,
                                            {gateway.url, gateway.host, gateway.port}, std::move(*tls));
  } else {
    session = rp::connect_history_session(*credentials, application, settings, request.cancel_flag);
  }
  // Wiped whether or not the login succeeded; credentials must not be read after this point.
  record->wipe();
  if (!session)
    return failure("Rithmic Test history login failed");

  auto adapter = RithmicHistoryAdapter::create(std::move(*session), RESPONSE_TIMEOUT, UNRELATED_FRAME_BUDGET);
  if (!adapter)
    return failure("Rithmic history transport is unavailable");
  // A refused instrument drops the session without a logout.
  const auto instrument = rithmic_history_instrument(*request.instrument);
  if (!instrument)
    return failure(instrument.error());

  auto bars = fetch_rithmic_history_bars(*adapter, *instrument, *code, *plan, n, request.cancel_flag);
  // The logout runs even when the fetch failed. A failed logout is reported ahead of the fetch's
  // own error, and it discards bars that did arrive.
  if (auto closed = rp::logout_and_close(std::move(*adapter).take_session()); !closed)
    return failure(rp::history_adapter_failure_text(RithmicHistoryAdapterError::Transport));
  if (!bars)
    return foundation::fail(std::move(bars.error()));

  HistoryBatch batch;
  batch.covered_until_nanos = bars->coverage_end;
  batch.bars = std::move(bars->bars);
  // A time bar is passed on as it is, while a bar built from trades also carries its trade count.
  // In the remaining case forming_bar is left as the batch was created.
  if (bars->forming_kind == FormingKind::NewestTimeBar)
    batch.forming_bar = bars->forming_bar;
  else if (bars->forming_kind == FormingKind::FromTrades)
    batch.forming_bar = FormingTickBar{bars->forming_bar, bars->forming_trade_count};
  batch.price_precision = instrument->instrument.price_scale;
  batch.quantity_precision = instrument->instrument.quantity_scale;
  return batch;
}

std::unique_ptr<HistoryProvider> make_rithmic_history_provider() {
  return std::make_unique<RithmicHistory>();
}

}  // namespace torvelane::market_runtime
