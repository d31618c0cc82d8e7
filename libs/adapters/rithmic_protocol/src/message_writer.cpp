/*
 * Serialises the queued fields of a message into protobuf wire bytes, in the order they sit in
 * fields_. write() takes the exact length from encoded_size(), allocates once and fills the buffer
 * through a raw pointer that has no bounds check. Both walk the first count_ entries with the same
 * switch over the kind, so a change to one needs the matching change in the other.
 */
#include "detail/message_writer.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace torvelane::rithmic_protocol::detail {

namespace {
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;
}  // namespace

std::size_t MessageWriter::encoded_size() const {
  std::size_t size = 0;
  for (std::size_t index = 0; index < count_; ++index) {
    const Field& field = fields_[index];
    const int number = static_cast<int>(field.number);
    switch (field.kind) {
      case Kind::Int32:
        // A negative int32 is sign-extended to 64 bits on the wire and takes ten bytes, so -1 in
        // field 1 counts as 1 + 10 = 11.
        size += WireFormatLite::TagSize(number, WireFormatLite::TYPE_INT32) +
                WireFormatLite::Int32Size(static_cast<std::int32_t>(field.value));
        break;
      case Kind::UInt32:
        size += WireFormatLite::TagSize(number, WireFormatLite::TYPE_UINT32) +
                WireFormatLite::UInt32Size(static_cast<std::uint32_t>(field.value));
        break;
      case Kind::Bool:
        size += WireFormatLite::TagSize(number, WireFormatLite::TYPE_BOOL) + WireFormatLite::kBoolSize;
        break;
      case Kind::String:
        // Tag, length varint, then the raw bytes: a five-byte text in field 1 counts as 1 + 1 + 5
        // = 7.
        size += WireFormatLite::TagSize(number, WireFormatLite::TYPE_STRING) +
                CodedOutputStream::VarintSize64(field.text.size()) + field.text.size();
        break;
    }
  }
  return size;
}

std::vector<std::uint8_t> MessageWriter::write() const {
  std::vector<std::uint8_t> bytes(encoded_size());
  std::uint8_t* target = bytes.data();
  for (std::size_t index = 0; index < count_; ++index) {
    const Field& field = fields_[index];
    const int number = static_cast<int>(field.number);
    switch (field.kind) {
      case Kind::Int32:
        target = WireFormatLite::WriteInt32ToArray(number, static_cast<std::int32_t>(field.value), target);
        break;
      case Kind::UInt32:
        target = WireFormatLite::WriteUInt32ToArray(number, static_cast<std::uint32_t>(field.value), target);
        break;
      case Kind::Bool:
        // Any nonzero stored value goes out as true.
        target = WireFormatLite::WriteBoolToArray(number, field.value != 0, target);
        break;
      case Kind::String:
        target = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, target);
        target = CodedOutputStream::WriteVarint64ToArray(field.text.size(), target);
        target = CodedOutputStream::WriteRawToArray(field.text.data(), static_cast<int>(field.text.size()),
                                                    target);
        break;
    }
  }
  return bytes;
}

}  // namespace torvelane::rithmic_protocol::detail
