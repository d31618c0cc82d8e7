/*
 * Renders the body of the chart overlays: the instrument and indicator dialogs, the timeframe menu
 * with its flyout, the typed timeframe box and the chart type menu. A single entry point turns a
 * numeric kind into one of these renderers and derives the palette they share. The renderers read
 * the surface without changing it, and user actions leave through the listener callbacks, which
 * are mostly checked for being set before they are attached. The size helpers are pure functions
 * of their arguments, and the renderers use their results for panel widths, list heights and the
 * placement of the flyout.
 */
#include "workspace_surface/overlay_render.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "native_ui/colored_svg_mark.hpp"
#include "native_ui/input.hpp"
#include "native_ui/menu_row.hpp"
#include "native_ui/palette_colors.hpp"
#include "ui_assets/icon.hpp"
#include "workspace_surface/chrome_overlays.hpp"
#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/timeframe_groups.hpp"

namespace torvelane::workspace_surface {
namespace {

using ui_assets::UiIcon;

// Used twice: taken off the area's width for the panel, and off the height left below the
// overlay's top for the list.
constexpr float PANEL_MARGIN = 16.0F;
constexpr float PANEL_MIN = 320.0F;
constexpr float PANEL_MAX = 896.0F;
constexpr float ROOM_CAP = 704.0F;
constexpr float LIST_MAX = 480.0F;
constexpr float INSTRUMENT_HEADER_HEIGHT = 44.0F;
constexpr float INDICATOR_HEADER_HEIGHT = 40.0F;
constexpr float FOOTER_HEIGHT = 40.0F;
constexpr float SWITCHER_SIDE = 28.0F;
// 48 is 4 more than the 44 px instrument header, and 12 equals that header's side padding, which
// places the menu just below the exchange switcher.
constexpr float EXCHANGE_MENU_TOP = 48.0F;
constexpr float EXCHANGE_MENU_LEFT = 12.0F;
constexpr float EXCHANGE_MENU_WIDTH = 168.0F;
constexpr float CHART_TYPE_GLYPH = 18.0F;
constexpr float MENU_ICON = 16.0F;
// The padding, gap and row height are both styled and used in arithmetic. The instrument list
// works out from them which rows to build and how tall the spacers are, so a row drawn at another
// height would make the content drift against the scroll offset.
constexpr float LIST_PADDING = 6.0F;
constexpr float LIST_GAP = 2.0F;
constexpr float INSTRUMENT_ROW_HEIGHT = 32.0F;

// The values are matched against the raw number given to render_instrument_selector, so
// renumbering them changes which overlay a caller gets.
enum OverlayKind : std::uint8_t {
  INSTRUMENT_SELECTOR = 0,
  INDICATOR_SELECTOR = 1,
  TIMEFRAME_MENU = 2,
  TIMEFRAME_INPUT = 3,
  CHART_TYPE_MENU = 4,
};

constexpr std::array<std::string_view, 2> NAVIGATE_KEYS{"\u2191", "\u2193"};
constexpr std::array<std::string_view, 1> ENTER_KEY{"Enter"};
constexpr std::array<std::string_view, 1> ESCAPE_KEY{"Esc"};

ui_assets::Icon sized_icon(UiIcon which, float size, std::optional<ui::Hsla> color = std::nullopt) {
  ui_assets::Icon icon(which);
  icon.size = size;
  icon.color = color;
  return icon;
}

// Shared by both dialogs. The padding and the gap set here must stay the ones that the
// minimum-length sums of the dialogs use.
ui::Div list_column() {
  ui::Div list = ui::div();
  list.style([](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    s.gap_x = s.gap_y = ui::px(LIST_GAP);
    s.padding = ui::EdgeLengths::all(ui::px(LIST_PADDING));
  });
  return list;
}

ui::Div header_row(float height, float side_padding, const ChromePalette& palette) {
  ui::Div header = ui::div();
  header.style([&](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.height = ui::px(height);
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.align_items = ui::Align::Center;
    s.gap_x = s.gap_y = ui::rems(0.5F);
    s.padding.left = s.padding.right = ui::px(side_padding);
    s.border_widths.bottom = 1.0F;
    s.border_color = palette.border;
    s.text.color = palette.text;
    s.text.font_size = ui::rems(0.875F);
  });
  return header;
}

// Neither shrinks nor wraps, so beside a filling input field the text stays whole and the field
// gives up the width.
ui::Div small_text(std::string content, float size, ui::Hsla color) {
  ui::Div box = ui::div();
  box.style([&](ui::Style& s) {
    s.flex_shrink = 0.0F;
    s.text.font_size = ui::px(size);
    s.text.color = color;
    s.text.white_space = ui::WhiteSpace::NoWrap;
  });
  box.child(ui::text(std::move(content)));
  return box;
}

// SpaceBetween puts the key hints at the left end and right_text at the right. The dialogs differ
// just in the word beside Enter and in that right-hand text.
ui::Div footer(std::string_view confirm_label, std::string right_text, const ChromePalette& palette) {
  ui::Div hints = ui::div();
  hints.flex_row().items_center().gap(ui::rems(1.0F));
  hints.child(overlay_key_hint(NAVIGATE_KEYS, "Navigate", palette));
  hints.child(overlay_key_hint(ENTER_KEY, confirm_label, palette));
  hints.child(overlay_key_hint(ESCAPE_KEY, "Close", palette));

  ui::Div row = ui::div();
  row.style([&](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.height = ui::px(FOOTER_HEIGHT);
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.align_items = ui::Align::Center;
    s.justify = ui::Justify::SpaceBetween;
    s.padding.left = s.padding.right = ui::rems(1.0F);
    s.border_widths.top = 1.0F;
    s.border_color = palette.border;
    s.text.font_size = ui::rems(0.75F);
    s.text.color = palette.text_muted;
  });
  row.child(std::move(hints));
  row.child(ui::text(std::move(right_text)));
  return row;
}

struct EmptyText {
  std::string_view title;
  std::string_view hint;
};

// Tells two causes of an empty list apart. If the filter is on the provider's own exchange, the
// search text is to blame and sample symbols are suggested; otherwise the user is told to switch
// the filter back. With the Hyperliquid provider and the Binance filter, for example, the second
// Hyperliquid text is returned. Any provider other than Hyperliquid counts as Rithmic.
EmptyText instrument_empty_text(std::uint8_t provider, std::uint8_t selected_exchange) {
  const std::uint8_t own = provider == PROVIDER_HYPERLIQUID ? EXCHANGE_HYPERLIQUID : EXCHANGE_RITHMIC;
  if (selected_exchange == own)
    return {"No matching markets", "Try a symbol like BTC, ETH, SOL, or the quote asset."};
  if (provider == PROVIDER_HYPERLIQUID)
    return {"No markets for this exchange",
            "This terminal currently lists Hyperliquid. Switch the filter back to Hyperliquid."};
  return {"No markets for this exchange",
          "This terminal currently lists Rithmic spot. Switch the filter back to Rithmic."};
}

// Builds the header, the sectioned list, the footer and, if open, the exchange menu, in that
// order. The list creates elements just for entries near the visible part and fills the rest with
// spacers.
ui::AnyElement render_instrument_dialog(const WorkspaceSurface& surface, const OverlayArea& area,
                                        const terminal_ui::DesktopTheme& theme, const ChromePalette& palette,
                                        const ChromeListeners& listeners) {
  // Fetched once, so the count in the header, the indices in the list and the footer label all
  // refer to the same rows.
  const std::vector<WorkspaceSurface::InstrumentRow> rows = surface.instrument_rows();
  const InstrumentDialogContext context{surface.highlighted_row,    surface.selected_exchange,
                                        surface.provider,           surface.keyboard_navigation,
                                        surface.exchange_list_open, surface.selection_busy};
  const bool hyperliquid = surface.provider == PROVIDER_HYPERLIQUID;

  ui::Div panel = overlay_panel(selector_panel_width(area.width), palette);

  // Without a search input the whole header is left out, including the count and the close button.
  if (surface.search_input) {
    ui::Div header = header_row(INSTRUMENT_HEADER_HEIGHT, 12.0F, palette);
    // With Hyperliquid the logo is a plain mark; with another provider it becomes a button that
    // toggles the exchange list and shows the selected exchange.
    if (hyperliquid) {
      header.child(exchange_logo_mark(EXCHANGE_HYPERLIQUID, 16.0F, false, palette.border));
    } else {
      ui::Div switcher = ui::div();
      switcher.id(ui::ElementId::named("instrument_exchange_switcher"));
      switcher.style([](ui::Style& s) {
        s.width = s.height = ui::px(SWITCHER_SIDE);
        s.display = ui::Display::Flex;
        s.align_items = ui::Align::Center;
        s.justify = ui::Justify::Center;
        s.corner_radii = ui::Corners::all(4.0F);
      });
      switcher.hover([colour = palette.hover_over_background](ui::Style& s) {
        s.background = ui::Background::solid_color(colour);
      });
      // An unset callback is not attached, because calling an empty one on a press would fail.
      if (listeners.toggle_exchange_list)
        switcher.on_mouse_down(ui::MouseButton::Left, [toggle = listeners.toggle_exchange_list](
                                                          const ui::MouseDownEvent&, ui::UiWindow& w,
                                                          ui::EventControl&) { toggle(w); });
      switcher.child(exchange_logo_mark(surface.selected_exchange, 20.0F, false, palette.border));
      ui::Div holder = ui::div();
      holder.style([](ui::Style& s) {
        s.position = ui::Position::Relative;
        s.flex_grow = 0.0F;
        s.flex_shrink = 0.0F;
      });
      holder.child(std::move(switcher));
      header.child(std::move(holder));
    }
    native_ui::Input field(*surface.search_input);
    field.fill = true;
    header.child(std::move(field));
    // The count covers all rows, not just those built below, and reads "1 market" for a single
    // one.
    header.child(small_text(std::to_string(rows.size()) + (rows.size() == 1 ? " market" : " markets"), 11.0F,
                            palette.text_muted));
    header.child(overlay_close_button(palette, listeners.close));
    panel.child(std::move(header));
  }

  ui::Div list = list_column();
  if (rows.empty()) {
    const EmptyText empty = instrument_empty_text(surface.provider, surface.selected_exchange);
    list.child(overlay_empty_state(empty.title, empty.hint, palette));
  } else {
    // The sections in list order: a negative entry is a section label.
    constexpr std::int64_t CURRENT_LABEL = -1;
    // Labels are negative so that they can never be mistaken for a row index, which starts at 0.
    constexpr std::int64_t PROVIDER_LABEL = -2;
    std::vector<std::int64_t> items;
    // Room for each row once plus at most two labels.
    items.reserve(rows.size() + 2);
    // A section without rows gets no label. As rows is not empty here, at least one of the two
    // flags is true.
    const bool any_current =
        std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.is_current; });
    const bool any_other = std::any_of(rows.begin(), rows.end(), [](const auto& r) { return !r.is_current; });
    if (any_current) {
      items.push_back(CURRENT_LABEL);
      // Stores the index into rows, not the place in the list. If the second of three rows is the
      // current one, items becomes -1, 1, -2, 0, 2. The same index goes to instrument_dialog_row,
      // so it keeps its meaning when the sections reorder the display.
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].is_current)
          items.push_back(static_cast<std::int64_t>(i));
    }
    if (any_other) {
      items.push_back(PROVIDER_LABEL);
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].is_current)
          items.push_back(static_cast<std::int64_t>(i));
    }
    // Every entry has a fixed height, so only those near the scrolled band
    // are built; a spacer of the same height (gaps included) stands for each
    // run of the others, and the content keeps its full length.
    const float list_height = selector_list_height(area, INSTRUMENT_LIST_RESERVED);
    const float scrolled = surface.instrument_list_scroll.offset().y;
    // The band reaches one list height beyond the view on either side, so a short scroll meets
    // rows that are already built. With a height of 480 and an offset of 1000 it runs from 520 to
    // 1960.
    const float band_top = scrolled - list_height;
    const float band_bottom = scrolled + 2.0F * list_height;
    // Tracks the y position of the next entry inside the content; the first one starts below the
    // list's padding.
    float top = LIST_PADDING;
    float skipped = 0.0F;
    std::size_t skipped_count = 0;
    // Turns the pending run of skipped entries into one element and starts a new run. With nothing
    // pending it must return early, as skipped_count - 1 would wrap around for an unsigned zero.
    auto flush_spacer = [&] {
      if (skipped_count == 0)
        return;
      ui::Div spacer = ui::div();
      spacer.style([&](ui::Style& st) {
        // Counts just the gaps between the skipped entries, since the list itself adds one before
        // and one after the spacer. Three skipped rows give 3 * 32 + 2 * 2 = 100 px.
        st.height = ui::px(skipped + LIST_GAP * static_cast<float>(skipped_count - 1));
        st.flex_shrink = 0.0F;
      });
      list.child(std::move(spacer));
      skipped = 0.0F;
      skipped_count = 0;
    };
    for (const std::int64_t item : items) {
      const float height = item < 0 ? SECTION_LABEL_HEIGHT : INSTRUMENT_ROW_HEIGHT;
      // An entry is kept if any part of it touches the band, edges included.
      const bool near = top + height >= band_top && top <= band_bottom;
      // Advances for skipped entries as well, and after the test above, which needs the position
      // of this entry and not of the next.
      top += height + LIST_GAP;
      if (!near) {
        skipped += height;
        ++skipped_count;
        continue;
      }
      // The pending spacer has to go in before this entry, or the entry would move up by the
      // height of the skipped run.
      flush_spacer();
      if (item == CURRENT_LABEL)
        list.child(overlay_section_label("Current market", palette));
      else if (item == PROVIDER_LABEL)
        list.child(overlay_section_label(hyperliquid ? "Hyperliquid markets" : "Rithmic markets", palette));
      else
        list.child(instrument_dialog_row(rows[static_cast<std::size_t>(item)],
                                         static_cast<std::uint64_t>(item), context, theme, listeners));
    }
    // Adds the run below the band, which no later entry would flush.
    flush_spacer();
    // The whole length, so that the scroll area scrolls over all of it.
    const float length = top - LIST_GAP + LIST_PADDING;
    // After the loop top includes a gap that does not exist behind the last entry, so it is taken
    // off and the bottom padding added. For n entries with a total height H the length is H + 2 *
    // (n - 1) + 12.
    list.style([length](ui::Style& st) { st.min_height = ui::px(length); });
  }
  // The height has to be the one the band was computed from, and the scroll handle the one its
  // offset was read from; otherwise the built rows would not match the visible ones.
  panel.child(overlay_scroll_list(std::move(list), surface.instrument_list_scroll, palette.text_secondary,
                                  selector_list_height(area, INSTRUMENT_LIST_RESERVED)));
  panel.child(footer("Select", instrument_stream_label(rows, surface.provider), palette));

  // Appended to the panel after the list and footer, and positioned absolutely so that it takes no
  // room in their layout.
  if (surface.exchange_list_open) {
    ui::Div menu = ui::div();
    menu.id(ui::ElementId::named("instrument_exchange_menu"));
    menu.style([&](ui::Style& s) {
      s.position = ui::Position::Absolute;
      s.inset.top = ui::px(EXCHANGE_MENU_TOP);
      s.inset.left = ui::px(EXCHANGE_MENU_LEFT);
      s.width = ui::px(EXCHANGE_MENU_WIDTH);
      s.display = ui::Display::Flex;
      s.direction = ui::FlexDirection::Column;
      s.corner_radii = ui::Corners::all(4.0F);
      s.border_widths = ui::Edges::all(1.0F);
      s.border_color = palette.border;
      s.background = ui::Background::solid_color(palette.surface_over_background);
      s.padding = ui::EdgeLengths::all(ui::rems(0.25F));
      s.gap_x = s.gap_y = ui::px(2);
    });
    menu.occlude();
    // Stops a left press inside the menu from travelling on to handlers of the elements around it.
    menu.on_mouse_down(ui::MouseButton::Left, [](const ui::MouseDownEvent&, ui::UiWindow&,
                                                 ui::EventControl& c) { c.stop_propagation(); });
    const std::array<std::uint8_t, 3> order{EXCHANGE_RITHMIC, EXCHANGE_HYPERLIQUID, EXCHANGE_BINANCE};
    // Passes the exchange code along with its place in the menu; the two need not be equal.
    for (std::size_t i = 0; i < order.size(); ++i)
      menu.child(instrument_exchange_row(order[i], i, surface.selected_exchange, theme, listeners));
    panel.child(std::move(menu));
  }
  return ui::into_element(std::move(panel));
}

// Follows the layout of the instrument dialog, but builds a row for each match, without spacers.
// Filtering runs on the current input text at each render, so no separate match list has to be
// kept in step.
ui::AnyElement render_indicator_dialog(const WorkspaceSurface& surface, const OverlayArea& area,
                                       const terminal_ui::DesktopTheme& theme, const ChromePalette& palette,
                                       const ChromeListeners& listeners) {
  const std::vector<const IndicatorCatalogEntry*> matches =
      filter_indicator_catalog(surface.indicator_input.read().text);

  ui::Div panel = overlay_panel(selector_panel_width(area.width), palette);
  ui::Div header = header_row(INDICATOR_HEADER_HEIGHT, 16.0F, palette);
  header.child(sized_icon(UiIcon::Search, MENU_ICON));
  native_ui::Input field(surface.indicator_input);
  field.fill = true;
  header.child(std::move(field));
  // A notice, when there is one, takes the place of the match count.
  header.child(small_text(
      surface.indicator_notice ? *surface.indicator_notice : std::to_string(matches.size()) + " native",
      11.0F, palette.text_muted));
  header.child(overlay_close_button(palette, listeners.close));
  panel.child(std::move(header));

  ui::Div list = list_column();
  if (matches.empty()) {
    list.child(overlay_empty_state("No matching indicators",
                                   "Try \u201caverage\u201d, \u201cbands\u201d, or a kind like SMA.",
                                   palette));
  } else {
    list.child(overlay_section_label("Indicators", palette));
    for (std::size_t i = 0; i < matches.size(); ++i)
      list.child(indicator_dialog_row(*matches[i], i, surface.highlighted_row, theme, listeners));
    // The label and n rows make n + 1 entries with n gaps between them, so one gap is counted per
    // row. Three matches give 12 px of padding, the label height and 3 * 34 = 102 px.
    const float length = 2.0F * LIST_PADDING + SECTION_LABEL_HEIGHT +
                         static_cast<float>(matches.size()) * (INSTRUMENT_ROW_HEIGHT + LIST_GAP);
    list.style([length](ui::Style& st) { st.min_height = ui::px(length); });
  }
  panel.child(overlay_scroll_list(std::move(list), surface.indicator_list_scroll, palette.text_secondary,
                                  selector_list_height(area, INDICATOR_LIST_RESERVED)));
  panel.child(footer("Add", "Publisher: Native", palette));
  return ui::into_element(std::move(panel));
}

// The chart view's own type wins; the value on the surface is the fallback while there is no view.
std::uint8_t pane_chart_type(const WorkspaceSurface& surface) {
  return surface.chart_view ? surface.chart_view->read().chart_type : surface.chart_type;
}

// Draws the group column and, when the geometry contains a flyout, a hover bridge and the cadences
// of the hovered group beside it. All positions come from timeframe_menu_geometry, which must
// therefore see the same provider as the lists built here.
ui::AnyElement render_timeframe_menu(const WorkspaceSurface& surface, const terminal_ui::DesktopTheme& theme,
                                     const ChromePalette& palette, const ChromeListeners& listeners) {
  const std::span<const std::uint8_t> offered = offered_cadences(surface.provider);
  const std::vector<std::uint8_t> groups = group_timeframes_by_unit(offered);
  const TimeframeMenuGeometry geometry =
      timeframe_menu_geometry(surface.provider, surface.hovered_timeframe_group);
  const std::uint8_t current_group = cadence_group(surface.cadence);

  ui::Div menu = ui::div();
  menu.id(ui::ElementId::named("timeframe_overlay"));
  menu.style([&](ui::Style& s) {
    s.position = ui::Position::Relative;
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.width = ui::px(geometry.width);
    s.height = ui::px(geometry.height);
    s.text.color = palette.text;
  });

  ui::Div column = overlay_menu_column("timeframe_overlay_root", TIMEFRAME_GROUP_COLUMN_WIDTH,
                                       palette.background, palette.border);
  // The column, the bridge, the flyout and the flyout's rows share this callback, so the listener
  // hears of the pointer on its whole way from a group to a cadence.
  if (listeners.hover_flyout)
    column.on_hover(listeners.hover_flyout);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::uint8_t code = groups[i];
    native_ui::MenuRow row;
    row.id = ui::ElementId::numbered_as("timeframe_overlay_group", code);
    row.label = std::string(timeframe_group_label(code));
    row.theme = theme;
    row.backdrop = theme.surface;
    row.full_width = true;
    row.first = i == 0;
    row.last = i + 1 == groups.size();
    // With a flyout open, the group it belongs to is marked. Only without one does highlighted_row
    // refer to this column, as it can point into the flyout otherwise.
    row.selected = geometry.flyout ? geometry.flyout->position == i : surface.highlighted_row == i;
    ui::Div trailing = ui::div();
    trailing.flex_row().items_center().gap(ui::rems(0.25F));
    // The group that contains the active cadence also shows that cadence's short label, so the
    // choice is visible with the flyout closed.
    if (groups[i] == current_group) {
      ui::Div short_code = ui::div();
      short_code.style([&](ui::Style& s) {
        s.text.font_size = ui::rems(0.75F);
        s.text.color = palette.text_secondary;
      });
      short_code.child(ui::text(std::string(cadence_short_label(surface.cadence))));
      trailing.child(std::move(short_code));
    }
    trailing.child(sized_icon(UiIcon::ArrowRight, MENU_ICON, palette.text_soft));
    row.trailing = ui::into_element(std::move(trailing));
    // Captures the group code rather than the loop position, because the listener expects a group
    // and the two can differ.
    if (listeners.hover_group)
      row.on_hover = [hover = listeners.hover_group, code](bool hovered, ui::UiWindow& w) {
        hover(code, hovered, w);
      };
    if (listeners.click_group)
      row.on_click = [click = listeners.click_group, code](const ui::ClickEvent&, ui::UiWindow& w) {
        click(code, w);
      };
    ui::Div host = ui::div();
    host.id(ui::ElementId::numbered_as("timeframe_overlay_group_host", code));
    host.w(ui::percent(100));
    host.child(std::move(row));
    column.child(std::move(host));
  }
  menu.child(std::move(column));

  if (geometry.flyout) {
    // Fills the strip between the column and the flyout over the full menu height. Without it the
    // pointer would cross a stretch where no element reports a hover.
    ui::Div bridge = ui::div();
    bridge.id(ui::ElementId::named("timeframe_overlay_hover_bridge"));
    bridge.style([](ui::Style& s) {
      s.position = ui::Position::Absolute;
      s.inset.left = ui::px(TIMEFRAME_GROUP_COLUMN_WIDTH);
      s.inset.top = s.inset.bottom = ui::px(0);
      s.width = ui::px(TIMEFRAME_HOVER_BRIDGE);
    });
    if (listeners.hover_flyout)
      bridge.on_hover(listeners.hover_flyout);
    menu.child(std::move(bridge));

    // The number of rows has to agree with the count timeframe_row_count gave the geometry, since
    // the host below takes its fixed height from there.
    const std::vector<std::uint8_t> cadences = cadences_in_group(surface.hovered_timeframe_group, offered);
    ui::Div flyout = overlay_menu_column("timeframe_overlay_flyout", TIMEFRAME_FLYOUT_WIDTH, palette.surface,
                                         palette.border_alt);
    if (listeners.hover_flyout)
      flyout.on_hover(listeners.hover_flyout);
    for (std::size_t i = 0; i < cadences.size(); ++i) {
      const std::uint8_t cadence = cadences[i];
      const bool current = cadence == surface.cadence;
      native_ui::MenuRow row;
      row.id = ui::ElementId::numbered_as("timeframe_overlay_row", i);
      row.label = std::string(cadence_row_text(cadence));
      row.theme = theme;
      row.backdrop = theme.surface_secondary;
      row.full_width = true;
      row.first = i == 0;
      row.last = i + 1 == cadences.size();
      // The active cadence is always marked. The highlighted row joins it just while the keyboard
      // focus is in the flyout, since highlighted_row counts group rows at other times.
      row.selected = current || (surface.flyout_keyboard_focus && surface.highlighted_row == i);
      if (current)
        row.trailing = ui_assets::into_element(sized_icon(UiIcon::Check, MENU_ICON));
      if (listeners.hover_flyout)
        row.on_hover = listeners.hover_flyout;
      if (listeners.select_cadence)
        row.on_click = [select = listeners.select_cadence, cadence](const ui::ClickEvent&, ui::UiWindow& w) {
          select(cadence, w);
        };
      flyout.child(std::move(row));
    }
    ui::Div host = ui::div();
    host.id(ui::ElementId::named("timeframe_overlay_flyout_host"));
    host.style([&](ui::Style& s) {
      s.position = ui::Position::Absolute;
      s.inset.left = ui::px(TIMEFRAME_GROUP_COLUMN_WIDTH + TIMEFRAME_HOVER_BRIDGE);
      // Level with the row of the hovered group, as the geometry multiplies the row height by the
      // group's position.
      s.inset.top = ui::px(geometry.flyout->top);
      s.width = ui::px(TIMEFRAME_FLYOUT_WIDTH);
      s.height = ui::px(geometry.flyout->height);
      s.flex_grow = 0.0F;
      s.flex_shrink = 0.0F;
    });
    host.child(std::move(flyout));
    menu.child(std::move(host));
  }
  return ui::into_element(std::move(menu));
}

// Takes no listeners: this renderer just draws the title and the field bound to timeframe_input
// and attaches no handling of what is typed.
ui::AnyElement render_timeframe_input(const WorkspaceSurface& surface, const ChromePalette& palette) {
  ui::Div box = ui::div();
  box.id(ui::ElementId::named("timeframe_input_overlay"));
  box.style([](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    s.width = ui::px(TYPED_TIMEFRAME_WIDTH);
    s.gap_x = s.gap_y = ui::rems(0.5F);
    s.padding = ui::EdgeLengths::all(ui::rems(0.75F));
  });
  ui::Div title = ui::div();
  title.style([&](ui::Style& s) {
    s.width = ui::percent(100);
    s.text.font_size = ui::rems(0.875F);
    s.text.font_weight = 600;
    s.text.color = palette.text;
  });
  title.child(ui::text("Time frame"));
  box.child(std::move(title));

  native_ui::Input field(surface.timeframe_input);
  field.background = palette.surface_alt;
  field.border_color = palette.tint;
  field.focus_border_color = palette.shade;
  field.padded = field.bordered = field.focus_ring = field.fill = field.strong_border = true;
  ui::Div holder = ui::div();
  // Size, weight and colour of the text are set on the holder around the field, while the field
  // itself gets its background and border colours.
  holder.style([&](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.width = ui::percent(100);
    s.height = ui::px(58);
    s.text.font_size = ui::px(18);
    s.text.font_weight = 600;
    s.text.color = palette.text;
  });
  holder.child(std::move(field));
  box.child(std::move(holder));
  return ui::into_element(std::move(box));
}

ui::AnyElement render_chart_type_menu(const WorkspaceSurface& surface, const terminal_ui::DesktopTheme& theme,
                                      const ChromePalette& palette, const ChromeListeners& listeners) {
  const std::uint8_t current = pane_chart_type(surface);
  ui::Div menu = ui::div();
  menu.id(ui::ElementId::named("chart_type_overlay"));
  menu.style([&](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    s.width = ui::px(CHART_TYPE_MENU_WIDTH);
    s.text.color = palette.text;
  });
  // The loop variable is the chart type, the row's place and the value compared with
  // highlighted_row all at once, so the codes must run from 0 without holes.
  for (std::uint8_t code = 0; code < CHART_TYPE_COUNT; ++code) {
    native_ui::MenuRow row;
    row.id = ui::ElementId::numbered_as("chart_type_overlay_row", code);
    row.label = std::string(chart_type_label(code));
    row.theme = theme;
    row.backdrop = theme.surface_secondary;
    row.full_width = true;
    row.first = code == 0;
    row.last = code + 1 == CHART_TYPE_COUNT;
    // The highlight and the check mark are independent: moving the highlight leaves the mark on
    // the type that is in use.
    row.selected = surface.highlighted_row == code;
    row.leading = native_ui::into_element(native_ui::ColoredSvgMark{
        ui_assets::series_icon_asset_path(chart_type_icon(code)), CHART_TYPE_GLYPH});
    if (code == current)
      row.trailing = ui_assets::into_element(sized_icon(UiIcon::Check, MENU_ICON, palette.text_soft));
    if (listeners.select_chart_type)
      row.on_click = [select = listeners.select_chart_type, code](const ui::ClickEvent&, ui::UiWindow& w) {
        select(code, w);
      };
    menu.child(std::move(row));
  }
  return ui::into_element(std::move(menu));
}

}  // namespace

// Takes the margin off and keeps the result between 320 and 896, but never wider than the area. A
// width of 1000 gives 896, 500 gives 484, and 300 gives 300, because the minimum of 320 would
// stick out. A negative width counts as 0.
float selector_panel_width(float width) {
  const float w = std::max(width, 0.0F);
  return std::min(std::clamp(w - PANEL_MARGIN, PANEL_MIN, PANEL_MAX), w);
}

// Limits the room below the overlay's top to 704 px, then subtracts what the caller reserves for
// the other parts and keeps 0 to 480. With a height of 400, a top of 100 and 100 reserved, the
// room is 284 and the list gets 184. Too little room gives 0, not a negative height.
float selector_list_height(const OverlayArea& area, float reserved) {
  const float room = std::min(std::max(area.height - area.top - PANEL_MARGIN, 0.0F), ROOM_CAP);
  return std::clamp(room - reserved, 0.0F, LIST_MAX);
}

// Works out the size of the menu and the place of the flyout without touching any element. With
// NO_TIMEFRAME_GROUP the row count is that of the group column, and with a group it is that of its
// members.
TimeframeMenuGeometry timeframe_menu_geometry(std::uint8_t provider, std::uint8_t hovered_group) {
  const auto groups = static_cast<float>(timeframe_row_count(provider, NO_TIMEFRAME_GROUP));
  TimeframeMenuGeometry g;
  g.group_column_height = TIMEFRAME_ROW_HEIGHT * groups + 2.0F;
  g.width = TIMEFRAME_GROUP_COLUMN_WIDTH;
  g.height = g.group_column_height;
  // Built by the same calls as the column in render_timeframe_menu, so a position found here is
  // the index of the row drawn there.
  const std::vector<std::uint8_t> offered = group_timeframes_by_unit(offered_cadences(provider));
  const auto found = std::find(offered.begin(), offered.end(), hovered_group);
  // No hovered group, or one the provider does not offer, leaves the column alone with its own
  // width and no flyout.
  if (hovered_group == NO_TIMEFRAME_GROUP || found == offered.end())
    return g;
  const auto position = std::optional<std::size_t>(static_cast<std::size_t>(found - offered.begin()));
  const auto members = static_cast<float>(timeframe_row_count(provider, hovered_group));
  TimeframeFlyoutGeometry flyout{*position, TIMEFRAME_ROW_HEIGHT * static_cast<float>(*position),
                                 TIMEFRAME_ROW_HEIGHT * members + 2.0F};
  g.width = TIMEFRAME_GROUP_COLUMN_WIDTH + TIMEFRAME_HOVER_BRIDGE + TIMEFRAME_FLYOUT_WIDTH;
  // A flyout low in the column can reach below it. With 4 groups, the last one hovered and 5
  // members, the column is 4 rows plus 2 px high but the flyout ends at 8 rows plus 2 px, which
  // becomes the height.
  g.height = std::max(g.group_column_height, flyout.top + flyout.height);
  g.flyout = flyout;
  return g;
}

// Names the first row marked as current. If the given rows contain none, for instance because they
// are empty, it falls back to a fixed text for the provider.
std::string instrument_stream_label(const std::vector<WorkspaceSurface::InstrumentRow>& rows,
                                    std::uint8_t provider) {
  for (const auto& row : rows)
    if (row.is_current)
      return "Current stream: " + row.text;
  return provider == PROVIDER_HYPERLIQUID ? "Hyperliquid public feed" : "Rithmic Test";
}

// Chooses the renderer for the kind. The area matters to the two dialogs alone, as the other
// overlays have sizes of their own.
ui::AnyElement render_instrument_selector(const WorkspaceSurface& surface, std::uint8_t kind,
                                          const OverlayArea& area, const terminal_ui::DesktopTheme& theme,
                                          ui::UiWindow&, const ChromeListeners& listeners) {
  const ChromePalette palette = ChromePalette::of(theme);
  switch (kind) {
    case INSTRUMENT_SELECTOR:
      return render_instrument_dialog(surface, area, theme, palette, listeners);
    case INDICATOR_SELECTOR:
      return render_indicator_dialog(surface, area, theme, palette, listeners);
    case TIMEFRAME_MENU:
      return render_timeframe_menu(surface, theme, palette, listeners);
    case TIMEFRAME_INPUT:
      return render_timeframe_input(surface, palette);
    case CHART_TYPE_MENU:
      return render_chart_type_menu(surface, theme, palette, listeners);
    // kind is a plain number and may lie outside the enum; an empty element keeps the result valid
    // in that case.
    default:
      return ui::into_element(ui::div());
  }
}

}  // namespace torvelane::workspace_surface
