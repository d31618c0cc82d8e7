/*
 * Turns protobuf bytes into workspace records with one forward pass over a single cursor. For each
 * field the decoder reads a key, and the overload of field() for the record type picks the reader
 * by number; nested records go back through message(), which calls field() again with a smaller
 * nesting budget. Readers return false on failure after noting the kind, and each enclosing field
 * adds its name as the calls unwind. The half-filled value is then dropped and only the error is
 * returned. Unknown fields are skipped, but their structure is still checked.
 */
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstring>
#include <limits>

#include "foundation/json/write.hpp"
#include "workspace_persistence/workspace_codec.hpp"

namespace torvelane::workspace_persistence {

std::string WorkspaceDecodeError::description() const {
  return rithmic_protocol::WireError{kind, value, actual, expected}.display();
}

// A bad varint in a pane's kind reads "failed to decode Protobuf message: WorkspacePaneState.kind:
// WorkspaceTabState.panes: WorkspaceState.workspace_tabs: invalid varint".
std::string WorkspaceDecodeError::display() const {
  std::string text = "failed to decode Protobuf message: ";
  for (const DecodeContext& pair : context) {
    text += pair.message;
    text += '.';
    text += pair.field;
    text += ": ";
  }
  return text + description();
}

namespace {

using google::protobuf::internal::WireFormatLite;

// The outermost message's fields are decoded with this budget; each nested
// message, and each unknown field skipped, needs one more level of it.
constexpr int NESTING_BUDGET = 100;

// Most texts are ASCII; the eight-byte scan keeps them off the per-character path.
bool is_utf8(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    // Copied rather than cast, because the text may start at any address and an unaligned read
    // through a pointer is undefined.
    std::memcpy(&word, data + i, 8);
    // The mask picks the top bit of each of the eight bytes, which ASCII leaves clear, so the byte
    // order of the machine does not matter.
    if ((word & 0x8080808080808080ull) != 0)
      break;
  }
  // Covers the tail shorter than eight bytes and moves up to the first non-ASCII byte. What lies
  // before it is whole characters, so validating from there on gives the same answer as validating
  // the full text.
  for (; i < size && data[i] < 0x80; ++i) {
  }
  return i == size ||
         foundation::json::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(data + i), size - i));
}

// Holds the cursor and the error of one decode. It reads the caller's bytes in place, so they must
// outlive it, and after a failure it is not used further except to take the error.
class Decoder {
 public:
  // The stream counts in int, so the size must fit one; decode() tests that before it constructs
  // this.
  explicit Decoder(std::span<const std::uint8_t> bytes)
      : base_(bytes.data()), size_(bytes.size()), input_(bytes.data(), static_cast<int>(bytes.size())) {}

  // Moves the error out, so call it once, after top_level() has returned false.
  WorkspaceDecodeError take_error() { return std::move(error_); }

  // The outermost message reaches to the end of the input.
  template <typename T>
  bool top_level(T& m) {
    while (position() < size_) {
      std::uint32_t number = 0;
      WireType type = WireType::Varint;
      if (!key(number, type) || !field(m, number, type, NESTING_BUDGET))
        return false;
    }
    return true;
  }

 private:
  // The offset from the start of the input, which also makes it an index into base_.
  std::size_t position() const { return static_cast<std::size_t>(input_.CurrentPosition()); }
  std::size_t remaining() const { return size_ - position(); }

  // Leaves the context alone and returns false, so that callers can return it directly.
  bool fail(DecodeErrorKind kind, std::uint64_t value = 0) {
    error_.kind = kind;
    error_.value = value;
    return false;
  }
  // Records the field a failure happened under; always false.
  bool in(std::string_view message, std::string_view field) {
    // Callers run this while returning from the inside out, which gives the innermost-first order.
    // The views are kept, not copied, so they must refer to string literals.
    error_.context.push_back({message, field});
    return false;
  }

  // Up to nine bytes carry seven bits each, and a tenth can add only bit 63. The length is taken
  // from the cursor, as the stream does not report it.
  bool varint(std::uint64_t& value) {
    const int before = input_.CurrentPosition();
    if (!input_.ReadVarint64(&value))
      return fail(DecodeErrorKind::InvalidVarint);
    // The stream drops the bits past 64 that a tenth byte above 1 carries.
    if (input_.CurrentPosition() - before == 10 && base_[before + 9] > 1)
      return fail(DecodeErrorKind::InvalidVarint);
    return true;
  }

  // Splits a key into field number and wire type: 34 is field 4 with type 2, and 130 is field 16
  // with type 2.
  bool key(std::uint32_t& number, WireType& type) {
    std::uint64_t value = 0;
    if (!varint(value))
      return false;
    if (value > std::numeric_limits<std::uint32_t>::max())
      return fail(DecodeErrorKind::InvalidKeyValue, value);
    const std::uint32_t wire = static_cast<std::uint32_t>(value) & 7;
    // Three bits can also hold 6 and 7, which the format does not define; refusing them keeps the
    // cast below within the known types.
    if (wire > 5)
      return fail(DecodeErrorKind::InvalidWireTypeValue, wire);
    number = static_cast<std::uint32_t>(value >> 3);
    if (number == 0)
      return fail(DecodeErrorKind::InvalidTagValue, 0);
    type = static_cast<WireType>(wire);
    return true;
  }

  // Stores both types before failing, because the message for this kind names them.
  bool expect(WireType actual, WireType expected) {
    if (actual == expected)
      return true;
    error_.actual = actual;
    error_.expected = expected;
    return fail(DecodeErrorKind::WrongWireType);
  }

  // A length prefix that fits in the rest of the input.
  bool length(std::uint64_t& length) {
    if (!varint(length))
      return false;
    // Measured after the prefix is read, and against the whole input, not the enclosing message. A
    // field that overruns only its message is caught by that message's end check.
    if (length > remaining())
      return fail(DecodeErrorKind::BufferUnderflow);
    return true;
  }

  // Passes over a field that no case knows. A skipped text is not checked for UTF-8, but lengths,
  // keys and group nesting still have to hold.
  bool skip(std::uint32_t number, WireType type, int budget) {
    if (budget == 0)
      return fail(DecodeErrorKind::RecursionLimitReached);
    std::uint64_t count = 0;
    switch (type) {
      case WireType::Varint: {
        std::uint64_t ignored = 0;
        if (!varint(ignored))
          return false;
        break;
      }
      case WireType::SixtyFourBit:
        count = 8;
        break;
      case WireType::ThirtyTwoBit:
        count = 4;
        break;
      case WireType::LengthDelimited:
        // Needs no bound test of its own, since the common one after the switch covers it. Varints
        // and groups leave count at 0 and pass through that one unharmed.
        if (!varint(count))
          return false;
        break;
      case WireType::StartGroup:
        // A group has no length: its fields run up to an end key with the same number. Each inner
        // field costs one level of the budget, which bounds the recursion.
        for (;;) {
          std::uint32_t inner = 0;
          WireType inner_type = WireType::Varint;
          if (!key(inner, inner_type))
            return false;
          if (inner_type == WireType::EndGroup) {
            if (inner != number)
              return fail(DecodeErrorKind::UnexpectedEndGroup);
            break;
          }
          if (!skip(inner, inner_type, budget - 1))
            return false;
        }
        break;
      // The loop above consumes the end key of its own group, so one that arrives here has no
      // start.
      case WireType::EndGroup:
        return fail(DecodeErrorKind::UnexpectedEndGroup);
    }
    if (count > remaining())
      return fail(DecodeErrorKind::BufferUnderflow);
    // The count is at most what remains, and the input's size fits int, so the cast loses nothing.
    input_.Skip(static_cast<int>(count));
    return true;
  }

  // The type is tested before anything is consumed. The 32-bit, signed and boolean readers build
  // on this one.
  bool u64(WireType type, std::uint64_t& out) { return expect(type, WireType::Varint) && varint(out); }

  bool u32(WireType type, std::uint32_t& out) {
    std::uint64_t value = 0;
    if (!u64(type, value))
      return false;
    // Keeps the low 32 bits, as protobuf does for an oversized varint: 4294967301 becomes 5.
    out = static_cast<std::uint32_t>(value);
    return true;
  }

  bool i32(WireType type, std::int32_t& out) {
    std::uint64_t value = 0;
    if (!u64(type, value))
      return false;
    // Takes the low 32 bits and reads them as signed, so the ten-byte form of -1 comes back as -1.
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return true;
  }

  bool s64(WireType type, std::int64_t& out) {
    std::uint64_t value = 0;
    if (!u64(type, value))
      return false;
    // Undoes the ZigZag order, in which 0, 1, 2, 3 stand for 0, -1, 1, -2.
    out = WireFormatLite::ZigZagDecode64(value);
    return true;
  }

  bool boolean(WireType type, bool& out) {
    std::uint64_t value = 0;
    if (!u64(type, value))
      return false;
    out = value != 0;
    return true;
  }

  // The length is tested before the bytes are looked at, and UTF-8 before they are copied, so a
  // refused text never reaches the record. A repeated occurrence replaces the earlier text.
  bool text(WireType type, std::string& out) {
    std::uint64_t size = 0;
    if (!expect(type, WireType::LengthDelimited) || !length(size))
      return false;
    if (!is_utf8(base_ + position(), size))
      return fail(DecodeErrorKind::InvalidUtf8);
    input_.ReadString(&out, static_cast<int>(size));
    return true;
  }

  // The type is tested before the element is added, although text() tests it again, so a wrong
  // type appends nothing. An empty text is kept as an entry.
  bool texts(WireType type, std::vector<std::string>& out) {
    return expect(type, WireType::LengthDelimited) && text(type, out.emplace_back());
  }

  // Takes both forms a repeated integer may have, one varint per key or a packed run, and appends,
  // so several occurrences add up. A run of length 3 with the bytes 1, 172, 2 yields 1 and 300.
  bool packed_u32(WireType type, std::vector<std::uint32_t>& out) {
    std::uint64_t value = 0;
    if (type != WireType::LengthDelimited) {
      if (!u64(type, value))
        return false;
      out.push_back(static_cast<std::uint32_t>(value));
      return true;
    }
    std::uint64_t size = 0;
    if (!length(size))
      return false;
    const std::size_t end = position() + size;
    while (position() < end) {
      if (!varint(value))
        return false;
      out.push_back(static_cast<std::uint32_t>(value));
    }
    // The last varint may have started inside the run and ended beyond it.
    if (position() != end)
      return fail(DecodeErrorKind::DelimitedLengthExceeded);
    return true;
  }

  // A nested message merges into `m`: later scalars overwrite, lists append.
  template <typename T>
  bool message(WireType type, T& m, int budget) {
    if (!expect(type, WireType::LengthDelimited))
      return false;
    // The outermost fields have a budget of 100 and each level down has one less. A message whose
    // fields are left with 0 can still hold plain values, but no nested message and no unknown
    // field.
    if (budget == 0)
      return fail(DecodeErrorKind::RecursionLimitReached);
    std::uint64_t size = 0;
    if (!length(size))
      return false;
    const std::size_t end = position() + size;
    // A size of 0 skips the loop and leaves the record as it was, though its caller has already
    // made it present.
    while (position() < end) {
      std::uint32_t number = 0;
      WireType field_type = WireType::Varint;
      if (!key(number, field_type) || !field(m, number, field_type, budget - 1))
        return false;
    }
    if (position() != end)
      return fail(DecodeErrorKind::DelimitedLengthExceeded);
    return true;
  }

  // Decodes into the existing value if there is one, so a second occurrence of the field merges
  // instead of starting over.
  template <typename T>
  bool present(WireType type, std::optional<T>& m, int budget) {
    return message(type, m ? *m : m.emplace(), budget);
  }

  // Unlike present(), each occurrence makes a new element. The reference to it stays valid,
  // because decoding the element adds only to lists inside it, never to this one.
  template <typename T>
  bool element(WireType type, std::vector<T>& list, int budget) {
    return expect(type, WireType::LengthDelimited) && message(type, list.emplace_back(), budget);
  }

  // Each overload of field() returns the reader's result and adds its (message, field) pair only
  // on failure. Failures in skip() add no pair at this level, so an unknown field is named only by
  // the fields around it.
  bool field(InstallProviderInstrument& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "InstallProviderInstrument";
    switch (number) {
      case 1:
        return text(type, m.provider) || in(M, "provider");
      case 2:
        return u64(type, m.session_generation) || in(M, "session_generation");
      case 3:
        return u64(type, m.selection_generation) || in(M, "selection_generation");
      case 4:
        return text(type, m.instrument_id) || in(M, "instrument_id");
      case 5:
        return text(type, m.provider_symbol) || in(M, "provider_symbol");
      case 6:
        return text(type, m.display_symbol) || in(M, "display_symbol");
      case 7:
        return text(type, m.venue_id) || in(M, "venue_id");
      case 8:
        return u32(type, m.price_scale) || in(M, "price_scale");
      case 9:
        return u32(type, m.quantity_scale) || in(M, "quantity_scale");
      case 10:
        return text(type, m.entitlement_id) || in(M, "entitlement_id");
      case 11:
        // emplace() makes the increment present before reading, so a stored 0 is kept as a present
        // 0.
        return u64(type, m.price_increment.emplace()) || in(M, "price_increment");
      default:
        return skip(number, type, budget);
    }
  }

  bool field(SeriesKey& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "SeriesKey";
    switch (number) {
      case 1:
        return text(type, m.provider) || in(M, "provider");
      case 2:
        return text(type, m.instrument_id) || in(M, "instrument_id");
      case 3:
        return u32(type, m.cadence_value) || in(M, "cadence_value");
      case 4:
        return u32(type, m.definition_revision) || in(M, "definition_revision");
      case 5:
        return text(type, m.entitlement_id) || in(M, "entitlement_id");
      case 6:
        return i32(type, m.cadence) || in(M, "cadence");
      default:
        return skip(number, type, budget);
    }
  }

  bool field(WorkspaceLayoutState& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "WorkspaceLayoutState";
    switch (number) {
      case 1:
        return u64(type, m.pane_id) || in(M, "pane_id");
      case 2:
        return i32(type, m.split_axis) || in(M, "split_axis");
      case 3:
        return u32(type, m.ratio_basis_points) || in(M, "ratio_basis_points");
      case 4:
        // get_or_insert() makes an absent child present and returns an existing one, so a repeated
        // field merges into the same node. The layout tree recurses here through message().
        return message(type, m.first.get_or_insert(), budget) || in(M, "first");
      case 5:
        return message(type, m.second.get_or_insert(), budget) || in(M, "second");
      default:
        return skip(number, type, budget);
    }
  }

  bool field(WorkspaceChartIndicatorState& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "WorkspaceChartIndicatorState";
    switch (number) {
      case 1:
        return text(type, m.kind) || in(M, "kind");
      case 2:
        return boolean(type, m.visible) || in(M, "visible");
      default:
        return skip(number, type, budget);
    }
  }

  bool field(WorkspacePriceAxisState& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "WorkspacePriceAxisState";
    switch (number) {
      case 1:
        return u32(type, m.flags) || in(M, "flags");
      case 2:
        return u32(type, m.mode) || in(M, "mode");
      case 3:
        return boolean(type, m.left) || in(M, "left");
      case 4:
        // Made present before reading, so an explicit precision of 0 survives.
        return u32(type, m.precision.emplace()) || in(M, "precision");
      default:
        return skip(number, type, budget);
    }
  }

  bool field(WorkspacePriceAlertState& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "WorkspacePriceAlertState";
    switch (number) {
      case 1:
        return text(type, m.id) || in(M, "id");
      case 2:
        return present(type, m.instrument, budget) || in(M, "instrument");
      case 3:
        return s64(type, m.price) || in(M, "price");
      case 4:
        return u32(type, m.pane_index) || in(M, "pane_index");
      case 5:
        return u32(type, m.price_scale_side) || in(M, "price_scale_side");
      case 6:
        // Codes are stored unchecked here, negative ones included; the acceptance of alerts judges
        // them after decoding.
        return i32(type, m.condition) || in(M, "condition");
      case 7:
        return i32(type, m.frequency) || in(M, "frequency");
      case 8:
        return i32(type, m.status) || in(M, "status");
      case 9:
        return s64(type, m.created_at_unix_nanos) || in(M, "created_at_unix_nanos");
      default:
        return skip(number, type, budget);
    }
  }

  bool field(WorkspaceChartState& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "WorkspaceChartState";
    switch (number) {
      case 1:
        return text(type, m.chart_type) || in(M, "chart_type");
      case 2:
        return text(type, m.lumetra_state_json) || in(M, "lumetra_state_json");
      case 3:
        // A failure inside an element names the list, but not which element it was.
        return element(type, m.indicators, budget) || in(M, "indicators");
      case 4:
        return present(type, m.price_axis, budget) || in(M, "price_axis");
      case 5:
        return packed_u32(type, m.locked_drawing_ids) || in(M, "locked_drawing_ids");
      case 6:
        return u32(type, m.crosshair_mode) || in(M, "crosshair_mode");
      case 7:
        return element(type, m.price_alerts, budget) || in(M, "price_alerts");
      default:
        return skip(number, type, budget);
    }
  }

  bool field(WorkspacePaneState& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "WorkspacePaneState";
    switch (number) {
      case 1:
        return u64(type, m.pane_id) || in(M, "pane_id");
      case 2:
        return u64(type, m.consumer_id) || in(M, "consumer_id");
      case 3:
        return i32(type, m.kind) || in(M, "kind");
      case 4:
        return present(type, m.instrument, budget) || in(M, "instrument");
      case 5:
        return present(type, m.series, budget) || in(M, "series");
      case 6:
        // Present even when the stored bound is 0, which the decoder would otherwise lose as a
        // default.
        return s64(type, m.viewport_start_unix_nanos.emplace()) || in(M, "viewport_start_unix_nanos");
      case 7:
        return s64(type, m.viewport_end_unix_nanos.emplace()) || in(M, "viewport_end_unix_nanos");
      case 8:
        return u32(type, m.size_basis_points) || in(M, "size_basis_points");
      case 9:
        return u64(type, m.generation) || in(M, "generation");
      case 10:
        return present(type, m.chart, budget) || in(M, "chart");
      default:
        return skip(number, type, budget);
    }
  }

  bool field(WorkspaceTabState& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "WorkspaceTabState";
    switch (number) {
      case 1:
        return u64(type, m.workspace_id) || in(M, "workspace_id");
      case 2:
        return text(type, m.label) || in(M, "label");
      case 3:
        return i32(type, m.split_axis) || in(M, "split_axis");
      case 4:
        return element(type, m.panes, budget) || in(M, "panes");
      case 5:
        return u64(type, m.active_pane_id) || in(M, "active_pane_id");
      case 6:
        return u64(type, m.generation) || in(M, "generation");
      case 7:
        // The tab's fields have a budget of 99 and the root node's 98, so a layout in a plain
        // workspace file can be 99 nodes deep.
        return present(type, m.layout, budget) || in(M, "layout");
      default:
        return skip(number, type, budget);
    }
  }

  bool field(WorkspaceState& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "WorkspaceState";
    switch (number) {
      case 1:
        return text(type, m.provider) || in(M, "provider");
      case 2:
        return text(type, m.market) || in(M, "market");
      case 3:
        return u32(type, m.interval_seconds) || in(M, "interval_seconds");
      case 4:
        return texts(type, m.watchlist) || in(M, "watchlist");
      case 5:
        return u64(type, m.workspace_revision) || in(M, "workspace_revision");
      case 8:
        // Numbers 6, 7 and 9 to 13 have no case, so such fields are checked for structure and
        // dropped.
        return u32(type, m.schema_revision) || in(M, "schema_revision");
      case 14:
        return u64(type, m.layout_generation) || in(M, "layout_generation");
      case 15:
        return u64(type, m.active_workspace_id) || in(M, "active_workspace_id");
      case 16:
        return element(type, m.workspace_tabs, budget) || in(M, "workspace_tabs");
      default:
        return skip(number, type, budget);
    }
  }

  // The payload sits one level deeper than a plain state, so its contents have one level of budget
  // less. The version is only stored here; decoding does not compare it.
  bool field(LegacyWorkspaceEnvelope& m, std::uint32_t number, WireType type, int budget) {
    constexpr std::string_view M = "LegacyWorkspaceEnvelope";
    switch (number) {
      case 1:
        return u32(type, m.protocol_version) || in(M, "protocol_version");
      case 5:
        return present(type, m.payload, budget) || in(M, "payload");
      default:
        return skip(number, type, budget);
    }
  }

  // The same bytes that input_ reads, used to look at them without moving the cursor: for the
  // tenth byte of a varint and for the UTF-8 check.
  const std::uint8_t* base_;
  std::size_t size_;
  google::protobuf::io::CodedInputStream input_;
  WorkspaceDecodeError error_;
};

// Shared by both entry points. The value is returned only if the whole input decodes.
template <typename T>
foundation::Result<T, WorkspaceDecodeError> decode(std::span<const std::uint8_t> bytes) {
  // The coded stream counts in int; the store bounds files far below that.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return foundation::fail(WorkspaceDecodeError{DecodeErrorKind::BufferUnderflow, 0, {}, {}, {}});
  Decoder decoder(bytes);
  T value;
  if (!decoder.top_level(value))
    return foundation::fail(decoder.take_error());
  return value;
}

}  // namespace

// Empty input succeeds and gives a state with its default members, without tabs.
foundation::Result<WorkspaceState, WorkspaceDecodeError> decode_workspace_state(
    std::span<const std::uint8_t> bytes) {
  return decode<WorkspaceState>(bytes);
}

foundation::Result<LegacyWorkspaceEnvelope, WorkspaceDecodeError> decode_legacy_workspace_envelope(
    std::span<const std::uint8_t> bytes) {
  return decode<LegacyWorkspaceEnvelope>(bytes);
}

}  // namespace torvelane::workspace_persistence
