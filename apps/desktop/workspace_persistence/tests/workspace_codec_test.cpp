/*
 * Tests the workspace state's Protobuf codec from two sides: against classes generated from a
 * schema, and against bytes written out by hand. Seeded random states are encoded, compared byte
 * for byte with the generated classes and decoded again. The hand-made cases fix details that
 * random data would not point out: presence of zero values, error texts with their context,
 * merging of repeated fields and the nesting limit. Small builders assemble those bytes from the
 * inside out, wrapping a body in a chart, a pane and a tab.
 */
#include "workspace_persistence/workspace_codec.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "workspace_state_oracle.pb.h"

namespace torvelane::workspace_persistence {
namespace {

namespace oracle = torvelane::workspace_oracle;
using Bytes = std::vector<std::uint8_t>;

// Seven bits per byte, lowest first, with the top bit set on all but the last byte. 300 becomes
// 0xAC 0x02: the low seven bits are 0x2C, marked with 0x80, and 300 >> 7 is 2. Zero still yields
// one byte.
Bytes varint(std::uint64_t value) {
  Bytes out;
  while (value >= 0x80) {
    // The cast keeps the low eight bits, so only seven bits of the value and the continuation bit
    // get through.
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Key bytes, then the body behind its length.
Bytes nested(Bytes key, const Bytes& body) {
  return cat({key, varint(body.size()), body});
}

// The key is a varint itself: 0x82 0x01 is 130, which is field 16 with wire type 2,
// length-delimited. Field numbers from 16 up need a second key byte.
Bytes tab_bytes(const Bytes& body) {
  return nested({0x82, 0x01}, body);
}
// 0x22 is 34, field 4 with wire type 2. This is the panes field when it stands inside a tab's
// body.
Bytes pane_bytes(const Bytes& body) {
  return nested({0x22}, body);
}
// 0x52 is 82, field 10 with wire type 2, the chart inside a pane.
Bytes chart_bytes(const Bytes& body) {
  return nested({0x52}, body);
}

// Success turns into the text "decoded", so a case that expected an error fails with a readable
// difference instead of touching a missing error.
std::string error_text(const Bytes& bytes) {
  auto decoded = decode_workspace_state(bytes);
  return decoded ? std::string("decoded") : decoded.error().display();
}

// --- random states, checked against the generated classes ---------------

class RandomStates {
 public:
  // The seed fixes the whole state, so a failing seed named in the trace can be run again by
  // itself.
  explicit RandomStates(std::uint64_t seed) : random_(seed) {}

  WorkspaceState state() {
    WorkspaceState s;
    s.provider = text();
    s.market = text();
    s.interval_seconds = u32();
    // The count is drawn once, in the loop's initialiser. Counting down avoids drawing a new bound
    // on each pass.
    for (int i = count(3); i > 0; --i)
      s.watchlist.push_back(text());
    s.workspace_revision = u64();
    s.schema_revision = u32();
    s.layout_generation = u64();
    s.active_workspace_id = u64();
    for (int i = count(3); i > 0; --i)
      s.workspace_tabs.push_back(tab());
    return s;
  }

 private:
  // The bound is included: count(3) gives 0 to 3, so empty lists come up as well.
  int count(int most) { return static_cast<int>(random_() % static_cast<std::uint64_t>(most + 1)); }
  bool coin() { return (random_() & 1) != 0; }

  // Zero half of the time, else a value of any byte length.
  std::uint64_t u64() {
    if (coin())
      return 0;
    // From 1 to 64, so the shift below stays between 0 and 63; shifting by 64 would be undefined.
    // With 7 bits the result is at most 127 and fits a one-byte varint.
    const unsigned bits = 1 + static_cast<unsigned>(random_() % 64);
    return random_() >> (64 - bits);
  }
  // Keeps the low half of a 64-bit draw. i32 reinterprets that half, so negative values occur and
  // exercise the ten-byte form.
  std::uint32_t u32() { return static_cast<std::uint32_t>(u64()); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  std::string text() {
    // The empty string is listed twice to make it more frequent. The non-ASCII entries have more
    // bytes than characters, which would expose a length counted in characters.
    static const char* const kTexts[] = {"", "", "BTC-PERP", "hyperliquid:perp:BTC", "Å∑ß", "€", "x"};
    std::string t = kTexts[random_() % std::size(kTexts)];
    // Adds up to 199 letters, which takes some lengths past 127 and so into a two-byte length
    // prefix.
    if (coin() && !t.empty())
      t += std::string(random_() % 200, 'z');
    return t;
  }
  template <typename T>
  std::optional<T> maybe(T value) {
    // The argument is drawn before this coin, so the value uses up random numbers whether or not
    // it is kept.
    return coin() ? std::optional<T>(value) : std::nullopt;
  }

  InstallProviderInstrument instrument() {
    // Braced initialisers are evaluated from left to right, so the draws follow the order of the
    // fields. As plain function arguments their order would be unspecified, and a seed could mean
    // different states with different compilers.
    return {text(), u64(), u64(), text(), text(), text(), text(), u32(), u32(), text(), maybe(u64())};
  }

  WorkspaceLayoutState layout(int depth) {
    // Depth bounds the recursion: layout(4) yields at most five levels, far below the decoder's
    // limit. The children are drawn independently, so a node with only a second child turns up
    // too.
    WorkspaceLayoutState node{u64(), i32(), u32(), {}, {}};
    if (depth > 0 && coin())
      node.first = LayoutSubtree(layout(depth - 1));
    if (depth > 0 && coin())
      node.second = LayoutSubtree(layout(depth - 1));
    return node;
  }

  WorkspaceChartState chart() {
    WorkspaceChartState c;
    c.chart_type = text();
    c.lumetra_state_json = text();
    for (int i = count(3); i > 0; --i)
      c.indicators.push_back({text(), coin()});
    if (coin())
      c.price_axis = WorkspacePriceAxisState{u32(), u32(), coin(), maybe(u32())};
    for (int i = count(4); i > 0; --i)
      c.locked_drawing_ids.push_back(u32());
    c.crosshair_mode = u32();
    for (int i = count(3); i > 0; --i) {
      c.price_alerts.push_back({text(), coin() ? std::optional(instrument()) : std::nullopt, i64(), u32(),
                                u32(), i32(), i32(), i32(), i64()});
    }
    return c;
  }

  WorkspacePaneState pane() {
    WorkspacePaneState p;
    p.pane_id = u64();
    p.consumer_id = u64();
    p.kind = i32();
    if (coin())
      p.instrument = instrument();
    if (coin())
      p.series = SeriesKey{text(), text(), u32(), u32(), text(), i32()};
    // i64 is zero at least half of the time, so a viewport end that is present and zero is common
    // and has to stay distinct from an absent one.
    p.viewport_start_unix_nanos = maybe(i64());
    p.viewport_end_unix_nanos = maybe(i64());
    p.size_basis_points = u32();
    p.generation = u64();
    if (coin())
      p.chart = chart();
    return p;
  }

  WorkspaceTabState tab() {
    WorkspaceTabState t;
    t.workspace_id = u64();
    t.label = text();
    t.split_axis = i32();
    for (int i = count(3); i > 0; --i)
      t.panes.push_back(pane());
    t.active_pane_id = u64();
    t.generation = u64();
    if (coin())
      t.layout = layout(4);
    return t;
  }

  std::mt19937_64 random_;
};

// An independent field-by-field mapping onto the generated classes.
void to_oracle(const InstallProviderInstrument& m, oracle::InstallProviderInstrument& o) {
  // Plain fields are set even when zero, because the generated class leaves default values out by
  // itself. The increment at the end tracks presence and is set only when the state has one.
  o.set_provider(m.provider);
  o.set_session_generation(m.session_generation);
  o.set_selection_generation(m.selection_generation);
  o.set_instrument_id(m.instrument_id);
  o.set_provider_symbol(m.provider_symbol);
  o.set_display_symbol(m.display_symbol);
  o.set_venue_id(m.venue_id);
  o.set_price_scale(m.price_scale);
  o.set_quantity_scale(m.quantity_scale);
  o.set_entitlement_id(m.entitlement_id);
  if (m.price_increment)
    o.set_price_increment(*m.price_increment);
}

// Calling mutable_first or mutable_second creates the child, so they are reached only for children
// that exist; otherwise an empty submessage would be written. The recursion follows the tree down
// to its leaves.
void to_oracle(const WorkspaceLayoutState& m, oracle::WorkspaceLayoutState& o) {
  o.set_pane_id(m.pane_id);
  o.set_split_axis(m.split_axis);
  o.set_ratio_basis_points(m.ratio_basis_points);
  if (m.first)
    to_oracle(*m.first, *o.mutable_first());
  if (m.second)
    to_oracle(*m.second, *o.mutable_second());
}

void to_oracle(const WorkspaceChartState& m, oracle::WorkspaceChartState& o) {
  o.set_chart_type(m.chart_type);
  o.set_lumetra_state_json(m.lumetra_state_json);
  for (const auto& indicator : m.indicators) {
    auto* i = o.add_indicators();
    i->set_kind(indicator.kind);
    i->set_visible(indicator.visible);
  }
  if (m.price_axis) {
    // Creates the axis even if its fields are all at their defaults, since a present but empty
    // axis is still written.
    auto* axis = o.mutable_price_axis();
    axis->set_flags(m.price_axis->flags);
    axis->set_mode(m.price_axis->mode);
    axis->set_left(m.price_axis->left);
    if (m.price_axis->precision)
      axis->set_precision(*m.price_axis->precision);
  }
  for (const std::uint32_t id : m.locked_drawing_ids)
    o.add_locked_drawing_ids(id);
  o.set_crosshair_mode(m.crosshair_mode);
  for (const auto& alert : m.price_alerts) {
    auto* a = o.add_price_alerts();
    a->set_id(alert.id);
    if (alert.instrument)
      to_oracle(*alert.instrument, *a->mutable_instrument());
    a->set_price(alert.price);
    a->set_pane_index(alert.pane_index);
    a->set_price_scale_side(alert.price_scale_side);
    a->set_condition(alert.condition);
    a->set_frequency(alert.frequency);
    a->set_status(alert.status);
    a->set_created_at_unix_nanos(alert.created_at_unix_nanos);
  }
}

oracle::WorkspaceState to_oracle(const WorkspaceState& m) {
  oracle::WorkspaceState o;
  o.set_provider(m.provider);
  o.set_market(m.market);
  o.set_interval_seconds(m.interval_seconds);
  for (const auto& symbol : m.watchlist)
    o.add_watchlist(symbol);
  o.set_workspace_revision(m.workspace_revision);
  o.set_schema_revision(m.schema_revision);
  o.set_layout_generation(m.layout_generation);
  o.set_active_workspace_id(m.active_workspace_id);
  for (const auto& tab : m.workspace_tabs) {
    auto* t = o.add_workspace_tabs();
    t->set_workspace_id(tab.workspace_id);
    t->set_label(tab.label);
    t->set_split_axis(tab.split_axis);
    for (const auto& pane : tab.panes) {
      auto* p = t->add_panes();
      p->set_pane_id(pane.pane_id);
      p->set_consumer_id(pane.consumer_id);
      p->set_kind(pane.kind);
      if (pane.instrument)
        to_oracle(*pane.instrument, *p->mutable_instrument());
      if (pane.series) {
        // As with the axis, obtaining the series marks it as present, so this stays behind the
        // check.
        auto* s = p->mutable_series();
        s->set_provider(pane.series->provider);
        s->set_instrument_id(pane.series->instrument_id);
        s->set_cadence_value(pane.series->cadence_value);
        s->set_definition_revision(pane.series->definition_revision);
        s->set_entitlement_id(pane.series->entitlement_id);
        s->set_cadence(pane.series->cadence);
      }
      if (pane.viewport_start_unix_nanos)
        p->set_viewport_start_unix_nanos(*pane.viewport_start_unix_nanos);
      if (pane.viewport_end_unix_nanos)
        p->set_viewport_end_unix_nanos(*pane.viewport_end_unix_nanos);
      p->set_size_basis_points(pane.size_basis_points);
      p->set_generation(pane.generation);
      if (pane.chart)
        to_oracle(*pane.chart, *p->mutable_chart());
    }
    t->set_active_pane_id(tab.active_pane_id);
    t->set_generation(tab.generation);
    if (tab.layout)
      to_oracle(*tab.layout, *t->mutable_layout());
  }
  return o;
}

// The two encoders share no code here except the state they start from, so equal bytes check field
// numbers, wire types, order and the omission of defaults together.
TEST(WorkspaceCodecTest, RandomStatesMatchTheGeneratedClassesByteForByte) {
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    const WorkspaceState state = RandomStates(seed).state();
    const Bytes bytes = encode_workspace_state(state);
    const oracle::WorkspaceState o = to_oracle(state);
    // Sizes are compared before contents, so a wrong length calculation shows up as such and not
    // as a long byte difference.
    ASSERT_EQ(state.encoded_len(), bytes.size());
    ASSERT_EQ(o.ByteSizeLong(), bytes.size());
    ASSERT_EQ(o.SerializeAsString(), std::string(bytes.begin(), bytes.end()));
    // Checks encoded_len again at the nested levels. A nested length is written in front of its
    // body, so a wrong one would shift whatever follows; testing it here names the message at
    // fault.
    for (int t = 0; t < o.workspace_tabs_size(); ++t) {
      const WorkspaceTabState& tab = state.workspace_tabs[static_cast<std::size_t>(t)];
      ASSERT_EQ(tab.encoded_len(), o.workspace_tabs(t).ByteSizeLong());
      for (int p = 0; p < o.workspace_tabs(t).panes_size(); ++p) {
        const WorkspacePaneState& pane = tab.panes[static_cast<std::size_t>(p)];
        const auto& op = o.workspace_tabs(t).panes(p);
        ASSERT_EQ(pane.encoded_len(), op.ByteSizeLong());
        if (pane.instrument) {
          ASSERT_EQ(install_provider_instrument_encoded_len(*pane.instrument),
                    op.instrument().ByteSizeLong());
        }
        if (pane.chart) {
          ASSERT_EQ(pane.chart->encoded_len(), op.chart().ByteSizeLong());
          for (int a = 0; a < op.chart().price_alerts_size(); ++a) {
            ASSERT_EQ(pane.chart->price_alerts[static_cast<std::size_t>(a)].encoded_len(),
                      op.chart().price_alerts(a).ByteSizeLong());
          }
        }
      }
    }
    // The bytes already match the generated classes, so a failure from here on points at the
    // decoder or at the state's equality.
    auto decoded = decode_workspace_state(bytes);
    ASSERT_TRUE(decoded) << decoded.error().display();
    ASSERT_EQ(decoded.value(), state);
  }
}

TEST(WorkspaceCodecTest, EncodesTheDocumentedBytes) {
  struct Case {
    const char* name;
    WorkspaceState state;
    Bytes bytes;
  };
  // Wraps a pane in an otherwise default tab and state, so the expected bytes contain only the
  // wrappers and the fields under test.
  const auto with_pane = [](WorkspacePaneState pane) {
    WorkspaceState s;
    s.workspace_tabs.push_back({});
    s.workspace_tabs[0].panes.push_back(std::move(pane));
    return s;
  };
  const auto with_chart = [&](WorkspaceChartState chart) {
    WorkspacePaneState pane;
    pane.chart = std::move(chart);
    return with_pane(std::move(pane));
  };
  WorkspaceState one_tab;
  one_tab.workspace_tabs.push_back({});
  WorkspaceState negative_axis;
  negative_axis.workspace_tabs.push_back({});
  // An int32 is sign-extended to 64 bits before it is written, so -1 takes ten bytes. With its key
  // 0x18 the tab's body has 11 bytes, hence the length 0x0B.
  negative_axis.workspace_tabs[0].split_axis = -1;
  WorkspaceState empty_watch_entry;
  // Elements of a repeated field are written even when empty: the first entry becomes 0x22 0x00,
  // where a plain string field would be left out.
  empty_watch_entry.watchlist = {"", "A"};
  WorkspacePaneState viewport;
  // These fields use zigzag coding, which maps 0, -1, 1 to 0, 1, 2, so -1 is the single byte 0x01.
  // The end is present, so its zero is written as 0x38 0x00.
  viewport.viewport_start_unix_nanos = -1;
  viewport.viewport_end_unix_nanos = 0;
  WorkspaceChartState precision_zero;
  // The last member is the precision, present with value 0, and is written as 0x20 0x00. The other
  // three are plain defaults and take no bytes.
  precision_zero.price_axis = WorkspacePriceAxisState{0, 0, false, 0};
  WorkspaceChartState no_precision;
  // An axis with nothing set still leaves 0x22 0x00, which is how the decoder can tell it from no
  // axis at all.
  no_precision.price_axis = WorkspacePriceAxisState{};
  WorkspaceChartState ids;
  // Packed into one run: key 0x2A, length 3, then 0x01 for 1 and 0xAC 0x02 for 300.
  ids.locked_drawing_ids = {1, 300};
  const Case cases[] = {
      {"empty state", {}, {}},
      {"one default tab", one_tab, {0x82, 0x01, 0x00}},
      {"int32 -1 takes ten bytes",
       negative_axis,
       {0x82, 0x01, 0x0B, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"every watchlist entry", empty_watch_entry, {0x22, 0x00, 0x22, 0x01, 'A'}},
      {"viewport -1 as zigzag 1, present 0 written", with_pane(viewport),
       tab_bytes(pane_bytes({0x30, 0x01, 0x38, 0x00}))},
      {"precision 0 written", with_chart(precision_zero),
       tab_bytes(pane_bytes(chart_bytes({0x22, 0x02, 0x20, 0x00})))},
      {"precision absent", with_chart(no_precision), tab_bytes(pane_bytes(chart_bytes({0x22, 0x00})))},
      {"ids packed", with_chart(ids), tab_bytes(pane_bytes(chart_bytes({0x2A, 0x03, 0x01, 0xAC, 0x02})))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked in both directions against the same bytes, so an error made alike in
    // the encoder and the decoder can't cancel out.
    EXPECT_EQ(encode_workspace_state(c.state), c.bytes);
    auto decoded = decode_workspace_state(c.bytes);
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(decoded.value(), c.state);
  }
}

TEST(WorkspaceCodecTest, DecodeErrorsNameTheFaultAndWhereItHappened) {
  // Precedes the text of each decode error, so the cases list only what differs.
  const std::string prefix = "failed to decode Protobuf message: ";
  // The context runs from the innermost field outwards. These are the steps that enclose a field
  // of a chart.
  const std::string in_pane =
      "WorkspacePaneState.chart: WorkspaceTabState.panes: WorkspaceState.workspace_tabs: ";
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  // A fault in a key has no field to name and gets only the enclosing context, as do faults inside
  // unknown fields. Nine varint bytes carry 63 bits, so a tenth may add only one more, and 0x02
  // there is refused. "buffer underflow" means a length runs past the available input; "delimited
  // length exceeded" means that a value was read across the end of its enclosing run. 0x33 opens
  // group 6, which only 0x34 closes. 0xED 0xA0 0x80 would be U+D800, which UTF-8 does not allow.
  const Case cases[] = {
      {"key cut off", {0x80}, "invalid varint"},
      {"value missing", {0x18}, "WorkspaceState.interval_seconds: invalid varint"},
      {"tenth byte above 1",
       {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       "WorkspaceState.interval_seconds: invalid varint"},
      {"eleven bytes",
       {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00},
       "WorkspaceState.interval_seconds: invalid varint"},
      {"key past 32 bits", varint(4294967296ull), "invalid key value: 4294967296"},
      {"wire type 6", {0x0E}, "invalid wire type value: 6"},
      {"wire type 7", {0x3F}, "invalid wire type value: 7"},
      {"field number 0", {0x02, 0x00}, "invalid tag value: 0"},
      {"known field, wrong wire type",
       {0x0D, 0, 0, 0, 0},
       "WorkspaceState.provider: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
      {"tab as a varint",
       {0x80, 0x01, 0x00},
       "WorkspaceState.workspace_tabs: invalid wire type: Varint (expected LengthDelimited)"},
      {"locked ids as fixed32", tab_bytes(pane_bytes(chart_bytes({0x2D, 0, 0, 0, 0}))),
       "WorkspaceChartState.locked_drawing_ids: " + in_pane +
           "invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"string past the end", {0x0A, 0x05, 'a'}, "WorkspaceState.provider: buffer underflow"},
      {"string one past the end", {0x0A, 0x02, 'a'}, "WorkspaceState.provider: buffer underflow"},
      {"tab past the end", {0x82, 0x01, 0x05, 0x08}, "WorkspaceState.workspace_tabs: buffer underflow"},
      {"packed run past the end", tab_bytes(pane_bytes(chart_bytes({0x2A, 0x04, 0x01}))),
       "WorkspaceChartState.locked_drawing_ids: " + in_pane + "buffer underflow"},
      {"field past the tab's end",
       {0x82, 0x01, 0x01, 0x08, 0x05},
       "WorkspaceState.workspace_tabs: delimited length exceeded"},
      {"varint past the packed run", tab_bytes(pane_bytes(chart_bytes({0x2A, 0x01, 0x81, 0x01}))),
       "WorkspaceChartState.locked_drawing_ids: " + in_pane + "delimited length exceeded"},
      {"end group alone", {0x34}, "unexpected end group tag"},
      {"group closed by another number", {0x33, 0x3C}, "unexpected end group tag"},
      {"group without its end", {0x33, 0x08, 0x01}, "invalid varint"},
      {"unknown fixed64 past the end", {0x31, 1, 2, 3}, "buffer underflow"},
      {"unknown run past the end", {0x32, 0x03, 1}, "buffer underflow"},
      {"unknown field in a tab past the end", tab_bytes({0x49, 1, 2}),
       "WorkspaceState.workspace_tabs: buffer underflow"},
      {"not UTF-8",
       {0x0A, 0x01, 0xFF},
       "WorkspaceState.provider: invalid string value: data is not UTF-8 encoded"},
      {"a surrogate",
       {0x12, 0x03, 0xED, 0xA0, 0x80},
       "WorkspaceState.market: invalid string value: data is not UTF-8 encoded"},
      {"instrument provider not UTF-8", tab_bytes(pane_bytes(nested({0x22}, {0x0A, 0x02, 'a', 0xC3}))),
       "InstallProviderInstrument.provider: WorkspacePaneState.instrument: WorkspaceTabState.panes: "
       "WorkspaceState.workspace_tabs: invalid string value: data is not UTF-8 encoded"},
      {"alert instrument venue",
       tab_bytes(pane_bytes(chart_bytes(nested({0x3A}, nested({0x12}, {0x3A, 0x01, 0x80}))))),
       "InstallProviderInstrument.venue_id: WorkspacePriceAlertState.instrument: "
       "WorkspaceChartState.price_alerts: " +
           in_pane + "invalid string value: data is not UTF-8 encoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(c.bytes), prefix + c.text);
  }
}

TEST(WorkspaceCodecTest, DecodingRulesForRepeatsUnknownsAndWidths) {
  // Unknown fields of every wire type, a nested group among them, are skipped.
  const Bytes unknowns = {0x30, 0x96, 0x01, 0x31, 1,    2,    3,    4,    5, 6, 7, 8, 0x32, 0x02, 'x',
                          'y',  0x33, 0x43, 0x08, 0x01, 0x44, 0x34, 0x35, 1, 2, 3, 4, 0x18, 0x05};
  // The unknown fields all carry number 6, from 0x30 to 0x35, with group 8 nested inside group 6.
  // The known field at the end, 0x18 0x05, reads correctly only if skipping stopped at exactly the
  // right byte.
  auto skipped = decode_workspace_state(unknowns);
  ASSERT_TRUE(skipped) << skipped.error().display();
  EXPECT_EQ(skipped->interval_seconds, 5u);

  // 2^32 + 5 in a uint32 keeps its low 32 bits; a ten-byte varint ending in 1 is whole.
  auto wide = decode_workspace_state(cat(
      {{0x18}, varint(4294967301ull), {0x28}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}}));
  ASSERT_TRUE(wide) << wide.error().display();
  EXPECT_EQ(wide->interval_seconds, 5u);
  // The nine bytes of 0xFF give the low 63 bits and the final 0x01 gives the top one.
  EXPECT_EQ(wide->workspace_revision, UINT64_MAX);

  // Last scalar wins; repeated fields append; locked ids take both forms.
  const Bytes ids =
      tab_bytes(pane_bytes(chart_bytes({0x28, 0x07, 0x2A, 0x03, 0x01, 0xAC, 0x02, 0x28, 0x09})));
  auto repeats =
      decode_workspace_state(cat({{0x0A, 0x01, 'a', 0x0A, 0x00, 0x12, 0x01, 'm', 0x12, 0x01, 'n'}, ids}));
  ASSERT_TRUE(repeats) << repeats.error().display();
  // The second provider is sent with length 0. It still counts as the last value and replaces "a"
  // with the empty string.
  EXPECT_EQ(repeats->provider, "");
  EXPECT_EQ(repeats->market, "n");
  // 0x28 carries one id and 0x2A a packed run. The ids stay in order of arrival across both forms:
  // 7, then 1 and 300, then 9.
  EXPECT_EQ(repeats->workspace_tabs.at(0).panes.at(0).chart->locked_drawing_ids,
            (std::vector<std::uint32_t>{7, 1, 300, 9}));

  // Two layouts of one tab merge: a later pane id replaces, a later first merges into the child.
  const Bytes first_layout = nested({0x3A}, cat({{0x08, 0x01}, nested({0x22}, {0x08, 0x02, 0x18, 0x07})}));
  // Sets pane id 3 on the tab's layout and only the split axis on its first child. That child
  // already has pane id 2 and ratio 7 from the first layout, and both must survive.
  const Bytes second_layout = nested({0x3A}, cat({{0x08, 0x03}, nested({0x22}, {0x10, 0x01})}));
  auto merged = decode_workspace_state(tab_bytes(cat({first_layout, second_layout})));
  ASSERT_TRUE(merged) << merged.error().display();
  const WorkspaceLayoutState& layout = *merged->workspace_tabs.at(0).layout;
  EXPECT_EQ(layout.pane_id, 3u);
  ASSERT_TRUE(layout.first);
  EXPECT_EQ(layout.first->pane_id, 2u);
  EXPECT_EQ(layout.first->ratio_basis_points, 7u);
  EXPECT_EQ(layout.first->split_axis, 1);
  // Neither layout sent a second child, so merging must not create one.
  EXPECT_FALSE(layout.second);
}

// Builds a layout with exactly this many nodes, each the only child of the one above. The pane ids
// count down to 1 at the leaf: chain(3) has 3, 2 and 1, so a lost or swapped level breaks
// equality. Needs at least one level.
WorkspaceLayoutState chain(int levels, bool through_second) {
  WorkspaceLayoutState node{static_cast<std::uint64_t>(levels), 0, 0, {}, {}};
  if (levels > 1)
    (through_second ? node.second : node.first) = LayoutSubtree(chain(levels - 1, through_second));
  return node;
}

TEST(WorkspaceCodecTest, NestingBudgetAllowsNinetyNineLayoutLevels) {
  // Both sides are tried because first and second are separate fields, and each has to pass the
  // budget on.
  for (const bool through_second : {false, true}) {
    SCOPED_TRACE(through_second ? "second" : "first");
    WorkspaceState state;
    state.workspace_tabs.push_back({});
    // The tab takes one level of nesting and the layouts 99, which makes 100 in all.
    state.workspace_tabs[0].layout = chain(99, through_second);
    auto deep = decode_workspace_state(encode_workspace_state(state));
    ASSERT_TRUE(deep) << deep.error().display();
    EXPECT_EQ(deep.value(), state);

    // One more layout makes 101 levels. Encoding still works, as the limit applies to decoding.
    state.workspace_tabs[0].layout = chain(100, through_second);
    auto too_deep = decode_workspace_state(encode_workspace_state(state));
    ASSERT_FALSE(too_deep);
    const DecodeContext child{"WorkspaceLayoutState", through_second ? "second" : "first"};
    // A hundred layouts are joined by 99 links, so the child step appears 99 times, followed
    // outwards by the tab's layout and the state's tabs.
    std::vector<DecodeContext> expected(99, child);
    expected.push_back({"WorkspaceTabState", "layout"});
    expected.push_back({"WorkspaceState", "workspace_tabs"});
    EXPECT_EQ(too_deep.error().kind, DecodeErrorKind::RecursionLimitReached);
    EXPECT_EQ(too_deep.error().context, expected);

    // In the legacy envelope the state itself is one level down.
    const auto envelope = [&](int levels) {
      state.workspace_tabs[0].layout = chain(levels, through_second);
      // Version 21 in field 1, then the encoded state as field 5. The lambda changes the shared
      // state, so the payload comparison below holds against the chain built by the latest call.
      return cat({{0x08, 21}, nested({0x2A}, encode_workspace_state(state))});
    };
    // The payload, the tab and 98 layouts add up to the same 100 levels; with 99 layouts the limit
    // is passed.
    auto legacy = decode_legacy_workspace_envelope(envelope(98));
    ASSERT_TRUE(legacy) << legacy.error().display();
    EXPECT_EQ(legacy->protocol_version, 21u);
    EXPECT_EQ(legacy->payload, state);
    auto legacy_deep = decode_legacy_workspace_envelope(envelope(99));
    ASSERT_FALSE(legacy_deep);
    EXPECT_EQ(legacy_deep.error().description(), "recursion limit reached");
    // The context ends with the outermost step, which is now the envelope's payload.
    EXPECT_EQ(legacy_deep.error().context.back(), (DecodeContext{"LegacyWorkspaceEnvelope", "payload"}));
  }
}

TEST(WorkspaceCodecTest, UnknownFieldsSpendTheBudgetToo) {
  // A group nested 99 deep at the top level fits the budget of 100; one more does not.
  const auto groups = [](int depth) {
    // As many bytes opening group 6 as the depth asks for, followed by the same number closing it.
    // The groups are well formed, so only their depth can make the decoding fail.
    Bytes bytes(static_cast<std::size_t>(depth), 0x33);
    bytes.insert(bytes.end(), static_cast<std::size_t>(depth), 0x34);
    return bytes;
  };
  // Group 6 is unknown to the state, yet its nesting counts: a hundred open groups decode and one
  // more is refused. The skipping code therefore can't be driven into unbounded recursion.
  EXPECT_EQ(error_text(groups(100)), "decoded");
  EXPECT_EQ(error_text(groups(101)), "failed to decode Protobuf message: recursion limit reached");
}

}  // namespace
}  // namespace torvelane::workspace_persistence
