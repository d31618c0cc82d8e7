#include "foundation/json/parse.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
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
// pair; larger ones keep a hash map of their keys, so a hostile object of
// 100k keys stays cheap.
constexpr std::size_t kPairwiseKeyCheck = 16;

// Scratch grown by one huge document is given back (or handed to the
// container it was built for) rather than kept for every later one.
constexpr std::size_t kScratchKeptBytes = 1 << 20;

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

// std::errc() when `text` reads to a finite double, the nearest one.
std::errc nearest_double(std::string_view text, double& out) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  if (result.ec == std::errc() && !std::isfinite(out))
    return std::errc::invalid_argument;
  return result.ec;
}

}  // namespace

namespace detail {

// Builds the value tree from the events of the one-pass scanner and, for
// faults and rare forms, of the library reader. Each open container has a
// level of scratch memory of its own, and its entries are built there in
// their final form, one after another: an array's as values, an object's as
// members, a key and then its value. When the container closes, its entries
// move by their bytes into storage of exact size from the values' resource
// (or, for a large container, the level's memory itself becomes the
// container's storage, which an arena takes over), and the container's own
// value is built in the level below. So each value is written once where it
// is read and copied once, and a large array is never held twice: its
// elements are read into the memory it keeps.
//
// Repeated keys are found as each key arrives, so the first repeat in
// document order is the one reported, even when a nested object repeats a
// key before the outer object closes.
class TreeBuilder {
 public:
  TreeBuilder(RepeatedKey policy, bool keep_out_of_range)
      : policy_(policy), keep_out_of_range_(keep_out_of_range), levels_(1) {
    level_ = levels_.data();
    levels_end_ = level_ + levels_.size();
  }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;
  ~TreeBuilder() {
    abandon();
    for (Level& level : levels_)
      free_scratch(level);
  }

  bool keep_out_of_range() const noexcept { return keep_out_of_range_; }

  // Starts a document: copies `text`, with the padding the scanner reads
  // past its end, to where its texts will point, the values' arena or this
  // builder's scratch.
  void start(std::string_view text, std::pmr::memory_resource* resource) {
    abandon();
    resource_ = resource;
    arena_ = typeid(*resource) == typeid(Arena) ? static_cast<Arena*>(resource) : nullptr;
    // Large containers built on the heap take the scratch memory they were
    // read into, which the heap gave.
    hand_over_ = arena_ == nullptr && resource->is_equal(*std::pmr::new_delete_resource());
    const std::size_t bytes = text.size() + DocumentScanner::PADDING;
    char* copy = nullptr;
    if (arena_ != nullptr) {
      copy = static_cast<char*>(arena_->allocate(bytes, 1));
    } else {
      if (bytes > text_capacity_) {
        text_ = std::make_unique_for_overwrite<char[]>(bytes);
        text_capacity_ = bytes;
      }
      copy = text_.get();
    }
    if (!text.empty())
      std::memcpy(copy, text.data(), text.size());
    std::memset(copy + text.size(), 0, DocumentScanner::PADDING);
    document_ = std::string_view(copy, text.size());
    // In an arena, where nothing is freed alone, the texts of keys, strings
    // and numbers point into the copy instead of a copy each.
    shared_text_ = arena_ != nullptr ? copy : nullptr;
    own_error_ = false;
    repeated_.clear();
  }

  // The copy of the document, which both readers read.
  std::string_view document() const noexcept { return document_; }

  // Drops what was built, to read the same document again.
  void restart() noexcept {
    abandon();
    own_error_ = false;
    repeated_.clear();
  }

  // The root, once the whole document is read.
  Value finish() {
    Value root(std::move(*std::launder(reinterpret_cast<Value*>(base_))));
    top_ = base_;
    abandon();
    release_large_scratch();
    return root;
  }

  // Drops what a refused document built.
  void drop() noexcept {
    abandon();
    release_large_scratch();
  }

  bool own_error() const noexcept { return own_error_; }
  ParseErrorCode own_code() const noexcept { return own_code_; }
  std::string take_repeated() { return std::move(repeated_); }
  void fail(ParseErrorCode code) {
    own_error_ = true;
    own_code_ = code;
  }

  void begin_object() { open(true); }
  void begin_array() { open(false); }

  void end_array() {
    const auto used = static_cast<std::size_t>(top_ - base_);
    std::size_t capacity = used / sizeof(Value);
    auto* data = static_cast<Value*>(entries_storage(used, sizeof(Value), capacity));
    close();
    Value* value = place_value();
    new (value->rep_) Array(resource_, data, used / sizeof(Value), capacity);
    value->kind_ = Kind::Array;
  }

  void end_object() {
    if (level_->checked) [[unlikely]]
      end_key_checks(*level_);
    const auto used = static_cast<std::size_t>(top_ - base_);
    std::size_t capacity = used / sizeof(Member);
    auto* data = static_cast<Member*>(entries_storage(used, sizeof(Member), capacity));
    close();
    Value* value = place_value();
    new (value->rep_) Object(resource_, data, used / sizeof(Member), capacity);
    value->kind_ = Kind::Object;
  }

  // A whole key; false when the document is refused for repeating it.
  [[gnu::always_inline]] bool key(std::string_view s, bool in_document) {
    if (static_cast<std::size_t>(limit_ - top_) < sizeof(Member)) [[unlikely]]
      grow();
    auto* key = new (top_) Text(text_of(s, in_document));
    top_ += sizeof(Text);
    return policy_ == RepeatedKey::KeepAll || check_repeat(key->view());
  }

  [[gnu::always_inline]] void string(std::string_view s, bool in_document) {
    const Text text = text_of(s, in_document);
    new_value()->set_string(text);
  }

  // An integer or a double of `kind` whose bits are `bits`, written `text`.
  [[gnu::always_inline]] void number(Kind kind, std::uint64_t bits, std::string_view text, bool in_document) {
    Value* value = new_value();
    value->set_number(kind, bits);
    NumberText& storage = value->number_text_storage();
    if (shared_text_ != nullptr && in_document)
      storage.adopt({text.data(), text.size()});
    else if (text.size() <= NumberText::INLINE_CAPACITY)
      storage.assign(text, resource_);
    else
      storage.adopt(copy_text(text));
  }

  void integer(Kind kind, std::uint64_t bits, std::string_view text) { number(kind, bits, text, true); }

  // A number with a fraction or an exponent, or an integer beyond 64 bits;
  // false when it is beyond the double range, which the library reader
  // sorts out.
  bool floating(std::string_view text) {
    double exact = 0.0;
    if (nearest_double(text, exact) != std::errc())
      return false;
    number(Kind::Double, std::bit_cast<std::uint64_t>(exact), text, true);
    return true;
  }

  void boolean(bool b) {
    Value* value = new_value();
    value->store(Value::BITS, b);
    value->kind_ = Kind::Bool;
  }
  void null() { new_value(); }

  // Whether `s` stands in the copy of the document being read.
  bool in_document(std::string_view s) const noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(document_.data());
    const auto p = reinterpret_cast<std::uintptr_t>(s.data());
    return p >= begin && p - begin <= document_.size() && s.size() <= document_.size() - (p - begin);
  }

 private:
  // The scratch memory of one depth, with the state of the container open
  // there. Level 0 holds the document's root value.
  struct Level {
    std::byte* data = nullptr;
    std::size_t bytes = 0;
    // The end of the room for whole values and for whole members.
    std::byte* value_end = nullptr;
    std::byte* member_end = nullptr;
    // Where the level's entries end and its room ends while a deeper level is open.
    std::byte* top = nullptr;
    std::byte* limit = nullptr;
    bool object = false;
    // Whether the object open here has a key map or repeats to settle when it closes.
    bool checked = false;
    // This object's first entry in repeats_ (KeepLast), once checked.
    std::size_t repeats = 0;
    // This object's map of keys once it grew past kPairwiseKeyCheck.
    std::size_t key_map = kNoMap;
  };
  static constexpr std::size_t kNoMap = static_cast<std::size_t>(-1);

  // A member whose key repeats the key of an earlier one (KeepLast).
  struct Repeat {
    std::size_t index;
    std::size_t first;
  };

  // The keys of one large object, with the index of their first occurrence.
  // The key texts stay where they are while the object is read.
  using KeyMap = std::unordered_map<std::string_view, std::size_t>;

  // Drops whatever was built and starts over at the document level.
  void abandon() noexcept {
    if (arena_ == nullptr)
      destroy_entries();
    depth_ = 0;
    reset_to_root();
    repeats_.clear();
    for (std::size_t i = 0; i < maps_in_use_; ++i)
      key_maps_[i]->clear();
    maps_in_use_ = 0;
  }

  void reset_to_root() noexcept {
    level_ = levels_.data();
    base_ = level_->data;
    top_ = level_->data;
    limit_ = level_->value_end;
  }

  // Scratch grown by one huge document is given back rather than kept for
  // every later one.
  void release_large_scratch() noexcept {
    for (Level& level : levels_) {
      if (level.bytes > kScratchKeptBytes)
        free_scratch(level);
    }
    reset_to_root();
    if (text_capacity_ > kScratchKeptBytes) {
      text_.reset();
      text_capacity_ = 0;
    }
    if (repeats_.capacity() * sizeof(Repeat) > kScratchKeptBytes)
      std::vector<Repeat>().swap(repeats_);
  }

  static void free_scratch(Level& level) noexcept {
    if (level.bytes != 0)
      std::pmr::new_delete_resource()->deallocate(level.data, level.bytes, alignof(Member));
    set_scratch(level, nullptr, 0);
  }
  static void set_scratch(Level& level, std::byte* data, std::size_t bytes) noexcept {
    level.data = data;
    level.bytes = bytes;
    level.value_end = data + bytes / sizeof(Value) * sizeof(Value);
    level.member_end = data + bytes / sizeof(Member) * sizeof(Member);
  }

  // A null value in the next entry of the innermost level, for the caller to fill.
  [[gnu::always_inline]] Value* new_value() {
    if (static_cast<std::size_t>(limit_ - top_) < sizeof(Value)) [[unlikely]]
      grow();
    return place_value();
  }
  // The same where the room is known to be there.
  [[gnu::always_inline]] Value* place_value() noexcept {
    Value* value = new (top_) Value(nullptr, Allocator(resource_));
    top_ += sizeof(Value);
    return value;
  }

  // A key's or a string's text: where it stands in the arena's copy of the
  // document, else a copy on the values' resource.
  [[gnu::always_inline]] Text text_of(std::string_view s, bool in_document) {
    if (shared_text_ != nullptr && in_document)
      return {s.data(), s.size()};
    return copy_text(s);
  }

  Text copy_text(std::string_view text) {
    if (text.empty())
      return {};
    void* bytes = arena_ != nullptr ? arena_->allocate(text.size(), 1) : resource_->allocate(text.size(), 1);
    copy_short(static_cast<char*>(bytes), text.data(), text.size());
    return {static_cast<const char*>(bytes), text.size()};
  }

  void open(bool object) {
    // The container's own value goes here when it closes; room made now
    // cannot fail then, with its entries moved out of their level.
    if (static_cast<std::size_t>(limit_ - top_) < sizeof(Value)) [[unlikely]]
      grow();
    level_->top = top_;
    level_->limit = limit_;
    if (level_ + 1 == levels_end_) [[unlikely]]
      add_level();
    ++level_;
    ++depth_;
    Level& level = *level_;
    level.object = object;
    level.checked = false;
    base_ = level.data;
    top_ = level.data;
    limit_ = object ? level.member_end : level.value_end;
  }

  [[gnu::noinline]] void add_level() {
    const auto at = static_cast<std::size_t>(level_ - levels_.data());
    levels_.emplace_back();
    level_ = levels_.data() + at;
    levels_end_ = levels_.data() + levels_.size();
  }

  void close() noexcept {
    --level_;
    --depth_;
    base_ = level_->data;
    top_ = level_->top;
    limit_ = level_->limit;
  }

  // Room for at least one more entry in the innermost level, in a power of
  // two of entries.
  [[gnu::noinline]] void grow() {
    Level& level = *level_;
    const std::size_t entry = level.object ? sizeof(Member) : sizeof(Value);
    const auto used = static_cast<std::size_t>(top_ - base_);
    const std::size_t entries = used / entry + 1;
    if (entries > MAX_ENTRIES)
      throw_too_many_entries();
    const std::size_t bytes = std::max<std::size_t>(16, std::bit_ceil(entries)) * entry;
    auto* data = static_cast<std::byte*>(std::pmr::new_delete_resource()->allocate(bytes, alignof(Member)));
    if (used != 0)
      std::memcpy(data, base_, used);
    free_scratch(level);
    set_scratch(level, data, bytes);
    base_ = data;
    top_ = data + used;
    limit_ = data + bytes;
  }

  // Storage for the `used` bytes of entries of `entry` bytes each in the
  // innermost level, moved there; `capacity` becomes its room in entries.
  void* entries_storage(std::size_t used, std::size_t entry, std::size_t& capacity) {
    if (used == 0)
      return nullptr;
    Level& level = *level_;
    // A container that fills most of a large level takes the level's memory
    // (an arena takes it over for it) rather than a copy beside it.
    if ((hand_over_ || arena_ != nullptr) && level.bytes > kScratchKeptBytes && level.bytes % entry == 0 &&
        used * 2 >= level.bytes) {
      std::byte* data = level.data;
      if (arena_ != nullptr)
        arena_->adopt(data, level.bytes, alignof(Member));
      capacity = level.bytes / entry;
      set_scratch(level, nullptr, 0);
      return data;
    }
    void* data = arena_ != nullptr ? arena_->allocate(used, alignof(Member))
                                   : resource_->allocate(used, alignof(Member));
    std::memcpy(data, base_, used);
    return data;
  }

  // Destroys the entries of every open level, the key of a member whose
  // value has not come included: what a failed document leaves on the heap.
  void destroy_entries() noexcept {
    for (std::size_t d = 0; d <= depth_; ++d) {
      const Level& level = levels_[d];
      std::byte* const end = d == depth_ ? top_ : level.top;
      if (level.data == nullptr || end == level.data)
        continue;
      const auto used = static_cast<std::size_t>(end - level.data);
      if (level.object) {
        auto* members = std::launder(reinterpret_cast<Member*>(level.data));
        const std::size_t count = used / sizeof(Member);
        for (std::size_t i = 0; i < count; ++i)
          members[i].~Member();
        if (used % sizeof(Member) != 0)
          free_text(*std::launder(reinterpret_cast<Text*>(level.data + count * sizeof(Member))), resource_);
      } else {
        auto* values = std::launder(reinterpret_cast<Value*>(level.data));
        for (std::size_t i = 0; i < used / sizeof(Value); ++i)
          values[i].~Value();
      }
    }
    top_ = base_;
  }

  // Applies the repeated-key policy to the key just laid out, `key`; false
  // when the document is refused.
  bool check_repeat(std::string_view key) {
    Level& level = *level_;
    const auto* members = std::launder(reinterpret_cast<const Member*>(base_));
    const auto index = static_cast<std::size_t>(top_ - base_) / sizeof(Member);
    std::size_t first = kNoMap;
    if (!level.checked && index < kPairwiseKeyCheck) {
      // Earlier repeats stay until the object closes; the first match is
      // the key's first occurrence.
      for (std::size_t j = 0; j < index; ++j) {
        if (same_text(members[j].key(), key)) {
          first = j;
          break;
        }
      }
    } else {
      KeyMap& map = key_map(level, members, index);
      const auto [found, inserted] = map.try_emplace(key, index);
      if (!inserted)
        first = found->second;
    }
    if (first == kNoMap)
      return true;
    if (policy_ == RepeatedKey::Reject) {
      fail(ParseErrorCode::RepeatedKey);
      repeated_.assign(key);
      return false;
    }
    check_at_close(level);
    repeats_.push_back({index, first});
    return true;
  }

  // Marks the object open at `level` as one with keys to settle when it closes.
  void check_at_close(Level& level) noexcept {
    if (!level.checked) {
      level.checked = true;
      level.repeats = repeats_.size();
      level.key_map = kNoMap;
    }
  }

  void end_key_checks(const Level& level) {
    if (repeats_.size() != level.repeats)
      fold_repeats(level);
    if (level.key_map != kNoMap) {
      key_maps_[level.key_map]->clear();
      --maps_in_use_;
    }
  }

  // The level's key map, made from its first `count` keys when first needed.
  KeyMap& key_map(Level& level, const Member* members, std::size_t count) {
    check_at_close(level);
    if (level.key_map == kNoMap) {
      if (maps_in_use_ == key_maps_.size())
        key_maps_.push_back(std::make_unique<KeyMap>(64));
      level.key_map = maps_in_use_++;
      KeyMap& map = *key_maps_[level.key_map];
      for (std::size_t j = 0; j < count; ++j)
        map.try_emplace(members[j].key(), j);
    }
    return *key_maps_[level.key_map];
  }

  // KeepLast: each repeat's value moves to where its key first stood, and
  // the repeating members leave.
  void fold_repeats(const Level& level) {
    auto* members = std::launder(reinterpret_cast<Member*>(base_));
    const std::size_t count = static_cast<std::size_t>(top_ - base_) / sizeof(Member);
    for (std::size_t r = level.repeats; r < repeats_.size(); ++r)
      members[repeats_[r].first].value_ = std::move(members[repeats_[r].index].value_);
    std::size_t kept = 0;
    std::size_t next = level.repeats;
    for (std::size_t i = 0; i < count; ++i) {
      if (next < repeats_.size() && repeats_[next].index == i) {
        members[i].~Member();
        ++next;
        continue;
      }
      if (kept != i)
        std::memcpy(static_cast<void*>(members + kept), static_cast<const void*>(members + i),
                    sizeof(Member));
      ++kept;
    }
    top_ = base_ + kept * sizeof(Member);
    repeats_.resize(level.repeats);
  }

  RepeatedKey policy_;
  bool keep_out_of_range_;
  // The copy of the document being read.
  std::string_view document_;
  std::unique_ptr<char[]> text_;
  std::size_t text_capacity_ = 0;
  std::pmr::memory_resource* resource_ = std::pmr::get_default_resource();
  // The same resource when it is an arena, whose allocation is then inline.
  Arena* arena_ = nullptr;
  bool hand_over_ = false;
  // The document's copy when it is in the arena, or null.
  const char* shared_text_ = nullptr;
  std::vector<Level> levels_;
  // The innermost open level, its depth and the end of levels_.
  Level* level_ = nullptr;
  std::size_t depth_ = 0;
  Level* levels_end_ = nullptr;
  // The innermost level's entries and room.
  std::byte* base_ = nullptr;
  std::byte* top_ = nullptr;
  std::byte* limit_ = nullptr;
  std::vector<Repeat> repeats_;
  std::vector<std::unique_ptr<KeyMap>> key_maps_;
  std::size_t maps_in_use_ = 0;
  bool own_error_ = false;
  ParseErrorCode own_code_ = ParseErrorCode::Syntax;
  std::string repeated_;
};

}  // namespace detail

namespace {

// The library reader's events, pieced together where the reader hands a
// text over in parts, and passed on to the tree builder.
class LibraryEvents {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit LibraryEvents(detail::TreeBuilder& builder) : builder_(&builder) {}

  detail::TreeBuilder& builder() noexcept { return *builder_; }
  void start() {
    key_.clear();
    string_.clear();
    number_.clear();
  }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) {
    builder_->begin_object();
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    builder_->begin_array();
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    builder_->end_object();
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    builder_->end_array();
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
      kept = builder_->key(whole, builder_->in_document(whole));
    } else {
      key_.append(s.data(), s.size());
      kept = builder_->key(std::string_view(key_), false);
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
      builder_->string(whole, builder_->in_document(whole));
    } else {
      string_.append(s.data(), s.size());
      builder_->string(std::string_view(string_), false);
      string_.clear();
    }
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code&) {
    if (i >= 0)
      push_number(Kind::Uint64, static_cast<std::uint64_t>(i), s);
    else
      push_number(Kind::Int64, static_cast<std::uint64_t>(i), s);
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view s, bj::error_code&) {
    push_number(Kind::Uint64, u, s);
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
    } else if (read == std::errc::result_out_of_range && builder_->keep_out_of_range()) {
      exact = text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    } else {
      builder_->fail(ParseErrorCode::NumberOutOfRange);
      ec = bj::error::syntax;
      return false;
    }
    builder_->number(Kind::Double, std::bit_cast<std::uint64_t>(exact), text, builder_->in_document(text));
    number_.clear();
    return true;
  }

  bool on_bool(bool b, bj::error_code&) {
    builder_->boolean(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    builder_->null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // The whole text of a number whose last piece is `last`.
  std::string_view number_text(bj::string_view last) {
    if (number_.empty())
      return {last.data(), last.size()};
    number_.append(last.data(), last.size());
    return number_;
  }

  void push_number(Kind kind, std::uint64_t bits, bj::string_view last) {
    const std::string_view text = number_text(last);
    builder_->number(kind, bits, text, builder_->in_document(text));
    number_.clear();
  }

  detail::TreeBuilder* builder_;
  std::string key_;
  std::string string_;
  std::string number_;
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
        builder(o.repeated_key, o.out_of_range_numbers == OutOfRangeNumbers::KeepText),
        parser(boost_options(o), builder) {}
  ParseOptions options;
  detail::TreeBuilder builder;
  bj::basic_parser<LibraryEvents> parser;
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

// Reads the document the builder was started with.
Result<Value, ParseError> read_with_library(bj::basic_parser<LibraryEvents>& parser) {
  detail::TreeBuilder& builder = parser.handler().builder();
  const std::string_view text = builder.document();
  parser.reset();
  parser.handler().start();
  bj::error_code ec;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && (consumed == text.size() || only_white_space(text.substr(consumed))))
    return builder.finish();
  // Named while the text is there: dropping the document may free its copy.
  ParseError error;
  if (!ec) {
    error.code = ParseErrorCode::TrailingContent;
    error.offset = consumed + text.substr(consumed).find_first_not_of(" \t\n\r");
  } else if (builder.own_error()) {
    error.code = builder.own_code();
    error.key = builder.take_repeated();
    error.offset = error.code == ParseErrorCode::RepeatedKey ? opening_quote(text, consumed) : consumed;
  } else {
    error.code = map_library_error(ec, text, consumed);
    error.offset = consumed;
  }
  builder.drop();
  return fail(std::move(error));
}

}  // namespace

Result<Value, ParseError> Parser::parse(std::string_view text, std::pmr::memory_resource* resource) {
  detail::TreeBuilder& builder = impl_->builder;
  builder.start(text, resource);
  if (impl_->scanner.scan(builder.document(), impl_->options.max_depth, builder))
    return builder.finish();
  // Faults and rare forms are left to the library reader, which reads the
  // document again from the start.
  builder.restart();
  return read_with_library(impl_->parser);
}

Result<Value, ParseError> detail::parse_with_library_reader(std::string_view text,
                                                            const ParseOptions& options,
                                                            std::pmr::memory_resource* resource) {
  TreeBuilder builder(options.repeated_key, options.out_of_range_numbers == OutOfRangeNumbers::KeepText);
  bj::basic_parser<LibraryEvents> parser(boost_options(options), builder);
  builder.start(text, resource);
  return read_with_library(parser);
}

Result<Value, ParseError> parse(std::string_view text, ParseOptions options,
                                std::pmr::memory_resource* resource) {
  Parser parser(options);
  return parser.parse(text, resource);
}

}  // namespace torvelane::foundation::json
