/*
 * Builds the price alert dialog as a tree of elements from its state, the chart's alerts, an
 * optional notice and the theme, and converts the chosen price to the instrument's integer form. A
 * header, a scrolling body and a footer are stacked in a box that is centred on a scrim. The box's
 * size depends on the previous frame: the scrim's measure and the dialog's own measure write into
 * one shared DialogPlace and ask for a refresh, and the next render reads it. The controls change
 * nothing themselves; they call the listeners. The subtitle and the create command both take the
 * price from dialog_alert_price, so the user is shown the value that will be stored.
 */
#include "workspace_surface/price_alert_dialog.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "chart_integration/shown_price.hpp"
#include "native_ui/palette_colors.hpp"
#include "ui_assets/icon.hpp"
#include "workspace_surface/price_alert_lines.hpp"
#include "workspace_surface/surface_texts.hpp"

namespace torvelane::workspace_surface {
namespace {

// An element covering its parent that hands the bounds layout gave it to
// `seen`, which the dialog reads back in the next frame.
template <typename Seen>
ui::AnyElement laid_out_bounds(Seen seen) {
  // The work is done in the first callback, which is given the bounds; the second has nothing to
  // draw.
  auto canvas = ui::canvas<bool>(
      [seen = std::move(seen)](ui::Bounds bounds, ui::UiWindow& w) {
        seen(bounds, w);
        return true;
      },
      [](ui::Bounds, bool&, ui::UiWindow&) {});
  // Taken out of the normal flow with zero insets, the canvas covers its parent without taking
  // room from the siblings.
  canvas.style([](ui::Style& s) {
    s.position = ui::Position::Absolute;
    s.inset = ui::EdgeLengths::all(ui::px(0));
  });
  return ui::into_element(std::move(canvas));
}

using native_ui::Control;
using native_ui::hsla_from_rgba;
using terminal_ui::DesktopTheme;
using workspace_persistence::WorkspacePriceAlertState;

// Indexed by condition code, so the order has to follow the enumerators' values; a reordering
// would put wrong names on stored alerts.
constexpr std::array<std::string_view, PRICE_ALERT_CONDITION_COUNT> CONDITION_LABELS{
    "Crossing", "Crossing up", "Crossing down", "Greater than (>)", "Less than (<)"};
// Indexed by frequency code, 0 and 1.
constexpr std::array<std::string_view, 2> FREQUENCY_LABELS{"Only once", "Every time"};
// 10^18 is the largest power of ten that fits a signed 64-bit integer.
constexpr std::uint32_t MAX_SCALE = 18;
constexpr float CLOSE_SIDE = 30.0F;
constexpr float DELETE_SIDE = 28.0F;
constexpr float SHADOW_ALPHA = 0.1F;
constexpr std::array<ui::MouseButton, 3> ALL_BUTTONS{ui::MouseButton::Left, ui::MouseButton::Right,
                                                     ui::MouseButton::Middle};
constexpr std::string_view NOTE_TEXT =
    "Torvelane monitors accepted live trades and sends an operating-system notification while the "
    "desktop app is running.";

// The palette as the dialog names it: the page behind panels, the panel
// itself, its dividers and three text tones.
struct DialogColors {
  ui::Hsla background;
  ui::Hsla surface;
  ui::Hsla divider;
  ui::Hsla text;
  ui::Hsla text_secondary;
  ui::Hsla text_muted;
  ui::Hsla danger;

  // The names shift by one step against the theme: `background` comes from the theme's `surface`,
  // and `surface` from its `surface_secondary`.
  explicit DialogColors(const DesktopTheme& theme)
      : background(hsla_from_rgba(theme.surface)),
        surface(hsla_from_rgba(theme.surface_secondary)),
        divider(hsla_from_rgba(theme.border)),
        text(hsla_from_rgba(theme.text_primary)),
        text_secondary(hsla_from_rgba(theme.text_secondary)),
        text_muted(hsla_from_rgba(theme.text_muted)),
        danger(hsla_from_rgba(theme.danger)) {}
};

// A press with any button ends at `element`, after `then` when given.
void stop_presses(ui::Div& element, const std::function<void(ui::UiWindow&)>& then) {
  for (const ui::MouseButton button : ALL_BUTTONS) {
    // Each handler keeps its own copy of `then`, since it runs long after this call has returned.
    element.on_mouse_down(button,
                          [then](const ui::MouseDownEvent&, ui::UiWindow& window, ui::EventControl& control) {
                            if (then)
                              then(window);
                            control.stop_propagation();
                          });
  }
}

Control themed_control(ui::ElementId id, const DesktopTheme& theme, ui::Rgba backdrop) {
  Control control(std::move(id));
  control.theme = theme;
  control.backdrop = backdrop;
  return control;
}

Control square_icon_control(ui::ElementId id, ui_assets::UiIcon icon, std::string tooltip, float side,
                            const DesktopTheme& theme, ui::Rgba backdrop) {
  Control control = themed_control(std::move(id), theme, backdrop);
  control.set_icon(ui_assets::Icon(icon));
  // Copies the text, and so must stay ahead of the next line, which moves it away.
  control.accessible_label = tooltip;
  control.tooltip = native_ui::ControlTooltip{theme, std::move(tooltip), native_ui::TOOLTIP_DELAY};
  control.size = side;
  return control;
}

// An empty listener gives an empty handler. Wrapping it anyway would throw std::bad_function_call
// on the first click.
native_ui::ClickHandler window_click(const std::function<void(ui::UiWindow&)>& f) {
  if (!f)
    return {};
  return [f](const ui::ClickEvent&, ui::UiWindow& window) { f(window); };
}

ui::Div caption(std::string_view text, ui::Hsla colour) {
  ui::Div line = ui::div();
  // The copy lets a caller pass a view of a temporary string, as dialog_header does with the
  // subtitle.
  line.text_size(ui::rems(0.75F)).text_color(colour).child(ui::text(std::string(text)));
  return line;
}

// The body scrolls; its offset is kept under the body's id between frames.
struct ScrollingBody {
  ui::Div body;
  ui::Div render(ui::UiWindow& window) && {
    // The handle lives in the window's element state, which can be reached only while rendering.
    // That is why the body is wrapped in a type of its own.
    const auto scroll = window.element_state<ui::ScrollHandle>(
        ui::ElementId::named("price_alert_dialog_body"), [] { return ui::ScrollHandle(); });
    body.overflow_y_scroll(*scroll);
    return std::move(body);
  }
};

// The dialog's room and height as the last frame drew them, kept while it
// is open: it never grows shorter, so deleting an alert leaves Cancel and
// Create alert where the pointer found them, and it never leaves the pane
// it covers.
struct DialogPlace {
  // Height of the border box in pixels, zero until the first measurement. It only ever grows.
  float tallest = 0.0F;
  // Size of the scrim; a dimension that is not above zero counts as not yet measured.
  ui::Size room;
};

// Used both to draw the border and to add it back to the measured height, so the two must stay the
// same number.
constexpr float DIALOG_BORDER = 1.0F;

// Applies the limits learned from the last frame and attaches the measure that feeds the next one.
// On the first frame nothing is known yet, so the fixed width and maximum height apply.
struct PlacedDialog {
  ui::Div dialog;
  ui::Div render(ui::UiWindow& window) && {
    const auto place = window.element_state<DialogPlace>(ui::ElementId::named("price_alert_dialog_place"),
                                                         [] { return DialogPlace{}; });
    // A snapshot for the style below, while the measure callback writes to the shared state
    // through `place`.
    const DialogPlace kept = *place;
    dialog.style([kept](ui::Style& s) {
      float height = PRICE_ALERT_DIALOG_MAX_HEIGHT;
      float width = PRICE_ALERT_DIALOG_WIDTH;
      // The margin is kept free on both sides. In a pane smaller than the two margins the
      // difference would be negative, hence the floor at zero.
      if (kept.room.height > 0.0F)
        height = std::min(height, std::max(kept.room.height - 2.0F * PRICE_ALERT_DIALOG_MARGIN, 0.0F));
      if (kept.room.width > 0.0F)
        width = std::min(width, std::max(kept.room.width - 2.0F * PRICE_ALERT_DIALOG_MARGIN, 0.0F));
      s.max_height = ui::px(height);
      s.width = ui::px(width);
      // Capping the remembered height keeps the minimum from exceeding the maximum: if the dialog
      // once stood 520 high and the pane now allows 400, the minimum is 400.
      s.min_height = ui::px(std::min(kept.tallest, height));
    });
    dialog.child(laid_out_bounds([place](ui::Bounds bounds, ui::UiWindow& w) {
      // The measure fills the box inside the border; the height kept is
      // the border box's, which the least height sets.
      const float outer = bounds.size.height + 2.0F * DIALOG_BORDER;
      // A measured 298 gives an outer height of 300. The strict comparison stops the refreshes
      // once the height is stable; with >= each frame would request another.
      if (outer > place->tallest) {
        place->tallest = outer;
        w.refresh();
      }
    }));
    return std::move(dialog);
  }
};

// The scrim's size as laid out, for the dialog's room in the next frame.
ui::AnyElement room_measure() {
  struct Measure {
    ui::AnyElement render(ui::UiWindow& window) && {
      // Name and type must match the lookup in PlacedDialog, because that is how the two share one
      // state.
      const auto place = window.element_state<DialogPlace>(ui::ElementId::named("price_alert_dialog_place"),
                                                           [] { return DialogPlace{}; });
      return laid_out_bounds([place](ui::Bounds bounds, ui::UiWindow& w) {
        // Unlike the dialog's height, the room follows the pane both up and down. Refreshing only
        // on a change lets the layout settle.
        if (bounds.size.width != place->room.width || bounds.size.height != place->room.height) {
          place->room = bounds.size;
          w.refresh();
        }
      });
    }
  };
  return ui_assets::render_once(Measure{});
}

ui::Div dialog_header(const PriceAlertDialogState& state, const DesktopTheme& theme,
                      const DialogColors& colors, const PriceAlertDialogListeners& listeners) {
  ui::Div header = ui::div();
  header.flex_row().items_center().p(ui::rems(1.0F)).style([&](ui::Style& s) {
    s.justify = ui::Justify::SpaceBetween;
    s.border_widths.bottom = 1.0F;
    s.border_color = colors.divider;
  });
  ui::Div titles = ui::div();
  titles.flex_col();
  ui::Div title = ui::div();
  title.text_size(ui::rems(1.0F))
      .style([](ui::Style& s) { s.text.font_weight = 500; })
      .child(ui::text("Create price alert"));
  titles.child(std::move(title)).child(caption(price_alert_dialog_subtitle(state), colors.text_muted));
  header.child(std::move(titles));

  Control close = square_icon_control(ui::ElementId::named("price_alert_close"), ui_assets::UiIcon::Cancel,
                                      "Close price alert dialog", CLOSE_SIDE, theme, theme.surface_secondary);
  close.on_click = window_click(listeners.close);
  header.child(native_ui::into_element(std::move(close)));
  return header;
}

// Lists the alerts already set for the dialog's market, each with a delete button. The caller
// skips the block when there are none, so the heading never stands alone.
ui::Div existing_alert_rows(const std::vector<WorkspacePriceAlertState>& matching,
                            std::optional<std::uint32_t> shown_decimals, const DesktopTheme& theme,
                            const DialogColors& colors, const PriceAlertDialogListeners& listeners) {
  ui::Div block = ui::div();
  block.flex_col().gap(ui::rems(0.5F)).style([](ui::Style& s) { s.margin.top = ui::rems(0.5F); });
  block.child(caption("Existing alerts for this market", colors.text_muted));
  ui::Div rows = ui::div();
  rows.flex_col().gap(ui::rems(0.25F));
  for (std::size_t i = 0; i < matching.size(); ++i) {
    const WorkspacePriceAlertState& alert = matching[i];
    ui::Div row = ui::div();
    row.flex_row()
        .items_center()
        .gap(ui::rems(0.5F))
        .rounded(4.0F)
        .bg(colors.background)
        .style([](ui::Style& s) {
          s.padding = {ui::rems(0.25F), ui::rems(0.5F), ui::rems(0.25F), ui::rems(0.5F)};
        });
    ui::Div text = ui::div();
    text.text_size(ui::rems(0.875F)).text_color(colors.text).style([](ui::Style& s) {
      // Growing from a zero basis with no minimum width, the text takes what the button leaves and
      // gives way first in a narrow dialog.
      s.flex_grow = 1.0F;
      s.flex_shrink = 1.0F;
      s.flex_basis = ui::percent(0);
      s.min_width = ui::px(0);
    });
    text.child(ui::text(price_alert_row_text(alert, shown_decimals)));
    row.child(std::move(text));

    // Rows are numbered in matching order, whatever their place in the list.
    Control remove =
        square_icon_control(ui::ElementId::numbered_as("delete_price_alert", i), ui_assets::UiIcon::Delete,
                            "Delete price alert", DELETE_SIDE, theme, theme.surface);
    // The handler holds a copy of the alert's id, since `matching` is a local of dialog_body and
    // gone by the time of a click. Deleting by id also stays correct if the rows have shifted in
    // between.
    if (listeners.remove) {
      remove.on_click = [remove_alert = listeners.remove, id = alert.id](
                            const ui::ClickEvent&, ui::UiWindow& window) { remove_alert(id, window); };
    }
    row.child(native_ui::into_element(std::move(remove)));
    rows.child(std::move(row));
  }
  block.child(std::move(rows));
  return block;
}

// Lays out the condition and frequency choices, the note, an optional notice and the existing
// alerts, then wraps them in the part that scrolls.
ui::AnyElement dialog_body(const PriceAlertDialogState& state,
                           const std::vector<WorkspacePriceAlertState>& alerts,
                           const std::optional<std::string>& notice, const DesktopTheme& theme,
                           const DialogColors& colors, const PriceAlertDialogListeners& listeners) {
  // What scrolls keeps its own height: in a short pane the body scrolls
  // over its lines instead of squeezing them.
  ui::Div body = ui::div();
  body.flex_col().gap(ui::rems(0.75F)).p(ui::rems(1.0F)).style([](ui::Style& s) { s.flex_shrink = 0.0F; });

  body.child(caption("Condition", colors.text_muted));
  ui::Div conditions = ui::div();
  conditions.flex_row().gap(ui::rems(0.5F)).style([](ui::Style& s) { s.wrap = ui::FlexWrap::Wrap; });
  for (std::int32_t code = 0; code < PRICE_ALERT_CONDITION_COUNT; ++code) {
    // The loop counter is cast straight to the enum, so the enumerators must run from 0 without
    // gaps.
    const auto condition = static_cast<PriceAlertCondition>(code);
    Control choice =
        themed_control(ui::ElementId::numbered_as("price_alert_condition", static_cast<std::uint64_t>(code)),
                       theme, theme.surface);
    choice.label = std::string(CONDITION_LABELS[static_cast<std::size_t>(code)]);
    choice.set(native_ui::CONTROL_SELECTED, state.condition == condition);
    // Without a listener the choice is still shown, but gets no click handler.
    if (listeners.select_condition) {
      choice.on_click = [select = listeners.select_condition, condition](
                            const ui::ClickEvent&, ui::UiWindow& window) { select(condition, window); };
    }
    conditions.child(native_ui::into_element(std::move(choice)));
  }
  body.child(std::move(conditions));

  body.child(caption("Frequency", colors.text_muted));
  ui::Div frequencies = ui::div();
  frequencies.flex_row().gap(ui::rems(0.5F));
  for (const PriceAlertFrequency frequency : {PriceAlertFrequency::OnlyOnce, PriceAlertFrequency::EveryTime})
    frequencies.child(native_ui::into_element(
        price_alert_frequency_control(frequency, state.frequency == frequency, theme, listeners)));
  body.child(std::move(frequencies));

  ui::Div note = ui::div();
  note.rounded(4.0F)
      .bg(colors.background)
      .text_size(ui::rems(0.875F))
      .text_color(colors.text_secondary)
      .style([](ui::Style& s) {
        s.padding = {ui::rems(0.5F), ui::rems(0.75F), ui::rems(0.5F), ui::rems(0.75F)};
      })
      .child(ui::text(std::string(NOTE_TEXT)));
  body.child(std::move(note));

  if (notice) {
    ui::Div line = ui::div();
    line.text_size(ui::rems(0.875F)).text_color(colors.danger).child(ui::text(*notice));
    body.child(std::move(line));
  }

  // Only alerts for the dialog's own instrument are listed, whereas the footer counts the whole
  // list against the limit.
  const std::vector<WorkspacePriceAlertState> matching = matching_price_alerts(alerts, state.instrument);
  if (!matching.empty())
    body.child(existing_alert_rows(matching, state.shown_decimals, theme, colors, listeners));
  ui::Div scroller = ui::div();
  // The same name as the one ScrollingBody uses to look up its scroll handle.
  scroller.id(ui::ElementId::named("price_alert_dialog_body")).flex_col().style([](ui::Style& s) {
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::auto_length();
    // Lets the scroller shrink below the height of its content. Otherwise a long list of alerts
    // would push the footer out of a dialog held to its maximum height.
    s.min_height = ui::px(0);
  });
  scroller.child(std::move(body));
  return ui_assets::render_once(ScrollingBody{std::move(scroller)});
}

ui::Div dialog_footer(const std::vector<WorkspacePriceAlertState>& alerts, const DesktopTheme& theme,
                      const DialogColors& colors, const PriceAlertDialogListeners& listeners) {
  ui::Div footer = ui::div();
  footer.flex_row().gap(ui::rems(0.5F)).p(ui::rems(1.0F)).style([&](ui::Style& s) {
    s.justify = ui::Justify::End;
    s.border_widths.top = 1.0F;
    s.border_color = colors.divider;
  });
  Control cancel = themed_control(ui::ElementId::named("price_alert_cancel"), theme, theme.surface_secondary);
  cancel.label = "Cancel";
  // The same listener as the header's close button and a press on the scrim.
  cancel.on_click = window_click(listeners.close);
  footer.child(native_ui::into_element(std::move(cancel)));

  Control create = themed_control(ui::ElementId::named("price_alert_create"), theme, theme.surface);
  create.set_icon(ui_assets::Icon(ui_assets::UiIcon::Add));
  create.label = "Create alert";
  // The limit is the chart's, over every market it holds alerts for.
  create.set(native_ui::CONTROL_DISABLED, alerts.size() >= PRICE_ALERT_LIMIT);
  // Wired even when the button is disabled; create_price_alert checks the limit again for itself.
  create.on_click = window_click(listeners.create);
  footer.child(native_ui::into_element(std::move(create)));
  return footer;
}

}  // namespace

// A stored alert holds its condition as a plain integer, so an unknown code gets a neutral word
// instead of an index past the table.
std::string_view price_alert_condition_label(std::int32_t code) noexcept {
  return code >= 0 && code < PRICE_ALERT_CONDITION_COUNT ? CONDITION_LABELS[static_cast<std::size_t>(code)]
                                                         : std::string_view("Alert");
}

// An unknown code gives an empty view, which price_alert_row_text takes as a sign to leave the
// part out.
std::string_view price_alert_frequency_label(std::int32_t code) noexcept {
  return code == 0 || code == 1 ? FREQUENCY_LABELS[static_cast<std::size_t>(code)] : std::string_view();
}

// Turns a decimal price into an integer count of 10^-scale units: 101.256 at scale 2 becomes
// 10126. Halves round away from zero.
std::optional<std::int64_t> scaled_alert_price(double price, std::uint32_t scale) noexcept {
  if (!std::isfinite(price) || scale > MAX_SCALE)
    return std::nullopt;
  const double scaled = std::round(price * std::pow(10.0, static_cast<double>(scale)));
  // 2^63 is exact as a double; the range is [-2^63, 2^63).
  constexpr double LIMIT = 9223372036854775808.0;
  // The product can overflow to infinity even for a finite price, and this rejects it. Writing the
  // test as a negated "in range" also catches NaN.
  if (!(scaled >= -LIMIT && scaled < LIMIT))
    return std::nullopt;
  return static_cast<std::int64_t>(scaled);
}

// Rounds to the decimals the user sees, then pads with zeros to the instrument's scale, so no
// hidden digits are stored. With scale 4 and two shown decimals, 101.256 becomes 10126 and then
// 1012600.
std::optional<std::int64_t> dialog_alert_price(const PriceAlertDialogState& state) noexcept {
  const std::uint32_t scale = state.instrument.price_scale;
  // Without shown decimals the full scale applies, and more decimals than the scale holds are cut
  // back to it.
  const std::uint32_t shown = std::min(state.shown_decimals.value_or(scale), scale);
  const std::optional<std::int64_t> rounded = scaled_alert_price(state.price, shown);
  // The scale needs its own test, because scaled_alert_price saw only `shown`, which may be small
  // while the scale is out of range.
  if (!rounded || scale > MAX_SCALE)
    return std::nullopt;
  std::int64_t mantissa = *rounded;
  // One factor of ten for each hidden decimal. A price of 10^10 with no shown decimals at scale 9
  // would need 10^19, which overflows and yields no price.
  for (std::uint32_t i = shown; i < scale; ++i)
    if (__builtin_mul_overflow(mantissa, 10, &mantissa))
      return std::nullopt;
  return mantissa;
}

// Goes through the same conversion as the create command, so "Unavailable" appears exactly when
// creating would fail with an invalid price.
std::string price_alert_dialog_subtitle(const PriceAlertDialogState& state) {
  const std::uint32_t scale = state.instrument.price_scale;
  const std::optional<std::int64_t> mantissa = dialog_alert_price(state);
  std::string subtitle = state.instrument.display_symbol;
  subtitle += " at ";
  subtitle +=
      mantissa ? chart_integration::shown_price_text(*mantissa, scale, state.shown_decimals.value_or(scale))
               : std::string("Unavailable");
  return subtitle;
}

std::string price_alert_row_text(const WorkspacePriceAlertState& alert,
                                 std::optional<std::uint32_t> shown_decimals) {
  std::string text(price_alert_condition_label(alert.condition));
  text += " · ";
  // An alert without an instrument has no scale to read, so its price is formatted with scale 0.
  const std::uint32_t scale = alert.instrument ? alert.instrument->price_scale : 0;
  text += chart_integration::shown_price_text(alert.price, scale, shown_decimals.value_or(scale));
  // The separator is added only together with a label. Condition 1 with frequency 0 reads
  // "Crossing up", the price, "Only once"; with frequency 7 the text ends at the price.
  if (const std::string_view frequency = price_alert_frequency_label(alert.frequency); !frequency.empty()) {
    text += " · ";
    text += frequency;
  }
  return text;
}

Control price_alert_frequency_control(PriceAlertFrequency frequency, bool selected, const DesktopTheme& theme,
                                      const PriceAlertDialogListeners& listeners) {
  // The code serves both as the number in the element id and as the index of the label.
  const auto code = static_cast<std::int32_t>(frequency);
  Control control =
      themed_control(ui::ElementId::numbered_as("price_alert_frequency", static_cast<std::uint64_t>(code)),
                     theme, theme.surface);
  control.label = std::string(price_alert_frequency_label(code));
  control.set(native_ui::CONTROL_SELECTED, selected);
  if (listeners.select_frequency) {
    control.on_click = [select = listeners.select_frequency, frequency](
                           const ui::ClickEvent&, ui::UiWindow& window) { select(frequency, window); };
  }
  return control;
}

// Builds the dialog box first and then the scrim around it, since the finished box is moved into
// the scrim as its child.
ui::AnyElement render_price_alert_dialog(const PriceAlertDialogState& state,
                                         const std::vector<WorkspacePriceAlertState>& alerts,
                                         const std::optional<std::string>& notice, const DesktopTheme& theme,
                                         const PriceAlertDialogListeners& listeners) {
  const DialogColors colors(theme);

  ui::Div dialog = ui::div();
  dialog.id(ui::ElementId::named("price_alert_dialog"))
      .flex_col()
      .border(DIALOG_BORDER, colors.divider)
      .rounded(8.0F)
      .bg(colors.surface)
      .text_color(colors.text)
      .style([](ui::Style& s) {
        s.position = ui::Position::Relative;
        const ui::Hsla shadow = ui::black().with_alpha(SHADOW_ALPHA);
        s.shadows = {ui::BoxShadow{{0.0F, 10.0F}, 15.0F, -3.0F, shadow},
                     ui::BoxShadow{{0.0F, 4.0F}, 6.0F, -4.0F, shadow}};
      });
  // Presses inside the dialog, padding included, never reach the scrim.
  stop_presses(dialog, {});
  dialog.child(dialog_header(state, theme, colors, listeners));
  dialog.child(dialog_body(state, alerts, notice, theme, colors, listeners));
  dialog.child(dialog_footer(alerts, theme, colors, listeners));

  ui::Div scrim = ui::div();
  scrim.id(ui::ElementId::named("price_alert_dialog_scrim"))
      .flex()
      .items_center()
      .justify_center()
      .bg(colors.background.with_alpha(PRICE_ALERT_SCRIM_ALPHA))
      .style([](ui::Style& s) {
        s.position = ui::Position::Absolute;
        s.inset = ui::EdgeLengths::all(ui::px(0));
      });
  // Any press that gets this far landed outside the dialog, so it closes it. It stops here as well
  // and does not reach the chart beneath.
  stop_presses(scrim, listeners.close);
  // Has to be a direct child of the scrim, because the measure reports the size of whatever it
  // covers.
  scrim.child(room_measure());
  // Rendering is put off until a window is at hand, as PlacedDialog needs one to read the
  // remembered size.
  scrim.child(ui_assets::render_once(PlacedDialog{std::move(dialog)}));
  return ui::into_element(std::move(scrim));
}

}  // namespace torvelane::workspace_surface
