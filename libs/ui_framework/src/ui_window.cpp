#include "ui_framework/ui_window.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "ui_framework/cursor_images.hpp"
#include "ui_framework/png.hpp"
#include "ui_framework/text_editing.hpp"
#include "ui_framework/text_input.hpp"

namespace torvelane::ui {

// ---- key bindings ----

void Keymap::add(std::vector<KeyBinding> bindings) {
  for (auto& b : bindings)
    bindings_.push_back(std::move(b));
}

KeymapMatch Keymap::match(const std::vector<Keystroke>& typed,
                          const std::vector<std::string>& contexts) const {
  KeymapMatch result;
  if (typed.empty())
    return result;
  const auto applies = [&](const KeyBinding& b) {
    return !b.context || std::find(contexts.begin(), contexts.end(), *b.context) != contexts.end();
  };
  for (const KeyBinding& b : bindings_)
    if (applies(b) && b.keystrokes.size() > typed.size() &&
        std::equal(typed.begin(), typed.end(), b.keystrokes.begin()))
      result.pending = true;
  const auto exact = [&](const KeyBinding& b) { return b.keystrokes == typed; };
  for (const std::string& context : contexts)
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->context && *it->context == context && exact(*it)) {
        result.action = it->action.get();
        return result;
      }
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
    if (!it->context && exact(*it)) {
      result.action = it->action.get();
      return result;
    }
  return result;
}

// ---- focus handles ----

void FocusHandle::focus(UiWindow& window) const {
  window.focus(*this);
}
bool FocusHandle::is_focused(const UiWindow& window) const {
  return state_ && window.focused() == state_->id;
}
bool FocusHandle::contains_focused(const UiWindow& window) const {
  return state_ && window.contains_focus(state_->id);
}

// ---- views ----

namespace {
class ViewElement final : public Element {
 public:
  explicit ViewElement(AnyView view) : view_(std::move(view)) {}
  LayoutId request_layout(UiWindow& window) override {
    window.begin_view(view_.id());
    child_ = view_.render(window);
    const LayoutId id = child_->request_layout(window);
    window.end_view();
    return id;
  }
  void prepaint(UiWindow& window, Point origin) override { child_->prepaint(window, origin); }
  void paint(UiWindow& window) override { child_->paint(window); }
  void for_each_child(const std::function<void(const Element&)>& visit) const override {
    if (child_)
      visit(*child_);
  }

 private:
  AnyView view_;
  AnyElement child_;
};
}  // namespace

AnyElement view_element(AnyView view) {
  return std::make_unique<ViewElement>(std::move(view));
}

// ---- text ----

ShapedLine shape_styled_line(TextSystem& text, std::string_view s, const TextStyle& style) {
  TextRun run;
  run.len = s.size();
  run.font = style.font();
  run.color = style.color;
  auto line = text.shape_line(s, style.font_size, std::span<const TextRun>(&run, 1));
  return line ? *line : ShapedLine();
}

ShapedLine ellipsize_line(TextSystem& text, std::string_view s, const TextStyle& style, float width) {
  constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
  constexpr float SLACK = 0.01F;
  ShapedLine whole = shape_styled_line(text, s, style);
  if (whole.width() <= width + SLACK)
    return whole;
  // A head reaching a glyph that starts past the width is wider than the
  // width, so only the clusters before the first such glyph are candidates
  // (a long text is not walked to its end). Cut k keeps the first k of
  // them; the last cut (at that glyph, or the whole text) does not fit, and
  // no clusters at all leaves the ellipsis alone. Heads widen as they
  // lengthen, so the longest head that fits is found in O(log n) shapings.
  std::size_t limit = s.size();
  [&] {
    for (const ShapedRun& run : whole.runs())
      for (const ShapedGlyph& glyph : run.glyphs)
        if (glyph.x > width + SLACK) {
          limit = std::min(glyph.index, s.size());
          return;
        }
  }();
  // Both in the frame's arena while a frame is drawn: a label cut every
  // frame asks the heap for nothing.
  const std::pmr::vector<std::size_t> cuts = grapheme_boundaries(s.substr(0, limit), element_memory());
  std::pmr::string candidate(element_memory());
  candidate.reserve(limit + ELLIPSIS.size());
  std::size_t fits = 0;
  std::size_t too_wide = cuts.size() - 1;
  ShapedLine best;
  while (too_wide - fits > 1) {
    const std::size_t mid = fits + (too_wide - fits) / 2;
    candidate.assign(s.substr(0, cuts[mid]));
    candidate += ELLIPSIS;
    ShapedLine line = shape_styled_line(text, candidate, style);
    if (line.width() <= width + SLACK) {
      fits = mid;
      best = std::move(line);
    } else {
      too_wide = mid;
    }
  }
  return fits > 0 ? best : shape_styled_line(text, ELLIPSIS, style);
}

namespace {

// Hands `visit` the lines of `text` at `width`, one by one, so that neither
// a measure nor a paint keeps a list of them.
template <typename Visit>
void for_each_line(TextSystem& ts, std::string_view text, const TextStyle& style, float width,
                   Visit&& visit) {
  const ShapedLine whole = shape_styled_line(ts, text, style);
  if (style.white_space == WhiteSpace::NoWrap || whole.width() <= width + 0.01F) {
    if (style.white_space == WhiteSpace::NoWrap && style.ellipsis && whole.width() > width + 0.01F)
      visit(ellipsize_line(ts, text, style, width));
    else
      visit(whole);
    return;
  }
  // Greedy word wrap: break at spaces; a word wider than the line stands alone.
  bool any = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    std::size_t best = std::string::npos;
    while (end <= text.size()) {
      std::size_t next = text.find(' ', end);
      if (next == std::string::npos)
        next = text.size();
      if (whole.x_for_index(next) - whole.x_for_index(start) > width + 0.01F)
        break;
      best = next;
      if (next == text.size())
        break;
      end = next + 1;
    }
    if (best == std::string::npos) {
      best = text.find(' ', start);
      if (best == std::string::npos)
        best = text.size();
    }
    visit(shape_styled_line(ts, text.substr(start, best - start), style));
    any = true;
    start = best + 1;
  }
  if (!any)
    visit(whole);
}

}  // namespace

LayoutId Text::request_layout(UiWindow& window) {
  style_ = window.text_style();
  Style s;
  layout_ = window.layout().add_measured(s, [this, &window](const MeasureRequest& r) {
    const float line_height = style_.line_height_px(window.rem_size());
    const float width = r.known_width.value_or(r.available_width);
    float widest = 0;
    std::size_t lines = 0;
    for_each_line(window.text_system(), text_, style_, width, [&](const ShapedLine& l) {
      widest = std::max(widest, l.width());
      ++lines;
    });
    return Size{r.known_width.value_or(std::min(widest, width)), line_height * static_cast<float>(lines)};
  });
  return layout_;
}

void Text::prepaint(UiWindow& window, Point origin) {
  const Bounds local = window.layout().bounds(layout_);
  bounds_ = {{origin.x + local.origin.x, origin.y + local.origin.y}, local.size};
}

void Text::paint(UiWindow& window) {
  // The colour may have changed since layout (hover styles).
  style_.color = window.text_style().color;
  const float line_height = style_.line_height_px(window.rem_size());
  float y = bounds_.origin.y;
  for_each_line(window.text_system(), text_, style_, bounds_.size.width, [&](const ShapedLine& line) {
    float x = bounds_.origin.x;
    if (style_.align == TextAlign::Center)
      x += (bounds_.size.width - line.width()) * 0.5F;
    else if (style_.align == TextAlign::Right)
      x += bounds_.size.width - line.width();
    (void)window.window().paint_line(line, {x, y}, line_height);
    y += line_height;
  });
}

// ---- scrolling ----

void ScrollHandle::set_offset(Point offset) {
  state_->offset = {0.0F, std::clamp(offset.y, 0.0F, max_offset_y())};
}

std::pair<std::size_t, std::size_t> ScrollHandle::uniform_rows(std::size_t count, float row_height) {
  std::size_t first = 0;
  std::size_t last = count;
  State& st = *state_;
  const float view = st.viewport.size.height;
  std::optional<std::size_t> built_around;
  if (const auto item = std::exchange(st.centre_item, std::nullopt); item && row_height > 0.0F && count > 0) {
    const float top = row_height * static_cast<float>(std::min(*item, count - 1));
    if (view > 0.0F) {
      const float end = std::max(row_height * static_cast<float>(count) - view, 0.0F);
      st.offset.y = std::clamp(top + (row_height - view) * 0.5F, 0.0F, end);
    } else {
      // The viewport is first known when the list is laid out: build the
      // rows around the item, and centre it then.
      built_around = std::min(*item, count - 1);
      st.centre = Centre{top, row_height, 0.0F, 0.0F};
    }
  }
  constexpr std::size_t UNSIZED_ROWS = 64;
  if (built_around) {
    first = *built_around > UNSIZED_ROWS ? *built_around - UNSIZED_ROWS : 0;
    last = std::min(count, *built_around + UNSIZED_ROWS + 1);
    st.centre->built_top = row_height * static_cast<float>(first);
    st.centre->built_bottom = row_height * static_cast<float>(last);
  } else if (row_height > 0.0F && view > 0.0F) {
    const auto top = static_cast<std::size_t>(std::max(st.offset.y / row_height, 0.0F));
    const auto shown = static_cast<std::size_t>(std::ceil(view / row_height)) + 1;
    first = top > 0 ? top - 1 : 0;
    last = std::min(count, top + shown + 1);
  } else {
    // No frame yet: build the first screenful's worth at most.
    last = std::min(count, UNSIZED_ROWS);
  }
  return {std::min(first, last), last};
}

// ---- div ----

namespace {

// Layout order, but the children that paint above their siblings last.
template <typename F>
void for_each_in_paint_order(ElementList<AnyElement>& children, F&& visit) {
  bool raised = false;
  for (auto& c : children) {
    if (c->paints_above_siblings())
      raised = true;
    else
      visit(*c);
  }
  if (!raised)
    return;
  for (auto& c : children)
    if (c->paints_above_siblings())
      visit(*c);
}

}  // namespace

bool Div::interactive() const {
  return id_ || control_area_ || scroll_ || tooltip_ || drag_source_ || !drag_moves_.empty() ||
         !drops_.empty() || focus_ || key_context_ || occlude_ || hover_ || focus_visible_ || click_ ||
         on_hover_ || style_.cursor || !mouse_down_.empty() || !mouse_up_.empty() || !mouse_move_.empty() ||
         !wheel_.empty() || !key_down_.empty() || !modifiers_.empty() || !actions_.empty();
}

LayoutId Div::request_layout(UiWindow& window) {
  text_style_ = window.text_style().refined(style_.text, window.rem_size());
  window.push_text_style(text_style_);
  if (id_)
    window.push_element_id(*id_);
  std::vector<LayoutId>& ids = window.layout().child_ids();
  const std::size_t base = ids.size();
  for (auto& c : children_) {
    const LayoutId child = c->request_layout(window);
    ids.push_back(child);
  }
  if (id_)
    window.pop_element_id();
  window.pop_text_style();
  layout_ = window.layout().add(style_, std::span<const LayoutId>(ids).subspan(base));
  ids.resize(base);
  return layout_;
}

void Div::prepaint(UiWindow& window, Point origin) {
  if (style_.display == Display::None)
    return;
  const Bounds local = window.layout().bounds(layout_);
  bounds_ = {{origin.x + local.origin.x, origin.y + local.origin.y}, local.size};
  node_ = -1;
  if (interactive())
    node_ = window.register_node(this, bounds_);
  Point child_origin = bounds_.origin;
  if (scroll_) {
    auto& st = *scroll_->state_;
    st.viewport = bounds_;
    st.content = window.layout().content_size(layout_);
    if (const auto centre = std::exchange(st.centre, std::nullopt)) {
      st.offset.y = centre->top + (centre->height - st.viewport.size.height) * 0.5F;
      // Rows were built for a guess at the viewport; draw again when the
      // centred band shows more than they cover.
      const float top = std::clamp(st.offset.y, 0.0F, scroll_->max_offset_y());
      if (top < centre->built_top || top + st.viewport.size.height > centre->built_bottom)
        window.refresh();
    }
    st.offset.y = std::clamp(st.offset.y, 0.0F, scroll_->max_offset_y());
    child_origin.y -= st.offset.y;
  }
  const bool clip = style_.overflow_x != Overflow::Visible || style_.overflow_y != Overflow::Visible;
  if (clip)
    window.push_clip(bounds_);
  // In paint order, so that the hit test's last node under the pointer is
  // the one drawn on top.
  for_each_in_paint_order(children_, [&](Element& c) { c.prepaint(window, child_origin); });
  if (clip)
    window.pop_clip();
  if (node_ >= 0)
    window.end_node();
}

void Div::paint(UiWindow& window) {
  if (style_.display == Display::None)
    return;
  Style look = style_;
  if (hover_ && window.is_hovered(bounds_))
    hover_(look);
  if (focus_visible_ && focus_ && focus_.is_focused(window) && window.focus_visible())
    focus_visible_(look);
  Window& w = window.window();
  if (!look.shadows.empty())
    w.paint_shadows(bounds_, look.corner_radii, look.shadows);
  if (look.background || look.border_widths.any_positive()) {
    Quad q;
    q.bounds = bounds_;
    q.background = look.background.value_or(Background::solid_color(transparent_black()));
    q.corner_radii = look.corner_radii;
    q.border_widths = look.border_widths;
    q.border_color = look.border_color;
    q.opacity = look.opacity;
    w.paint_quad(q);
  }
  const bool clip = look.overflow_x != Overflow::Visible || look.overflow_y != Overflow::Visible;
  if (clip)
    w.push_content_mask(bounds_);
  window.push_text_style(text_style_.refined(look.text, window.rem_size()));
  for_each_in_paint_order(children_, [&](Element& c) { c.paint(window); });
  window.pop_text_style();
  if (clip)
    w.pop_content_mask();
}

// ---- application and windows ----

foundation::Result<UiWindow*, PlatformError> UiApp::open_window(const WindowOptions& options,
                                                                std::function<AnyView(UiWindow&)> build) {
  auto id = application_.open_window(options, {});
  if (!id)
    return foundation::fail(id.error());
  auto ui = std::make_shared<UiWindow>(*this, *id);
  UiWindow* raw = ui.get();
  Window* w = application_.window(*id);
  // The window owns its UiWindow through its draw callback. A dispatch holds
  // it too: a listener may close the window and run the loop, which
  // destroys the window, and the dispatch still has its walk to finish.
  w->set_draw([ui](Window& window) { ui->draw(window); });
  w->set_input_handler([weak = std::weak_ptr<UiWindow>(ui)](const InputEvent& e) {
    if (const std::shared_ptr<UiWindow> held = weak.lock())
      held->dispatch(e);
  });
  w->on_close_requested([raw](Window&) {
    raw->request_close();
    return false;  // request_close closes the window itself when allowed
  });
  raw->set_root(build(*raw));
  return raw;
}

void UiApp::refresh_windows() {
  for (const WindowId id : application_.windows())
    if (Window* w = application_.window(id))
      w->request_frame();
}

void UiApp::set_asset_source(AssetSource source) {
  assets_ = std::move(source);
  svgs_.clear();
  images_.clear();
}

std::optional<SvgDocument> UiApp::svg_asset(std::string_view path) {
  if (const auto found = svgs_.find(path); found != svgs_.end())
    return found->second;
  if (!assets_)
    return std::nullopt;
  auto bytes = assets_(path);
  if (!bytes)
    return std::nullopt;
  return svgs_.emplace(std::string(path), SvgDocument(std::move(*bytes))).first->second;
}

std::shared_ptr<const RenderImage> UiApp::image_asset(std::string_view path, float scale) {
  const bool is_svg = path.ends_with(".svg");
  // PNGs do not depend on the scale; SVGs are kept per scale.
  std::string& key = image_key_;
  key.assign(path);
  if (is_svg) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, scale, std::chars_format::fixed, 6).ptr;
    key.append("@").append(digits, end);
  }
  if (const auto found = images_.find(std::string_view(key)); found != images_.end())
    return found->second;
  if (!assets_)
    return nullptr;
  const auto bytes = assets_(path);
  if (!bytes)
    return nullptr;
  std::shared_ptr<const RenderImage> image;
  if (is_svg) {
    auto rendered = SvgRenderer::render(*bytes, scale);
    if (rendered)
      image = std::move(*rendered);
  } else {
    auto decoded = decode_png(*bytes);
    if (decoded) {
      auto made = RenderImage::from_rgba(std::move(*decoded));
      if (made)
        image = std::move(*made);
    }
  }
  if (image)
    images_.emplace(key, image);
  return image;
}

UiWindow::UiWindow(UiApp& app, WindowId id) : app_(app), id_(id) {
  notify_sub_ = app_.entities().on_any_notify([this](EntityId entity) {
    if (std::find(rendered_.begin(), rendered_.end(), entity) != rendered_.end())
      refresh();
  });
}

UiWindow::~UiWindow() {
  if (text_input_active_)
    SDL_StopTextInput();
}

Window& UiWindow::window() {
  return *app_.application().window(id_);
}
TextSystem& UiWindow::text_system() {
  return app_.application().text_system();
}
void UiWindow::set_root(AnyView root) {
  root_ = std::move(root);
  refresh();
}
void UiWindow::refresh() {
  if (!running_callbacks_)
    request_next_frame();
}
void UiWindow::request_next_frame() {
  if (Window* w = app_.application().window(id_))
    w->request_frame();
}

void UiWindow::request_animation_frame(std::uint32_t frames_per_second) {
  Window* w = app_.application().window(id_);
  if (w == nullptr)
    return;
  foundation::Duration interval = w->refresh_interval();
  if (frames_per_second != 0)
    interval = std::max(interval, std::chrono::duration_cast<foundation::Duration>(
                                      std::chrono::nanoseconds(1'000'000'000 / frames_per_second)));
  const auto due = frame_time_ + interval;
  if (animation_timer_.valid() && !animation_timer_.finished() && animation_due_ <= due)
    return;
  animation_due_ = due;
  const auto now = app_.now();
  // The timer reaches the window through the application by its id, so that
  // a window closed, or a UiApp dropped, before it is due leaves it nothing
  // to touch.
  Application& application = app_.application();
  animation_timer_ = application.foreground().timer(due > now ? due - now : foundation::Duration::zero(),
                                                    [&application, id = id_] {
                                                      if (Window* window = application.window(id))
                                                        window->request_frame();
                                                    });
}

int UiWindow::register_node(Div* div, Bounds bounds) {
  // Tooltips and drag previews are not hit: the pointer stays on what lies under them.
  if (!registering_)
    return -1;
  Node n;
  n.parent = node_stack_.empty() ? -1 : node_stack_.back();
  n.div = div;
  // What a clipping ancestor hides cannot be hit.
  n.bounds = clip_stack_.empty() ? bounds : clip_stack_.back().intersect(bounds);
  if (div->focus_)
    n.focus = div->focus_.id();
  drawn_->nodes.push_back(n);
  const int index = static_cast<int>(drawn_->nodes.size()) - 1;
  node_stack_.push_back(index);
  return index;
}

void UiWindow::on_next_frame(std::function<void(UiWindow&)> callback, FrameRequest request) {
  next_frame_.push_back(std::move(callback));
  if (request == FrameRequest::Ask)
    request_next_frame();
}

void UiWindow::draw(Window& window) {
  // This frame draws every animation; those still running ask again.
  animation_timer_ = Task();
  // Swapped out first, so that what the callbacks and the render queue goes
  // to the next frame; the list keeps its storage from frame to frame.
  running_frame_callbacks_.swap(next_frame_);
  running_callbacks_ = true;
  for (auto& callback : running_frame_callbacks_)
    callback(*this);
  running_callbacks_ = false;
  running_frame_callbacks_.clear();
  if (!root_)
    return;
  // The previous frame is kept until here, as listeners of the last frame
  // may run between frames; and beyond, while a dispatch walks it. Once it
  // is gone its arena serves this frame.
  drawn_ = std::make_shared<Drawn>();
  Drawn& drawn = *drawn_;
  drawn.arena = free_arena();
  const FrameArenaScope in_frame(drawn.arena.get());
  // As many nodes as the largest frame so far: a steady window grows no list.
  drawn.nodes.reserve(node_capacity_);
  node_stack_.clear();
  clip_stack_.clear();
  rendered_.clear();
  layout_.clear();
  element_id_depth_ = 0;
  ++frame_;
  frame_time_ = app_.now();
  // Registered again by the focused field's paint.
  input_handler_.reset();
  input_focus_.reset();
  text_styles_.assign(1, TextStyle{});
  view_stack_.clear();
  drawn.tree = view_element(root_);
  const LayoutId root = drawn.tree->request_layout(*this);
  layout_.compute(root, window.content_size(), rem_size_);
  drawn.tree->prepaint(*this, {0, 0});
  text_styles_.assign(1, TextStyle{});
  drawn.tree->paint(*this);
  registering_ = false;
  if (tooltip_) {
    // Built again from this frame's element: a render may have changed its text.
    if (std::optional<AnyView> view = build_tooltip(drawn.nodes))
      tooltip_->view = std::move(*view);
    paint_overlay(tooltip_->view, tooltip_->at, true);
  }
  if (drag_)
    paint_overlay(drag_->preview, {mouse_.x - drag_->grab.x, mouse_.y - drag_->grab.y}, false);
  registering_ = true;
  node_capacity_ = std::max(node_capacity_, drawn.nodes.size());
  // What a frame made from here on (control areas, the text input's state)
  // outlives it.
  const FrameArenaScope after_frame(nullptr);
  std::erase_if(element_states_, [&](const auto& entry) { return entry.second.frame != frame_; });

  std::vector<ControlArea> areas;
  for (const Node& n : drawn.nodes)
    if (n.div->control_area_)
      areas.push_back({*n.div->control_area_, n.bounds});
  if (!areas.empty() || had_control_areas_) {
    window.set_control_areas(std::move(areas));
    had_control_areas_ = true;
  }
  update_text_input();
  update_hover();
  apply_cursor();
}

std::shared_ptr<FrameArena> UiWindow::free_arena() {
  // Beyond these, arenas freed after a burst of frames held by dispatches
  // go back to the heap.
  constexpr std::size_t SPARE_ARENAS = 1;
  std::shared_ptr<FrameArena> found;
  std::size_t spare = 0;
  for (auto it = arenas_.begin(); it != arenas_.end();) {
    if (it->use_count() == 1) {
      if (!found) {
        found = *it;
      } else if (++spare > SPARE_ARENAS) {
        it = arenas_.erase(it);
        continue;
      }
    }
    ++it;
  }
  if (!found)
    found = arenas_.emplace_back(std::make_shared<FrameArena>());
  found->reset();
  return found;
}

LayoutId UiWindow::lay_out(Element& element, Size available) {
  layout_.clear();
  text_styles_.assign(1, TextStyle{});
  const LayoutId root = element.request_layout(*this);
  layout_.compute(root, available, rem_size_);
  return root;
}

void UiWindow::paint_overlay(AnyView view, Point at, bool keep_inside) {
  // Laid out on its own, at its content size, over everything painted so far.
  Div holder = div();
  holder.style([&](Style& s) {
    s.position = Position::Absolute;
    s.inset.left = px(0);
    s.inset.top = px(0);
  });
  holder.child(view_element(std::move(view)));
  Div layer = div();
  layer.child(std::move(holder));
  AnyElement element = into_element(std::move(layer));
  text_styles_.assign(1, TextStyle{});
  const LayoutId root = element->request_layout(*this);
  const Size room = window().content_size();
  layout_.compute(root, room, rem_size_);
  Point origin = at;
  if (keep_inside) {
    // Below the pointer's tip; above it where the bottom edge would cut it,
    // and moved left where the right edge would.
    // The holder is the node laid out just before its layer.
    const Size size = layout_.bounds(LayoutId{root.value - 1}).size;
    constexpr float below = 16.0F;
    origin = {at.x, at.y + below};
    if (origin.y + size.height > room.height && at.y - size.height >= 0.0F)
      origin.y = at.y - size.height;
    if (origin.x + size.width > room.width)
      origin.x = std::max(room.width - size.width, 0.0F);
  }
  element->prepaint(*this, origin);
  text_styles_.assign(1, TextStyle{});
  element->paint(*this);
  drawn_->overlays.push_back(std::move(element));
}

void UiWindow::begin_view(EntityId view) {
  view_stack_.push_back(view);
  if (std::find(rendered_.begin(), rendered_.end(), view) == rendered_.end())
    rendered_.push_back(view);
}

void UiWindow::clear_pending_keys() {
  pending_keys_.clear();
  pending_action_.reset();
  pending_timer_ = Task();
}

// ---- keyed element state ----

void UiWindow::push_element_id(const ElementId& id) {
  // Slots are assigned over, not made anew, so their names keep their
  // storage from frame to frame.
  if (element_id_depth_ < element_ids_.size())
    element_ids_[element_id_depth_] = id;
  else
    element_ids_.push_back(id);
  ++element_id_depth_;
}
void UiWindow::pop_element_id() {
  --element_id_depth_;
}

const std::string& UiWindow::element_state_key(const ElementId& id, std::type_index type) {
  std::string& key = key_;
  key.assign(type.name());
  const auto add = [&key](const ElementId& part) {
    key += '\x1f';
    key += part.name;
    if (part.numbered) {
      key += '#';
      char digits[20];
      const auto end = std::to_chars(digits, digits + sizeof digits, part.number).ptr;
      key.append(digits, end);
    }
  };
  for (std::size_t i = 0; i < element_id_depth_; ++i)
    add(element_ids_[i]);
  add(id);
  return key;
}

std::shared_ptr<void> UiWindow::find_element_state(const ElementId& id, std::type_index type) {
  const auto found = element_states_.find(element_state_key(id, type));
  if (found == element_states_.end())
    return nullptr;
  found->second.frame = frame_;
  return found->second.value;
}

void UiWindow::store_element_state(const ElementId& id, std::type_index type, std::shared_ptr<void> value) {
  element_states_.insert_or_assign(element_state_key(id, type), ElementState{type, std::move(value), frame_});
}

// ---- the window itself ----

void UiWindow::request_close() {
  std::erase_if(close_handlers_, [](const auto& h) { return h->state->cancelled.load(); });
  // A snapshot: a handler may add or drop handlers.
  const auto handlers = close_handlers_;
  for (const auto& h : handlers)
    if (!h->state->cancelled.load() && !h->f(*this))
      return;
  if (Window* w = app_.application().window(id_))
    w->close();
}

Subscription UiWindow::on_should_close(std::function<bool(UiWindow&)> handler) {
  auto state = std::make_shared<detail::TaskState>();
  close_handlers_.push_back(std::make_shared<CloseHandler>(CloseHandler{state, std::move(handler)}));
  return Subscription(std::move(state));
}

void UiWindow::run_control_area(WindowControlArea area) {
  Window* found = app_.application().window(id_);
  if (found == nullptr)
    return;  // closed by a listener of the release
  Window& w = *found;
  switch (area) {
    case WindowControlArea::Drag:
      break;
    case WindowControlArea::Minimize:
      w.minimize();
      break;
    case WindowControlArea::Maximize:
      if (w.is_maximized())
        w.restore();
      else
        w.maximize();
      break;
    case WindowControlArea::Close:
      request_close();
      break;
  }
}

// ---- text input ----

void UiWindow::handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler) {
  if (!focus || !handler || focused_ != focus.id())
    return;
  input_focus_ = focus.id();
  input_handler_ = std::move(handler);
}

void UiWindow::route_text(const std::string& text) {
  // Held here: the handler may run the loop, and the frame drawn there
  // registers a new one.
  const std::shared_ptr<InputHandler> handler = input_handler_;
  if (!handler || input_focus_ != focused_ || !handler->accepts_text_input())
    return;
  // Control characters (a typed tab, escape) are keys, not text.
  if (std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
      }))
    return;
  handler->replace_text_in_range(std::nullopt, text);
}

void UiWindow::update_text_input() {
  // SDL's text input is one switch for the application: on while a focused
  // field takes text, with the candidate window placed at its caret.
  const bool want = input_handler_ && input_handler_->accepts_text_input();
  if (want) {
    const Utf16Selection selection = input_handler_->selected_text_range();
    const Bounds at =
        input_handler_->bounds_for_range(selection.range).value_or(input_handler_->element_bounds());
    SDL_Rect rect{static_cast<int>(std::lround(at.origin.x)), static_cast<int>(std::lround(at.origin.y)),
                  std::max(1, static_cast<int>(std::lround(at.size.width))),
                  std::max(1, static_cast<int>(std::lround(at.size.height)))};
    SDL_SetTextInputRect(&rect);
    if (!text_input_active_)
      SDL_StartTextInput();
    text_input_active_ = true;
  } else if (text_input_active_) {
    SDL_StopTextInput();
    text_input_active_ = false;
  }
}

void UiWindow::cancel_drag() {
  pending_drag_.reset();
  if (drag_) {
    drag_.reset();
    refresh();
  }
}

// ---- focus ----

FocusHandle UiWindow::focus_handle() {
  FocusHandle h;
  h.state_ = std::make_shared<FocusHandle::State>();
  h.state_->id = ++next_focus_;
  return h;
}

void UiWindow::focus(const FocusHandle& handle) {
  if (handle)
    set_focus(handle.id());
}

void UiWindow::blur() {
  set_focus(std::nullopt);
}

bool UiWindow::contains_focus(std::uint64_t container) const {
  const std::vector<Node>& nodes = drawn_->nodes;
  for (int i : focus_path(nodes))
    if (nodes[static_cast<std::size_t>(i)].focus == container)
      return true;
  return focused_ == container;
}

std::vector<int> UiWindow::focus_path(const std::vector<Node>& nodes) const {
  std::vector<int> path;
  if (!focused_)
    return path;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].focus == *focused_) {
      for (int n = static_cast<int>(i); n >= 0; n = nodes[static_cast<std::size_t>(n)].parent)
        path.push_back(n);
      std::reverse(path.begin(), path.end());
      break;
    }
  }
  return path;
}

void UiWindow::set_focus(std::optional<std::uint64_t> id) {
  if (id == focused_)
    return;
  focus_changes_.push_back(FocusChange{focused_, id});
  focused_ = id;
  refresh();
  // A listener that moves the focus again queues its change behind the one
  // being heard: every listener hears each change once, in the order made.
  if (delivering_focus_)
    return;
  delivering_focus_ = true;
  while (!focus_changes_.empty()) {
    const FocusChange c = focus_changes_.front();
    focus_changes_.pop_front();
    notify_focus_change(c);
  }
  delivering_focus_ = false;
}

void UiWindow::notify_focus_change(const FocusChange& c) {
  std::erase_if(focus_listeners_, [](const FocusListener& l) { return l.state->cancelled.load(); });
  const auto listeners = focus_listeners_;
  for (const FocusListener& l : listeners) {
    if (l.state->cancelled.load())
      continue;
    const bool fire = l.kind == FocusListener::Kind::Focus ? c.now == l.handle : c.old == l.handle;
    if (fire)
      l.f(*this);
  }
}

Subscription UiWindow::on_focus(const FocusHandle& h, std::function<void(UiWindow&)> f) {
  auto state = std::make_shared<detail::TaskState>();
  focus_listeners_.push_back({h.id(), FocusListener::Kind::Focus, state, std::move(f)});
  return Subscription(std::move(state));
}
Subscription UiWindow::on_blur(const FocusHandle& h, std::function<void(UiWindow&)> f) {
  auto state = std::make_shared<detail::TaskState>();
  focus_listeners_.push_back({h.id(), FocusListener::Kind::Blur, state, std::move(f)});
  return Subscription(std::move(state));
}

void UiWindow::focus_next() {
  struct Stop {
    int tab_index;
    std::size_t order;
    std::uint64_t id;
  };
  std::vector<Stop> stops;
  const std::vector<Node>& nodes = drawn_->nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const FocusHandle& h = nodes[i].div->focus_;
    if (h && h.is_tab_stop())
      stops.push_back({h.get_tab_index(), i, h.id()});
  }
  if (stops.empty())
    return;
  std::stable_sort(stops.begin(), stops.end(),
                   [](const Stop& a, const Stop& b) { return a.tab_index < b.tab_index; });
  std::size_t next = 0;
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (focused_ == stops[i].id)
      next = (i + 1) % stops.size();
  focus_visible_ = true;
  set_focus(stops[next].id);
}

void UiWindow::focus_previous() {
  struct Stop {
    int tab_index;
    std::uint64_t id;
  };
  std::vector<Stop> stops;
  for (const Node& n : drawn_->nodes) {
    const FocusHandle& h = n.div->focus_;
    if (h && h.is_tab_stop())
      stops.push_back({h.get_tab_index(), h.id()});
  }
  if (stops.empty())
    return;
  std::stable_sort(stops.begin(), stops.end(),
                   [](const Stop& a, const Stop& b) { return a.tab_index < b.tab_index; });
  std::size_t prev = stops.size() - 1;
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (focused_ == stops[i].id)
      prev = (i + stops.size() - 1) % stops.size();
  focus_visible_ = true;
  set_focus(stops[prev].id);
}

// ---- dispatch ----

std::vector<int> UiWindow::hit_path(const std::vector<Node>& nodes, Point p) const {
  // The topmost node under the point is the last one painted there; its
  // ancestors form the path, root first.
  std::vector<int> path;
  for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
    if (nodes[static_cast<std::size_t>(i)].bounds.contains(p)) {
      for (int n = i; n >= 0; n = nodes[static_cast<std::size_t>(n)].parent)
        path.push_back(n);
      break;
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

bool UiWindow::dispatch_action(const Action& action) {
  const std::shared_ptr<const Drawn> held = drawn_;
  const std::vector<Node>& nodes = held->nodes;
  std::vector<int> path = focus_path(nodes);
  if (path.empty() && !nodes.empty())
    path.push_back(0);
  EventControl control;
  for (const DispatchPhase phase : {DispatchPhase::Capture, DispatchPhase::Bubble}) {
    for (std::size_t k = 0; k < path.size(); ++k) {
      const int n = phase == DispatchPhase::Capture ? path[k] : path[path.size() - 1 - k];
      for (const auto& l : nodes[static_cast<std::size_t>(n)].div->actions_) {
        if (l.phase != phase || l.name != action.name())
          continue;
        l.f(action, *this, control);
        if (!control.propagate)
          return true;
      }
    }
  }
  return false;
}

void UiWindow::dispatch(const InputEvent& event) {
  // Listeners may change entities; their effects run once the whole event
  // has been dispatched.
  EntityStore& store = app_.entities();
  store.begin_update();
  const std::shared_ptr<const Drawn> held = drawn_;
  const std::vector<Node>& nodes = held->nodes;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, KeyDownEvent>) {
          on_key_down(nodes, e);
        } else if constexpr (std::is_same_v<E, MouseDownEvent>) {
          on_mouse_down(nodes, e);
        } else if constexpr (std::is_same_v<E, MouseUpEvent>) {
          on_mouse_up(nodes, e);
        } else if constexpr (std::is_same_v<E, MouseMoveEvent>) {
          on_mouse_move(nodes, e);
        } else if constexpr (std::is_same_v<E, ScrollWheelEvent>) {
          on_wheel(nodes, e);
        } else if constexpr (std::is_same_v<E, ModifiersChangedEvent>) {
          for (const Node& node : nodes)
            for (const auto& f : node.div->modifiers_)
              f(e, *this);
        } else if constexpr (std::is_same_v<E, MouseExitedEvent>) {
          mouse_inside_ = false;
          update_hover();
        } else if constexpr (std::is_same_v<E, TextInputEvent>) {
          route_text(e.text);
        } else if constexpr (std::is_same_v<E, TextEditingEvent>) {
          const std::shared_ptr<InputHandler> handler = input_handler_;
          if (handler && input_focus_ == focused_) {
            if (!e.text.empty()) {
              const auto start = static_cast<std::size_t>(std::max(e.selection_start, 0));
              const auto length = static_cast<std::size_t>(std::max(e.selection_length, 0));
              handler->replace_and_mark_text_in_range(std::nullopt, e.text,
                                                      Utf16Range{start, start + length});
            } else if (handler->marked_text_range()) {
              // The input method dropped its composition.
              handler->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
            }
          }
        }
      },
      event);
  store.end_update();
}

void UiWindow::on_key_down(const std::vector<Node>& nodes, const KeyDownEvent& e) {
  std::vector<int> path = focus_path(nodes);
  if (path.empty() && !nodes.empty())
    path.push_back(0);
  EventControl control;
  for (int n : path) {
    for (const auto& l : nodes[static_cast<std::size_t>(n)].div->key_down_) {
      if (l.phase == DispatchPhase::Capture && control.propagate)
        l.f(e, *this, control);
    }
    if (!control.propagate)
      return;
  }
  std::vector<std::string> contexts;
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if (const auto& c = nodes[static_cast<std::size_t>(*it)].div->key_context_)
      contexts.push_back(*c);
  std::vector<Keystroke> typed = pending_keys_;
  typed.push_back(e.keystroke);
  KeymapMatch match = app_.keymap().match(typed, contexts);
  if (!pending_keys_.empty() && !match.action && !match.pending) {
    // The sequence went another way: its start means what it means alone,
    // and this key starts afresh.
    const std::unique_ptr<Action> fallback = std::move(pending_action_);
    clear_pending_keys();
    if (fallback)
      dispatch_action(*fallback);
    typed.assign(1, e.keystroke);
    match = app_.keymap().match(typed, contexts);
  }
  if (match.pending) {
    pending_keys_ = std::move(typed);
    pending_action_ = match.action ? match.action->clone() : nullptr;
    pending_timer_ = app_.application().foreground().timer(std::chrono::seconds(1), [this] {
      const std::unique_ptr<Action> fallback = std::move(pending_action_);
      clear_pending_keys();
      if (fallback) {
        app_.entities().begin_update();
        dispatch_action(*fallback);
        app_.entities().end_update();
      }
    });
    return;
  }
  if (!pending_keys_.empty())
    clear_pending_keys();
  if (match.action) {
    const auto copy = match.action->clone();
    if (dispatch_action(*copy))
      return;
  }
  // Nodes may be gone if an action re-rendered; the path is of this frame.
  for (auto it = path.rbegin(); it != path.rend() && control.propagate; ++it)
    for (const auto& l : nodes[static_cast<std::size_t>(*it)].div->key_down_)
      if (l.phase == DispatchPhase::Bubble && control.propagate)
        l.f(e, *this, control);
  if (control.default_prevented || !control.propagate)
    return;
  const Modifiers none;
  if ((e.keystroke.key == "enter" || e.keystroke.key == "space") && e.keystroke.modifiers == none &&
      focused_ && !path.empty()) {
    Div* target = nodes[static_cast<std::size_t>(path.back())].div;
    if (target->focus_.id() == *focused_ && target->click_) {
      ClickEvent click;
      click.keyboard = true;
      click.position = target->bounds_.origin;
      bubble_click(nodes, path, path.size() - 1, click);
      return;
    }
  }
  if (!e.text.empty())
    route_text(e.text);
}

void UiWindow::on_mouse_down(const std::vector<Node>& nodes, const MouseDownEvent& e) {
  mouse_ = e.position;
  mouse_inside_ = true;
  const std::vector<int> path = hit_path(nodes, e.position);
  focus_visible_ = false;
  // A press puts the pressed element's tooltip away (the menu it opens or
  // the change it makes is what the user looks at now); owning the tooltip
  // without showing it, the element shows it again only once the pointer
  // has left it and come back.
  const Div* tooltip_owner = tooltip_element(nodes, path);
  tooltip_owner_ =
      tooltip_owner != nullptr ? std::optional<TooltipOwner>(tooltip_owner_of(*tooltip_owner)) : std::nullopt;
  tooltip_timer_ = Task();
  if (tooltip_) {
    tooltip_.reset();
    refresh();
  }
  EventControl control;
  for (int n : path)
    for (const auto& l : nodes[static_cast<std::size_t>(n)].div->mouse_down_)
      if (l.phase == DispatchPhase::Capture && l.button == e.button && control.propagate)
        l.f(e, *this, control);
  for (auto it = path.rbegin(); it != path.rend() && control.propagate; ++it)
    for (const auto& l : nodes[static_cast<std::size_t>(*it)].div->mouse_down_)
      if (l.phase == DispatchPhase::Bubble && l.button == e.button && control.propagate)
        l.f(e, *this, control);
  if (control.default_prevented)
    return;
  pressed_area_.reset();
  if (e.button == MouseButton::Left)
    for (auto it = path.rbegin(); it != path.rend(); ++it)
      if (const Div* d = nodes[static_cast<std::size_t>(*it)].div; d->control_area_) {
        if (*d->control_area_ != WindowControlArea::Drag)
          pressed_area_ = ControlArea{*d->control_area_, nodes[static_cast<std::size_t>(*it)].bounds};
        break;
      }
  // A press focuses the innermost focusable element under it.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (const FocusHandle& h = nodes[static_cast<std::size_t>(*it)].div->focus_) {
      set_focus(h.id());
      break;
    }
  }
  pressed_click_bounds_.reset();
  pending_drag_.reset();
  if (e.button == MouseButton::Left) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      const Div* d = nodes[static_cast<std::size_t>(*it)].div;
      if (d->drag_source_) {
        pending_drag_ = PendingDrag{d->drag_source_(),
                                    {e.position.x - d->bounds_.origin.x, e.position.y - d->bounds_.origin.y}};
        break;
      }
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      const Div* d = nodes[static_cast<std::size_t>(*it)].div;
      if (d->click_) {
        pressed_click_bounds_ = d->bounds_;
        pressed_click_id_ = d->id_;
        break;
      }
    }
  }
}

void UiWindow::on_mouse_up(const std::vector<Node>& nodes, const MouseUpEvent& e) {
  mouse_ = e.position;
  const std::vector<int> path = hit_path(nodes, e.position);
  EventControl control;
  // Capture phase: every element that asked to hear releases outside it.
  for (std::size_t i = 0; i < nodes.size() && control.propagate; ++i) {
    const Node& n = nodes[i];
    if (n.bounds.contains(e.position))
      continue;
    for (const auto& l : n.div->mouse_up_)
      if (l.outside && l.button == e.button && control.propagate)
        l.f(e, *this, control);
  }
  for (auto it = path.rbegin(); it != path.rend() && control.propagate; ++it)
    for (const auto& l : nodes[static_cast<std::size_t>(*it)].div->mouse_up_)
      if (!l.outside && l.button == e.button && control.propagate)
        l.f(e, *this, control);
  if (e.button == MouseButton::Left) {
    pending_drag_.reset();
    if (drag_) {
      const ActiveDrag drag = std::move(*drag_);
      drag_.reset();
      pressed_click_bounds_.reset();
      refresh();
      for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Div* d = nodes[static_cast<std::size_t>(*it)].div;
        const auto found = std::find_if(d->drops_.begin(), d->drops_.end(),
                                        [&](const auto& l) { return l.type == drag.type; });
        if (found != d->drops_.end()) {
          found->f(drag.payload.get(), e.position, d->bounds_, *this);
          break;
        }
      }
      return;
    }
  }
  if (e.button == MouseButton::Left && pressed_area_) {
    const ControlArea area = *pressed_area_;
    pressed_area_.reset();
    // The window button runs when released where it was pressed, as the
    // system's own buttons do.
    if (area.bounds.contains(e.position) && control.propagate) {
      run_control_area(area.area);
      return;
    }
  }
  if (e.button != MouseButton::Left || !pressed_click_bounds_)
    return;
  const Bounds pressed = *pressed_click_bounds_;
  pressed_click_bounds_.reset();
  // The click belongs to the innermost clickable element under the release,
  // and only when the press went to it too.
  for (std::size_t i = path.size(); i-- > 0;) {
    const Div* d = nodes[static_cast<std::size_t>(path[i])].div;
    if (!d->click_)
      continue;
    const bool same = pressed_click_id_ && d->id_ ? *pressed_click_id_ == *d->id_ : d->bounds_ == pressed;
    if (same)
      bubble_click(nodes, path, i, ClickEvent{e.position, e.button, e.modifiers, e.click_count, false, {}});
    break;
  }
}

void UiWindow::bubble_click(const std::vector<Node>& nodes, const std::vector<int>& path,
                            std::size_t innermost, ClickEvent click) {
  click_stopped_ = false;
  for (std::size_t i = innermost + 1; i-- > 0 && !click_stopped_;) {
    const Div* d = nodes[static_cast<std::size_t>(path[i])].div;
    if (!d->click_)
      continue;
    click.bounds = d->bounds_;
    d->click_(click, *this);
  }
  click_stopped_ = false;
}

void UiWindow::on_mouse_move(const std::vector<Node>& nodes, const MouseMoveEvent& e) {
  mouse_ = e.position;
  mouse_inside_ = true;
  if (pending_drag_ && e.pressed_button == MouseButton::Left && !drag_) {
    PendingDrag pending = std::move(*pending_drag_);
    pending_drag_.reset();
    AnyView preview = pending.source.preview(pending.grab, *this);
    drag_ = ActiveDrag{pending.source.type, pending.source.payload, std::move(preview), pending.grab};
    // A drag is not a click.
    pressed_click_bounds_.reset();
  }
  if (drag_) {
    const std::type_index type = drag_->type;
    const std::shared_ptr<void> payload = drag_->payload;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      for (const auto& l : nodes[i].div->drag_moves_)
        if (l.type == type)
          l.f(payload.get(), e.position, nodes[i].div->bounds_, *this);
    refresh();
  }
  const std::vector<int> path = hit_path(nodes, e.position);
  EventControl control;
  for (auto it = path.rbegin(); it != path.rend() && control.propagate; ++it)
    for (const auto& l : nodes[static_cast<std::size_t>(*it)].div->mouse_move_)
      if (control.propagate)
        l(e, *this, control);
  update_hover();
  apply_cursor();
}

void UiWindow::on_wheel(const std::vector<Node>& nodes, const ScrollWheelEvent& e) {
  const std::vector<int> path = hit_path(nodes, e.position);
  EventControl control;
  // The innermost scroll container that can still move takes the wheel.
  const float line = text_styles_.empty() ? TextStyle{}.line_height_px(rem_size_)
                                          : text_styles_.front().line_height_px(rem_size_);
  const float dy = e.in_lines ? e.delta.y * line : e.delta.y;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    auto& scroll = nodes[static_cast<std::size_t>(*it)].div->scroll_;
    if (!scroll || dy == 0.0F)
      continue;
    const float before = scroll->offset().y;
    // Wheel deltas are positive away from the user: the content moves down.
    scroll->set_offset({0.0F, before - dy});
    if (scroll->offset().y != before) {
      refresh();
      control.stop_propagation();
      break;
    }
  }
  for (auto it = path.rbegin(); it != path.rend() && control.propagate; ++it)
    for (const auto& l : nodes[static_cast<std::size_t>(*it)].div->wheel_)
      if (control.propagate)
        l(e, *this, control);
}

void UiWindow::update_hover() {
  const std::shared_ptr<const Drawn> held = drawn_;
  const std::vector<Node>& nodes = held->nodes;
  std::vector<int> now = mouse_inside_ ? hit_path(nodes, mouse_) : std::vector<int>{};
  // Hover follows elements by identity across frames when they have one;
  // without an id a node index stands for the element within the frame.
  bool changed = now != hovered_;
  if (!changed)
    return;
  // A copy: a hover listener that runs the loop draws a newer frame, whose
  // drawing brings the hover up to date and ends this walk.
  const std::vector<int> was = hovered_;
  for (int n : was)
    if (n < static_cast<int>(nodes.size()) && std::find(now.begin(), now.end(), n) == now.end())
      if (auto& f = nodes[static_cast<std::size_t>(n)].div->on_hover_) {
        f(false, *this);
        if (drawn_ != held)
          return;
      }
  for (int n : now)
    if (std::find(was.begin(), was.end(), n) == was.end())
      if (auto& f = nodes[static_cast<std::size_t>(n)].div->on_hover_) {
        f(true, *this);
        if (drawn_ != held)
          return;
      }
  bool styled = false;
  for (int n : was)
    styled = styled || (n < static_cast<int>(nodes.size()) && nodes[static_cast<std::size_t>(n)].div->hover_);
  for (int n : now)
    styled = styled || nodes[static_cast<std::size_t>(n)].div->hover_;
  hovered_ = std::move(now);
  if (styled)
    refresh();

  const Div* element = tooltip_element(nodes, hovered_);
  const std::optional<TooltipOwner> owner =
      element != nullptr ? std::optional<TooltipOwner>(tooltip_owner_of(*element)) : std::nullopt;
  // The same owner keeps its tooltip, or keeps it put away after a press.
  if (owner == tooltip_owner_)
    return;
  tooltip_owner_ = owner;
  tooltip_timer_ = Task();
  if (tooltip_) {
    tooltip_.reset();
    refresh();
  }
  if (!owner)
    return;
  tooltip_timer_ = app_.application().foreground().timer(element->tooltip_delay_, [this, owner]() {
    if (tooltip_owner_ != owner || !mouse_inside_)
      return;
    if (std::optional<AnyView> view = build_tooltip(drawn_->nodes)) {
      tooltip_ = ShownTooltip{std::move(*view), mouse_};
      refresh();
    }
  });
}

const Div* UiWindow::tooltip_element(const std::vector<Node>& nodes, const std::vector<int>& path) {
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if (*it < static_cast<int>(nodes.size()))
      if (const Div* d = nodes[static_cast<std::size_t>(*it)].div; d->tooltip_)
        return d;
  return nullptr;
}

UiWindow::TooltipOwner UiWindow::tooltip_owner_of(const Div& element) {
  return TooltipOwner{element.id_, element.bounds_};
}

std::optional<AnyView> UiWindow::build_tooltip(const std::vector<Node>& nodes) {
  if (!tooltip_owner_)
    return std::nullopt;
  // Children come after their parents: the innermost match is the owner.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    if (it->div->tooltip_ && tooltip_owner_of(*it->div) == *tooltip_owner_)
      return it->div->tooltip_(*this);
  return std::nullopt;
}

void UiWindow::apply_cursor() {
  CursorStyle want = CursorStyle::Arrow;
  const std::vector<Node>& nodes = drawn_->nodes;
  for (int n : hovered_)
    if (n < static_cast<int>(nodes.size()) && nodes[static_cast<std::size_t>(n)].div->style_.cursor)
      want = *nodes[static_cast<std::size_t>(n)].div->style_.cursor;
  if (cursor_ == want)
    return;
  cursor_ = want;
  static std::array<SDL_Cursor*, SDL_NUM_SYSTEM_CURSORS> cache{};
  SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
  switch (want) {
    case CursorStyle::Arrow:
    case CursorStyle::DragCopy:  // SDL has no copy arrow
      id = SDL_SYSTEM_CURSOR_ARROW;
      break;
    case CursorStyle::IBeam:
      id = SDL_SYSTEM_CURSOR_IBEAM;
      break;
    case CursorStyle::PointingHand:
      id = SDL_SYSTEM_CURSOR_HAND;
      break;
    case CursorStyle::Crosshair:
      id = SDL_SYSTEM_CURSOR_CROSSHAIR;
      break;
    case CursorStyle::ClosedHand:
    case CursorStyle::OpenHand:  // drawn here; the move arrows if that fails
      id = SDL_SYSTEM_CURSOR_SIZEALL;
      break;
    case CursorStyle::ResizeUpLeftDownRight:
      id = SDL_SYSTEM_CURSOR_SIZENWSE;
      break;
    case CursorStyle::ResizeUpRightDownLeft:
      id = SDL_SYSTEM_CURSOR_SIZENESW;
      break;
    case CursorStyle::ResizeLeftRight:
    case CursorStyle::ResizeColumn:
      id = SDL_SYSTEM_CURSOR_SIZEWE;
      break;
    case CursorStyle::ResizeUpDown:
    case CursorStyle::ResizeRow:
      id = SDL_SYSTEM_CURSOR_SIZENS;
      break;
    case CursorStyle::OperationNotAllowed:
      id = SDL_SYSTEM_CURSOR_NO;
      break;
  }
  if (const auto drawn = custom_cursor_image(want)) {
    static std::array<SDL_Cursor*, 2> hands{};
    SDL_Cursor*& hand = hands[want == CursorStyle::OpenHand ? 0 : 1];
    if (hand == nullptr) {
      SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
          const_cast<std::uint8_t*>(drawn->image.pixels.data()), static_cast<int>(drawn->image.width),
          static_cast<int>(drawn->image.height), 32, static_cast<int>(drawn->image.width * 4),
          SDL_PIXELFORMAT_RGBA32);
      if (surface != nullptr) {
        hand = SDL_CreateColorCursor(surface, drawn->hot_x, drawn->hot_y);
        SDL_FreeSurface(surface);
      }
    }
    if (hand != nullptr) {
      SDL_SetCursor(hand);
      return;
    }
  }
  if (cache[id] == nullptr)
    cache[id] = SDL_CreateSystemCursor(id);
  if (cache[id] != nullptr)
    SDL_SetCursor(cache[id]);
}

}  // namespace torvelane::ui
