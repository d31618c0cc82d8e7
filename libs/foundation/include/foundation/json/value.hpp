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
#include <vector>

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
using Array = std::pmr::vector<Value>;

namespace detail {
// Text bytes owned by a value or a member and allocated from its resource.
// Plain bits with no small-buffer storage, so that moving a value is a copy
// of its bits: the parser moves every value several times.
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

// A text already allocated from the resource of the value or member built
// around it, which takes it over: how the reader hands over the texts it
// copied out of the document.
struct AdoptedText {
  Text text;
};

// A number's source text: short texts (every 64-bit integer, most decimals)
// sit in the value itself, so a document of many numbers costs no allocation
// per number; longer ones live on the resource. Plain bits either way.
struct NumberText {
  static constexpr std::size_t INLINE_CAPACITY = 23;
  static constexpr std::uint8_t ON_RESOURCE = 0xFF;
  union {
    char bytes[INLINE_CAPACITY + 1];  // the last byte holds the inline size or ON_RESOURCE
    Text heap;
  };
  void assign(std::string_view text, std::pmr::memory_resource* resource) {
    if (text.size() <= INLINE_CAPACITY) {
      copy_short(bytes, text.data(), text.size());
      bytes[INLINE_CAPACITY] = static_cast<char>(text.size());
      return;
    }
    heap = make_text(text, resource);
    bytes[INLINE_CAPACITY] = static_cast<char>(ON_RESOURCE);
  }
  void release(std::pmr::memory_resource* resource) noexcept;
  std::string_view view() const noexcept {
    const auto size = static_cast<std::uint8_t>(bytes[INLINE_CAPACITY]);
    return size == ON_RESOURCE ? heap.view() : std::string_view(bytes, size);
  }
};

// A number as the reader found it: its kind, the bits of its value in that
// kind, and its text, for a value built in place.
struct NumberParts {
  Kind kind;
  std::uint64_t bits;
  std::string_view text;
};
}  // namespace detail

// Members in insertion order, in storage of this object's resource. Its own
// small vector rather than a std::pmr::vector, so that the reader hands over
// the members it built in arena storage of exact size without a copy.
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
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_), resource_(other.resource_) {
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
  // Appends a member whose key's text lives on this object's resource already.
  // Builds the member's value in place from `source` (anything a value is
  // built from with an allocator).
  template <typename Source>
  Value& append(detail::AdoptedText key, Source&& source);
  void reserve(std::size_t members);
  // Takes over empty storage for `capacity` members allocated from this
  // object's resource (with Member's alignment), which must hold none yet:
  // how the reader gives an object the exact room it counted.
  void adopt_storage(void* storage, std::size_t capacity) noexcept {
    data_ = static_cast<Member*>(storage);
    capacity_ = capacity;
  }

  friend bool operator==(const Object& a, const Object& b);

 private:
  void grow(std::size_t at_least);
  void release() noexcept;
  void copy_members(const Object& other);
  void move_members(Object& other);

  Member* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::pmr::memory_resource* resource_;
};

class Value {
 public:
  using allocator_type = Allocator;

  Value() noexcept : Value(nullptr) {}
  explicit Value(allocator_type allocator) noexcept : Value(nullptr, allocator) {}
  Value(std::nullptr_t, allocator_type allocator = {}) noexcept : resource_(allocator.resource()) {}
  Value(bool b, allocator_type allocator = {}) noexcept : resource_(allocator.resource()), kind_(Kind::Bool) {
    u_.boolean = b;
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
  Value(Value&& other) noexcept : resource_(other.resource_) { take(other); }
  Value(Value&& other, allocator_type allocator) : resource_(allocator.resource()) {
    if (other.resource_ == resource_)
      take(other);
    else
      move_across(other);
  }
  // A string of the given text, which lives on `allocator`'s resource.
  Value(detail::AdoptedText text, allocator_type allocator) noexcept
      : resource_(allocator.resource()), kind_(Kind::String) {
    u_.string = text.text;
  }
  // The reader's numbers; the parts must agree as from_number_text's do.
  Value(detail::NumberParts parts, allocator_type allocator) : resource_(allocator.resource()) {
    new (&u_.number) Number{{}, {}};
    u_.number.u = parts.bits;
    u_.number.text.assign(parts.text, resource_);
    kind_ = parts.kind;
  }
  Value& operator=(const Value& other);
  // Not noexcept: with another resource on the right, moving copies.
  Value& operator=(Value&& other);  // NOLINT(performance-noexcept-move-constructor)
  ~Value() { destroy(); }

  // The reader's constructor: `kind` and the value must agree with `text`.
  static Value from_number_text(Kind kind, std::int64_t i, std::uint64_t u, double d, std::string_view text,
                                allocator_type allocator);

  allocator_type get_allocator() const noexcept { return allocator_type(resource_); }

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

  const Array* if_array() const noexcept { return kind_ == Kind::Array ? &u_.array : nullptr; }
  Array* if_array() noexcept { return kind_ == Kind::Array ? &u_.array : nullptr; }
  const Object* if_object() const noexcept { return kind_ == Kind::Object ? &u_.object : nullptr; }
  Object* if_object() noexcept { return kind_ == Kind::Object ? &u_.object : nullptr; }

  // Turns this value into an empty array or object (in its own storage) and
  // returns it, for building trees in place.
  Array& emplace_array() {
    destroy();
    new (&u_.array) Array(get_allocator());
    kind_ = Kind::Array;
    return u_.array;
  }
  Object& emplace_object() {
    destroy();
    new (&u_.object) Object(get_allocator());
    kind_ = Kind::Object;
    return u_.object;
  }

  // Deep, order-sensitive equality. Numbers compare by kind and value, not by
  // their source text.
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct Number {
    union {
      std::int64_t i;
      std::uint64_t u;
      double d;
    };
    detail::NumberText text;
  };
  union Storage {
    Storage() noexcept : boolean(false) {}
    ~Storage() {}
    bool boolean;
    Number number;
    detail::Text string;
    Array array;
    Object object;
  };

  void set_signed(std::int64_t i) noexcept;
  void set_unsigned(std::uint64_t u) noexcept;
  void destroy() noexcept {
    if (kind_ > Kind::Bool)
      destroy_slow();
  }
  void destroy_slow() noexcept;
  // Steals the contents of `other`, which must share this value's resource
  // or be a scalar without text; `other` is left null. Inline because the
  // parser moves every value through it several times.
  void take(Value& other) noexcept {
    if (other.kind_ == Kind::Array || other.kind_ == Kind::Object) {
      take_container(other);
    } else {
      // Scalars and texts are plain bits.
      std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof(Number));
    }
    kind_ = other.kind_;
    other.kind_ = Kind::Null;
  }
  void take_container(Value& other) noexcept {
    if (other.kind_ == Kind::Array) {
      new (&u_.array) Array(std::move(other.u_.array));
      other.u_.array.~Array();
    } else {
      new (&u_.object) Object(std::move(other.u_.object));
      other.u_.object.~Object();
    }
  }
  // A move from a value of another resource object, which may still compare equal.
  void move_across(Value& other);
  void copy_from(const Value& other);

  Storage u_;
  std::pmr::memory_resource* resource_;
  Kind kind_ = Kind::Null;
};

class Member {
 public:
  using allocator_type = Allocator;

  Member(std::string_view key, Value value, allocator_type allocator = {})
      : value_(std::move(value), allocator), key_(detail::make_text(key, allocator.resource())) {}
  Member(const Member& other, allocator_type allocator)
      : value_(other.value_, allocator), key_(detail::make_text(other.key(), allocator.resource())) {}
  Member(Member&& other, allocator_type allocator)
      : value_(std::move(other.value_), allocator), key_(adopt_key(other, allocator)) {}
  Member(const Member& other) : Member(other, allocator_type()) {}
  Member(Member&& other) noexcept : value_(std::move(other.value_)), key_(other.key_) { other.key_ = {}; }
  // The key's text lives on `allocator`'s resource already.
  template <typename Source>
  requires std::is_constructible_v<Value, Source, allocator_type> Member(detail::AdoptedText key,
                                                                         Source&& source,
                                                                         allocator_type allocator)
      : value_(std::forward<Source>(source), allocator), key_(key.text) {}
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
  static detail::Text adopt_key(Member& other, allocator_type allocator) {
    if (other.value_.get_allocator() == allocator) {
      const detail::Text key = other.key_;
      other.key_ = {};
      return key;
    }
    return detail::make_text(other.key(), allocator.resource());
  }

  Value value_;
  detail::Text key_;
};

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
// Inline for the reader, which appends every member through them.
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
template <typename Source>
inline Value& Object::append(detail::AdoptedText key, Source&& source) {
  if (size_ == capacity_) [[unlikely]]
    grow(size_ + 1);
  Member* placed = new (data_ + size_) Member(key, std::forward<Source>(source), get_allocator());
  ++size_;
  return placed->value();
}

}  // namespace torvelane::foundation::json
