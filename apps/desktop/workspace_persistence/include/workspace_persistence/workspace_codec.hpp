// The protobuf form of the workspace records. The encoder writes fields in
// field-number order, leaves out defaults (except present optional scalars)
// and fills one buffer of exactly the encoded length. The decoders walk the
// bytes once and copy only string contents; a failure names what went wrong
// and every (message, field) pair it happened under, innermost first, and
// nothing of the partly decoded value is kept. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "rithmic_protocol/protobuf_wire.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::workspace_persistence {

// The wire rules and their failure texts are the R|Protocol codec's, so that
// every hand-written message codec refuses malformed input alike.
using rithmic_protocol::wire_type_name;
using rithmic_protocol::WireType;
using DecodeErrorKind = rithmic_protocol::WireErrorKind;

struct DecodeContext {
  std::string_view message;
  std::string_view field;

  friend bool operator==(const DecodeContext&, const DecodeContext&) = default;
};

struct WorkspaceDecodeError {
  DecodeErrorKind kind = DecodeErrorKind::InvalidVarint;
  // The key, wire type or tag number of the three "invalid ... value" kinds.
  std::uint64_t value = 0;
  WireType actual = WireType::Varint;
  WireType expected = WireType::Varint;
  // Innermost first.
  std::vector<DecodeContext> context;

  // The kind alone: "invalid varint", "invalid wire type: ThirtyTwoBit (expected Varint)", ...
  std::string description() const;
  // "failed to decode Protobuf message: " + "Message.field: " per pair + description().
  std::string display() const;
};

std::vector<std::uint8_t> encode_workspace_state(const WorkspaceState& state);

foundation::Result<WorkspaceState, WorkspaceDecodeError> decode_workspace_state(
    std::span<const std::uint8_t> bytes);
foundation::Result<LegacyWorkspaceEnvelope, WorkspaceDecodeError> decode_legacy_workspace_envelope(
    std::span<const std::uint8_t> bytes);

}  // namespace torvelane::workspace_persistence
