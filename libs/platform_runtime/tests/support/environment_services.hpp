// Stand-ins for the two system services the environment monitors watch, on a
// bus of the test's own: a NetworkManager that answers the Connectivity
// property (or answers every call with an error) and sends PropertiesChanged,
// and a logind that sends PrepareForSleep. Each owns its well-known name on a
// connection of its own and answers calls on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace torvelane::platform_runtime::testing {

enum class StandInMode : std::uint8_t { Answering, Erroring };

class NetworkManagerStandIn {
 public:
  NetworkManagerStandIn(const std::string& bus_address, std::uint32_t connectivity,
                        StandInMode mode = StandInMode::Answering);
  NetworkManagerStandIn(const NetworkManagerStandIn&) = delete;
  NetworkManagerStandIn& operator=(const NetworkManagerStandIn&) = delete;
  ~NetworkManagerStandIn();

  // Empty once the name is owned and calls are answered.
  const std::string& problem() const { return problem_; }
  // Sets the property and sends PropertiesChanged with it.
  void set_connectivity(std::uint32_t state);
  // Sends PropertiesChanged with `changed` (an a{sv}, floating) for the
  // NetworkManager interface.
  void send_properties_changed(GVariant* changed);

  std::uint32_t connectivity() const { return connectivity_.load(); }
  StandInMode mode() const { return mode_; }

 private:
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::atomic<std::uint32_t> connectivity_;
  StandInMode mode_;
  std::string problem_;
};

class LoginManagerStandIn {
 public:
  explicit LoginManagerStandIn(const std::string& bus_address);
  LoginManagerStandIn(const LoginManagerStandIn&) = delete;
  LoginManagerStandIn& operator=(const LoginManagerStandIn&) = delete;
  ~LoginManagerStandIn();

  const std::string& problem() const { return problem_; }
  void prepare_for_sleep(bool sleeping);
  // PrepareForSleep with parameters of the caller's making (a tuple, floating).
  void send_prepare_for_sleep(GVariant* parameters);

 private:
  GDBusConnection* connection_ = nullptr;
  std::string problem_;
};

}  // namespace torvelane::platform_runtime::testing
