/*
 * Draws the avatar from the account labels: a plain silhouette unless the title is
 * SIGNED_IN_TITLE, otherwise the initials with the account's picture over them. The initials are
 * drawn whether or not there is a picture, so nothing here has to wait for one or learn that it
 * failed.
 */
#include "terminal_chrome/account_avatar.hpp"

#include <memory>
#include <utility>

#include "desktop_clients/account_initials.hpp"
#include "native_ui/palette_colors.hpp"
#include "terminal_chrome/account_picture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using native_ui::hsla_from_rgba;

constexpr float ROUND = 9999.0F;

// The figure has a fixed size, 14 px wide and 7 + 2 + 6 = 15 px high, and does not grow with the
// frame around it.
ui::AnyElement silhouette(const terminal_ui::DesktopTheme& theme) {
  const ui::Hsla fill = hsla_from_rgba(theme.text_muted);
  ui::Div head = ui::div();
  head.size(ui::px(7.0F), ui::px(7.0F)).rounded(ROUND).bg(fill);
  ui::Div shoulders = ui::div();
  shoulders.size(ui::px(14.0F), ui::px(6.0F)).bg(fill).style([](ui::Style& s) {
    s.corner_radii = ui::Corners{7.0F, 7.0F, 0.0F, 0.0F};
  });
  ui::Div person = ui::div();
  person.flex_col()
      .items_center()
      .justify_center()
      .gap(ui::px(2.0F))
      .child(std::move(head))
      .child(std::move(shoulders));
  return ui::into_element(std::move(person));
}

}  // namespace

ui::AnyElement render_account_avatar(const desktop_clients::AccountMenuLabels& labels,
                                     const terminal_ui::DesktopTheme& theme) {
  if (labels.title != SIGNED_IN_TITLE)
    return silhouette(theme);
  ui::Div initials = ui::div();
  initials
      .style([](ui::Style& s) {
        s.text.font_size = ui::rems(0.75F);
        s.text.font_weight = 500;
      })
      .text_color(hsla_from_rgba(theme.text_primary))
      .child(ui::text(desktop_clients::account_initials(labels.display_name, labels.email)));
  ui::Div container = ui::div();
  // The full-size percentages take their measure from the parent, so the caller must give the
  // avatar a sized frame, as the account menu does with its 28 px one.
  container.size(ui::percent(100), ui::percent(100))
      .flex()
      .items_center()
      .justify_center()
      .style([](ui::Style& s) { s.position = ui::Position::Relative; })
      .child(std::move(initials));
  // Laid over the initials, which show wherever the picture draws nothing.
  if (account_picture_address_accepted(labels.photo_url))
    container.child(AccountPicture(labels.photo_url));
  return ui::into_element(std::move(container));
}

}  // namespace torvelane::terminal_chrome
