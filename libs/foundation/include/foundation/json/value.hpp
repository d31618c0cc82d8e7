// The JSON value tree: null, bool, number, string, array and object, with
// objects that keep their keys in insertion order and replace a value where
// its key stands. Numbers keep their kind apart (a negative integer, a
// non-negative integer, a floating value) and, when parsed, their exact
// source text, so a reader can insist on "2" where "2.0" or "2e0" must fail
// and can hand a decimal on digit for digit.
//
// Storage comes from a std::pmr memory resource chosen when a value is built
// (the heap by default, an Arena for parse-and-drop messages). Children always
// use their parent's resource. As with std::pmr containers, a plain copy lives
// on the default resource (so a copy of an arena value outlives the arena)
// and a move keeps the resource; moving into a value of another resource
// copies deeply.
//
// A value is 32 bytes: its resource, its kind and a payload (a number's bits
// and its text, up to 14 bytes of it in place; a string's text; an array's or
// an object's storage). Nothing in a value points into the value itself, so
// containers move their elements by their bytes, as the reader builds them.
// Values are plain data: not thread-safe, owned by whoever holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace torvelane::foundation::json {

enum class Kind : std::uint8_t {
  Null,
  Bool,
  Int64,   // a negative integer
  Uint64,  // a non-negative integer
  Double,  // a number written with a fraction or an exponent, or an integer beyond 64 bits
  String,
  Array,
  Object,
};

using Allocator = std::pmr::polymorphic_allocator<std::byte>;

class Value;
class Member;
class Array;
class Object;

namespace detail {
// The reader's tree builder, which lays values out in place.
class TreeBuilder;

// Text bytes owned by a value or a member and allocated from its resource.
// Plain bits with no small-buffer storage, so that moving a value is a copy
// of its bits.
struct Text {
  const char* data = nullptr;
  std::size_t size = 0;
  std::string_view view() const noexcept { return {data, size}; }
};
Text make_text(std::string_view text, std::pmr::memory_resource* resource);

// Copies the first and the last sizeof(Word) bytes of `n`, which together
// cover them all when sizeof(Word) <= n <= 2 * sizeof(Word).
template <typename Word>
inline void copy_ends(char* to, const char* from, std::size_t n) noexcept {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// memcpy for the short texts of keys, strings and numbers, where a call into
// the C library costs more than the bytes.
inline void copy_short(char* to, const char* from, std::size_t n) noexcept {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copy_ends<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_ends<std::uint32_t>(to, from, n);
  } else if (n != 0) {
    // One to three bytes: the first, the middle and the last cover them.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

inline void free_text(Text text, std::pmr::memory_resource* resource) noexcept {
  if (text.size != 0)
    resource->deallocate(const_cast<char*>(text.data), text.size, 1);
}

// A number's source text in the 15 bytes a value keeps for it: up to 14
// bytes (every integer of up to 14 digits, most decimals) in place, so that a
// document of many numbers costs no allocation per number; a longer text on
// the value's resource, by pointer and a 48-bit length. Plain bits either way.
struct NumberText {
  static constexpr std::size_t INLINE_CAPACITY = 14;
  static constexpr std::uint8_t ON_RESOURCE = 0xFF;
  // The last byte holds the inline size or ON_RESOURCE.
  char bytes[INLINE_CAPACITY + 1];

  void assign(std::string_view text, std::pmr::memory_resource* resource) {
    if (text.size() <= INLINE_CAPACITY) {
      copy_short(bytes, text.data(), text.size());
      bytes[INLINE_CAPACITY] = static_cast<char>(text.size());
      return;
    }
    adopt(make_text(text, resource));
  }
  // Takes a text that lives on the value's resource already.
  void adopt(Text text) noexcept {
    const auto size = static_cast<std::uint64_t>(text.size);
    const auto low = static_cast<std::uint32_t>(size);
    const auto high = static_cast<std::uint16_t>(size >> 32);
    std::memcpy(bytes, &text.data, sizeof(text.data));
    std::memcpy(bytes + 8, &low, sizeof(low));
    std::memcpy(bytes + 12, &high, sizeof(high));
    bytes[INLINE_CAPACITY] = static_cast<char>(ON_RESOURCE);
  }
  bool on_resource() const noexcept {
    return static_cast<std::uint8_t>(bytes[INLINE_CAPACITY]) == ON_RESOURCE;
  }
  Text resource_text() const noexcept {
    Text text;
    std::uint32_t low = 0;
    std::uint16_t high = 0;
    std::memcpy(&text.data, bytes, sizeof(text.data));
    std::memcpy(&low, bytes + 8, sizeof(low));
    std::memcpy(&high, bytes + 12, sizeof(high));
    text.size = static_cast<std::size_t>((static_cast<std::uint64_t>(high) << 32) | low);
    return text;
  }
  void release(std::pmr::memory_resource* resource) noexcept {
    if (on_resource())
      free_text(resource_text(), resource);
  }
  std::string_view view() const noexcept {
    if (on_resource())
      return resource_text().view();
    return {bytes, static_cast<std::uint8_t>(bytes[INLINE_CAPACITY])};
  }
};
static_assert(sizeof(NumberText) == 15 && alignof(NumberText) == 1);

// Where the container growth below gives up: an array or object holds at
// most this many entries (a count that no memory could hold anyway).
inline constexpr std::size_t MAX_ENTRIES = 0xFFFFFFFF;
[[noreturn]] void throw_too_many_entries();
}  // namespace detail

// Elements in order, in storage of this array's resource: std::vector's
// interface in 24 bytes, and the storage of exact size the reader gives it.
class Array {
 public:
  using value_type = Value;
  using allocator_type = Allocator;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Value&;
  using const_reference = const Value&;
  using pointer = Value*;
  using const_pointer = const Value*;
  using iterator = Value*;
  using const_iterator = const Value*;

  Array() noexcept : resource_(std::pmr::get_default_resource()) {}
  explicit Array(allocator_type allocator) noexcept : resource_(allocator.resource()) {}
  Array(std::initializer_list<Value> values, allocator_type allocator = {});
  // As with std::pmr containers, a copy lives on the default resource.
  Array(const Array& other);
  Array(const Array& other, allocator_type allocator);
  Array(Array&& other) noexcept
      : resource_(other.resource_), data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  Array(Array&& other, allocator_type allocator);
  Array& operator=(const Array& other);
  // Not noexcept: with another resource on the right, moving copies.
  Array& operator=(Array&& other);  // NOLINT(performance-noexcept-move-constructor)
  ~Array() {
    if (capacity_ != 0)
      release();
  }

  allocator_type get_allocator() const noexcept { return allocator_type(resource_); }

  size_type size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_type capacity() const noexcept { return capacity_; }
  Value* data() noexcept { return data_; }
  const Value* data() const noexcept { return data_; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept;
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept;
  const_iterator cbegin() const noexcept { return data_; }
  const_iterator cend() const noexcept;
  Value& operator[](size_type index) noexcept;
  const Value& operator[](size_type index) const noexcept;
  Value& front() noexcept { return *data_; }
  const Value& front() const noexcept { return *data_; }
  Value& back() noexcept;
  const Value& back() const noexcept;

  void reserve(size_type elements) {
    if (elements > capacity_)
      reallocate(elements);
  }
  // Builds the element from `args` and this array's allocator, as a
  // std::pmr::vector does.
  template <typename... Args>
  Value& emplace_back(Args&&... args);
  void push_back(const Value& value);
  void push_back(Value&& value);
  void pop_back() noexcept;
  void clear() noexcept;

  friend bool operator==(const Array& a, const Array& b);

 private:
  friend class Value;
  friend class detail::TreeBuilder;

  // Storage of `capacity` elements from `resource` whose first `size` hold values.
  Array(std::pmr::memory_resource* resource, Value* data, std::size_t size, std::size_t capacity) noexcept
      : resource_(resource),
        data_(data),
        size_(static_cast<std::uint32_t>(size)),
        capacity_(static_cast<std::uint32_t>(capacity)) {}
  std::size_t grown_capacity() const;
  void reallocate(std::size_t capacity);
  // Moves the elements into `data` (room for `capacity`) and frees the old
  // storage.
  void move_into(Value* data, std::size_t capacity) noexcept;
  void release() noexcept;

  // The first member: a value finds its resource here whatever it holds.
  std::pmr::memory_resource* resource_;
  Value* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// Members in insertion order, in storage of this object's resource.
class Object {
 public:
  using allocator_type = Allocator;
  using iterator = Member*;
  using const_iterator = const Member*;

  Object() noexcept : resource_(std::pmr::get_default_resource()) {}
  explicit Object(allocator_type allocator) noexcept : resource_(allocator.resource()) {}
  Object(const Object& other, allocator_type allocator);
  Object(Object&& other, allocator_type allocator);
  // As with std::pmr containers, a copy lives on the default resource.
  Object(const Object& other);
  Object(Object&& other) noexcept
      : resource_(other.resource_), data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  Object& operator=(const Object& other);
  // Not noexcept: with another resource on the right, moving copies.
  Object& operator=(Object&& other);  // NOLINT(performance-noexcept-move-constructor)
  ~Object() {
    // Inline for the many objects left empty by a move.
    if (capacity_ != 0)
      release();
  }

  allocator_type get_allocator() const noexcept { return allocator_type(resource_); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept;
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept;
  Member& operator[](std::size_t index);
  const Member& operator[](std::size_t index) const;

  Value* find(std::string_view key) noexcept;
  const Value* find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Replaces the value of an existing key where the key stands; a new key is
  // appended at the end. Returns the stored value.
  Value& insert_or_assign(std::string_view key, Value value);
  // Appends without looking for the key: for writers that build an object
  // from a record whose keys are known to be distinct.
  Value& append(std::string_view key, Value value);
  Value& append(Member&& member);
  void reserve(std::size_t members);

  friend bool operator==(const Object& a, const Object& b);

 private:
  friend class Value;
  friend class detail::TreeBuilder;

  // Storage of `capacity` members from `resource` whose first `size` hold members.
  Object(std::pmr::memory_resource* resource, Member* data, std::size_t size, std::size_t capacity) noexcept
      : resource_(resource),
        data_(data),
        size_(static_cast<std::uint32_t>(size)),
        capacity_(static_cast<std::uint32_t>(capacity)) {}
  void grow(std::size_t at_least);
  void release() noexcept;
  void copy_members(const Object& other);
  void move_members(Object& other);

  // The first member: a value finds its resource here whatever it holds.
  std::pmr::memory_resource* resource_;
  Member* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

class Value {
 public:
  using allocator_type = Allocator;

  Value() noexcept : Value(nullptr) {}
  explicit Value(allocator_type allocator) noexcept : Value(nullptr, allocator) {}
  Value(std::nullptr_t, allocator_type allocator = {}) noexcept { set_resource(allocator.resource()); }
  Value(bool b, allocator_type allocator = {}) noexcept : kind_(Kind::Bool) {
    set_resource(allocator.resource());
    store<bool>(BITS, b);
  }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                                    !std::is_same_v<I, char>>>
  Value(I integer, allocator_type allocator = {}) noexcept : Value(nullptr, allocator) {
    if constexpr (std::is_signed_v<I>)
      set_signed(static_cast<std::int64_t>(integer));
    else
      set_unsigned(static_cast<std::uint64_t>(integer));
  }
  Value(double d, allocator_type allocator = {}) noexcept;
  Value(std::string_view s, allocator_type allocator = {});
  Value(const char* s, allocator_type allocator = {}) : Value(std::string_view(s), allocator) {}
  Value(const std::string& s, allocator_type allocator = {}) : Value(std::string_view(s), allocator) {}
  Value(Array array, allocator_type allocator = {});
  Value(Object object, allocator_type allocator = {});

  Value(const Value& other) : Value(other, allocator_type()) {}
  Value(const Value& other, allocator_type allocator);
  Value(Value&& other) noexcept { take(other); }
  Value(Value&& other, allocator_type allocator) {
    if (other.resource() == allocator.resource()) {
      take(other);
    } else {
      set_resource(allocator.resource());
      move_across(other);
    }
  }
  Value& operator=(const Value& other);
  // Not noexcept: with another resource on the right, moving copies.
  Value& operator=(Value&& other);  // NOLINT(performance-noexcept-move-constructor)
  ~Value() { destroy(); }

  // A number given by its JSON text, kept verbatim for writing, with the kind
  // and value the reader would give it: how a writer shows a number no
  // built-in kind holds exactly, such as a 128-bit count. Nothing when the
  // text is not exactly one JSON number or when it overflows a double.
  static std::optional<Value> number(std::string_view text, allocator_type allocator = {});

  allocator_type get_allocator() const noexcept { return allocator_type(resource()); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_number() const noexcept {
    return kind_ == Kind::Int64 || kind_ == Kind::Uint64 || kind_ == Kind::Double;
  }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  std::optional<bool> get_bool() const noexcept;
  // Integers only: a floating value never converts, whatever its digits.
  std::optional<std::int64_t> get_int64() const noexcept;
  std::optional<std::uint64_t> get_uint64() const noexcept;
  // Any number, integers converted to the nearest double.
  std::optional<double> get_double() const noexcept;
  // The decoded string (escapes resolved); it may hold NUL characters.
  std::optional<std::string_view> get_string() const noexcept;

  // The exact JSON text of a parsed number; empty for a number built in code
  // and for every other kind. Like a std::string's characters, the text may
  // live inside the value: the view lasts while the value is not moved.
  std::string_view number_text() const noexcept;

  const Array* if_array() const noexcept { return kind_ == Kind::Array ? &array() : nullptr; }
  Array* if_array() noexcept { return kind_ == Kind::Array ? &array() : nullptr; }
  const Object* if_object() const noexcept { return kind_ == Kind::Object ? &object() : nullptr; }
  Object* if_object() noexcept { return kind_ == Kind::Object ? &object() : nullptr; }

  // Turns this value into an empty array or object (in its own storage) and
  // returns it, for building trees in place.
  Array& emplace_array() {
    destroy();
    new (rep_) Array(get_allocator());
    kind_ = Kind::Array;
    return array();
  }
  Object& emplace_object() {
    destroy();
    new (rep_) Object(get_allocator());
    kind_ = Kind::Object;
    return object();
  }

  // Deep, order-sensitive equality. Numbers compare by kind and value, not by
  // their source text.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class detail::TreeBuilder;

  // Where the parts of the payload stand in rep_. The resource comes first
  // whatever the kind: an array or object lives at the start of rep_ and
  // keeps its resource as its first member.
  static constexpr std::size_t RESOURCE = 0;
  static constexpr std::size_t BITS = 8;          // a scalar's bits; a string's data
  static constexpr std::size_t TEXT_SIZE = 16;    // a string's size
  static constexpr std::size_t NUMBER_TEXT = 16;  // a number's detail::NumberText

  template <typename T>
  T load(std::size_t at) const noexcept {
    T value;
    std::memcpy(&value, rep_ + at, sizeof(T));
    return value;
  }
  template <typename T>
  void store(std::size_t at, T value) noexcept {
    std::memcpy(rep_ + at, &value, sizeof(T));
  }
  std::pmr::memory_resource* resource() const noexcept { return load<std::pmr::memory_resource*>(RESOURCE); }
  void set_resource(std::pmr::memory_resource* resource) noexcept { store(RESOURCE, resource); }
  detail::NumberText& number_text_storage() noexcept {
    return *std::launder(reinterpret_cast<detail::NumberText*>(rep_ + NUMBER_TEXT));
  }
  const detail::NumberText& number_text_storage() const noexcept {
    return *std::launder(reinterpret_cast<const detail::NumberText*>(rep_ + NUMBER_TEXT));
  }
  Array& array() noexcept { return *std::launder(reinterpret_cast<Array*>(rep_)); }
  const Array& array() const noexcept { return *std::launder(reinterpret_cast<const Array*>(rep_)); }
  Object& object() noexcept { return *std::launder(reinterpret_cast<Object*>(rep_)); }
  const Object& object() const noexcept { return *std::launder(reinterpret_cast<const Object*>(rep_)); }

  // A number of `kind` whose bits are `bits`, without text.
  void set_number(Kind kind, std::uint64_t bits) noexcept {
    store(BITS, bits);
    new (rep_ + NUMBER_TEXT) detail::NumberText{{}};
    kind_ = kind;
  }
  void set_signed(std::int64_t i) noexcept {
    if (i >= 0)
      set_unsigned(static_cast<std::uint64_t>(i));
    else
      set_number(Kind::Int64, static_cast<std::uint64_t>(i));
  }
  void set_unsigned(std::uint64_t u) noexcept { set_number(Kind::Uint64, u); }
  void set_string(detail::Text text) noexcept {
    store(BITS, text.data);
    store(TEXT_SIZE, text.size);
    kind_ = Kind::String;
  }
  detail::Text string_text() const noexcept {
    return {load<const char*>(BITS), load<std::size_t>(TEXT_SIZE)};
  }

  void destroy() noexcept {
    if (kind_ > Kind::Bool)
      destroy_slow();
  }
  void destroy_slow() noexcept;
  // Steals the contents of `other`, which must share this value's resource
  // or be a scalar without text; `other` is left null. Every kind moves by
  // its bytes, a container's included: nothing in it points into itself.
  void take(Value& other) noexcept {
    std::memcpy(rep_, other.rep_, sizeof(rep_));
    kind_ = other.kind_;
    other.kind_ = Kind::Null;
  }
  // A move from a value of another resource object, which may still compare equal.
  void move_across(Value& other);
  void copy_from(const Value& other);

  alignas(std::uint64_t) std::byte rep_[31];
  Kind kind_ = Kind::Null;
};
static_assert(sizeof(Value) == 32);
static_assert(sizeof(Array) == 24 && sizeof(Object) == 24);

class Member {
 public:
  using allocator_type = Allocator;

  Member(std::string_view key, Value value, allocator_type allocator = {})
      : key_(detail::make_text(key, allocator.resource())), value_(std::move(value), allocator) {}
  Member(const Member& other, allocator_type allocator)
      : key_(detail::make_text(other.key(), allocator.resource())), value_(other.value_, allocator) {}
  Member(Member&& other, allocator_type allocator)
      : key_(adopt_key(other, allocator)), value_(std::move(other.value_), allocator) {}
  Member(const Member& other) : Member(other, allocator_type()) {}
  Member(Member&& other) noexcept : key_(other.key_), value_(std::move(other.value_)) { other.key_ = {}; }
  Member& operator=(const Member& other);
  Member& operator=(Member&& other);  // NOLINT(performance-noexcept-move-constructor)
  ~Member() { detail::free_text(key_, value_.get_allocator().resource()); }

  std::string_view key() const noexcept { return key_.view(); }
  Value& value() noexcept { return value_; }
  const Value& value() const noexcept { return value_; }

  friend bool operator==(const Member& a, const Member& b) {
    return a.key() == b.key() && a.value_ == b.value_;
  }

 private:
  friend class detail::TreeBuilder;

  static detail::Text adopt_key(Member& other, allocator_type allocator) {
    if (other.value_.get_allocator() == allocator) {
      const detail::Text key = other.key_;
      other.key_ = {};
      return key;
    }
    return detail::make_text(other.key(), allocator.resource());
  }

  // The key first: the reader lays a member out as its key and then its
  // value, the value built exactly as an array's element is.
  detail::Text key_;
  Value value_;
};
static_assert(sizeof(Member) == sizeof(detail::Text) + sizeof(Value));

inline Array::iterator Array::end() noexcept {
  return data_ + size_;
}
inline Array::const_iterator Array::end() const noexcept {
  return data_ + size_;
}
inline Array::const_iterator Array::cend() const noexcept {
  return data_ + size_;
}
inline Value& Array::operator[](size_type index) noexcept {
  return data_[index];
}
inline const Value& Array::operator[](size_type index) const noexcept {
  return data_[index];
}
inline Value& Array::back() noexcept {
  return data_[size_ - 1];
}
inline const Value& Array::back() const noexcept {
  return data_[size_ - 1];
}
template <typename... Args>
inline Value& Array::emplace_back(Args&&... args) {
  if (size_ == capacity_) [[unlikely]] {
    // The new element is built before the old ones move, since `args` may
    // name one of them.
    const std::size_t capacity = grown_capacity();
    auto* data = static_cast<Value*>(resource_->allocate(capacity * sizeof(Value), alignof(Value)));
    try {
      new (data + size_) Value(std::forward<Args>(args)..., get_allocator());
    } catch (...) {
      resource_->deallocate(data, capacity * sizeof(Value), alignof(Value));
      throw;
    }
    move_into(data, capacity);
  } else {
    new (data_ + size_) Value(std::forward<Args>(args)..., get_allocator());
  }
  return data_[size_++];
}
inline void Array::push_back(const Value& value) {
  emplace_back(value);
}
inline void Array::push_back(Value&& value) {
  emplace_back(std::move(value));
}
inline void Array::pop_back() noexcept {
  data_[--size_].~Value();
}

inline Object::iterator Object::end() noexcept {
  return data_ + size_;
}
inline Object::const_iterator Object::end() const noexcept {
  return data_ + size_;
}
inline Member& Object::operator[](std::size_t index) {
  return data_[index];
}
inline const Member& Object::operator[](std::size_t index) const {
  return data_[index];
}
inline void Object::reserve(std::size_t members) {
  if (members > capacity_)
    grow(members);
}
inline Value& Object::append(Member&& member) {
  if (size_ == capacity_) [[unlikely]]
    grow(size_ + 1);
  Member* placed = new (data_ + size_) Member(std::move(member), get_allocator());
  ++size_;
  return placed->value();
}

}  // namespace torvelane::foundation::json
