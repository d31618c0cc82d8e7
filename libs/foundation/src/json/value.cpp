/*
 * Holds JSON data as tagged values whose text, elements and members live in a memory resource that
 * each value carries with it. Containers grow by moving their entries as raw bytes into a larger
 * block. Moving between equal resources hands the storage over, while moving between different
 * ones rebuilds the content in the target's resource. Assignment first builds the new content in
 * the target's own resource and only then drops the old, so a failed allocation leaves the
 * target's content in place and the source may be nested inside the target.
 */
#include "foundation/json/value.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "foundation/json/arena.hpp"

namespace torvelane::foundation::json {

namespace detail {

// Copies the bytes without a terminating zero. The result owns its memory, which must go back to
// the same resource; empty text takes none.
Text make_text(std::string_view text, std::pmr::memory_resource* resource) {
  if (text.empty())
    return {};
  auto* bytes = static_cast<char*>(resource->allocate(text.size(), 1));
  std::memcpy(bytes, text.data(), text.size());
  return {bytes, text.size()};
}

void throw_too_many_entries() {
  throw std::length_error("json container holds too many entries");
}

namespace {

// The capacity after `capacity`, for a container that is full.
std::size_t next_capacity(std::size_t capacity, std::size_t at_least) {
  if (at_least > MAX_ENTRIES)
    throw_too_many_entries();
  // Doubling keeps repeated appends cheap: growing one by one from 0 gives 4, 8, 16, while a
  // request for 100 at capacity 8 gives 100 at once. The check above ensures that the upper limit
  // never cuts the result below `at_least`.
  return std::min<std::size_t>(std::max({at_least, capacity * 2, std::size_t{4}}), MAX_ENTRIES);
}

}  // namespace
}  // namespace detail

// ---------------------------------------------------------------- Array

Array::Array(std::initializer_list<Value> values, allocator_type allocator) : Array(allocator) {
  reserve(values.size());
  for (const Value& value : values)
    emplace_back(value);
}

// A copy made without an allocator uses a default one, not the resource of `other`.
Array::Array(const Array& other) : Array(other, allocator_type()) {}

// Delegating, so that elements built before a failed allocation are dropped.
Array::Array(const Array& other, allocator_type allocator) : Array(allocator) {
  reserve(other.size_);
  for (const Value& value : other)
    emplace_back(value);
}

Array::Array(Array&& other, allocator_type allocator) : Array(allocator) {
  // Equal resources can free each other's blocks, so the storage changes hands and `other` is left
  // with the empty state of the new array. Otherwise each element is moved into new memory, and
  // `other` still owns its block and its moved-from elements.
  if (*other.resource_ == *resource_) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  } else {
    reserve(other.size_);
    for (Value& value : other)
      emplace_back(std::move(value));
  }
}

Array& Array::operator=(const Array& other) {
  if (this != &other) {
    Array copy(other, get_allocator());
    // Both arrays use the same resource, so only the storage is swapped; `copy` then drops the old
    // elements when it goes out of scope.
    std::swap(data_, copy.data_);
    std::swap(size_, copy.size_);
    std::swap(capacity_, copy.capacity_);
  }
  return *this;
}

Array& Array::operator=(Array&& other) {  // NOLINT(performance-noexcept-move-constructor)
  if (this != &other) {
    // Taken out first: `other` may live inside this array.
    Array taken(std::move(other), get_allocator());
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    std::swap(capacity_, taken.capacity_);
  }
  return *this;
}

std::size_t Array::grown_capacity() const {
  return detail::next_capacity(capacity_, std::size_t{size_} + 1);
}

// The new block is allocated before anything changes, so a throw leaves the array as it was.
// `capacity` must not be below the current size, because all elements are carried over.
void Array::reallocate(std::size_t capacity) {
  if (capacity > detail::MAX_ENTRIES)
    detail::throw_too_many_entries();
  move_into(static_cast<Value*>(resource_->allocate(capacity * sizeof(Value), alignof(Value))), capacity);
}

void Array::move_into(Value* data, std::size_t capacity) noexcept {
  // A value is moved by its bytes: none holds a pointer into itself.
  if (size_ != 0)
    std::memcpy(static_cast<void*>(data), static_cast<const void*>(data_), size_ * sizeof(Value));
  // The old block is freed without running destructors, since its values live on in the new one.
  // This must come before capacity_ changes, as the old capacity gives the size of the block.
  if (capacity_ != 0)
    resource_->deallocate(data_, capacity_ * sizeof(Value), alignof(Value));
  data_ = data;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

// Keeps the block and its capacity, so the array can be refilled without allocating.
void Array::clear() noexcept {
  for (std::size_t i = 0; i < size_; ++i)
    data_[i].~Value();
  size_ = 0;
}

// Requires that the array owns a block, as capacity_ is not tested before the block is freed.
void Array::release() noexcept {
  clear();
  resource_->deallocate(data_, capacity_ * sizeof(Value), alignof(Value));
  data_ = nullptr;
  capacity_ = 0;
}

bool operator==(const Array& a, const Array& b) {
  // Giving both ends makes a difference in length count: [1] and [1,2] are unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---------------------------------------------------------------- Object

// Delegating, so that members built before a failed allocation are dropped.
Object::Object(const Object& other, allocator_type allocator) : Object(allocator) {
  copy_members(other);
}

Object::Object(Object&& other, allocator_type allocator) : Object(allocator) {
  // As for arrays, the block is handed over only when `other`'s resource can be freed through this
  // one.
  if (*other.resource_ == *resource_) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  } else {
    move_members(other);
  }
}

Object::Object(const Object& other) : Object(other, allocator_type()) {}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    Object copy(other, get_allocator());
    std::swap(data_, copy.data_);
    std::swap(size_, copy.size_);
    std::swap(capacity_, copy.capacity_);
  }
  return *this;
}

Object& Object::operator=(Object&& other) {  // NOLINT(performance-noexcept-move-constructor)
  if (this != &other) {
    // Taken out first: `other` may live inside this object.
    Object taken(std::move(other), get_allocator());
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    std::swap(capacity_, taken.capacity_);
  }
  return *this;
}

// Adds members in order without looking for equal keys, so a copy keeps duplicates where they
// were.
void Object::copy_members(const Object& other) {
  reserve(other.size_);
  for (const Member& member : other)
    new (data_ + size_++) Member(member, get_allocator());
}

// Serves moves between different resources: each member is rebuilt in this object's resource, and
// `other` still has its own block and member count to release.
void Object::move_members(Object& other) {
  reserve(other.size_);
  for (Member& member : other)
    new (data_ + size_++) Member(std::move(member), get_allocator());
}

void Object::grow(std::size_t at_least) {
  // The result is never below the present capacity, so the existing members fit. Exceeding the
  // entry limit throws here, before anything has changed.
  const std::size_t capacity = detail::next_capacity(capacity_, at_least);
  auto* data = static_cast<Member*>(resource_->allocate(capacity * sizeof(Member), alignof(Member)));
  // Members move by their bytes (see Value).
  if (size_ != 0)
    std::memcpy(static_cast<void*>(data), static_cast<const void*>(data_), size_ * sizeof(Member));
  if (capacity_ != 0)
    resource_->deallocate(data_, capacity_ * sizeof(Member), alignof(Member));
  data_ = data;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

void Object::release() noexcept {
  for (std::size_t i = 0; i < size_; ++i)
    data_[i].~Member();
  resource_->deallocate(data_, capacity_ * sizeof(Member), alignof(Member));
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

Value* Object::find(std::string_view key) noexcept {
  // The const overload does the search; the outer cast only takes off the const that this line
  // adds.
  return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

// Scans from the front, so with duplicate keys only the first is found. The pointer is good until
// the object grows or is released, since both free the block.
const Value* Object::find(std::string_view key) const noexcept {
  for (const Member& member : *this) {
    if (member.key() == key)
      return &member.value();
  }
  return nullptr;
}

// An existing member keeps its place in the order and only its value changes. Each call searches
// all members in the worst case; append skips that search.
Value& Object::insert_or_assign(std::string_view key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return append(key, std::move(value));
}

// Does not check for an existing member with this key, so it can create duplicates. The returned
// reference is lost at the next growth, which moves the members to another block.
Value& Object::append(std::string_view key, Value value) {
  if (size_ == capacity_)
    grow(std::size_t{size_} + 1);
  Member* placed = new (data_ + size_) Member(key, std::move(value), get_allocator());
  // Counted only once it is built, so a throwing constructor leaves the size as it was.
  ++size_;
  return placed->value();
}

bool operator==(const Object& a, const Object& b) {
  // Compares position by position, not by key, so the order of the members matters.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---------------------------------------------------------------- Member

Member& Member::operator=(const Member& other) {
  if (this != &other) {
    // The new key is made before value_ is assigned, because `other` may live inside value_ and
    // vanish with the old value.
    const detail::Text key = detail::make_text(other.key(), value_.get_allocator().resource());
    value_ = other.value_;
    detail::free_text(key_, value_.get_allocator().resource());
    key_ = key;
  }
  return *this;
}

Member& Member::operator=(Member&& other) {  // NOLINT(performance-noexcept-move-constructor)
  if (this != &other) {
    const detail::Text key = adopt_key(other, value_.get_allocator());
    value_ = std::move(other.value_);
    detail::free_text(key_, value_.get_allocator().resource());
    key_ = key;
  }
  return *this;
}

// ---------------------------------------------------------------- Value

Value::Value(double d, allocator_type allocator) noexcept {
  set_resource(allocator.resource());
  // The double is stored as its bit pattern, so it shares one 64-bit slot with the integer kinds,
  // and copy_from can copy all three alike.
  set_number(Kind::Double, std::bit_cast<std::uint64_t>(d));
}

Value::Value(std::string_view s, allocator_type allocator) {
  set_resource(allocator.resource());
  set_string(detail::make_text(s, allocator.resource()));
}

Value::Value(Array array, allocator_type allocator) {
  // The container stores the resource itself, so set_resource is not called here as it is for text
  // and numbers.
  new (rep_) Array(std::move(array), allocator);
  kind_ = Kind::Array;
}

Value::Value(Object object, allocator_type allocator) {
  new (rep_) Object(std::move(object), allocator);
  kind_ = Kind::Object;
}

Value::Value(const Value& other, allocator_type allocator) {
  set_resource(allocator.resource());
  copy_from(other);
}

// Expects this value's resource to be set and its payload not. With different resources this is a
// full copy, and `other` stays unchanged.
void Value::move_across(Value& other) {
  std::pmr::memory_resource* const own = resource();
  if (*other.resource() == *own) {
    take(other);
    // Two resources can compare equal and still be distinct objects; this value keeps its own
    // pointer.
    set_resource(own);
  } else {
    copy_from(other);
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other, get_allocator());
    destroy();
    take(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) {  // NOLINT(performance-noexcept-move-constructor)
  if (this != &other) {
    // Taken out first: `other` may live inside this value, and with another
    // resource the copy must succeed before anything here is dropped.
    Value taken(std::move(other), get_allocator());
    destroy();
    take(taken);
  }
  return *this;
}

std::optional<Value> Value::number(std::string_view text, allocator_type allocator) {
  auto parsed = parse(text, {}, allocator.resource());
  // Comparing the kept text with the whole input refuses a number with anything around it, such as
  // " 7". It also ensures that the result carries the exact spelling given.
  if (!parsed || !parsed->is_number() || parsed->number_text() != text)
    return std::nullopt;
  return std::move(parsed).value();
}

// Leaves a Null value that keeps its resource. The test is for the exact type Arena, so a class
// derived from it takes the visiting path.
void Value::destroy_slow() noexcept {
  std::pmr::memory_resource* const own = resource();
  // An arena frees everything at once, and every child of a value lives in
  // the value's own resource: nothing below needs to be visited.
  if (typeid(*own) != typeid(Arena)) {
    switch (kind_) {
      case Kind::Int64:
      case Kind::Uint64:
      case Kind::Double:
        number_text_storage().release(own);
        break;
      case Kind::String:
        detail::free_text(string_text(), own);
        break;
      case Kind::Array:
        array().~Array();
        // The destroyed container held the resource, so it is written back for the Null value that
        // remains.
        set_resource(own);
        break;
      case Kind::Object:
        object().~Object();
        set_resource(own);
        break;
      case Kind::Null:
      case Kind::Bool:
        break;
    }
  }
  kind_ = Kind::Null;
}

// This value's resource is set; its payload is not.
void Value::copy_from(const Value& other) {
  switch (other.kind_) {
    case Kind::Null:
      break;
    case Kind::Bool:
      store(BITS, other.load<bool>(BITS));
      break;
    case Kind::Int64:
    case Kind::Uint64:
    case Kind::Double:
      store(BITS, other.load<std::uint64_t>(BITS));
      new (rep_ + NUMBER_TEXT) detail::NumberText{{}};
      number_text_storage().assign(other.number_text_storage().view(), resource());
      break;
    case Kind::String:
      set_string(detail::make_text(other.string_text().view(), resource()));
      break;
    case Kind::Array: {
      const allocator_type allocator = get_allocator();
      new (rep_) Array(other.array(), allocator);
      break;
    }
    case Kind::Object: {
      const allocator_type allocator = get_allocator();
      new (rep_) Object(other.object(), allocator);
      break;
    }
  }
  // Set last, so that a throwing allocation above cannot leave a kind whose payload was never
  // built.
  kind_ = other.kind_;
}

std::optional<bool> Value::get_bool() const noexcept {
  if (kind_ != Kind::Bool)
    return std::nullopt;
  return load<bool>(BITS);
}

std::optional<std::int64_t> Value::get_int64() const noexcept {
  if (kind_ == Kind::Int64)
    return load<std::int64_t>(BITS);
  if (kind_ == Kind::Uint64) {
    const auto u = load<std::uint64_t>(BITS);
    // An unsigned value is returned if it fits: 5 gives 5, but 9223372036854775808 is one too
    // large and gives nothing.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::get_uint64() const noexcept {
  // Int64 is not converted, even when it is not negative: a 5 held as Int64 gives nothing here.
  if (kind_ == Kind::Uint64)
    return load<std::uint64_t>(BITS);
  return std::nullopt;
}

std::optional<double> Value::get_double() const noexcept {
  switch (kind_) {
    case Kind::Int64:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(load<std::int64_t>(BITS));
    case Kind::Uint64:
      return static_cast<double>(load<std::uint64_t>(BITS));
    case Kind::Double:
      return load<double>(BITS);
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> Value::get_string() const noexcept {
  if (kind_ != Kind::String)
    return std::nullopt;
  return string_text().view();
}

// Empty for other kinds, and also for a number that carries no text, in which case Writer::value
// formats the stored number instead.
std::string_view Value::number_text() const noexcept {
  if (!is_number())
    return {};
  return number_text_storage().view();
}

bool operator==(const Value& a, const Value& b) {
  // Numbers of different kinds are never equal, so Int64 1 differs from Double 1.0. Number texts
  // are not compared: doubles spelled 1.0 and 1.00 are equal.
  if (a.kind_ != b.kind_)
    return false;
  switch (a.kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.load<bool>(Value::BITS) == b.load<bool>(Value::BITS);
    case Kind::Int64:
    case Kind::Uint64:
      return a.load<std::uint64_t>(Value::BITS) == b.load<std::uint64_t>(Value::BITS);
    case Kind::Double:
      return a.load<double>(Value::BITS) == b.load<double>(Value::BITS);
    case Kind::String:
      return a.string_text().view() == b.string_text().view();
    case Kind::Array:
      return a.array() == b.array();
    case Kind::Object:
      return a.object() == b.object();
  }
  return false;
}

}  // namespace torvelane::foundation::json
