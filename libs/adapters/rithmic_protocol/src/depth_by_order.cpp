/*
 * Decodes the depth-by-order frames into a RithmicMarketMessage: a price level's snapshot, a batch
 * of order updates and the end marker of an update. Each decoder first walks the frame with
 * for_each_field into a plain struct of raw fields, then checks those fields, and copies text into
 * owned strings only once it has passed. The raw structs hold views into the frame, so they live
 * only as long as one decode call. Repeated fields arrive as parallel lists, so their lengths are
 * compared before anything is indexed. The first failed check refuses the whole frame; no partly
 * filled message is returned.
 */
#include <cmath>
#include <memory>

#include "detail/capped_texts.hpp"
#include "detail/field_ids.hpp"
#include "detail/market_fields.hpp"
#include "rithmic_protocol/control_response.hpp"
#include "rithmic_protocol/response_codes.hpp"
#include "rithmic_protocol/text_rule.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;
template <typename T>
using ProtocolResult = foundation::Result<T, Error>;
namespace f = detail::market_field;
using detail::read_only;
using detail::store;
using namespace detail::field;

// The sign test alone would let positive infinity through; isfinite refuses it. Zero, negative
// values and NaN fail as well.
bool is_positive_price(double price) {
  return std::isfinite(price) && price > 0.0;
}

// Raw fields of one snapshot frame, whether it carries orders or closes the snapshot. A scalar
// sent twice keeps its last value, because store overwrites the slot. An unset optional means the
// field was absent, which the end frame's checks rely on.
struct SnapshotFields {
  detail::CappedTexts<MAX_USER_MSG_ENTRIES> user_msg;
  // Three views are kept for a limit of two, so a list of five codes reaches the shape check as
  // three entries and still shows as longer than two.
  detail::CappedTexts<2> rq_handler_rp_code;
  detail::CappedTexts<2> rp_code;
  std::optional<std::string_view> symbol;
  std::optional<std::string_view> exchange;
  std::optional<std::uint64_t> sequence_number;
  // One side and one price cover the whole frame here; in DepthFields the same field numbers are
  // read as lists with a value per entry.
  std::optional<std::int32_t> depth_side;
  std::optional<double> depth_price;
  // Entry i of priorities, sizes and order_ids together describes one order.
  std::vector<std::uint64_t> priorities;
  std::vector<std::int32_t> sizes;
  std::vector<std::string_view> order_ids;
};

// Appends every occurrence without a cap, so that the positions stay aligned with the parallel
// lists. The length checks come after the walk.
WireResult<bool> push_text(WireReader& reader, FieldKey key, auto& list) {
  auto text = detail::read_text(reader, key);
  if (!text)
    return fail(text.error());
  list.push_back(*text);
  return true;
}

// Like push_text, but for CappedTexts, which counts every occurrence and stops storing past its
// capacity.
WireResult<bool> push_capped(WireReader& reader, FieldKey key, auto& list) {
  auto text = detail::read_text(reader, key);
  if (!text)
    return fail(text.error());
  list.push(*text);
  return true;
}

// Returning false hands an unlisted field back to for_each_field, which skips it by wire type. An
// error, such as a listed field with the wrong wire type, ends the walk. The template id does not
// reach this switch, since for_each_field consumes it first.
WireResult<bool> read_snapshot_field(WireReader& reader, FieldKey key, SnapshotFields& fields) {
  switch (key.number) {
    case f::USER_MSG:
      return push_capped(reader, key, fields.user_msg);
    case f::RQ_HANDLER_RP_CODE:
      return push_capped(reader, key, fields.rq_handler_rp_code);
    case f::RP_CODE:
      return push_capped(reader, key, fields.rp_code);
    case f::SYMBOL:
      return store(detail::read_text(reader, key), fields.symbol);
    case f::EXCHANGE:
      return store(detail::read_text(reader, key), fields.exchange);
    case f::SEQUENCE_NUMBER:
      return store(detail::read_uint64(reader, key), fields.sequence_number);
    case DEPTH_SIDE:
      return store(detail::read_int32(reader, key), fields.depth_side);
    case DEPTH_ORDER_PRIORITY:
      return detail::consumed(detail::read_repeated_uint64(reader, key, fields.priorities));
    case DEPTH_PRICE:
      return store(detail::read_double(reader, key), fields.depth_price);
    case DEPTH_SIZE:
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.sizes));
    case f::EXCHANGE_ORDER_ID:
      return push_text(reader, key, fields.order_ids);
    default:
      return false;
  }
}

// The next order of a snapshot data frame; the lists were checked to be of
// one length.
std::optional<RithmicSnapshotOrder> next_snapshot_order(const SnapshotFields& fields, std::size_t& index,
                                                        std::optional<Error>& failure) {
  // An empty result has two meanings: with failure unset the list is finished, with failure set an
  // order was refused. The caller must look at failure after its loop, or a refused order would
  // pass for the end of the list.
  if (index >= fields.sizes.size())
    return std::nullopt;
  const std::size_t i = index++;
  // Sizes are signed on the wire and unsigned in the message. Without this check a size of -1
  // would be cast to 4294967295. Zero is accepted.
  if (fields.sizes[i] < 0) {
    failure = Error::named(Kind::InvalidNumber, "depth_by_order_snapshot.depth_size");
    return std::nullopt;
  }
  auto id = check_text(fields.order_ids[i], "depth_by_order_snapshot.exchange_order_id");
  if (!id) {
    failure = id.error();
    return std::nullopt;
  }
  // The id is copied because the view points into the frame, which the message may outlive.
  return RithmicSnapshotOrder{std::string(fields.order_ids[i]), fields.priorities[i],
                              static_cast<std::uint32_t>(fields.sizes[i])};
}

// Builds the orders resting at one price and side. decode_depth_snapshot calls it only after the
// handler code list was found to be a success.
ProtocolResult<RithmicMarketMessage> snapshot_data_frame(const SnapshotFields& fields) {
  auto identity = require_symbol_and_exchange(fields.symbol, fields.exchange);
  if (!identity)
    return fail(identity.error());
  // A sequence number of zero is treated the same as an absent one.
  if (!fields.sequence_number || *fields.sequence_number == 0)
    return fail(Error::named(Kind::MissingField, "depth_by_order_snapshot.sequence_number"));
  if (!fields.depth_side || (*fields.depth_side != 1 && *fields.depth_side != 2))
    return fail(Error::named(Kind::UnknownEnum, "depth_by_order_snapshot.depth_side"));
  if (!fields.depth_price)
    return fail(Error::named(Kind::MissingField, "depth_by_order_snapshot.depth_price"));
  if (!is_positive_price(*fields.depth_price))
    return fail(Error::named(Kind::InvalidNumber, "depth_by_order_snapshot.depth_price"));
  // The cap is checked before the reserve below, so the allocation is bounded by MAX_DEPTH_ENTRIES
  // and not by what the frame claims.
  if (fields.sizes.size() > MAX_DEPTH_ENTRIES)
    return fail(Error::repeated_field_limit("depth_by_order_snapshot.depth_size", MAX_DEPTH_ENTRIES));
  // next_snapshot_order indexes all three lists with an index bounded by sizes alone, so equal
  // lengths are what keep it in range. Three empty lists pass and give a snapshot with no orders.
  if (fields.priorities.size() != fields.sizes.size() || fields.order_ids.size() != fields.sizes.size())
    return fail(Error::named(Kind::ParallelFieldLength, "depth_by_order_snapshot"));
  RithmicDepthSnapshot::Orders orders;
  orders.orders.reserve(fields.sizes.size());
  std::size_t index = 0;
  std::optional<Error> failure;
  while (auto order = next_snapshot_order(fields, index, failure))
    orders.orders.push_back(std::move(*order));
  if (failure)
    return fail(*failure);
  orders.symbol = std::move(identity->symbol);
  orders.exchange = std::move(identity->exchange);
  orders.sequence_number = *fields.sequence_number;
  // The wire's sides 1 and 2 become 0 and 1. The check above limits the value to these two, so the
  // subtraction cannot go below zero.
  orders.side = static_cast<std::uint8_t>(*fields.depth_side - 1);
  orders.price = *fields.depth_price;
  return RithmicMarketMessage{RithmicDepthSnapshot{std::move(orders)}};
}

// Builds the message that closes a snapshot. It may name the instrument but must not carry order
// data, so a single depth field is enough to refuse it.
ProtocolResult<RithmicMarketMessage> snapshot_end_frame(const SnapshotFields& fields) {
  if (fields.depth_price || fields.depth_side || !fields.sizes.empty() || !fields.priorities.empty() ||
      !fields.order_ids.empty())
    return fail(Error::named(Kind::InconsistentFields, "depth_by_order_snapshot.complete"));
  // The instrument is given whole or not at all. This also makes it valid to dereference exchange
  // below after testing only symbol.
  if (fields.symbol.has_value() != fields.exchange.has_value())
    return fail(Error::named(Kind::InconsistentFields, "depth_by_order_snapshot.complete_identity"));
  RithmicDepthSnapshot::End end;
  if (fields.symbol) {
    auto symbol = check_text(*fields.symbol, "depth_by_order_snapshot.symbol");
    if (!symbol)
      return fail(symbol.error());
    auto exchange = check_text(*fields.exchange, "depth_by_order_snapshot.exchange");
    if (!exchange)
      return fail(exchange.error());
    end.identity = RithmicSymbolExchange{std::string(*fields.symbol), std::string(*fields.exchange)};
  }
  // A code list that is not a success does not fail the frame: the end is still delivered, with
  // complete set to false. A data frame with such a code is refused instead.
  end.complete = is_success_code(fields.rp_code.kept());
  // Unlike in a data frame, a missing or zero sequence number is allowed here and leaves the field
  // unset.
  if (fields.sequence_number && *fields.sequence_number != 0)
    end.sequence_number = *fields.sequence_number;
  return RithmicMarketMessage{RithmicDepthSnapshot{std::move(end)}};
}

// Raw fields of one update frame. The lists are parallel, with update_types setting the expected
// length; previous_prices alone may be shorter, as pair_previous_prices explains.
struct DepthFields {
  std::vector<std::int32_t> update_types;
  std::optional<std::uint64_t> sequence_number;
  std::optional<std::string_view> symbol;
  std::optional<std::string_view> exchange;
  std::vector<std::string_view> order_ids;
  std::optional<std::int32_t> ssboe;
  std::optional<std::uint32_t> usecs;
  std::vector<std::int32_t> transaction_types;
  std::vector<std::uint64_t> priorities;
  std::vector<double> prices;
  std::vector<std::int32_t> sizes;
  std::vector<double> previous_prices;
  // Held as whole varints and turned into bools after the walk.
  std::vector<std::uint64_t> previous_flags;
};

WireResult<bool> read_depth_field(WireReader& reader, FieldKey key, DepthFields& fields) {
  switch (key.number) {
    case UPDATE_TYPE:
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.update_types));
    case f::SEQUENCE_NUMBER:
      return store(detail::read_uint64(reader, key), fields.sequence_number);
    case f::SYMBOL:
      return store(detail::read_text(reader, key), fields.symbol);
    case f::EXCHANGE:
      return store(detail::read_text(reader, key), fields.exchange);
    case f::EXCHANGE_ORDER_ID:
      return push_text(reader, key, fields.order_ids);
    case f::SSBOE:
      return store(detail::read_int32(reader, key), fields.ssboe);
    case f::USECS:
      return store(detail::read_uint32(reader, key), fields.usecs);
    // These values are not kept, but they are still read so that a wrong wire type fails the
    // frame. Returning false would skip them without that check.
    case f::SOURCE_SSBOE:
    case f::SOURCE_USECS:
    case f::SOURCE_NSECS:
    case f::JOP_SSBOE:
    case f::JOP_NSECS:
      return read_only(detail::read_uint64(reader, key));
    case DEPTH_SIDE:
      // The side field number feeds transaction_types, which decode_depth_by_order turns into each
      // entry's side.
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.transaction_types));
    case DEPTH_ORDER_PRIORITY:
      return detail::consumed(detail::read_repeated_uint64(reader, key, fields.priorities));
    case DEPTH_PRICE:
      return detail::consumed(detail::read_repeated_doubles(reader, key, fields.prices));
    case DEPTH_SIZE:
      return detail::consumed(detail::read_repeated_int32(reader, key, fields.sizes));
    case PREV_DEPTH_PRICE:
      return detail::consumed(detail::read_repeated_doubles(reader, key, fields.previous_prices));
    case PREV_DEPTH_PRICE_FLAG:
      return detail::consumed(detail::read_repeated_uint64(reader, key, fields.previous_flags));
    default:
      return false;
  }
}

void push_depth_entry(std::vector<RithmicDepthEntry>& entries, RithmicDepthEntry entry) {
  entries.push_back(std::move(entry));
}

// symbols[i] and exchanges[i] name one instrument; both lists must be equally long before
// next_end_instrument runs.
struct EndFields {
  std::vector<std::string_view> symbols;
  std::vector<std::string_view> exchanges;
  std::optional<std::uint64_t> sequence_number;
  std::optional<std::int32_t> ssboe;
  std::optional<std::uint32_t> usecs;
};

// Follows the same convention as next_snapshot_order: an empty result is the end of the list only
// while failure is unset.
std::optional<RithmicSymbolExchange> next_end_instrument(const EndFields& fields, std::size_t& index,
                                                         std::optional<Error>& failure) {
  if (index >= fields.symbols.size())
    return std::nullopt;
  const std::size_t i = index++;
  auto symbol = check_text(fields.symbols[i], "depth_by_order_end.symbol");
  if (!symbol) {
    failure = symbol.error();
    return std::nullopt;
  }
  auto exchange = check_text(fields.exchanges[i], "depth_by_order_end.exchange");
  if (!exchange) {
    failure = exchange.error();
    return std::nullopt;
  }
  return RithmicSymbolExchange{std::string(fields.symbols[i]), std::string(fields.exchanges[i])};
}

}  // namespace

// Gives each entry its previous price or none. Flags {1, 0, 1} accept either a full price list
// {10, 0, 11} or a compact one {10, 11}; both give 10, none, 11. Without flags the prices must be
// absent altogether or match the entries one to one.
foundation::Result<std::vector<std::optional<double>>, RithmicProtocolError> pair_previous_prices(
    std::size_t entries, std::span<const double> previous_prices, std::span<const bool> flags) {
  std::vector<std::optional<double>> paired(entries);
  if (!flags.empty()) {
    if (flags.size() != entries)
      return fail(Error::named(Kind::ParallelFieldLength, "depth_by_order.prev_depth_price_flag"));
    // Testing the full form first creates no ambiguity: a compact list can be as long as the flags
    // only when every flag is set, and then both readings agree. A price under an unset flag is
    // dropped here, so a zero filler never reaches the caller's price check.
    if (previous_prices.size() == flags.size()) {
      for (std::size_t i = 0; i < entries; ++i) {
        if (flags[i])
          paired[i] = previous_prices[i];
      }
      return paired;
    }
    // In the compact form only flagged entries have a price, so the number of set flags must equal
    // the number of prices. That equality keeps next within the list below.
    std::size_t set = 0;
    for (const bool flag : flags)
      set += flag ? 1 : 0;
    if (set != previous_prices.size())
      return fail(Error::named(Kind::ParallelFieldLength, "depth_by_order.prev_depth_price"));
    std::size_t next = 0;
    for (std::size_t i = 0; i < entries; ++i) {
      if (flags[i])
        paired[i] = previous_prices[next++];
    }
    return paired;
  }
  if (previous_prices.empty())
    return paired;
  if (previous_prices.size() != entries)
    return fail(Error::named(Kind::ParallelFieldLength, "depth_by_order.prev_depth_price"));
  for (std::size_t i = 0; i < entries; ++i)
    paired[i] = previous_prices[i];
  return paired;
}

namespace detail {

// The code lists decide which kind of frame this is: handler codes mark a data frame, response
// codes mark the end. Their shape is checked before either builder runs.
foundation::Result<RithmicMarketMessage, RithmicProtocolError> decode_depth_snapshot(
    std::span<const std::uint8_t> frame) {
  SnapshotFields fields;
  auto read = for_each_field(
      frame, [&](WireReader& reader, FieldKey key) { return read_snapshot_field(reader, key, fields); });
  if (!read)
    return fail(decode_error(read.error()));

  // Compares count and not the size of kept, which stops growing at one past the limit.
  if (fields.user_msg.count() > MAX_USER_MSG_ENTRIES)
    return fail(Error::repeated_field_limit("depth_by_order_snapshot.user_msg", MAX_USER_MSG_ENTRIES));
  for (const std::string_view text : fields.user_msg.kept()) {
    auto checked = check_text(text, "depth_by_order_snapshot.user_msg");
    if (!checked)
      return fail(checked.error());
  }
  const auto rq = fields.rq_handler_rp_code.kept();
  const auto rp = fields.rp_code.kept();
  auto rq_shape = check_code_list_shape("depth_by_order_snapshot.rq_handler_rp_code", rq);
  if (!rq_shape)
    return fail(rq_shape.error());
  auto rp_shape = check_code_list_shape("depth_by_order_snapshot.rp_code", rp);
  if (!rp_shape)
    return fail(rp_shape.error());
  // Exactly one of the two lists must be filled; both empty and both filled are refused alike.
  if (rq.empty() == rp.empty())
    return fail(Error::of(Kind::ResponseCodeShape));
  if (!rq.empty()) {
    if (!is_success_code(rq))
      return fail(Error::of(Kind::RejectedDataFrame));
    return snapshot_data_frame(fields);
  }
  return snapshot_end_frame(fields);
}

// Decodes a batch of order updates for one instrument. A single bad entry refuses the whole batch,
// so a caller does not see part of a sequence number's changes.
foundation::Result<RithmicMarketMessage, RithmicProtocolError> decode_depth_by_order(
    std::span<const std::uint8_t> frame) {
  DepthFields fields;
  auto read = for_each_field(
      frame, [&](WireReader& reader, FieldKey key) { return read_depth_field(reader, key, fields); });
  if (!read)
    return fail(decode_error(read.error()));

  auto identity = require_symbol_and_exchange(fields.symbol, fields.exchange);
  if (!identity)
    return fail(identity.error());
  if (!fields.sequence_number || *fields.sequence_number == 0)
    return fail(Error::named(Kind::MissingField, "depth_by_order.sequence_number"));
  if (fields.update_types.empty())
    return fail(Error::named(Kind::MissingField, "depth_by_order.update_type"));
  // Bounding update_types bounds the other lists too, since they must match its length n.
  if (fields.update_types.size() > MAX_DEPTH_ENTRIES)
    return fail(Error::repeated_field_limit("depth_by_order.update_type", MAX_DEPTH_ENTRIES));
  const std::size_t n = fields.update_types.size();
  if (fields.transaction_types.size() != n || fields.prices.size() != n || fields.sizes.size() != n ||
      fields.priorities.size() != n || fields.order_ids.size() != n)
    return fail(Error::named(Kind::ParallelFieldLength, "depth_by_order"));
  // A flag is a protobuf bool: any non-zero varint is set.
  const std::size_t flag_count = fields.previous_flags.size();
  // A plain bool array is used because std::vector<bool> packs its bits and cannot be viewed as a
  // span of bool. With no flags the span is empty, which selects the flagless path.
  auto flags = std::make_unique<bool[]>(flag_count);
  for (std::size_t i = 0; i < flag_count; ++i)
    flags[i] = fields.previous_flags[i] != 0;
  auto previous =
      pair_previous_prices(n, fields.previous_prices, std::span<const bool>(flags.get(), flag_count));
  if (!previous)
    return fail(previous.error());

  RithmicDepthByOrder message;
  message.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t update_type = fields.update_types[i];
    // Wire values 1 to 3 are stored as 0 to 2, and sides 1 and 2 as 0 and 1, so both ranges are
    // checked before the narrowing casts.
    if (update_type < 1 || update_type > 3)
      return fail(Error::named(Kind::UnknownEnum, "depth_by_order.update_type"));
    const std::int32_t side = fields.transaction_types[i];
    if (side != 1 && side != 2)
      return fail(Error::named(Kind::UnknownEnum, "depth_by_order.transaction_type"));
    if (!is_positive_price(fields.prices[i]))
      return fail(Error::named(Kind::InvalidNumber, "depth_by_order.depth_price"));
    // No previous price is valid; one that is present must meet the same rule as the current
    // price.
    const std::optional<double> previous_price = (*previous)[i];
    if (previous_price && !is_positive_price(*previous_price))
      return fail(Error::named(Kind::InvalidNumber, "depth_by_order.prev_depth_price"));
    if (fields.sizes[i] < 0)
      return fail(Error::named(Kind::InvalidNumber, "depth_by_order.depth_size"));
    auto id = check_text(fields.order_ids[i], "depth_by_order.exchange_order_id");
    if (!id)
      return fail(id.error());
    push_depth_entry(
        message.entries,
        RithmicDepthEntry{static_cast<std::uint8_t>(update_type - 1), static_cast<std::uint8_t>(side - 1),
                          fields.prices[i], previous_price, static_cast<std::uint32_t>(fields.sizes[i]),
                          fields.priorities[i], std::string(fields.order_ids[i])});
  }
  auto time = optional_time(fields.ssboe, fields.usecs);
  if (!time)
    return fail(time.error());
  message.symbol = std::move(identity->symbol);
  message.exchange = std::move(identity->exchange);
  message.sequence_number = *fields.sequence_number;
  message.time = *time;
  return RithmicMarketMessage{std::move(message)};
}

foundation::Result<RithmicMarketMessage, RithmicProtocolError> decode_depth_by_order_end(
    std::span<const std::uint8_t> frame) {
  EndFields fields;
  // The return type is spelled out because the branches return both WireResult<bool> and plain
  // bool, which a lambda cannot deduce to one type.
  auto read = for_each_field(frame, [&](WireReader& reader, FieldKey key) -> WireResult<bool> {
    switch (key.number) {
      case f::SYMBOL:
        return push_text(reader, key, fields.symbols);
      case f::EXCHANGE:
        return push_text(reader, key, fields.exchanges);
      case f::SEQUENCE_NUMBER:
        return store(read_uint64(reader, key), fields.sequence_number);
      case f::SSBOE:
        return store(read_int32(reader, key), fields.ssboe);
      case f::USECS:
        return store(read_uint32(reader, key), fields.usecs);
      default:
        return false;
    }
  });
  if (!read)
    return fail(decode_error(read.error()));

  // At least one instrument is required, and equal lengths let one index serve both lists. All
  // three violations give the same error.
  if (fields.symbols.empty() || fields.symbols.size() > MAX_DEPTH_ENTRIES ||
      fields.symbols.size() != fields.exchanges.size())
    return fail(Error::named(Kind::ParallelFieldLength, "depth_by_order_end"));
  RithmicDepthByOrderEnd end;
  end.instruments.reserve(fields.symbols.size());
  std::size_t index = 0;
  std::optional<Error> failure;
  while (auto instrument = next_end_instrument(fields, index, failure))
    end.instruments.push_back(std::move(*instrument));
  // Tells a refused instrument from the normal end of the loop; without it a shortened list would
  // be returned as complete.
  if (failure)
    return fail(*failure);
  if (!fields.sequence_number || *fields.sequence_number == 0)
    return fail(Error::named(Kind::MissingField, "depth_by_order_end.sequence_number"));
  auto time = optional_time(fields.ssboe, fields.usecs);
  if (!time)
    return fail(time.error());
  end.sequence_number = *fields.sequence_number;
  end.time = *time;
  return RithmicMarketMessage{std::move(end)};
}

}  // namespace detail

}  // namespace torvelane::rithmic_protocol
