#include "foundation/json/parse.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "foundation/json/arena.hpp"
#include "foundation/json/write.hpp"
#include "json/document_scan.hpp"
#include "json/library_reader.hpp"
#include "json/utf8.hpp"

namespace torvelane::foundation::json {

std::string_view message(ParseErrorCode code) {
  switch (code) {
    case ParseErrorCode::Empty:
      return "json document is empty";
    case ParseErrorCode::Truncated:
      return "json document is truncated";
    case ParseErrorCode::Syntax:
      return "json syntax is invalid";
    case ParseErrorCode::TrailingContent:
      return "json value is followed by more than white space";
    case ParseErrorCode::TooDeep:
      return "json nesting exceeds the depth limit";
    case ParseErrorCode::RepeatedKey:
      return "json object key is repeated";
    case ParseErrorCode::InvalidUtf8:
      return "json text is not valid UTF-8";
    case ParseErrorCode::InvalidEscape:
      return "json string escape is invalid";
    case ParseErrorCode::NumberOutOfRange:
      return "json number is out of range";
  }
  return "json document is invalid";
}

std::string ParseError::display() const {
  std::string text(message(code));
  if (code == ParseErrorCode::RepeatedKey) {
    text += ": ";
    append_quoted(text, key);
  }
  text += " at byte ";
  text += std::to_string(offset);
  return text;
}

namespace {

namespace bj = boost::json;

// Objects up to this many members are checked for a repeated key pair by
// pair; larger ones keep a hash set of their keys, so a hostile object of
// 100k keys stays cheap.
constexpr std::size_t kPairwiseKeyCheck = 16;

// A stack of plain entries whose push is inline (std::vector's was left as a
// call on the reader's hottest path) and whose growth is out of line.
template <typename T>
class ScratchStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;

  // Default-initialized: the caller fills every field it reads.
  T& push() {
    if (size_ == capacity_) [[unlikely]]
      grow();
    return *new (&data_[size_++]) T;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  void clear() noexcept { size_ = 0; }
  void shrink_to(std::size_t size) noexcept { size_ = size; }
  void pop_back() noexcept { --size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  T& front() noexcept { return data_[0]; }
  void swap(ScratchStack& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  [[gnu::noinline]] void grow() {
    const std::size_t capacity = std::max<std::size_t>(64, capacity_ * 2);
    auto data = std::make_unique_for_overwrite<T[]>(capacity);
    if (size_ != 0)
      std::memcpy(static_cast<void*>(data.get()), data_.get(), size_ * sizeof(T));
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Whether the first and the last sizeof(Word) bytes of `n` agree (see
// detail::copy_ends).
template <typename Word>
bool same_ends(const char* a, const char* b, std::size_t n) noexcept {
  Word a_head;
  Word a_tail;
  Word b_head;
  Word b_tail;
  std::memcpy(&a_head, a, sizeof(Word));
  std::memcpy(&a_tail, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b_head, b, sizeof(Word));
  std::memcpy(&b_tail, b + n - sizeof(Word), sizeof(Word));
  return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
}

// Equality for the short texts of keys, without a call into the C library.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size())
    return false;
  if (n > 16)
    return std::memcmp(a.data(), b.data(), n) == 0;
  if (n >= 8)
    return same_ends<std::uint64_t>(a.data(), b.data(), n);
  if (n >= 4)
    return same_ends<std::uint32_t>(a.data(), b.data(), n);
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// The handler that builds the value tree, fed by the one-pass scanner and,
// for faults and rare forms, by the library reader. Values wait for their container
// to close on a stack of 16-byte slots: a scalar whose text stands in the
// document is kept as a reference to that text and built only when its
// container closes, straight into the container's storage of exact size. A
// value that cannot be kept so (a closed container, a string with escapes)
// waits built on a second stack, and its slot names it. Keys of open objects
// wait on a stack of their own. A flat array of two million numbers thus
// costs 16 bytes a number while it is read, beside the finished array.
//
// Repeated keys are found as each key arrives, so the first repeat in
// document order is the one reported, even when a nested object repeats a
// key before the outer object closes.
class Builder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit Builder(RepeatedKey policy, bool keep_out_of_range = false)
      : policy_(policy), keep_out_of_range_(keep_out_of_range) {}

  void start(std::string_view document, std::pmr::memory_resource* resource) {
    document_ = document;
    allocator_ = resource;
    arena_ = dynamic_cast<Arena*>(resource);
    // In an arena, where nothing is freed alone, the texts of keys and
    // strings point into one copy of the document instead of a copy each.
    shared_text_ = nullptr;
    if (arena_ != nullptr && !document.empty()) {
      auto* copy = static_cast<char*>(arena_->allocate(document.size(), 1));
      std::memcpy(copy, document.data(), document.size());
      shared_text_ = copy;
    }
    abandon();
    own_error_ = false;
    repeated_.clear();
  }

  Value finish() {
    Value root(build(slots_.front()), allocator_);
    abandon();
    return root;
  }

  void abandon() noexcept {
    slots_.clear();
    held_.clear();
    keys_.clear();
    key_text_.clear();
    frames_.clear();
    for (std::size_t i = 0; i < sets_in_use_; ++i)
      key_sets_[i]->clear();
    sets_in_use_ = 0;
    key_.clear();
    string_.clear();
    number_.clear();
    // Scratch grown by one huge document is given back rather than kept
    // for every later one.
    release_if_larger(slots_, kScratchKeptBytes);
    release_if_larger(held_, kScratchKeptBytes);
    release_if_larger(keys_, kScratchKeptBytes);
    release_if_larger(key_text_, kScratchKeptBytes);
  }

  bool own_error() const noexcept { return own_error_; }
  ParseErrorCode own_code() const noexcept { return own_code_; }
  std::string take_repeated() { return std::move(repeated_); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  // The scanner's calls (see document_scan.hpp); the library reader's below
  // come down to them.
  void on_object_begin() { open(); }
  void on_array_begin() { open(); }

  void on_object_end(std::size_t n) {
    const Frame frame = frames_.back();
    Value container{Allocator(allocator_)};
    Object& object = container.emplace_object();
    reserve_members(object, n - frame.repeats);
    if (n == 0) {
    } else if (frame.repeats == 0) {
      // Neither stack grows while the members are built: their entries are
      // read through plain pointers, which the stores into the members do
      // not make the compiler reload.
      const Slot* const slots = &slots_[frame.slot_base];
      const KeyRef* const keys = &keys_[frame.key_base];
      for (std::size_t i = 0; i < n; ++i) {
        const detail::AdoptedText key = key_text(keys[i]);
        build_in_place(slots[i],
                       [&](auto&& source) { object.append(key, std::forward<decltype(source)>(source)); });
      }
    } else {
      // A repeat moves its value to where the key first stood.
      position_.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        const KeyRef& key = keys_[frame.key_base + i];
        if (key.first == KeyRef::FIRST) {
          position_[i] = static_cast<std::uint32_t>(object.size());
          object.append(key_text(key), build(slots_[frame.slot_base + i]));
        } else {
          object[position_[key.first - frame.key_base]].value() = build(slots_[frame.slot_base + i]);
        }
      }
    }
    close(frame, std::move(container));
  }

  void on_array_end(std::size_t n) {
    const Frame frame = frames_.back();
    Value container{Allocator(allocator_)};
    Array& array = container.emplace_array();
    array.reserve(n);
    const std::size_t count = slots_.size() - frame.slot_base;
    if (count != 0) {
      const Slot* const slots = &slots_[frame.slot_base];
      for (std::size_t i = 0; i < count; ++i)
        build_in_place(slots[i],
                       [&](auto&& source) { array.emplace_back(std::forward<decltype(source)>(source)); });
    }
    close(frame, std::move(container));
  }

  // A whole key; false when the document is refused for repeating it.
  bool on_key(std::string_view s, bool in_document) {
    // Filled in place, as slots are (see push_slot).
    KeyRef& key = keys_.push();
    key.size = s.size();
    if (in_document) {
      key.at = static_cast<std::size_t>(s.data() - document_.data());
      key.in_document = true;
    } else {
      key.at = key_text_.size();
      key_text_ += s;
    }
    return policy_ == RepeatedKey::KeepAll || check_repeat(s);
  }

  [[gnu::always_inline]] void on_string(std::string_view s, bool in_document) {
    if (!in_document || !push_reference(Kind::String, 0, s))
      hold(Value(s, allocator_));
  }

  void on_int64(std::int64_t i, std::string_view text) { push_signed(i, text, true); }
  void on_uint64(std::uint64_t u, std::string_view text) { push_number(Kind::Uint64, 0, u, 0.0, text, true); }

  // A number with a fraction or an exponent, or an integer beyond 64 bits;
  // false when it is beyond the double range, which the library reader's
  // call below sorts out.
  bool on_floating(std::string_view text) {
    double exact = 0.0;
    if (nearest_double(text, exact) != std::errc())
      return false;
    push_number(Kind::Double, 0, 0, exact, text, true);
    return true;
  }

  void on_bool(bool b) { push_slot(b ? 1U : 0U, 0, 0, Kind::Bool, false); }
  void on_null() { push_slot(0, 0, 0, Kind::Null, false); }

  // The library reader's calls.
  bool on_object_begin(bj::error_code&) {
    open();
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    open();
    return true;
  }
  bool on_object_end(std::size_t n, bj::error_code&) {
    on_object_end(n);
    return true;
  }
  bool on_array_end(std::size_t n, bj::error_code&) {
    on_array_end(n);
    return true;
  }

  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    bool kept = false;
    if (key_.empty()) {
      const std::string_view whole(s.data(), s.size());
      kept = on_key(whole, in_document(whole));
    } else {
      key_.append(s.data(), s.size());
      kept = on_key(std::string_view(key_), false);
      key_.clear();
    }
    if (!kept)
      ec = bj::error::syntax;
    return kept;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    string_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    if (string_.empty()) {
      const std::string_view whole(s.data(), s.size());
      on_string(whole, in_document(whole));
    } else {
      string_.append(s.data(), s.size());
      hold(Value(std::string_view(string_), allocator_));
      string_.clear();
    }
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code&) {
    const std::string_view text = number_text(s);
    push_signed(i, text, in_document(text));
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view s, bj::error_code&) {
    const std::string_view text = number_text(s);
    push_number(Kind::Uint64, 0, u, 0.0, text, in_document(text));
    return true;
  }
  bool on_double(double d, bj::string_view s, bj::error_code& ec) {
    const std::string_view text = number_text(s);
    // The library's own conversion is fast but not always correctly rounded,
    // and it can give different doubles for one text depending on what
    // follows it; from_chars gives the nearest double every time.
    double exact = 0.0;
    const std::errc read = nearest_double(text, exact);
    if (read == std::errc()) {
    } else if (read == std::errc::result_out_of_range && std::isfinite(d) && std::fabs(d) < 1.0) {
      exact = text.front() == '-' ? -0.0 : 0.0;  // underflow rounds to zero, as IEEE reading does
    } else if (read == std::errc::result_out_of_range && keep_out_of_range_) {
      exact = text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    } else {
      fail(ParseErrorCode::NumberOutOfRange);
      ec = bj::error::syntax;
      return false;
    }
    push_number(Kind::Double, 0, 0, exact, text, in_document(text));
    return true;
  }

  bool on_bool(bool b, bj::error_code&) {
    on_bool(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    on_null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // A finished value waiting for its container: a scalar by its bits and
  // its text in the document, or (`held`) the index of a built value.
  struct Slot {
    std::uint64_t bits;
    std::uint32_t at;
    std::uint16_t size;
    Kind kind;
    bool held;
  };
  static_assert(sizeof(Slot) == 16);
  static constexpr std::size_t kSlotTextMax = 0xFFFF;
  static constexpr std::size_t kSlotOffsetMax = 0xFFFFFFFF;

  // An open object's key: in the document, or copied (escapes resolved)
  // into key_text_. `first` is the index in keys_ of the key's first
  // occurrence when this one repeats it (kept only with KeepLast).
  struct KeyRef {
    static constexpr std::uint32_t FIRST = 0xFFFFFFFF;
    std::size_t at = 0;
    std::size_t size = 0;
    std::uint32_t first = FIRST;
    bool in_document = false;
  };

  struct Frame {
    std::size_t slot_base = 0;
    std::size_t held_base = 0;
    std::size_t key_base = 0;
    std::size_t key_text_base = 0;
    std::size_t repeats = 0;
    // The hash set of this object's keys once it grew past kPairwiseKeyCheck.
    std::size_t key_set = kNoSet;
  };
  static constexpr std::size_t kNoSet = static_cast<std::size_t>(-1);
  static constexpr std::size_t kScratchKeptBytes = 1 << 20;

  // std::errc() when `text` reads to a finite double, the nearest one.
  static std::errc nearest_double(std::string_view text, double& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    if (result.ec == std::errc() && !std::isfinite(out))
      return std::errc::invalid_argument;
    return result.ec;
  }

  template <typename Container>
  static void release_if_larger(Container& container, std::size_t bytes) {
    if (container.capacity() * sizeof(typename Container::value_type) > bytes)
      Container().swap(container);
  }

  // Keys of one large object, as indexes into keys_, compared by their text.
  struct KeyHash {
    const Builder* builder;
    std::size_t operator()(std::uint32_t index) const noexcept {
      return std::hash<std::string_view>()(builder->key_at(index));
    }
  };
  struct KeyEqual {
    const Builder* builder;
    bool operator()(std::uint32_t a, std::uint32_t b) const noexcept {
      return builder->key_at(a) == builder->key_at(b);
    }
  };
  using KeySet = std::unordered_set<std::uint32_t, KeyHash, KeyEqual>;

  bool in_document(std::string_view s) const noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(document_.data());
    const auto p = reinterpret_cast<std::uintptr_t>(s.data());
    return p >= begin && p - begin <= document_.size() && s.size() <= document_.size() - (p - begin);
  }

  std::string_view key_at(std::size_t index) const noexcept { return key_at(keys_[index]); }
  std::string_view key_at(const KeyRef& key) const noexcept {
    return std::string_view((key.in_document ? document_.data() : key_text_.data()) + key.at, key.size);
  }

  // Field by field: a slot put together elsewhere and copied whole would be
  // read back as one 16-byte load from narrower stores, which stalls.
  void push_slot(std::uint64_t bits, std::uint32_t at, std::uint16_t size, Kind kind, bool held) {
    Slot& slot = slots_.push();
    slot.bits = bits;
    slot.at = at;
    slot.size = size;
    slot.kind = kind;
    slot.held = held;
  }

  // A copy of `text` on the values' resource, for a value or member to adopt.
  [[gnu::always_inline]] detail::AdoptedText copy_text(std::string_view text) {
    if (text.empty())
      return {};
    void* bytes = arena_ != nullptr ? arena_->allocate(text.size(), 1) : allocator_->allocate(text.size(), 1);
    detail::copy_short(static_cast<char*>(bytes), text.data(), text.size());
    return {{static_cast<const char*>(bytes), text.size()}};
  }

  // A string's text for a value to adopt: in the shared copy of the
  // document when it stands there.
  detail::AdoptedText document_text(std::uint32_t at, std::uint16_t size) {
    if (shared_text_ != nullptr)
      return {{shared_text_ + at, size}};
    return copy_text(std::string_view(document_.data() + at, size));
  }

  detail::AdoptedText key_text(const KeyRef& key) {
    if (key.in_document && shared_text_ != nullptr)
      return {{shared_text_ + key.at, key.size}};
    return copy_text(key_at(key));
  }

  // Room for exactly `members`, taken from the arena without a call when
  // the values live in one.
  void reserve_members(Object& object, std::size_t members) {
    if (members == 0)
      return;
    if (arena_ != nullptr)
      object.adopt_storage(arena_->allocate(members * sizeof(Member), alignof(Member)), members);
    else
      object.reserve(members);
  }

  void open() {
    Frame& frame = frames_.push();
    frame.slot_base = slots_.size();
    frame.held_base = held_.size();
    frame.key_base = keys_.size();
    frame.key_text_base = key_text_.size();
  }

  // Drops what the closed container's members left on the stacks and leaves
  // the container in its parent's next slot.
  void close(const Frame& frame, Value&& container) {
    if (frame.key_set != kNoSet) {
      key_sets_[frame.key_set]->clear();
      --sets_in_use_;
    }
    slots_.shrink_to(frame.slot_base);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(frame.held_base), held_.end());
    keys_.shrink_to(frame.key_base);
    key_text_.resize(frame.key_text_base);
    frames_.pop_back();
    hold(std::move(container));
  }

  [[gnu::noinline]] void hold(Value&& value) {
    push_slot(held_.size(), 0, 0, value.kind(), true);
    held_.push_back(std::move(value));
  }

  // Keeps a scalar as a reference to its text, which is in the document;
  // false when the text is too long or too far in for a slot.
  [[gnu::always_inline]] bool push_reference(Kind kind, std::uint64_t bits, std::string_view text) {
    if (text.size() > kSlotTextMax)
      return false;
    const auto at = static_cast<std::size_t>(text.data() - document_.data());
    if (at > kSlotOffsetMax)
      return false;
    push_slot(bits, static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(text.size()), kind, false);
    return true;
  }

  // Calls `emplace` with what the slot's value is built from: the held
  // value, or a scalar's parts, so that a container builds its entries in
  // place (a value built first and then copied whole into the container
  // would be read back in wide loads from narrower stores, which stall).
  template <typename Emplace>
  void build_in_place(const Slot& slot, Emplace&& emplace) {
    if (slot.held) {
      emplace(std::move(held_[slot.bits]));
      return;
    }
    const std::string_view text(document_.data() + slot.at, slot.size);
    switch (slot.kind) {
      case Kind::Null:
        emplace(nullptr);
        return;
      case Kind::Bool:
        emplace(slot.bits != 0);
        return;
      case Kind::Int64:
      case Kind::Uint64:
      case Kind::Double:
        emplace(detail::NumberParts{slot.kind, slot.bits, text});
        return;
      case Kind::String:
      default:
        emplace(document_text(slot.at, slot.size));
        return;
    }
  }

  Value build(const Slot& slot) {
    Value value{Allocator(allocator_)};
    build_in_place(slot,
                   [&](auto&& source) { value = Value(std::forward<decltype(source)>(source), allocator_); });
    return value;
  }

  // The whole text of a number whose last piece is `last`.
  std::string_view number_text(bj::string_view last) {
    if (number_.empty())
      return {last.data(), last.size()};
    number_.append(last.data(), last.size());
    return number_;
  }

  void push_signed(std::int64_t i, std::string_view text, bool in_document) {
    if (i >= 0)
      push_number(Kind::Uint64, 0, static_cast<std::uint64_t>(i), 0.0, text, in_document);
    else
      push_number(Kind::Int64, i, 0, 0.0, text, in_document);
  }

  // `text` is the number's whole text: in the document, or pieced together
  // in number_, in which case the value is built now.
  [[gnu::always_inline]] void push_number(Kind kind, std::int64_t i, std::uint64_t u, double d,
                                          std::string_view text, bool in_document) {
    const std::uint64_t bits = kind == Kind::Int64    ? static_cast<std::uint64_t>(i)
                               : kind == Kind::Uint64 ? u
                                                      : std::bit_cast<std::uint64_t>(d);
    if (!in_document || !push_reference(kind, bits, text))
      hold(Value::from_number_text(kind, i, u, d, text, allocator_));
    number_.clear();
  }

  void fail(ParseErrorCode code) {
    own_error_ = true;
    own_code_ = code;
  }

  // Applies the repeated-key policy to the key just pushed, `key`; false
  // when the document is refused.
  bool check_repeat(std::string_view key) {
    Frame& frame = frames_.back();
    const std::size_t index = keys_.size() - 1;
    const std::size_t count = index - frame.key_base;
    std::size_t first = KeyRef::FIRST;
    if (frame.key_set == kNoSet && count < kPairwiseKeyCheck) {
      for (std::size_t j = frame.key_base; j < index; ++j) {
        if (keys_[j].first == KeyRef::FIRST && same_text(key_at(j), key)) {
          first = j;
          break;
        }
      }
    } else {
      KeySet& set = key_set(frame);
      const auto [found, inserted] = set.insert(static_cast<std::uint32_t>(index));
      if (!inserted)
        first = *found;
    }
    if (first == KeyRef::FIRST)
      return true;
    if (policy_ == RepeatedKey::Reject) {
      fail(ParseErrorCode::RepeatedKey);
      repeated_.assign(key_at(index));
      return false;
    }
    keys_[index].first = static_cast<std::uint32_t>(first);
    ++frame.repeats;
    return true;
  }

  // The frame's key set, made from its first keys when it is first needed.
  KeySet& key_set(Frame& frame) {
    if (frame.key_set == kNoSet) {
      if (sets_in_use_ == key_sets_.size())
        key_sets_.push_back(std::make_unique<KeySet>(64, KeyHash{this}, KeyEqual{this}));
      frame.key_set = sets_in_use_++;
      KeySet& set = *key_sets_[frame.key_set];
      for (std::size_t j = frame.key_base; j + 1 < keys_.size(); ++j) {
        if (keys_[j].first == KeyRef::FIRST)
          set.insert(static_cast<std::uint32_t>(j));
      }
    }
    return *key_sets_[frame.key_set];
  }

  RepeatedKey policy_;
  bool keep_out_of_range_;
  std::string_view document_;
  // Every value is built with this resource (an Allocator converts from it).
  std::pmr::memory_resource* allocator_ = std::pmr::get_default_resource();
  // The same resource when it is an arena, whose allocation is then inline.
  Arena* arena_ = nullptr;
  // The document's copy in the arena, or null.
  const char* shared_text_ = nullptr;
  ScratchStack<Slot> slots_;
  std::vector<Value> held_;
  ScratchStack<KeyRef> keys_;
  std::string key_text_;
  ScratchStack<Frame> frames_;
  std::vector<std::unique_ptr<KeySet>> key_sets_;
  std::size_t sets_in_use_ = 0;
  std::vector<std::uint32_t> position_;
  std::string key_;
  std::string string_;
  std::string number_;
  bool own_error_ = false;
  ParseErrorCode own_code_ = ParseErrorCode::Syntax;
  std::string repeated_;
};

bj::parse_options boost_options(const ParseOptions& options) {
  bj::parse_options out;
  out.max_depth = options.max_depth;
  out.allow_comments = false;
  out.allow_trailing_commas = false;
  out.allow_invalid_utf8 = false;
  return out;
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

ParseErrorCode map_library_error(const bj::error_code& ec, std::string_view text, std::size_t offset) {
  if (ec == bj::error::incomplete)
    return only_white_space(text) ? ParseErrorCode::Empty : ParseErrorCode::Truncated;
  if (ec == bj::error::too_deep)
    return ParseErrorCode::TooDeep;
  if (ec == bj::error::exponent_overflow)
    return ParseErrorCode::NumberOutOfRange;
  if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate ||
      ec == bj::error::expected_hex_digit || ec == bj::error::expected_utf16_escape)
    return ParseErrorCode::InvalidEscape;
  // The library reports a bad UTF-8 sequence as a plain syntax error, at the
  // byte that breaks it; a well-formed character out of place (a byte order
  // mark, a letter outside a string) is a syntax error.
  if (offset < text.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
    if (detail::utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(text.data()) + text.size()) ==
        0)
      return ParseErrorCode::InvalidUtf8;
  }
  return ParseErrorCode::Syntax;
}

// The reader stops on a refused key at its closing quote; the key's own
// offset is its opening quote, the nearest one before that is not escaped
// (preceded by an even run of backslashes).
std::size_t opening_quote(std::string_view text, std::size_t closing) {
  for (std::size_t i = std::min(closing, text.size()); i-- > 0;) {
    if (text[i] != '"')
      continue;
    std::size_t backslashes = 0;
    while (backslashes < i && text[i - 1 - backslashes] == '\\')
      ++backslashes;
    if (backslashes % 2 == 0)
      return i;
  }
  return closing;
}

}  // namespace

struct Parser::Impl {
  explicit Impl(const ParseOptions& o)
      : options(o),
        parser(boost_options(o), o.repeated_key, o.out_of_range_numbers == OutOfRangeNumbers::KeepText) {}
  ParseOptions options;
  bj::basic_parser<Builder> parser;
  detail::DocumentScanner scanner;
};

Parser::Parser(ParseOptions options) : impl_(std::make_unique<Impl>(options)) {}
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

const ParseOptions& Parser::options() const noexcept {
  return impl_->options;
}

namespace {

Result<Value, ParseError> read_with_library(bj::basic_parser<Builder>& parser, std::string_view text,
                                            std::pmr::memory_resource* resource) {
  Builder& builder = parser.handler();
  parser.reset();
  builder.start(text, resource);
  bj::error_code ec;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    builder.abandon();
    ParseError error;
    error.offset = consumed;
    if (builder.own_error()) {
      error.code = builder.own_code();
      error.key = builder.take_repeated();
      if (error.code == ParseErrorCode::RepeatedKey)
        error.offset = opening_quote(text, consumed);
    } else {
      error.code = map_library_error(ec, text, consumed);
    }
    return fail(std::move(error));
  }
  if (consumed < text.size() && !only_white_space(text.substr(consumed))) {
    builder.abandon();
    return fail(ParseError{ParseErrorCode::TrailingContent,
                           consumed + (text.substr(consumed).find_first_not_of(" \t\n\r")),
                           {}});
  }
  return builder.finish();
}

}  // namespace

Result<Value, ParseError> Parser::parse(std::string_view text, std::pmr::memory_resource* resource) {
  Builder& builder = impl_->parser.handler();
  builder.start(text, resource);
  if (impl_->scanner.scan(text, impl_->options.max_depth, builder))
    return builder.finish();
  // Faults and rare forms are left to the library reader, which reads the
  // document again from the start.
  return read_with_library(impl_->parser, text, resource);
}

Result<Value, ParseError> detail::parse_with_library_reader(std::string_view text,
                                                            const ParseOptions& options,
                                                            std::pmr::memory_resource* resource) {
  bj::basic_parser<Builder> parser(boost_options(options), options.repeated_key,
                                   options.out_of_range_numbers == OutOfRangeNumbers::KeepText);
  return read_with_library(parser, text, resource);
}

Result<Value, ParseError> parse(std::string_view text, ParseOptions options,
                                std::pmr::memory_resource* resource) {
  Parser parser(options);
  return parser.parse(text, resource);
}

}  // namespace torvelane::foundation::json
