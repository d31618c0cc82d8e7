/*
 * Turns Hyperliquid JSON into typed records: books, bbo envelopes, candles, trades and metadata.
 * For stream records the reader's arena parser builds a tree, bind matches object members or array
 * elements to a fixed list of names, and the field helpers check each slot. These records hold
 * views, and lists are spans over vectors kept in the reader, so a result must be used before the
 * next read on the same reader and while its source text lives. Metadata records go through
 * json::bind_record instead and own their strings.
 */
#include <array>
#include <limits>

#include "foundation/json/arena_parser.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/raw_text.hpp"
#include "foundation/json/record.hpp"
#include "hyperliquid_market/wire_records.hpp"

namespace torvelane::hyperliquid_market {
namespace {

namespace json = foundation::json;
using foundation::fail;

// A bound field: its value in the tree and, where the reader asked for it,
// its exact source text.
struct Slot {
  // Null means the field was not given at all; a JSON null is a value like any other and leaves
  // this pointer set.
  const json::Value* value = nullptr;
  // Stays empty unless the record was bound with SourceText::yes.
  std::string_view text;
};

// With yes, a second cursor walks the text in step with the tree. Candles ask for it because they
// keep their decimals as source text.
enum class SourceText : bool { no, yes };

// Record keys are a few bytes long; compared in line they cost less than
// the library compare's call for every candidate name.
bool same_key(std::string_view name, std::string_view key) {
  if (name.size() != key.size())
    return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != key[i])
      return false;
  }
  return true;
}

// Binds a record given as an object or as an array of field values. Object
// members are walked in document order (the parser keeps every member), so
// a declared key given twice is seen here; the raw cursors run alongside
// the tree to hand out each value's exact text.
template <std::size_t N>
WireResult<std::array<Slot, N>> bind(const json::Value& node, std::string_view text,
                                     const std::array<std::string_view, N>& names, SourceText source) {
  std::array<Slot, N> slots{};
  if (const json::Object* object = node.if_object()) {
    json::RawObjectCursor cursor(text);
    for (const json::Member& member : *object) {
      std::string_view raw;
      // The cursor has to step for undeclared members as well, so this comes before the name
      // lookup; skipping one would pair later values with the wrong text.
      if (source == SourceText::yes) {
        const auto entry = cursor.next();
        if (!entry)
          return fail(WireReadError::MalformedJson);
        raw = entry->value;
      }
      std::size_t i = 0;
      while (i < N && !same_key(names[i], member.key()))
        ++i;
      // An undeclared key is passed over, even when it is repeated.
      if (i == N)
        continue;
      // A first value of JSON null also fills the slot, so a second one after it is still a
      // repeat.
      if (slots[i].value != nullptr)
        return fail(WireReadError::RepeatedField);
      slots[i] = {&member.value(), raw};
    }
    return slots;
  }
  const json::Array* array = node.if_array();
  if (array == nullptr)
    return fail(WireReadError::NotARecord);
  // A shorter array is accepted and its trailing slots stay null: a trade given as five elements
  // simply has no "tid" and no "hash".
  if (array->size() > N)
    return fail(WireReadError::TooManyElements);
  json::RawArrayCursor cursor(text);
  for (std::size_t i = 0; i < array->size(); ++i) {
    if (source == SourceText::yes) {
      const auto entry = cursor.next();
      if (!entry)
        return fail(WireReadError::MalformedJson);
      slots[i].text = *entry;
    }
    // Position alone decides the field here: element i belongs to names[i].
    slots[i].value = &(*array)[i];
  }
  return slots;
}

// Field kinds. An absent slot is the caller's to default or refuse.
WireResult<std::string_view> text_field(const Slot& slot) {
  // An absent field and a wrong type are told apart: a JSON null is present but no string, so it
  // ends as InvalidField.
  if (slot.value == nullptr)
    return fail(WireReadError::MissingField);
  const auto text = slot.value->get_string();
  if (!text)
    return fail(WireReadError::InvalidField);
  return *text;
}

WireResult<std::optional<std::string_view>> optional_text_field(const Slot& slot) {
  // Absent and JSON null mean the same for an optional field; any other value that is not a string
  // is an error.
  if (slot.value == nullptr || slot.value->is_null())
    return std::optional<std::string_view>();
  const auto text = slot.value->get_string();
  if (!text)
    return fail(WireReadError::InvalidField);
  return std::optional<std::string_view>(*text);
}

WireResult<std::uint32_t> uint32_value(const json::Value& value) {
  const auto number = value.get_uint64();
  // Refused rather than cut short: 4294967295 passes, 4294967296 does not.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max())
    return fail(WireReadError::InvalidField);
  return static_cast<std::uint32_t>(*number);
}

WireResult<std::int64_t> int64_value(const json::Value& value) {
  const auto number = value.get_int64();
  if (!number)
    return fail(WireReadError::InvalidField);
  return *number;
}

WireResult<std::optional<std::uint64_t>> optional_uint64_field(const Slot& slot) {
  if (slot.value == nullptr || slot.value->is_null())
    return std::optional<std::uint64_t>();
  const auto number = slot.value->get_uint64();
  if (!number)
    return fail(WireReadError::InvalidField);
  return std::optional<std::uint64_t>(*number);
}

WireResult<std::optional<std::string_view>> raw_decimal_field(const Slot& slot) {
  if (slot.value == nullptr || slot.value->is_null())
    return std::optional<std::string_view>();
  // Strings and numbers are both accepted, and the source text is handed on instead of a converted
  // number, so no digit is lost to floating point. The slot must have been bound with
  // SourceText::yes, or the text would be empty.
  if (!slot.value->is_string() && !slot.value->is_number())
    return fail(WireReadError::DecimalNotText);
  return std::optional<std::string_view>(slot.text);
}

// Assigns the value or returns the error from the enclosing function, which must therefore return
// a WireResult. The do/while form makes it a single statement, so it can stand under an if without
// braces, as the candle times do.
#define TRY_FIELD(target, expression)          \
  do {                                         \
    auto field_result_ = (expression);         \
    if (!field_result_)                        \
      return fail(field_result_.error());      \
    target = std::move(field_result_).value(); \
  } while (false)

// The order in these lists is part of the format: it gives the positions in the array form and the
// slot indices the readers use. Reordering a list means changing its reader too.
constexpr std::array<std::string_view, 3> kLevelNames = {"px", "sz", "n"};
constexpr std::array<std::string_view, 3> kBookNames = {"coin", "time", "levels"};
constexpr std::array<std::string_view, 3> kBboNames = {"coin", "time", "bbo"};
// "t" and "T" are two different fields; same_key compares exact bytes, so case keeps them apart.
constexpr std::array<std::string_view, 7> kCandleNames = {"t", "T", "o", "h", "l", "c", "v"};
constexpr std::array<std::string_view, 7> kTradeNames = {"coin", "side", "px", "sz", "time", "tid", "hash"};

// Fields are checked in the order px, sz, n, so a level with several bad fields reports the first
// of them.
WireResult<WireLevel> level_of(const Slot& px, const Slot& sz, const Slot& n) {
  WireLevel level;
  TRY_FIELD(level.px, text_field(px));
  TRY_FIELD(level.sz, text_field(sz));
  if (n.value == nullptr)
    return fail(WireReadError::MissingField);
  TRY_FIELD(level.n, uint32_value(*n.value));
  return level;
}

// A book holds forty of these a frame, so the object form, the one the
// service sends, is bound here directly, with the same checks in the same
// order as the general binding.
WireResult<WireLevel> read_level(const json::Value& node) {
  if (const json::Object* object = node.if_object()) {
    std::array<Slot, 3> slots{};
    for (const json::Member& member : *object) {
      const std::string_view key = member.key();
      // Three stands for an undeclared key; 0 to 2 match the positions in kLevelNames.
      std::size_t i = 3;
      if (key.size() == 2 && key[0] == 'p' && key[1] == 'x')
        i = 0;
      else if (key.size() == 2 && key[0] == 's' && key[1] == 'z')
        i = 1;
      else if (key.size() == 1 && key[0] == 'n')
        i = 2;
      if (i == 3)
        continue;
      if (slots[i].value != nullptr)
        return fail(WireReadError::RepeatedField);
      // The slot's text is left empty, as level_of reads only the values.
      slots[i].value = &member.value();
    }
    return level_of(slots[0], slots[1], slots[2]);
  }
  // Takes the array form, and also turns a node that is neither object nor array into NotARecord.
  auto slots = bind(node, {}, kLevelNames, SourceText::no);
  if (!slots)
    return fail(slots.error());
  return level_of((*slots)[0], (*slots)[1], (*slots)[2]);
}

// Exactly two elements, each null (side absent) or a level.
WireResult<WireBboPair> read_bbo_pair(const json::Value& node) {
  const json::Array* array = node.if_array();
  if (array == nullptr)
    return fail(WireReadError::NotAnArray);
  // Three elements are too many, while none or one counts as a missing field.
  if (array->size() != 2)
    return fail(array->size() > 2 ? WireReadError::TooManyElements : WireReadError::MissingField);
  WireBboPair pair;
  // Sides are told apart by position only: [null, {"px":"10","sz":"2","n":1}] leaves first empty
  // and fills second.
  std::optional<WireLevel>* sides[2] = {&pair.first, &pair.second};
  for (std::size_t i = 0; i < 2; ++i) {
    if ((*array)[i].is_null())
      continue;
    auto level = read_level((*array)[i]);
    if (!level)
      return fail(level.error());
    *sides[i] = *level;
  }
  return pair;
}

// One side of a book into `out`, reusing its storage.
bool read_book_side(const json::Value& node, std::vector<WireLevel>& out) {
  out.clear();
  const json::Array* array = node.if_array();
  if (array == nullptr)
    return false;
  out.reserve(array->size());
  for (const json::Value& element : *array) {
    auto level = read_level(element);
    // Levels read before the bad one stay in `out`; WireReader::book points its spans at the
    // storage only after both sides succeeded.
    if (!level)
      return false;
    out.push_back(*level);
  }
  return true;
}

// The text must be exactly that of the node, because bind walks the two side by side.
WireResult<WireCandle> read_candle(const json::Value& node, std::string_view text) {
  auto slots = bind(node, text, kCandleNames, SourceText::yes);
  if (!slots)
    return fail(slots.error());
  WireCandle candle;
  // An absent time keeps the record's default, but one that is present must be an integer, so JSON
  // null fails the candle.
  if ((*slots)[0].value != nullptr)
    TRY_FIELD(candle.open_time_ms, int64_value(*(*slots)[0].value));
  if ((*slots)[1].value != nullptr)
    TRY_FIELD(candle.close_time_ms, int64_value(*(*slots)[1].value));
  // An absent or null price or volume leaves its optional empty; deciding whether that is
  // acceptable is up to the caller.
  TRY_FIELD(candle.open, raw_decimal_field((*slots)[2]));
  TRY_FIELD(candle.high, raw_decimal_field((*slots)[3]));
  TRY_FIELD(candle.low, raw_decimal_field((*slots)[4]));
  TRY_FIELD(candle.close, raw_decimal_field((*slots)[5]));
  TRY_FIELD(candle.volume, raw_decimal_field((*slots)[6]));
  return candle;
}

// The first five fields are required, "tid" and "hash" may be absent or null. Only types are
// checked here: any string passes as side, price or size, and parse_hyperliquid_trades judges the
// contents.
WireResult<WireTrade> read_trade(const json::Value& node) {
  auto slots = bind(node, {}, kTradeNames, SourceText::no);
  if (!slots)
    return fail(slots.error());
  WireTrade trade;
  TRY_FIELD(trade.coin, text_field((*slots)[0]));
  TRY_FIELD(trade.side, text_field((*slots)[1]));
  TRY_FIELD(trade.px, text_field((*slots)[2]));
  TRY_FIELD(trade.sz, text_field((*slots)[3]));
  if ((*slots)[4].value == nullptr)
    return fail(WireReadError::MissingField);
  TRY_FIELD(trade.time_ms, int64_value(*(*slots)[4].value));
  TRY_FIELD(trade.tid, optional_uint64_field((*slots)[5]));
  TRY_FIELD(trade.hash, optional_text_field((*slots)[6]));
  return trade;
}

}  // namespace

std::string_view message(WireReadError error) {
  switch (error) {
    case WireReadError::MalformedJson:
      return "hyperliquid wire text is not well-formed json";
    case WireReadError::NotARecord:
      return "hyperliquid wire record is neither an object nor an array";
    case WireReadError::TooManyElements:
      return "hyperliquid wire record array has too many elements";
    case WireReadError::RepeatedField:
      return "hyperliquid wire record repeats a field";
    case WireReadError::MissingField:
      return "hyperliquid wire record lacks a field";
    case WireReadError::InvalidField:
      return "hyperliquid wire record field is invalid";
    case WireReadError::DecimalNotText:
      return "hyperliquid decimal value is malformed";
    case WireReadError::NotAnArray:
      return "hyperliquid wire records are not an array";
  }
  // Reached only for a value that matches none of the cases above.
  return "hyperliquid wire record is invalid";
}

struct WireReader::Impl {
  // Every member stays in document order, so the record binder can refuse a
  // repeated declared key and still skip repeats of undeclared ones.
  json::ArenaParser parser{json::ParseOptions{128, json::RepeatedKey::KeepAll}};
  // Holds the bid side only. The asks have a vector of their own so that both spans of one book
  // can be valid together.
  std::vector<WireLevel> levels;
  std::vector<WireLevel> asks;
  std::vector<WireCandle> candles;
  std::vector<WireTrade> trades;

  // The returned tree belongs to the parser and is replaced by the next parse, along with the
  // views taken from it.
  WireResult<const json::Value*> parse(std::string_view text) {
    auto parsed = parser.parse(text);
    if (!parsed)
      return fail(WireReadError::MalformedJson);
    return *parsed;
  }

  // Reads every element of an array into `out`, reusing its storage. Each
  // element's source text is found only for records that keep raw texts.
  template <typename Record, typename ReadOne>
  WireResult<std::span<const Record>> read_array(const json::Value& node, std::string_view text,
                                                 std::vector<Record>& out, SourceText source,
                                                 ReadOne read_one) {
    // Cleared before the type check, so a failure of any kind leaves no records of an earlier read
    // behind.
    out.clear();
    const json::Array* array = node.if_array();
    if (array == nullptr)
      return fail(WireReadError::NotAnArray);
    out.reserve(array->size());
    json::RawArrayCursor cursor(text);
    for (const json::Value& element : *array) {
      std::string_view element_text;
      if (source == SourceText::yes) {
        const auto found = cursor.next();
        if (!found) {
          out.clear();
          return fail(WireReadError::MalformedJson);
        }
        element_text = *found;
      }
      auto record = read_one(element, element_text);
      if (!record) {
        // One bad element fails the whole array; the records read so far are dropped.
        out.clear();
        return fail(record.error());
      }
      out.push_back(*record);
    }
    // Views `out` itself, so the next read into the same vector overwrites what the span shows.
    return std::span<const Record>(out);
  }
};

// These members are defined here because the unique_ptr can destroy Impl only where the type is
// complete. A moved-from reader has no Impl and must be assigned a new one before it reads again.
WireReader::WireReader() : impl_(std::make_unique<Impl>()) {}
WireReader::WireReader(WireReader&&) noexcept = default;
WireReader& WireReader::operator=(WireReader&&) noexcept = default;
WireReader::~WireReader() = default;

WireResult<WireBook> WireReader::book(std::string_view text) {
  auto root = impl_->parse(text);
  if (!root)
    return fail(root.error());
  return book(**root);
}

// Also takes a node parsed elsewhere. The coin and level texts then depend on that node's
// document, while the level records still sit in this reader's vectors.
WireResult<WireBook> WireReader::book(const json::Value& node) {
  auto slots = bind(node, {}, kBookNames, SourceText::no);
  if (!slots)
    return fail(slots.error());
  WireBook book;
  TRY_FIELD(book.coin, text_field((*slots)[0]));
  if ((*slots)[1].value == nullptr)
    return fail(WireReadError::MissingField);
  TRY_FIELD(book.time_ms, int64_value(*(*slots)[1].value));
  const json::Value* levels = (*slots)[2].value;
  const json::Array* sides = levels != nullptr ? levels->if_array() : nullptr;
  // Unreadable levels do not fail the book: the coin and time are still returned, and
  // levels_readable is not set. Both sides must read before either span is assigned.
  if (sides != nullptr && sides->size() == 2 && read_book_side((*sides)[0], impl_->levels) &&
      read_book_side((*sides)[1], impl_->asks)) {
    book.levels_readable = true;
    book.bids = impl_->levels;
    book.asks = impl_->asks;
  }
  return book;
}

WireResult<WireBboEnvelope> WireReader::bbo_envelope(std::string_view text) {
  auto root = impl_->parse(text);
  if (!root)
    return fail(root.error());
  return bbo_envelope(**root);
}

WireResult<WireBboEnvelope> WireReader::bbo_envelope(const json::Value& node) {
  auto slots = bind(node, {}, kBboNames, SourceText::no);
  if (!slots)
    return fail(slots.error());
  WireBboEnvelope envelope;
  TRY_FIELD(envelope.coin, text_field((*slots)[0]));
  // Unlike the levels of a book, the pair is required, and both members must be present before
  // either is examined.
  if ((*slots)[1].value == nullptr || (*slots)[2].value == nullptr)
    return fail(WireReadError::MissingField);
  TRY_FIELD(envelope.time_ms, int64_value(*(*slots)[1].value));
  TRY_FIELD(envelope.bbo, read_bbo_pair(*(*slots)[2].value));
  return envelope;
}

WireResult<WireCandle> WireReader::candle(std::string_view text) {
  auto root = impl_->parse(text);
  if (!root)
    return fail(root.error());
  return read_candle(**root, text);
}

WireResult<std::span<const WireCandle>> WireReader::candles_or_candle(std::string_view text) {
  auto root = impl_->parse(text);
  if (!root)
    return fail(root.error());
  // The array form is tried first, and an empty array gives an empty list. After any failure the
  // root is read as one candle: for a flat array such as [1, 2, "10"] the first element is no
  // record, so the array itself is bound by position.
  if (auto page = impl_->read_array(**root, text, impl_->candles, SourceText::yes, read_candle))
    return page;
  auto single = read_candle(**root, text);
  // When both readings fail, the error reported is that of the single candle.
  if (!single)
    return fail(single.error());
  // Stored in the shared vector so that one candle comes back in the same form as a page.
  impl_->candles.assign(1, *single);
  return std::span<const WireCandle>(impl_->candles);
}

WireResult<std::span<const WireTrade>> WireReader::trades(std::string_view text) {
  auto root = impl_->parse(text);
  if (!root)
    return fail(root.error());
  // No source texts are needed, since price and size must be JSON strings and are read from the
  // tree.
  return impl_->read_array(**root, text, impl_->trades, SourceText::no,
                           [](const json::Value& node, std::string_view) { return read_trade(node); });
}

// Metadata records, from a value tree: object or array form, missing
// trailing elements and absent keys take their defaults.
namespace {

constexpr json::RecordShape kMetaShape{json::UnknownKeys::Skip, json::ArrayForm::AllowFewer};

// An absent value gives an empty string, a value that is not a string is an error. The text is
// copied so that the record can outlive the tree.
WireResult<std::string> owned_text(const json::Value* value) {
  if (value == nullptr)
    return std::string();
  const auto text = value->get_string();
  if (!text)
    return fail(WireReadError::InvalidField);
  return std::string(*text);
}

WireResult<std::uint32_t> uint32_or_zero(const json::Value* value) {
  if (value == nullptr)
    return std::uint32_t{0};
  return uint32_value(*value);
}

// An absent list is an empty one. A value that is not an array fails, and so does the whole list
// at its first bad element.
template <typename Record, typename ReadOne>
WireResult<std::vector<Record>> read_list(const json::Value* value, ReadOne read_one) {
  std::vector<Record> out;
  if (value == nullptr)
    return out;
  const json::Array* array = value->if_array();
  if (array == nullptr)
    return fail(WireReadError::NotAnArray);
  out.reserve(array->size());
  for (const json::Value& element : *array) {
    auto record = read_one(element);
    if (!record)
      return fail(record.error());
    out.push_back(std::move(record).value());
  }
  return out;
}

WireResult<PerpAsset> read_perp_asset(const json::Value& value) {
  constexpr std::array<std::string_view, 2> kNames = {"name", "szDecimals"};
  // Whatever the reason bind_record refuses the value, the caller sees NotARecord.
  auto fields = json::bind_record(value, kNames, kMetaShape);
  if (!fields)
    return fail(WireReadError::NotARecord);
  PerpAsset asset;
  TRY_FIELD(asset.name, owned_text((*fields)[0]));
  TRY_FIELD(asset.sz_decimals, uint32_or_zero((*fields)[1]));
  return asset;
}

WireResult<SpotToken> read_spot_token(const json::Value& value) {
  constexpr std::array<std::string_view, 3> kNames = {"name", "szDecimals", "index"};
  auto fields = json::bind_record(value, kNames, kMetaShape);
  if (!fields)
    return fail(WireReadError::NotARecord);
  SpotToken token;
  TRY_FIELD(token.name, owned_text((*fields)[0]));
  TRY_FIELD(token.sz_decimals, uint32_or_zero((*fields)[1]));
  TRY_FIELD(token.index, uint32_or_zero((*fields)[2]));
  return token;
}

WireResult<SpotPair> read_spot_pair(const json::Value& value) {
  constexpr std::array<std::string_view, 3> kNames = {"name", "tokens", "index"};
  auto fields = json::bind_record(value, kNames, kMetaShape);
  if (!fields)
    return fail(WireReadError::NotARecord);
  SpotPair pair;
  TRY_FIELD(pair.name, owned_text((*fields)[0]));
  TRY_FIELD(pair.tokens, read_list<std::uint32_t>((*fields)[1], uint32_value));
  // Absent and JSON null both leave the pair's index unset, whereas a token without an index gets
  // 0.
  if (const json::Value* index = (*fields)[2]; index != nullptr && !index->is_null()) {
    std::uint32_t number = 0;
    TRY_FIELD(number, uint32_value(*index));
    pair.index = number;
  }
  return pair;
}

}  // namespace

WireResult<std::vector<PerpAsset>> read_perp_assets(const json::Value& value) {
  return read_list<PerpAsset>(&value, read_perp_asset);
}

WireResult<PerpMeta> read_perp_meta(const json::Value& value) {
  constexpr std::array<std::string_view, 1> kNames = {"universe"};
  auto fields = json::bind_record(value, kNames, kMetaShape);
  if (!fields)
    return fail(WireReadError::NotARecord);
  PerpMeta meta;
  // Without "universe" the result is an empty list, not an error.
  if (const json::Value* universe = (*fields)[0])
    TRY_FIELD(meta.universe, read_perp_assets(*universe));
  return meta;
}

WireResult<std::vector<SpotPair>> read_spot_pairs(const json::Value& value) {
  return read_list<SpotPair>(&value, read_spot_pair);
}

WireResult<std::vector<SpotToken>> read_spot_tokens(const json::Value& value) {
  return read_list<SpotToken>(&value, read_spot_token);
}

WireResult<SpotMeta> read_spot_meta(const json::Value& value) {
  constexpr std::array<std::string_view, 2> kNames = {"universe", "tokens"};
  auto fields = json::bind_record(value, kNames, kMetaShape);
  if (!fields)
    return fail(WireReadError::NotARecord);
  SpotMeta meta;
  // The two lists are independent: either may be absent and stays empty, but a bad entry in one
  // fails the whole record.
  if (const json::Value* universe = (*fields)[0])
    TRY_FIELD(meta.universe, read_spot_pairs(*universe));
  if (const json::Value* tokens = (*fields)[1])
    TRY_FIELD(meta.tokens, read_spot_tokens(*tokens));
  return meta;
}

std::optional<std::string_view> candle_entry_coin(const json::Value& element) {
  const json::Object* object = element.if_object();
  if (object == nullptr)
    return std::nullopt;
  const json::Value* coin = object->find("s");
  // "coin" is consulted only when "s" is absent; an "s" that is not a string gives no coin at all.
  if (coin == nullptr)
    coin = object->find("coin");
  if (coin == nullptr)
    return std::nullopt;
  return coin->get_string();
}

bool trades_payload_mixes_markets(std::span<const json::Value> elements, std::string_view coin) {
  for (const json::Value& element : elements) {
    const json::Object* object = element.if_object();
    const json::Value* trade_coin = object != nullptr ? object->find("coin") : nullptr;
    // An entry that is not an object, or has no string coin, counts as another market, so a
    // payload passes only if each entry names the coin itself.
    if (trade_coin == nullptr || trade_coin->get_string() != coin)
      return true;
  }
  return false;
}

bool candle_payload_mixes_markets(std::span<const json::Value> elements, std::string_view coin) {
  for (const json::Value& element : elements) {
    // An entry without a readable coin compares unequal to any coin and so counts as mixed; an
    // empty payload does not.
    if (candle_entry_coin(element) != coin)
      return true;
  }
  return false;
}

}  // namespace torvelane::hyperliquid_market
