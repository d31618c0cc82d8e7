// The About dialog's update button as the window's record runs it, against
// the two channel ends the test holds in the update client's place.
#include "workspace_tabs/update_action.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tabs_fixture.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::workspace_tabs {
namespace {

using testing::TabsWindow;
using update::UpdateClientEvent;
using update::UpdateClientRequest;

// The test holds the client's ends of both channels.
struct ClientEnds {
  // Optional so that a case can reset it: dropping the receiver is how the table plays a client
  // that has gone away.
  std::optional<foundation::Receiver<UpdateClientRequest>> requests;
  // Nothing here sends on it; it is held so that the answer channel keeps its sending end while
  // the test runs.
  std::optional<foundation::Sender<UpdateClientEvent>> answers;

  // Drains what is queued, oldest first, and stops at the first empty receive instead of waiting.
  // The receiver must still be there, so a caller whose case may have reset it checks first.
  std::vector<UpdateClientRequest> taken() {
    std::vector<UpdateClientRequest> out;
    while (auto r = requests->try_recv())
      out.push_back(*r);
    return out;
  }
};

// Both channels hold one message, so a single unread request is enough to fill the slot. The
// pending flag is set independently of the channel, which lets a case have a full slot with no
// request marked pending, or the reverse.
ClientEnds install_link(TabsWindow& w, UpdateStatus status, bool pending) {
  auto [request_sender, request_receiver] = foundation::bounded_channel<UpdateClientRequest>(1);
  auto [answer_sender, answer_receiver] = foundation::bounded_channel<UpdateClientEvent>(1);
  w.state().update_client =
      UpdateClientLink{std::move(request_sender), std::move(answer_receiver),         std::nullopt,
                       std::move(status),         std::string(DETECTING_SYSTEM_TEXT), pending};
  return ClientEnds{std::move(request_receiver), std::move(answer_sender)};
}

// What the about dialog's update button does with the record.
void press(TabsWindow& w, std::uint8_t action) {
  // Going through the entity's update supplies the context that request_update_action takes along
  // with the record.
  w.app.update(
      [action](TerminalApp& app, TerminalApp::Context& cx) { request_update_action(app, action, cx); });
}

TEST(UpdateAction, EachPressSendsAtMostOneRequestAndARefusalChangesNothing) {
  const UpdateStatus available{UpdateStatusCode::Available, "0.3.0"};
  const UpdateStatus failed{UpdateStatusCode::Failed, "update check timed out"};
  struct Case {
    const char* name;
    UpdateStatus status;
    bool pending;
    // Runs once the link is installed and before stderr is captured, to disturb the channel ahead
    // of the press.
    std::function<void(ClientEnds&, TabsWindow&)> before;
    std::uint8_t action;
    // Everything left in the request channel after the press, including what the case put there
    // itself; not compared when the receiver was reset.
    std::vector<UpdateClientRequest> sent;
    UpdateStatusCode code_after;
    bool pending_after;
    std::string stderr_text;
  };
  const auto nothing = [](ClientEnds&, TabsWindow&) {};
  const std::vector<Case> cases = {
      {"update now sends the restart",
       available,
       false,
       nothing,
       UPDATE_ACTION_RESTART,
       {UpdateClientRequest::UpdateAndRestart},
       UpdateStatusCode::PreparingRestart,
       true,
       ""},
      {"any byte but the check's restarts",
       available,
       false,
       nothing,
       7,
       {UpdateClientRequest::UpdateAndRestart},
       UpdateStatusCode::PreparingRestart,
       true,
       ""},
      {"update now while a request is pending",
       available,
       true,
       nothing,
       UPDATE_ACTION_RESTART,
       {},
       UpdateStatusCode::Available,
       true,
       "Torvelane update restart degraded: an update request is already pending\n"},
      {"update now after the status changed",
       failed,
       false,
       nothing,
       UPDATE_ACTION_RESTART,
       {},
       UpdateStatusCode::Failed,
       false,
       "Torvelane update restart degraded: no verified Torvelane update is available\n"},
      {"update now with the slot still full",
       available,
       false,
       [](ClientEnds&, TabsWindow& w) {
         // Fills the only slot while the pending flag stays false, so the refusal has to come from
         // the channel and not from the flag. The check request expected afterwards is this one;
         // the restart never got in.
         ASSERT_TRUE(w.state().update_client->update_requests.try_send(UpdateClientRequest::CheckForUpdates));
       },
       UPDATE_ACTION_RESTART,
       {UpdateClientRequest::CheckForUpdates},
       UpdateStatusCode::Available,
       false,
       "Torvelane update restart degraded: update restart is already pending\n"},
      {"update now with the client gone",
       available,
       false,
       [](ClientEnds& e, TabsWindow&) { e.requests.reset(); },
       UPDATE_ACTION_RESTART,
       {},
       UpdateStatusCode::Available,
       false,
       "Torvelane update restart degraded: update client is unavailable\n"},
      {"retry checks again",
       failed,
       false,
       nothing,
       UPDATE_ACTION_CHECK,
       {UpdateClientRequest::CheckForUpdates},
       UpdateStatusCode::Checking,
       true,
       ""},
      {"retry while a check is pending says nothing",
       {UpdateStatusCode::Checking, std::nullopt},
       true,
       nothing,
       UPDATE_ACTION_CHECK,
       {},
       UpdateStatusCode::Checking,
       true,
       ""},
      {"retry with the client gone",
       failed,
       false,
       [](ClientEnds& e, TabsWindow&) { e.requests.reset(); },
       UPDATE_ACTION_CHECK,
       {},
       UpdateStatusCode::Failed,
       false,
       "Torvelane update check degraded: update client is unavailable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window and link for each case, so no status, flag or queued request carries over.
    TabsWindow w;
    ClientEnds ends = install_link(w, c.status, c.pending);
    c.before(ends, w);
    // Copied before the press, because an accepted press replaces the status this text belongs to.
    const std::optional<std::string> text_before = w.state().update_client->update_status.text;
    test_support::StderrCapture captured;
    press(w, c.action);
    EXPECT_EQ(captured.take(), c.stderr_text);
    const UpdateClientLink& link = *w.state().update_client;
    EXPECT_EQ(link.update_status.code, c.code_after);
    EXPECT_EQ(link.update_request_pending, c.pending_after);
    // No stderr line and a new code together mean the press was accepted, as when Available
    // becomes PreparingRestart and "0.3.0" is dropped. A silent press alone is not enough: the
    // retry during a pending check prints nothing but stays at Checking, so it takes the other
    // branch and must leave the text as it was.
    if (c.stderr_text.empty() && c.code_after != c.status.code) {
      EXPECT_FALSE(link.update_status.text.has_value()) << "the old text goes with the old status";
    } else {
      EXPECT_EQ(link.update_status.text, text_before);
    }
    // The cases with the client gone have no receiver left to drain.
    if (ends.requests) {
      EXPECT_EQ(ends.taken(), c.sent);
    }
  }
}

// Nobody reads the request between the presses, so at the second one the slot is full, the status
// is PreparingRestart and the flag is set. The expected line is the flag's, which pins that check
// ahead of the other two refusals.
TEST(UpdateAction, TwoUpdateNowPressesSendOneRequestAndReportTheSecond) {
  TabsWindow w;
  ClientEnds ends = install_link(w, {UpdateStatusCode::Available, "0.3.0"}, false);
  test_support::StderrCapture captured;
  press(w, UPDATE_ACTION_RESTART);
  press(w, UPDATE_ACTION_RESTART);
  EXPECT_EQ(captured.take(), "Torvelane update restart degraded: an update request is already pending\n");
  EXPECT_EQ(ends.taken(), std::vector<UpdateClientRequest>{UpdateClientRequest::UpdateAndRestart});
}

TEST(UpdateAction, WithoutAnUpdateClientNothingHappens) {
  TabsWindow w;
  int notified = 0;
  // Counts notifications from the record across both presses; the subscription is kept in a local
  // so that it outlives them.
  ui::Subscription counting = w.h.ui.entities().observe(w.app.id(), [&] {
    ++notified;
    return true;
  });
  test_support::StderrCapture captured;
  press(w, UPDATE_ACTION_RESTART);
  press(w, UPDATE_ACTION_CHECK);
  EXPECT_EQ(captured.take(), "");
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(w.state().update_client.has_value());
}

}  // namespace
}  // namespace torvelane::workspace_tabs
