#include "foundation/json/value.hpp"

#include <typeinfo>

#include "foundation/json/arena.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace torvelane::foundation::json {

namespace detail {

Text make_text(std::string_view text, std::pmr::memory_resource* resource) {
  if (text.empty())
    return {};
  auto* bytes = static_cast<char*>(resource->allocate(text.size(), 1));
  std::memcpy(bytes, text.data(), text.size());
  return {bytes, text.size()};
}

void NumberText::release(std::pmr::memory_resource* resource) noexcept {
  if (static_cast<std::uint8_t>(bytes[INLINE_CAPACITY]) == ON_RESOURCE)
    free_text(heap, resource);
}

}  // namespace detail

// ---------------------------------------------------------------- Object

// Delegating, so that members built before a failed allocation are dropped.
Object::Object(const Object& other, allocator_type allocator) : Object(allocator) {
  copy_members(other);
}

Object::Object(Object&& other, allocator_type allocator) : Object(allocator) {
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
    release();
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
    release();
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    std::swap(capacity_, taken.capacity_);
  }
  return *this;
}

void Object::copy_members(const Object& other) {
  reserve(other.size_);
  for (const Member& member : other)
    new (data_ + size_++) Member(member, get_allocator());
}

void Object::move_members(Object& other) {
  reserve(other.size_);
  for (Member& member : other)
    new (data_ + size_++) Member(std::move(member), get_allocator());
}

void Object::grow(std::size_t at_least) {
  const std::size_t capacity = std::max({at_least, capacity_ * 2, std::size_t{4}});
  auto* data = static_cast<Member*>(resource_->allocate(capacity * sizeof(Member), alignof(Member)));
  for (std::size_t i = 0; i < size_; ++i) {
    new (data + i) Member(std::move(data_[i]));
    data_[i].~Member();
  }
  if (capacity_ != 0)
    resource_->deallocate(data_, capacity_ * sizeof(Member), alignof(Member));
  data_ = data;
  capacity_ = capacity;
}

void Object::release() noexcept {
  for (std::size_t i = 0; i < size_; ++i)
    data_[i].~Member();
  if (capacity_ != 0)
    resource_->deallocate(data_, capacity_ * sizeof(Member), alignof(Member));
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

Value* Object::find(std::string_view key) noexcept {
  return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

const Value* Object::find(std::string_view key) const noexcept {
  for (const Member& member : *this) {
    if (member.key() == key)
      return &member.value();
  }
  return nullptr;
}

Value& Object::insert_or_assign(std::string_view key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return append(key, std::move(value));
}

Value& Object::append(std::string_view key, Value value) {
  if (size_ == capacity_)
    grow(size_ + 1);
  Member* placed = new (data_ + size_) Member(key, std::move(value), get_allocator());
  ++size_;
  return placed->value();
}

bool operator==(const Object& a, const Object& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---------------------------------------------------------------- Member

Member& Member::operator=(const Member& other) {
  if (this != &other) {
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

Value::Value(double d, allocator_type allocator) noexcept
    : resource_(allocator.resource()), kind_(Kind::Double) {
  new (&u_.number) Number{{}, {}};
  u_.number.d = d;
}

Value::Value(std::string_view s, allocator_type allocator) : resource_(allocator.resource()) {
  u_.string = detail::make_text(s, resource_);
  kind_ = Kind::String;
}

Value::Value(Array array, allocator_type allocator) : resource_(allocator.resource()) {
  new (&u_.array) Array(std::move(array), allocator);
  kind_ = Kind::Array;
}

Value::Value(Object object, allocator_type allocator) : resource_(allocator.resource()) {
  new (&u_.object) Object(std::move(object), allocator);
  kind_ = Kind::Object;
}

Value::Value(const Value& other, allocator_type allocator) : resource_(allocator.resource()) {
  copy_from(other);
}

void Value::move_across(Value& other) {
  if (*other.resource_ == *resource_)
    take(other);
  else
    copy_from(other);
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

Value Value::from_number_text(Kind kind, std::int64_t i, std::uint64_t u, double d, std::string_view text,
                              allocator_type allocator) {
  Value value(allocator);
  new (&value.u_.number) Number{{}, {}};
  value.u_.number.text.assign(text, value.resource_);
  switch (kind) {
    case Kind::Int64:
      value.u_.number.i = i;
      value.kind_ = Kind::Int64;
      break;
    case Kind::Uint64:
      value.u_.number.u = u;
      value.kind_ = Kind::Uint64;
      break;
    default:
      assert(kind == Kind::Double);
      value.u_.number.d = d;
      value.kind_ = Kind::Double;
      break;
  }
  return value;
}

void Value::set_signed(std::int64_t i) noexcept {
  if (i >= 0) {
    set_unsigned(static_cast<std::uint64_t>(i));
    return;
  }
  new (&u_.number) Number{{}, {}};
  u_.number.i = i;
  kind_ = Kind::Int64;
}

void Value::set_unsigned(std::uint64_t u) noexcept {
  new (&u_.number) Number{{}, {}};
  u_.number.u = u;
  kind_ = Kind::Uint64;
}

void Value::destroy_slow() noexcept {
  // An arena frees everything at once, and every child of a value lives in
  // the value's own resource: nothing below needs to be visited.
  if (typeid(*resource_) == typeid(Arena)) {
    kind_ = Kind::Null;
    return;
  }
  switch (kind_) {
    case Kind::Int64:
    case Kind::Uint64:
    case Kind::Double:
      u_.number.text.release(resource_);
      break;
    case Kind::String:
      detail::free_text(u_.string, resource_);
      break;
    case Kind::Array:
      u_.array.~Array();
      break;
    case Kind::Object:
      u_.object.~Object();
      break;
    case Kind::Null:
    case Kind::Bool:
      break;
  }
  kind_ = Kind::Null;
}

void Value::copy_from(const Value& other) {
  switch (other.kind_) {
    case Kind::Null:
      break;
    case Kind::Bool:
      u_.boolean = other.u_.boolean;
      break;
    case Kind::Int64:
    case Kind::Uint64:
    case Kind::Double:
      new (&u_.number) Number{{}, {}};
      u_.number.text.assign(other.u_.number.text.view(), resource_);
      u_.number.u = other.u_.number.u;
      break;
    case Kind::String:
      u_.string = detail::make_text(other.u_.string.view(), resource_);
      break;
    case Kind::Array:
      new (&u_.array) Array(other.u_.array, get_allocator());
      break;
    case Kind::Object:
      new (&u_.object) Object(other.u_.object, get_allocator());
      break;
  }
  kind_ = other.kind_;
}

std::optional<bool> Value::get_bool() const noexcept {
  if (kind_ != Kind::Bool)
    return std::nullopt;
  return u_.boolean;
}

std::optional<std::int64_t> Value::get_int64() const noexcept {
  if (kind_ == Kind::Int64)
    return u_.number.i;
  if (kind_ == Kind::Uint64 &&
      u_.number.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(u_.number.u);
  return std::nullopt;
}

std::optional<std::uint64_t> Value::get_uint64() const noexcept {
  if (kind_ == Kind::Uint64)
    return u_.number.u;
  return std::nullopt;
}

std::optional<double> Value::get_double() const noexcept {
  switch (kind_) {
    case Kind::Int64:
      return static_cast<double>(u_.number.i);
    case Kind::Uint64:
      return static_cast<double>(u_.number.u);
    case Kind::Double:
      return u_.number.d;
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> Value::get_string() const noexcept {
  if (kind_ != Kind::String)
    return std::nullopt;
  return u_.string.view();
}

std::string_view Value::number_text() const noexcept {
  if (!is_number())
    return {};
  return u_.number.text.view();
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_)
    return false;
  switch (a.kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.u_.boolean == b.u_.boolean;
    case Kind::Int64:
      return a.u_.number.i == b.u_.number.i;
    case Kind::Uint64:
      return a.u_.number.u == b.u_.number.u;
    case Kind::Double:
      return a.u_.number.d == b.u_.number.d;
    case Kind::String:
      return a.u_.string.view() == b.u_.string.view();
    case Kind::Array:
      return a.u_.array == b.u_.array;
    case Kind::Object:
      return a.u_.object == b.u_.object;
  }
  return false;
}

}  // namespace torvelane::foundation::json
