// The fields of one outbound message, listed in ascending field-number order,
// then sized and written in two passes so that the message lands in a single
// allocation of its exact length. Fixed capacity: building the list never
// allocates.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace torvelane::rithmic_protocol::detail {

class MessageWriter {
 public:
  static constexpr std::size_t CAPACITY = 16;

  void add_int32(std::uint32_t number, std::int32_t value) { add({number, Kind::Int32, value, {}}); }
  void add_uint32(std::uint32_t number, std::uint32_t value) { add({number, Kind::UInt32, value, {}}); }
  void add_bool(std::uint32_t number, bool value) { add({number, Kind::Bool, value ? 1 : 0, {}}); }
  // The text must outlive write().
  void add_string(std::uint32_t number, std::string_view text) { add({number, Kind::String, 0, text}); }

  std::size_t encoded_size() const;
  // Writes into a buffer of exactly encoded_size() bytes.
  std::vector<std::uint8_t> write() const;

 private:
  enum class Kind : std::uint8_t { Int32, UInt32, Bool, String };
  struct Field {
    std::uint32_t number = 0;
    Kind kind = Kind::Int32;
    std::int64_t value = 0;
    std::string_view text;
  };

  void add(Field field) {
    assert(count_ < CAPACITY);
    assert(count_ == 0 || fields_[count_ - 1].number < field.number);
    fields_[count_++] = field;
  }

  std::array<Field, CAPACITY> fields_{};
  std::size_t count_ = 0;
};

}  // namespace torvelane::rithmic_protocol::detail
