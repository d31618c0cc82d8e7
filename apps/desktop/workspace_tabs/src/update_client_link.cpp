/*
 * Starts the update client on its own thread and sends it check requests. Two bounded channels
 * join the sides: requests go to the thread, events come back, and UpdateClientLink keeps the near
 * ends with the status to display. The link's pending flag holds back further requests.
 */
#include "workspace_tabs/update_client_link.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace torvelane::workspace_tabs {

std::string_view message(UpdateCheckRequestError error) noexcept {
  switch (error) {
    case UpdateCheckRequestError::AlreadyPending:
      return "update check is already pending";
    case UpdateCheckRequestError::ClientUnavailable:
      return "update client is unavailable";
  }
  return "update client is unavailable";
}

foundation::Result<void, UpdateCheckRequestError> request_update_check(UpdateClientLink& link) {
  // A check asked for while a request is pending counts as success and sends nothing.
  if (link.update_request_pending)
    return {};
  auto sent = link.update_requests.try_send(update::UpdateClientRequest::CheckForUpdates);
  if (!sent) {
    return foundation::fail(sent.error() == foundation::TrySendError::Full
                                ? UpdateCheckRequestError::AlreadyPending
                                : UpdateCheckRequestError::ClientUnavailable);
  }
  // Set only after the send succeeded, so a failed send leaves the flag and the status as they
  // were.
  link.update_request_pending = true;
  link.update_status = UpdateStatus{UpdateStatusCode::Checking, std::nullopt};
  return {};
}

UpdateClientSetup installed_update_client() {
  return UpdateClientSetup{update::this_build(), &update::update_restart_pending(), {}};
}

std::optional<UpdateClientLink> start_update_client(const ThreadSpawner& spawn, UpdateClientSetup setup) {
  // The thread body dereferences this pointer, so a null one is replaced here.
  if (setup.restart_pending == nullptr)
    setup.restart_pending = &update::update_restart_pending();
  auto [request_sender, request_receiver] =
      foundation::bounded_channel<update::UpdateClientRequest>(update::UPDATE_CLIENT_CHANNEL_CAPACITY);
  auto [event_sender, event_receiver] =
      foundation::bounded_channel<update::UpdateClientEvent>(update::UPDATE_CLIENT_CHANNEL_CAPACITY);
  // Holds what the thread needs for its whole run: the channel ends are moved out when it starts,
  // while setup stays here for the restart flag it points to.
  struct Ends {
    foundation::Receiver<update::UpdateClientRequest> requests;
    foundation::Sender<update::UpdateClientEvent> events;
    UpdateClientSetup setup;
  };
  auto ends =
      std::make_shared<Ends>(Ends{std::move(request_receiver), std::move(event_sender), std::move(setup)});
  // The body moves the ends out, so it can run only once.
  auto started = spawn(std::string(update::UPDATE_CLIENT_THREAD), [ends = std::move(ends)](std::stop_token) {
    update::run_update_client(std::move(ends->requests), std::move(ends->events), ends->setup.build,
                              *ends->setup.restart_pending, ends->setup.timings);
  });
  if (!started) {
    // The body and with it both far ends are gone, so the near ends find
    // their channels closed.
    std::fprintf(stderr, "Torvelane update UI degraded: %.*s\n",
                 static_cast<int>(UPDATE_CLIENT_START_FAILED.size()), UPDATE_CLIENT_START_FAILED.data());
    return std::nullopt;
  }
  // No handle is kept, so nothing here joins the thread.
  started->detach();
  return UpdateClientLink{std::move(request_sender),
                          std::move(event_receiver),
                          std::nullopt,
                          UpdateStatus{},
                          std::string(DETECTING_SYSTEM_TEXT),
                          false};
}

}  // namespace torvelane::workspace_tabs
