// The element layer of a window: a root view rendered into an element tree
// every frame, laid out with the flex engine, painted through the Window, and
// the input dispatch over what was painted. Mouse events go to the elements
// under the pointer, capture phase from the root down, then bubble back up;
// key events go along the focus path the same way, with key bindings matched
// against the key contexts on that path in between. Actions are named and
// dispatched along the focus path too.
//
// UiApp holds what windows share: the entity store and the keymap. UI thread
// only. Elements are consumed when passed on (child(), render results).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "foundation/result.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/frame_arena.hpp"
#include "ui_framework/input.hpp"
#include "ui_framework/layout.hpp"
#include "ui_framework/small_string.hpp"
#include "ui_framework/style.hpp"
#include "ui_framework/svg.hpp"

namespace torvelane::ui {

// Whether work queued for the next frame also asks for that frame.
enum class FrameRequest : std::uint8_t { Ask, Wait };

class UiWindow;
class UiApp;

// ---- actions and key bindings ----

// A named command without data. Types declare `static constexpr
// std::string_view NAME` ("torvelane::NewWorkspace") and derive from
// ActionBase<Self>.
class Action {
 public:
  virtual ~Action() = default;
  virtual std::string_view name() const = 0;
  virtual std::unique_ptr<Action> clone() const = 0;
};
template <typename Self>
class ActionBase : public Action {
 public:
  std::string_view name() const override { return Self::NAME; }
  std::unique_ptr<Action> clone() const override {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
  }
};

struct KeyBinding {
  // One chord, or a sequence typed one after the other ("ctrl-k ctrl-s").
  std::vector<Keystroke> keystrokes;
  std::unique_ptr<Action> action;
  // Applies only where an element on the focus path carries this key
  // context; none applies everywhere.
  std::optional<std::string> context;

  template <typename A>
  static foundation::Result<KeyBinding, KeystrokeError> make(std::string_view keystrokes,
                                                             std::optional<std::string> context = {}) {
    auto parsed = parse_keystrokes(keystrokes);
    if (!parsed)
      return foundation::fail(parsed.error());
    return KeyBinding{std::move(*parsed), std::make_unique<A>(), std::move(context)};
  }
};

struct KeymapMatch {
  // Bound to exactly the keys typed.
  const Action* action = nullptr;
  // Some binding goes on from the keys typed.
  bool pending = false;
};

class Keymap {
 public:
  void add(std::vector<KeyBinding> bindings);
  // What the keys typed so far mean for a focus path whose key contexts are
  // `contexts`, innermost first: the deepest context wins, then bindings
  // without context; among equals the one added last.
  KeymapMatch match(const std::vector<Keystroke>& typed, const std::vector<std::string>& contexts) const;
  const Action* match(const Keystroke& keystroke, const std::vector<std::string>& contexts) const {
    return match(std::vector<Keystroke>{keystroke}, contexts).action;
  }
  std::size_t size() const { return bindings_.size(); }

 private:
  std::vector<KeyBinding> bindings_;
};

// ---- elements ----

struct ElementId {
  SmallString name;
  std::uint64_t number = 0;
  bool numbered = false;

  static ElementId named(std::string_view n) { return {SmallString(n), 0, false}; }
  static ElementId numbered_as(std::string_view n, std::uint64_t i) { return {SmallString(n), i, true}; }
  static ElementId for_entity(std::string_view n, EntityId e) { return {SmallString(n), e.value, true}; }
  friend bool operator==(const ElementId&, const ElementId&) = default;
};

enum class DispatchPhase : std::uint8_t { Capture, Bubble };

// Handed to every listener: stop_propagation ends the dispatch after it,
// prevent_default keeps the framework's own handling (a click from Enter or
// Space, text entry) from happening.
struct EventControl {
  bool propagate = true;
  bool default_prevented = false;
  void stop_propagation() { propagate = false; }
  void prevent_default() { default_prevented = true; }
};

struct ClickEvent {
  Point position;
  MouseButton button = MouseButton::Left;
  Modifiers modifiers;
  int click_count = 1;
  // True when Enter or Space on the focused element made the click; the
  // position is then the element's top-left corner.
  bool keyboard = false;
  Bounds bounds;  // the element's bounds
};

class FocusHandle {
 public:
  FocusHandle() = default;
  std::uint64_t id() const { return state_ ? state_->id : 0; }
  FocusHandle& tab_stop(bool stop) {
    state_->tab_stop = stop;
    return *this;
  }
  FocusHandle& tab_index(int index) {
    state_->tab_index = index;
    return *this;
  }
  bool is_tab_stop() const { return state_ && state_->tab_stop; }
  int get_tab_index() const { return state_ ? state_->tab_index : 0; }
  void focus(UiWindow& window) const;
  bool is_focused(const UiWindow& window) const;
  // This handle or an element inside it has the focus (as of the last frame's tree).
  bool contains_focused(const UiWindow& window) const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  friend class UiWindow;
  struct State {
    std::uint64_t id = 0;
    bool tab_stop = false;
    int tab_index = 0;
  };
  std::shared_ptr<State> state_;
};

class Element {
 public:
  virtual ~Element() = default;
  // Made while a window draws, an element lives in the frame's arena (see
  // frame_arena.hpp); otherwise on the heap.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
  static void* operator new(std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
  }
  static void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept {
    ::operator delete(p, alignment);
  }
  // Builds this element's layout node (children first).
  virtual LayoutId request_layout(UiWindow& window) = 0;
  // Bounds are known: register hit areas, focus and listeners. `origin` is
  // the parent's border-box origin in window coordinates.
  virtual void prepaint(UiWindow& window, Point origin) = 0;
  virtual void paint(UiWindow& window) = 0;
  // The elements built inside this one for the frame, in order: what tests
  // and diagnostics walk to inspect a frame that was laid out.
  virtual void for_each_child(const std::function<void(const Element&)>& visit) const { (void)visit; }
  // Painted and hit after its siblings, whatever its place among them in
  // the layout (see Div::paint_above_siblings).
  virtual bool paints_above_siblings() const { return false; }
};
using AnyElement = std::unique_ptr<Element>;

// Shared between a scroll container and whoever drives it: the offset, and
// what the last frame laid out (the viewport and the scrolled content).
class ScrollHandle {
 public:
  ScrollHandle() : state_(std::make_shared<State>()) {}
  Point offset() const { return state_->offset; }
  // Clamped to the scrollable range of the last frame.
  void set_offset(Point offset);
  Bounds viewport() const { return state_->viewport; }
  Size content_size() const { return state_->content; }
  float max_offset_y() const { return std::max(state_->content.height - state_->viewport.size.height, 0.0F); }
  // On the next layout of the uniform list bound to this handle, scrolls so
  // that row `index` sits in the middle of the viewport, as far as the
  // content reaches; works on a fresh handle whose viewport is not known yet.
  void scroll_to_item_centred(std::size_t index) { state_->centre_item = index; }
  // The rows [first, last) of a list of `count` rows of `row_height` pixels
  // bound to this handle that are in view, with one more on each side: those
  // of the last frame's viewport, or before any, the first screenful at most.
  // A centring asked for is carried out first, at once when the viewport is
  // known, else by the scroll container's next prepaint, and the rows around
  // the item are the ones in view meanwhile. A list that paints its rows asks
  // again once it has been prepainted.
  std::pair<std::size_t, std::size_t> uniform_rows(std::size_t count, float row_height);
  // Copies share one scroll state; equal handles are copies of each other.
  friend bool operator==(const ScrollHandle& a, const ScrollHandle& b) { return a.state_ == b.state_; }

 private:
  friend class Div;
  // A centring that waits for the viewport: the band to centre and the band
  // of content whose rows were built for it.
  struct Centre {
    float top = 0.0F;
    float height = 0.0F;
    float built_top = 0.0F;
    float built_bottom = 0.0F;
  };
  struct State {
    Point offset;
    Bounds viewport;
    Size content;
    std::optional<std::size_t> centre_item;
    std::optional<Centre> centre;
  };
  std::shared_ptr<State> state_;
};

class Div;
class Text;
class InputHandler;

// What an element tells assistive technology about itself: kept on the
// element for the frame, for a platform bridge to read.
enum class AccessRole : std::uint8_t { None, Button, EditableText, Status, TabList, Tab };
// An element's accessible value: a text, or a source the bridge reads when
// a reader asks, for a value too long to copy into every frame's tree (a
// text field's whole text).
class AccessibleText {
 public:
  AccessibleText() = default;
  AccessibleText(std::string text) : text_(std::move(text)) {}
  AccessibleText(std::string_view text) : text_(text) {}
  AccessibleText(const char* text) : text_(text) {}
  static AccessibleText read_from(std::function<std::string()> source) {
    AccessibleText value;
    value.source_ = std::move(source);
    return value;
  }
  std::string text() const { return source_ ? source_() : text_; }
  friend bool operator==(const AccessibleText& a, const AccessibleText& b) { return a.text() == b.text(); }

 private:
  std::string text_;
  std::function<std::string()> source_;
};
// The texts are held inline (see small_string.hpp): every control of every
// frame names itself, and a name costs the heap nothing.
struct Accessibility {
  AccessRole role = AccessRole::None;
  SmallString name;
  AccessibleText value;
  SmallString placeholder;
  bool selected = false;
  // The element's place among its siblings of one set (a tab in its tab
  // list), counted from 1; 0 when it belongs to no set.
  std::uint32_t position_in_set = 0;
  std::uint32_t set_size = 0;
  friend bool operator==(const Accessibility&, const Accessibility&) = default;
};

// A view: an entity whose state has `AnyElement render(UiWindow&, EntityContext<T>&)`.
// Views are made anew by every render that shows them: one is the entity's
// cell and a plain function of its type, so that making one costs the heap
// nothing.
class AnyView {
 public:
  AnyView() = default;
  template <typename T>
  explicit AnyView(Entity<T> entity) : id_(entity.id()), cell_(entity.cell()), render_(&render_entity<T>) {}
  EntityId id() const { return id_; }
  AnyElement render(UiWindow& window) const { return render_(cell_, window); }
  explicit operator bool() const { return render_ != nullptr; }

 private:
  template <typename T>
  static AnyElement render_entity(const std::shared_ptr<void>& cell, UiWindow& window) {
    const Entity<T> entity(std::static_pointer_cast<detail::EntityCell<T>>(cell));
    return entity.update([&](T& state, EntityContext<T>& cx) { return state.render(window, cx); });
  }
  EntityId id_;
  std::shared_ptr<void> cell_;
  AnyElement (*render_)(const std::shared_ptr<void>&, UiWindow&) = nullptr;
};
AnyElement view_element(AnyView view);

template <typename E>
AnyElement into_element(E&& e) {
  using D = std::remove_cvref_t<E>;
  if constexpr (std::is_same_v<D, AnyElement>)
    return std::move(e);
  else
    return std::make_unique<D>(std::move(e));
}

class Text final : public Element {
 public:
  // The text is copied into the frame's arena while a frame is drawn.
  explicit Text(std::string_view text) : text_(element_string(text)) {}
  LayoutId request_layout(UiWindow& window) override;
  void prepaint(UiWindow& window, Point origin) override;
  void paint(UiWindow& window) override;
  const Bounds& bounds() const { return bounds_; }
  std::string_view content() const { return text_; }
  // The style the text was laid out in.
  const TextStyle& text_style() const { return style_; }

 private:
  ElementString text_;
  TextStyle style_;
  LayoutId layout_;
  Bounds bounds_;
};
inline Text text(std::string_view s) {
  return Text(s);
}

// `s` shaped on one line in `style`'s font, size and colour, as a text
// element shapes it; an empty line when it cannot be (a size that is not a
// positive number).
ShapedLine shape_styled_line(TextSystem& text, std::string_view s, const TextStyle& style);

// `s` on one line in `style`, whole when it fits in `width`; otherwise its
// longest head of whole grapheme clusters that fits with "…" after it, or
// "…" alone when not even one cluster does. What a no-wrap text with an
// ellipsis paints.
ShapedLine ellipsize_line(TextSystem& text, std::string_view s, const TextStyle& style, float width);

// The container element: style, children, and everything interactive.
class Div final : public Element {
 public:
  Div() = default;
  Div(Div&&) noexcept = default;
  Div& operator=(Div&&) noexcept = default;
  // An edit of the style (hover, focus).
  using StyleFn = ElementFn<void(Style&)>;

  // ---- box and look ----
  // Run at once on the style; a template, so that an edit capturing much
  // is not copied into a function object.
  template <typename Edit>
  Div& style(Edit&& edit) {
    edit(style_);
    return *this;
  }
  Style& style_ref() { return style_; }
  Div& flex() {
    return set([](Style& s) { s.display = Display::Flex; });
  }
  Div& flex_row() {
    return set([](Style& s) { s.display = Display::Flex, s.direction = FlexDirection::Row; });
  }
  Div& flex_col() {
    return set([](Style& s) { s.display = Display::Flex, s.direction = FlexDirection::Column; });
  }
  Div& size(Length w, Length h) {
    return set([&](Style& s) { s.width = w, s.height = h; });
  }
  Div& w(Length l) {
    return set([&](Style& s) { s.width = l; });
  }
  Div& h(Length l) {
    return set([&](Style& s) { s.height = l; });
  }
  Div& gap(Length l) {
    return set([&](Style& s) { s.gap_x = l, s.gap_y = l; });
  }
  Div& p(Length l) {
    return set([&](Style& s) { s.padding = EdgeLengths::all(l); });
  }
  Div& grow(float g = 1.0F) {
    return set([&](Style& s) { s.flex_grow = g; });
  }
  Div& items_center() {
    return set([](Style& s) { s.align_items = Align::Center; });
  }
  Div& justify_center() {
    return set([](Style& s) { s.justify = Justify::Center; });
  }
  Div& bg(Hsla c) {
    return set([&](Style& s) { s.background = Background::solid_color(c); });
  }
  Div& border(float width, Hsla c) {
    return set([&](Style& s) { s.border_widths = Edges::all(width), s.border_color = c; });
  }
  Div& rounded(float r) {
    return set([&](Style& s) { s.corner_radii = Corners::all(r); });
  }
  Div& text_color(Hsla c) {
    return set([&](Style& s) { s.text.color = c; });
  }
  Div& text_size(Length l) {
    return set([&](Style& s) { s.text.font_size = l; });
  }
  Div& font_family(std::string f) {
    return set([&](Style& s) { s.text.font_family = std::move(f); });
  }
  Div& cursor(CursorStyle c) {
    return set([&](Style& s) { s.cursor = c; });
  }
  Div& overflow_hidden() {
    return set([](Style& s) { s.overflow_x = s.overflow_y = Overflow::Hidden; });
  }
  // A vertical scroll container: the wheel over it moves `handle`'s offset.
  Div& overflow_y_scroll(ScrollHandle handle) {
    style_.overflow_y = Overflow::Scroll;
    scroll_ = std::move(handle);
    return *this;
  }
  // Applied over the style while the pointer is over the element, and while
  // it has the focus after keyboard input.
  Div& hover(StyleFn edit) {
    hover_ = std::move(edit);
    return *this;
  }
  Div& focus_visible(StyleFn edit) {
    focus_visible_ = std::move(edit);
    return *this;
  }

  // ---- identity, focus, context ----
  Div& id(ElementId id) {
    id_ = std::move(id);
    return *this;
  }
  Div& track_focus(const FocusHandle& handle) {
    focus_ = handle;
    return *this;
  }
  Div& key_context(std::string context) {
    key_context_ = std::move(context);
    return *this;
  }
  Div& accessibility(Accessibility a) {
    accessibility_ = std::move(a);
    return *this;
  }
  const std::optional<Accessibility>& accessibility_info() const { return accessibility_; }
  bool has_click_listener() const { return static_cast<bool>(click_); }
  Div& window_control_area(WindowControlArea area) {
    control_area_ = area;
    return *this;
  }
  // Pointer events over this element do not reach elements painted below it.
  Div& occlude() {
    occlude_ = true;
    return *this;
  }
  // Drawn over the siblings it overlaps (one moved by a relative inset, say)
  // and hit before them there; it keeps its place in the layout, and the
  // keyboard order goes by tab index as ever.
  Div& paint_above_siblings() {
    above_siblings_ = true;
    return *this;
  }
  bool paints_above_siblings() const override { return above_siblings_; }

  // ---- children ----
  template <typename E>
  Div& child(E&& e) {
    children_.push_back(into_element(std::forward<E>(e)));
    return *this;
  }
  Div& children(std::vector<AnyElement> list) {
    for (auto& c : list)
      children_.push_back(std::move(c));
    return *this;
  }
  Div& children(ElementList<AnyElement> list) {
    for (auto& c : list)
      children_.push_back(std::move(c));
    return *this;
  }

  // ---- listeners ----
  using MouseDownFn = ElementFn<void(const MouseDownEvent&, UiWindow&, EventControl&)>;
  using MouseUpFn = ElementFn<void(const MouseUpEvent&, UiWindow&, EventControl&)>;
  using MouseMoveFn = ElementFn<void(const MouseMoveEvent&, UiWindow&, EventControl&)>;
  using WheelFn = ElementFn<void(const ScrollWheelEvent&, UiWindow&, EventControl&)>;
  using KeyFn = ElementFn<void(const KeyDownEvent&, UiWindow&, EventControl&)>;
  using ClickFn = ElementFn<void(const ClickEvent&, UiWindow&)>;
  using ActionFn = ElementFn<void(const Action&, UiWindow&, EventControl&)>;

  // Bubble phase, while the pointer is over the element.
  Div& on_mouse_down(MouseButton button, MouseDownFn f) {
    mouse_down_.push_back({button, DispatchPhase::Bubble, std::move(f)});
    return *this;
  }
  Div& capture_mouse_down(MouseButton button, MouseDownFn f) {
    mouse_down_.push_back({button, DispatchPhase::Capture, std::move(f)});
    return *this;
  }
  Div& on_mouse_up(MouseButton button, MouseUpFn f) {
    mouse_up_.push_back({button, false, std::move(f)});
    return *this;
  }
  // Capture phase, when the button is released anywhere outside the element.
  Div& on_mouse_up_out(MouseButton button, MouseUpFn f) {
    mouse_up_.push_back({button, true, std::move(f)});
    return *this;
  }
  Div& on_mouse_move(MouseMoveFn f) {
    mouse_move_.push_back(std::move(f));
    return *this;
  }
  Div& on_scroll_wheel(WheelFn f) {
    wheel_.push_back(std::move(f));
    return *this;
  }
  Div& on_key_down(KeyFn f) {
    key_down_.push_back({DispatchPhase::Bubble, std::move(f)});
    return *this;
  }
  Div& capture_key_down(KeyFn f) {
    key_down_.push_back({DispatchPhase::Capture, std::move(f)});
    return *this;
  }
  // A left press and release over the element, or Enter or Space while it
  // has the focus. The click then goes on to every clickable ancestor, the
  // innermost first, until a listener calls UiWindow::stop_click_propagation.
  Div& on_click(ClickFn f) {
    click_ = std::move(f);
    return *this;
  }
  // Every element with this listener hears every change of the modifier
  // keys, wherever the pointer and the focus are.
  Div& on_modifiers_changed(ElementFn<void(const ModifiersChangedEvent&, UiWindow&)> f) {
    modifiers_.push_back(std::move(f));
    return *this;
  }
  Div& on_hover(ElementFn<void(bool, UiWindow&)> f) {
    on_hover_ = std::move(f);
    return *this;
  }
  // Shown near the pointer once it has rested on the element for `delay`;
  // hidden when it leaves, and by a press on the element until the pointer
  // has left it. Each frame that shows the tooltip builds it with that
  // frame's builder, so it says what the latest render says.
  Div& tooltip(ElementFn<AnyView(UiWindow&)> build,
               std::chrono::milliseconds delay = std::chrono::milliseconds(400)) {
    tooltip_ = std::move(build);
    tooltip_delay_ = delay;
    return *this;
  }
  // Dragging the element with the left button carries `payload`; the
  // preview view follows the pointer, offset as where it was grabbed.
  // `preview(const P&, Point, UiWindow&)` returns the AnyView. The element
  // keeps both in the frame's arena; a press that may start the drag makes
  // the drag's own copy.
  template <typename P, typename Preview>
  Div& on_drag(P payload, Preview preview) {
    drag_source_ = [payload = std::move(payload), preview = std::move(preview)]() {
      auto shared = std::make_shared<P>(payload);
      return DragSource{
          std::type_index(typeid(P)), shared,
          std::function<AnyView(Point, UiWindow&)>(
              [shared, preview](Point offset, UiWindow& w) { return preview(*shared, offset, w); })};
    };
    return *this;
  }
  // Every registered element hears every pointer move of a drag that
  // carries a P, wherever the pointer is, with its own bounds.
  template <typename P>
  Div& on_drag_move(ElementFn<void(const P&, Point, Bounds, UiWindow&)> f) {
    drag_moves_.push_back(
        {std::type_index(typeid(P)), [f = std::move(f)](const void* p, Point at, Bounds b, UiWindow& w) {
           f(*static_cast<const P*>(p), at, b, w);
         }});
    return *this;
  }
  template <typename P>
  Div& on_drop(ElementFn<void(const P&, UiWindow&)> f) {
    drops_.push_back(
        {std::type_index(typeid(P)),
         [f = std::move(f)](const void* p, Point, Bounds, UiWindow& w) { f(*static_cast<const P*>(p), w); }});
    return *this;
  }
  template <typename A>
  Div& on_action(ElementFn<void(const A&, UiWindow&)> f, DispatchPhase phase = DispatchPhase::Bubble) {
    actions_.push_back({A::NAME, phase, [f = std::move(f)](const Action& a, UiWindow& w, EventControl& c) {
                          f(static_cast<const A&>(a), w);
                          c.stop_propagation();
                        }});
    return *this;
  }

  LayoutId request_layout(UiWindow& window) override;
  void prepaint(UiWindow& window, Point origin) override;
  void paint(UiWindow& window) override;
  void for_each_child(const std::function<void(const Element&)>& visit) const override {
    for (const auto& c : children_)
      visit(*c);
  }
  const Bounds& bounds() const { return bounds_; }
  const std::optional<ElementId>& element_id() const { return id_; }
  const Style& style_ref() const { return style_; }
  // The text style its children inherit.
  const TextStyle& text_style() const { return text_style_; }

 private:
  friend class UiWindow;
  template <typename F>
  Div& set(F&& f) {
    f(style_);
    return *this;
  }
  struct MouseDownListener {
    MouseButton button;
    DispatchPhase phase;
    MouseDownFn f;
  };
  struct MouseUpListener {
    MouseButton button;
    bool outside;
    MouseUpFn f;
  };
  struct KeyListener {
    DispatchPhase phase;
    KeyFn f;
  };
  struct ActionListener {
    std::string_view name;  // the action type's NAME, which lives as long as the program
    DispatchPhase phase;
    ActionFn f;
  };
  bool interactive() const;

  Style style_;
  StyleFn hover_;
  StyleFn focus_visible_;
  std::optional<ElementId> id_;
  FocusHandle focus_;
  std::optional<std::string> key_context_;
  std::optional<Accessibility> accessibility_;
  std::optional<WindowControlArea> control_area_;
  bool occlude_ = false;
  bool above_siblings_ = false;
  ElementList<AnyElement> children_{element_memory()};
  ElementList<MouseDownListener> mouse_down_{element_memory()};
  ElementList<MouseUpListener> mouse_up_{element_memory()};
  ElementList<MouseMoveFn> mouse_move_{element_memory()};
  ElementList<WheelFn> wheel_{element_memory()};
  ElementList<KeyListener> key_down_{element_memory()};
  ElementList<ElementFn<void(const ModifiersChangedEvent&, UiWindow&)>> modifiers_{element_memory()};
  ClickFn click_;
  ElementFn<void(bool, UiWindow&)> on_hover_;
  ElementList<ActionListener> actions_{element_memory()};
  std::optional<ScrollHandle> scroll_;
  ElementFn<AnyView(UiWindow&)> tooltip_;
  std::chrono::milliseconds tooltip_delay_{400};
  struct DragSource {
    std::type_index type;
    std::shared_ptr<void> payload;
    std::function<AnyView(Point, UiWindow&)> preview;
  };
  ElementFn<DragSource()> drag_source_;
  struct DragListener {
    std::type_index type;
    ElementFn<void(const void*, Point, Bounds, UiWindow&)> f;
  };
  ElementList<DragListener> drag_moves_{element_memory()};
  ElementList<DragListener> drops_{element_memory()};

  LayoutId layout_;
  Bounds bounds_;
  TextStyle text_style_;
  int node_ = -1;
};
inline Div div() {
  return Div();
}

// A virtualised list of `count` rows of `row_height` pixels in a vertical
// scroll container: only the rows the viewport of the last frame shows (and
// one more on each side) are built, by `render(first, last)` for the rows
// first..last-1. (Declared with ScrollHandle, whose centring it carries out.)

// ---- the application and its windows ----

// Where image and SVG elements find the documents they name by path (the
// application's embedded assets); none when the path is unknown.
using AssetSource = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view path)>;

class UiApp {
 public:
  using Clock = std::function<foundation::MonotonicClock::time_point()>;
  explicit UiApp(Application& application) : application_(application) {}
  Application& application() { return application_; }
  EntityStore& entities() { return entities_; }
  Keymap& keymap() { return keymap_; }

  // Opens a window, builds its root view with `build` and draws the first
  // frame on the next turn of the loop. The UiWindow lives as long as the window.
  foundation::Result<UiWindow*, PlatformError> open_window(const WindowOptions& options,
                                                           std::function<AnyView(UiWindow&)> build);

  // Every open window draws again on the next turn (after a theme change, say).
  void refresh_windows();

  // The time frames and animations are drawn at; the monotonic clock unless
  // replaced (tests step it by hand).
  foundation::MonotonicClock::time_point now() const {
    return clock_ ? clock_() : foundation::MonotonicClock::now();
  }
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // While switched off, element animations show their last frame at once
  // (a repeating one its first) and ask for no further frames; views that
  // time a transition of their own skip it too.
  bool animations_enabled() const { return animations_enabled_; }
  void set_animations_enabled(bool enabled) { animations_enabled_ = enabled; }

  void set_asset_source(AssetSource source);
  // The document at `path`, parsed once and kept (so its rasterised masks
  // stay cached); none when the source does not know the path.
  std::optional<SvgDocument> svg_asset(std::string_view path);
  // The image at `path`: a PNG as it is, an SVG rasterised at `scale` times
  // its intrinsic size. Kept once made; failures are not kept, so a later
  // frame tries again.
  std::shared_ptr<const RenderImage> image_asset(std::string_view path, float scale);

 private:
  Application& application_;
  EntityStore entities_;
  Keymap keymap_;
  Clock clock_;
  bool animations_enabled_ = true;
  AssetSource assets_;
  // Found by a view of the path, so that a lookup that hits allocates nothing.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };
  std::unordered_map<std::string, SvgDocument, PathHash, std::equal_to<>> svgs_;
  std::unordered_map<std::string, std::shared_ptr<const RenderImage>, PathHash, std::equal_to<>> images_;
  // The key of the image looked up last, written over for the next.
  std::string image_key_;
};

class UiWindow {
 public:
  UiWindow(UiApp& app, WindowId id);
  ~UiWindow();
  UiWindow(const UiWindow&) = delete;
  UiWindow& operator=(const UiWindow&) = delete;

  UiApp& app() { return app_; }
  Window& window();
  WindowId id() const { return id_; }
  float rem_size() const { return rem_size_; }
  void set_rem_size(float px) { rem_size_ = px; }
  void set_root(AnyView root);
  // Draw again. Asked while a frame runs its queued callbacks, it is met by
  // that frame, whose render comes after them.
  void refresh();
  // Asks for the frame after this one, also from a frame's callbacks: for
  // work that is queued to run on it.
  void request_next_frame();
  // Asks for the next frame of an animation: one refresh period of the
  // display after the frame being drawn (Window::refresh_interval), or
  // later when `frames_per_second` asks for fewer frames; never sooner. One
  // request waits at a time; the earliest one is kept.
  void request_animation_frame(std::uint32_t frames_per_second = 0);
  // Called by a click listener: the click it hears reaches no ancestor.
  void stop_click_propagation() { click_stopped_ = true; }
  // Runs `callback` at the start of the next frame, before its render; with
  // FrameRequest::Ask it also asks for that frame, with Wait it rides on
  // whichever frame comes next, so that a render that queues work on every
  // frame does not keep an idle window drawing. A callback queued while a
  // frame is drawn (by a render, or by another callback) waits for the frame
  // after it.
  void on_next_frame(std::function<void(UiWindow&)> callback, FrameRequest request = FrameRequest::Ask);
  // The element tree of the last frame drawn, until the next one; none
  // before the first.
  const Element* drawn_root() const { return drawn_->tree.get(); }
  // The time of the frame being drawn (or of the last one, between frames).
  foundation::MonotonicClock::time_point frame_time() const { return frame_time_; }

  // The view whose render is running (the innermost, for views inside
  // views); none outside renders.
  std::optional<EntityId> current_view() const {
    return view_stack_.empty() ? std::nullopt : std::optional<EntityId>(view_stack_.back());
  }
  // Used by view elements around their render: the window draws again when
  // any view it rendered is notified.
  void begin_view(EntityId view);
  void end_view() { view_stack_.pop_back(); }

  // ---- keyed element state ----
  // State kept under an element id from frame to frame: made by `init` the
  // first time it is asked for, dropped after a frame in which nothing asked
  // for it. The key is the id within the ids of the enclosing elements being
  // laid out, and the state's type, so equal ids under different parents
  // do not share.
  template <typename T, typename Init>
  std::shared_ptr<T> element_state(const ElementId& id, Init&& init) {
    auto found = find_element_state(id, std::type_index(typeid(T)));
    if (!found) {
      found = std::make_shared<T>(init());
      store_element_state(id, std::type_index(typeid(T)), found);
    }
    return std::static_pointer_cast<T>(found);
  }
  void push_element_id(const ElementId& id);
  void pop_element_id();

  // ---- the window itself ----
  // Runs the should-close handlers in the order they were added; the window
  // closes unless one of them returns false (the rest are then not asked).
  // The system's close button and a Close control area come here too.
  void request_close();
  Subscription on_should_close(std::function<bool(UiWindow&)> handler);

  // ---- text input ----
  // While `focus` has the focus, the platform's text input (typed
  // characters, the input method's composition) goes to `handler`. Text
  // fields register from their paint, every frame: the registration lasts
  // until the next frame.
  void handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler);
  bool has_input_handler() const { return static_cast<bool>(input_handler_); }
  // The platform's text input reaches `focus`'s field now: it has the focus
  // and its paint registered the handler. Not yet when the focus moved to it
  // after the last frame, as it does when a field opens with a typed key.
  bool takes_text_input(const FocusHandle& focus) const {
    return input_handler_ && focus && input_focus_ == focus.id() && focused_ == input_focus_;
  }

  // ---- focus ----
  FocusHandle focus_handle();
  std::optional<std::uint64_t> focused() const { return focused_; }
  void focus(const FocusHandle& handle);
  void blur();
  bool focus_visible() const { return focus_visible_; }
  // Tab stops in tab-index order, then paint order; both wrap around.
  void focus_next();
  void focus_previous();
  // The handle itself gains or loses the focus.
  Subscription on_focus(const FocusHandle& handle, std::function<void(UiWindow&)> f);
  Subscription on_blur(const FocusHandle& handle, std::function<void(UiWindow&)> f);
  bool contains_focus(std::uint64_t container) const;

  // ---- actions and events ----
  // Dispatches along the focus path (capture from the root, then bubble);
  // returns whether a listener took it.
  bool dispatch_action(const Action& action);
  void dispatch(const InputEvent& event);
  bool has_active_drag() const { return drag_.has_value(); }
  // Ends the drag without a drop.
  void cancel_drag();
  bool tooltip_visible() const { return tooltip_.has_value(); }
  bool is_hovered(const Bounds& b) const { return mouse_inside_ && b.contains(mouse_); }
  // The cursor the window shows for the element under the pointer; none
  // before the first frame.
  std::optional<CursorStyle> cursor() const { return cursor_; }

  // Lays `element` out at `available` as a frame would, without painting it
  // or replacing the drawn frame (what a measure of a view's build and
  // layout runs); the root's layout id.
  LayoutId lay_out(Element& element, Size available);

  // ---- used by elements ----
  LayoutEngine& layout() { return layout_; }
  TextSystem& text_system();
  const TextStyle& text_style() const { return text_styles_.back(); }
  void push_text_style(TextStyle s) { text_styles_.push_back(std::move(s)); }
  void pop_text_style() { text_styles_.pop_back(); }
  int register_node(Div* div, Bounds bounds);
  void end_node() { node_stack_.pop_back(); }
  void push_clip(const Bounds& b) {
    clip_stack_.push_back(clip_stack_.empty() ? b : clip_stack_.back().intersect(b));
  }
  void pop_clip() { clip_stack_.pop_back(); }

 private:
  friend class FocusHandle;
  friend class UiApp;
  struct Node {
    int parent = -1;
    Div* div = nullptr;
    Bounds bounds;  // clipped by the masks above it
    std::uint64_t focus = 0;
  };
  // What one frame drew: its element tree, the overlays painted over it and
  // the nodes listeners are found in. Dispatch holds the frame it started
  // on, so a listener that runs the loop (and so draws a new frame) does not
  // free the elements the walk is still in.
  struct Drawn {
    // First, so that it goes last: the elements below live in it.
    std::shared_ptr<FrameArena> arena;
    AnyElement tree;
    std::vector<AnyElement> overlays;
    std::vector<Node> nodes;
  };
  struct FocusChange {
    std::optional<std::uint64_t> old;
    std::optional<std::uint64_t> now;
  };
  struct ElementState {
    std::type_index type;
    std::shared_ptr<void> value;
    std::uint64_t frame = 0;
  };
  std::shared_ptr<void> find_element_state(const ElementId& id, std::type_index type);
  void store_element_state(const ElementId& id, std::type_index type, std::shared_ptr<void> value);
  // Written into key_, which keeps its storage from lookup to lookup.
  const std::string& element_state_key(const ElementId& id, std::type_index type);
  void route_text(const std::string& text);
  void update_text_input();
  void run_control_area(WindowControlArea area);
  struct FocusListener {
    std::uint64_t handle;
    enum class Kind : std::uint8_t { Focus, Blur } kind;
    std::shared_ptr<detail::TaskState> state;
    std::function<void(UiWindow&)> f;
  };
  void draw(Window& window);
  std::vector<int> hit_path(const std::vector<Node>& nodes, Point p) const;
  std::vector<int> focus_path(const std::vector<Node>& nodes) const;
  void set_focus(std::optional<std::uint64_t> id);
  void notify_focus_change(const FocusChange& change);
  void on_key_down(const std::vector<Node>& nodes, const KeyDownEvent& e);
  void clear_pending_keys();
  void on_mouse_down(const std::vector<Node>& nodes, const MouseDownEvent& e);
  void on_mouse_up(const std::vector<Node>& nodes, const MouseUpEvent& e);
  // Hands `click` to the clickable elements of `path` (outermost first)
  // from `innermost` outward, each with its own bounds, until one stops it.
  void bubble_click(const std::vector<Node>& nodes, const std::vector<int>& path, std::size_t innermost,
                    ClickEvent click);
  void on_mouse_move(const std::vector<Node>& nodes, const MouseMoveEvent& e);
  void on_wheel(const std::vector<Node>& nodes, const ScrollWheelEvent& e);
  void update_hover();
  void apply_cursor();
  // The element whose tooltip shows or is due: by its id where it has one,
  // since a render may move or resize it under the resting pointer, else by
  // its bounds.
  struct TooltipOwner {
    std::optional<ElementId> id;
    Bounds bounds;
    bool operator==(const TooltipOwner& other) const {
      return id || other.id ? id == other.id : bounds == other.bounds;
    }
  };
  // The innermost element on `path` that has a tooltip, if any.
  static const Div* tooltip_element(const std::vector<Node>& nodes, const std::vector<int>& path);
  static TooltipOwner tooltip_owner_of(const Div& element);
  // The owner's tooltip as the builder of its element among `nodes` makes it.
  std::optional<AnyView> build_tooltip(const std::vector<Node>& nodes);

  UiApp& app_;
  WindowId id_;
  AnyView root_;
  std::shared_ptr<Drawn> drawn_ = std::make_shared<Drawn>();
  // The arenas of the frames drawn lately: one that only this list holds
  // (its frame's tree is gone) serves the next frame.
  std::vector<std::shared_ptr<FrameArena>> arenas_;
  std::shared_ptr<FrameArena> free_arena();
  LayoutEngine layout_;
  std::vector<TextStyle> text_styles_;
  std::vector<int> node_stack_;
  std::vector<Bounds> clip_stack_;
  std::vector<EntityId> rendered_;
  Subscription notify_sub_;
  float rem_size_ = 16.0F;

  std::optional<std::uint64_t> focused_;
  bool focus_visible_ = false;
  std::uint64_t next_focus_ = 0;
  std::vector<FocusListener> focus_listeners_;
  std::deque<FocusChange> focus_changes_;
  bool delivering_focus_ = false;

  Point mouse_;
  bool mouse_inside_ = false;
  std::vector<int> hovered_;
  std::optional<ElementId> pressed_click_id_;
  std::optional<Bounds> pressed_click_bounds_;
  bool click_stopped_ = false;
  std::optional<CursorStyle> cursor_;

  struct PendingDrag {
    Div::DragSource source;
    Point grab;  // inside the element
  };
  std::optional<PendingDrag> pending_drag_;
  struct ActiveDrag {
    std::type_index type;
    std::shared_ptr<void> payload;
    AnyView preview;
    Point grab;
  };
  std::optional<ActiveDrag> drag_;
  struct ShownTooltip {
    AnyView view;
    Point at;
  };
  std::optional<TooltipOwner> tooltip_owner_;
  std::optional<ShownTooltip> tooltip_;
  Task tooltip_timer_;
  bool registering_ = true;
  // Below the pointer, or above it and moved left where the window's edges
  // would cut it.
  void paint_overlay(AnyView view, Point at, bool keep_inside);

  foundation::MonotonicClock::time_point frame_time_{};
  std::uint64_t frame_ = 0;
  std::vector<std::function<void(UiWindow&)>> next_frame_;
  std::vector<std::function<void(UiWindow&)>> running_frame_callbacks_;
  // Set while a frame runs its queued callbacks: the render comes after
  // them, so what they change is drawn by that frame and asks for no other.
  bool running_callbacks_ = false;
  // The ids of the elements being laid out, outermost first: the first
  // element_id_depth_ slots.
  std::vector<ElementId> element_ids_;
  std::size_t element_id_depth_ = 0;
  std::vector<EntityId> view_stack_;
  // The most nodes a frame's list held: the next frame's list starts that large.
  std::size_t node_capacity_ = 0;
  std::unordered_map<std::string, ElementState> element_states_;
  std::string key_;

  struct CloseHandler {
    std::shared_ptr<detail::TaskState> state;
    std::function<bool(UiWindow&)> f;
  };
  std::vector<std::shared_ptr<CloseHandler>> close_handlers_;

  std::optional<std::uint64_t> input_focus_;
  std::shared_ptr<InputHandler> input_handler_;
  bool text_input_active_ = false;

  std::optional<ControlArea> pressed_area_;
  // The start of a key sequence, and what its keys alone are bound to (run
  // if the sequence is not finished within a second or goes another way).
  std::vector<Keystroke> pending_keys_;
  std::unique_ptr<Action> pending_action_;
  Task pending_timer_;
  // The frame an animation asked for, and when it is due.
  Task animation_timer_;
  foundation::MonotonicClock::time_point animation_due_{};
  bool had_control_areas_ = false;
};

}  // namespace torvelane::ui
