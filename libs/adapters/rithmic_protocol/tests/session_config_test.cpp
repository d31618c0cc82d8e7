/*
 * Exercises the checks made on a session's settings: the endpoint, the transport limits and the
 * timing used after login. The endpoint and transport cases are tables in which a row holds an
 * input and whether it passes, and a refused row must also carry the matching failure kind.
 * Endpoints are tried both written by hand and built from a host setting, so the builder and the
 * check are held to the same form. The last test pins default configuration values and the edges
 * of the timing check.
 */
#include "rithmic_protocol/session_config.hpp"

#include <gtest/gtest.h>

namespace torvelane::rithmic_protocol {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view HOST = "gateway.example.test";

// The URL has to match the host and port beside it character for character, so spellings that a
// URL parser could treat as equal, such as an upper-case host, %2E for a dot or port 0443, are
// refused. The one freedom is the final slash.
TEST(RithmicEndpointCheck, AuthorityMustBeExactlyHostColonPort) {
  struct Case {
    std::string_view url;
    bool valid;
  };
  constexpr Case kCases[] = {
      {"wss://gateway.example.test:443/", true},
      {"wss://gateway.example.test:443", true},
      {"wss://gateway.example.test/", false},
      {"ws://gateway.example.test:443/", false},
      {"WSS://gateway.example.test:443/", false},
      {"https://gateway.example.test:443/", false},
      {"wss://other.example.test:443/", false},
      {"wss://GATEWAY.example.test:443/", false},
      {"wss://gateway%2Eexample.test:443/", false},
      {"wss://user@gateway.example.test:443/", false},
      {"wss://gateway.example.test:0443/", false},
      {"wss://gateway.example.test:8443/", false},
      {"wss://gateway.example.test:443/ws", false},
      {"wss://gateway.example.test:443//", false},
      {"wss://gateway.example.test:443/?a=1", false},
      {"wss://gateway.example.test:443?", false},
      {"wss://gateway.example.test:443/#x", false},
      {"wss:gateway.example.test:443", false},
      {"gateway.example.test:443", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    const auto checked = check_rithmic_endpoint({std::string(c.url), std::string(HOST), 443});
    EXPECT_EQ(checked.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(checked.error(), SessionFailureKind::EndpointInvalid);
    }
  }
  // The table accepts this same URL with port 443, so the refusal comes from the port field alone.
  EXPECT_FALSE(check_rithmic_endpoint({"wss://gateway.example.test:443/", std::string(HOST), 444}));
  // An endpoint whose host is empty agrees with its own URL and still names nothing.
  const auto empty_host = check_rithmic_endpoint({"wss://:382/", "", 382});
  ASSERT_FALSE(empty_host.has_value());
  EXPECT_EQ(empty_host.error(), SessionFailureKind::EndpointInvalid);
}

TEST(RithmicEndpointCheck, BuildSettingGivesTheOnlyEndpoint) {
  const RithmicEndpoint plain = rithmic_endpoint_for("gateway.example.test");
  EXPECT_EQ(plain, (RithmicEndpoint{"wss://gateway.example.test:443/", "gateway.example.test", 443}));
  EXPECT_TRUE(check_rithmic_endpoint(plain));
  const RithmicEndpoint local = rithmic_endpoint_for("localhost:8443");
  EXPECT_EQ(local.url, "wss://localhost:8443/");
  EXPECT_TRUE(check_rithmic_endpoint(local));
  // No setting, or one that is no host, leaves an endpoint every session refuses.
  for (const std::string_view setting : {"", "[::1]:8443", "host:notaport"}) {
    SCOPED_TRACE(setting);
    // The builder returns an endpoint even for a bad setting; the failure shows when that endpoint
    // is checked.
    EXPECT_EQ(check_rithmic_endpoint(rithmic_endpoint_for(setting)).error(),
              SessionFailureKind::EndpointInvalid);
  }
}

// The rows hold timeouts above zero and at most 60 s, and the write buffer between the message
// limit and 4 MiB, both ends included.
TEST(RithmicTransportSettingsCheck, Bounds) {
  struct Case {
    std::string_view name;
    void (*change)(RithmicTransportSettings&);
    bool valid;
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
  const Case kCases[] = {
      {"as built", [](RithmicTransportSettings&) {}, true},
      {"connect 0", [](RithmicTransportSettings& s) { s.connect_timeout = 0s; }, false},
      {"connect 60 s", [](RithmicTransportSettings& s) { s.connect_timeout = 60s; }, true},
      {"connect 60 s 1 ns", [](RithmicTransportSettings& s) { s.connect_timeout = 60s + 1ns; }, false},
      {"handshake 61 s", [](RithmicTransportSettings& s) { s.handshake_timeout = 61s; }, false},
      {"request 1 ns", [](RithmicTransportSettings& s) { s.request_timeout = 1ns; }, true},
      {"close negative", [](RithmicTransportSettings& s) { s.close_timeout = -1s; }, false},
      {"message 0", [](RithmicTransportSettings& s) { s.max_message_bytes = 0; }, false},
      {"message 1 MiB + 1", [](RithmicTransportSettings& s) { s.max_message_bytes = 1'048'577; }, false},
      {"buffer below message",
       [](RithmicTransportSettings& s) { s.max_write_buffer_bytes = s.max_message_bytes - 1; }, false},
      {"buffer equal message",
       [](RithmicTransportSettings& s) { s.max_write_buffer_bytes = s.max_message_bytes; }, true},
      {"buffer 4 MiB", [](RithmicTransportSettings& s) { s.max_write_buffer_bytes = 4'194'304; }, true},
      {"buffer 4 MiB + 1", [](RithmicTransportSettings& s) { s.max_write_buffer_bytes = 4'194'305; }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh defaults for every row keep one change from leaking into the next, so the changed
    // field is the sole reason for a refusal.
    RithmicTransportSettings settings;
    c.change(settings);
    const auto checked = check_transport_settings(settings);
    EXPECT_EQ(checked.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(checked.error(), SessionFailureKind::TransportSettingsInvalid);
    }
  }
}

TEST(RithmicSessionConfig, BuiltValuesAndPostLoginTiming) {
  const RithmicSessionConfig config;
  EXPECT_EQ(config.app_name, "Torvelane");
  EXPECT_EQ(config.app_version, "0.2.2");
  EXPECT_EQ(config.message_silence_timeout, 120s);
  EXPECT_EQ(config.transport.max_write_buffer_bytes, 2'097'152u);
  EXPECT_EQ(config.transport.close_timeout, 5s);

  // For the last argument 300 s passes and 301 s does not. A zero first argument is refused, and
  // so is a second one that is 1 ns over 300 s.
  EXPECT_TRUE(check_post_login_timing(60s, 15s, 300s));
  EXPECT_FALSE(check_post_login_timing(60s, 15s, 301s));
  EXPECT_FALSE(check_post_login_timing(0s, 15s, 120s));
  EXPECT_FALSE(check_post_login_timing(60s, 300s + 1ns, 120s));
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
