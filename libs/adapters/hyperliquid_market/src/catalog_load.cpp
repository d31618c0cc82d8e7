/*
 * Loads the full market catalog with a series of info requests, one after another: the main
 * perpetuals, the spot markets, the list of builder dexes, and then one request for each named
 * dex. A metadata response is an array of metadata and asset contexts, and it is used twice: its
 * first element goes to the catalog builder, and once the markets exist its contexts supply their
 * daily volumes. The responses are therefore kept until the end. Any failed request or malformed
 * response fails the load, but a single context without a usable volume is passed over.
 */
#include "hyperliquid_market/catalog_load.hpp"

#include <string>
#include <utility>
#include <vector>

#include "hyperliquid_market/catalog_builder.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::hyperliquid_market {

namespace json = foundation::json;

namespace {

// Gives the smallest request, an object with just a type such as {"type":"perpDexs"}; callers may
// append more fields.
json::Value typed_body(std::string_view type) {
  json::Object body;
  body.append("type", json::Value(type));
  return json::Value(std::move(body));
}

// Empty text is refused, which is what makes is_volume_text demand digits on both sides of a
// point.
bool all_digits(std::string_view text) {
  if (text.empty())
    return false;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// Joins the two ways a request can fail, in sending and in parsing, into one result, so the loader
// needs a single check for each request.
HyperliquidResult<json::Value> request(const HyperliquidInfoEndpoint& endpoint, const json::Value& body,
                                       HyperliquidInfoLimits limits, const net::CancelFlag& cancel) {
  auto response = post_hyperliquid_info(endpoint, body, limits, cancel);
  if (!response)
    return foundation::fail(std::move(response.error()));
  return parse_info_response(*response);
}

}  // namespace

json::Value meta_and_asset_contexts_body(std::optional<std::string_view> dex) {
  json::Value body = typed_body("metaAndAssetCtxs");
  // Without a dex the field is left out altogether. The object pointer needs no check, because
  // typed_body has just built an object.
  if (dex)
    body.if_object()->append("dex", json::Value(*dex));
  return body;
}

json::Value spot_meta_and_asset_contexts_body() {
  return typed_body("spotMetaAndAssetCtxs");
}

json::Value perp_dexes_body() {
  return typed_body("perpDexs");
}

// Accepts "123" and "123.45". Refuses "", ".5", "5.", "-1" and "1e9", and also "1.2.3", because
// the second point lands in the part that must be all digits.
bool is_volume_text(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos)
    return all_digits(text);
  return all_digits(text.substr(0, point)) && all_digits(text.substr(point + 1));
}

// Copies the first element and leaves the response whole, since apply_asset_contexts reads the
// same response later.
HyperliquidResult<json::Value> response_metadata(const json::Value& response) {
  const json::Array* elements = response.if_array();
  if (elements == nullptr || elements->empty())
    return hyperliquid_failure(text::METADATA_AND_CONTEXTS_MALFORMED);
  return json::Value(elements->front());
}

// Best effort: a context that is no object, has no plain volume or matches no market changes
// nothing and is not reported.
void apply_asset_context(HyperliquidCatalog& catalog, const json::Value& context,
                         const json::Value* fallback_coin) {
  const json::Object* object = context.if_object();
  std::string_view coin;
  // The context's own coin wins; the fallback is used only when that is missing or not a string.
  const json::Value* own_coin = object != nullptr ? object->find("coin") : nullptr;
  if (own_coin != nullptr && own_coin->is_string())
    coin = *own_coin->get_string();
  else if (fallback_coin != nullptr && fallback_coin->is_string())
    coin = *fallback_coin->get_string();
  if (object == nullptr)
    return;
  const json::Value* volume = object->find("dayNtlVlm");
  if (volume == nullptr || !volume->is_string() || !is_volume_text(*volume->get_string()))
    return;
  // The first market of that coin in identity order; there is no index by coin.
  for (const auto& [id, market] : catalog.instruments) {
    if (market.wire_coin == coin) {
      // The text is stored as received, without conversion. A later context for the same market
      // replaces an earlier one.
      catalog.day_volumes.insert_or_assign(id, std::string(*volume->get_string()));
      return;
    }
  }
}

// Matches contexts to markets by their own coin when all of them carry one, and otherwise by their
// place beside the universe list.
HyperliquidResult<void> apply_asset_contexts(HyperliquidCatalog& catalog, const json::Value& response) {
  const json::Array* elements = response.if_array();
  if (elements == nullptr || elements->size() != 2)
    return hyperliquid_failure(text::METADATA_AND_CONTEXTS_MALFORMED);
  const json::Object* meta = (*elements)[0].if_object();
  const json::Value* universe_value = meta != nullptr ? meta->find("universe") : nullptr;
  const json::Array* universe = universe_value != nullptr ? universe_value->if_array() : nullptr;
  // Required even when the contexts name their coins and the universe is not read any further.
  if (universe == nullptr)
    return hyperliquid_failure(text::METADATA_UNIVERSE_MALFORMED);
  const json::Array* contexts = (*elements)[1].if_array();
  if (contexts == nullptr)
    return hyperliquid_failure(text::ASSET_CONTEXTS_MALFORMED);

  // One context without a coin string is enough to switch the whole list to matching by place. An
  // empty list leaves this true and succeeds without adding a volume.
  bool every_context_has_coin = true;
  for (const json::Value& context : *contexts) {
    const json::Object* object = context.if_object();
    const json::Value* coin = object != nullptr ? object->find("coin") : nullptr;
    if (coin == nullptr || !coin->is_string()) {
      every_context_has_coin = false;
      break;
    }
  }
  if (every_context_has_coin) {
    for (const json::Value& context : *contexts)
      apply_asset_context(catalog, context, nullptr);
    return {};
  }
  // Matching by place means something only if both lists have the same length; with a length
  // mismatch, volumes could land on the wrong markets.
  if (universe->size() != contexts->size())
    return hyperliquid_failure(text::METADATA_AND_CONTEXTS_INCONSISTENT);
  for (std::size_t i = 0; i < contexts->size(); ++i) {
    const json::Object* entry = (*universe)[i].if_object();
    // A context that does carry a coin keeps it even here; the name at the same place is only the
    // fallback.
    apply_asset_context(catalog, (*contexts)[i], entry != nullptr ? entry->find("name") : nullptr);
  }
  return {};
}

HyperliquidResult<HyperliquidCatalog> load_hyperliquid_catalog(const HyperliquidInfoEndpoint& endpoint,
                                                               HyperliquidInfoLimits limits,
                                                               const net::CancelFlag& cancel) {
  auto perp = request(endpoint, meta_and_asset_contexts_body(), limits, cancel);
  if (!perp)
    return foundation::fail(std::move(perp.error()));
  auto spot = request(endpoint, spot_meta_and_asset_contexts_body(), limits, cancel);
  if (!spot)
    return foundation::fail(std::move(spot.error()));
  auto dexes = request(endpoint, perp_dexes_body(), limits, cancel);
  if (!dexes)
    return foundation::fail(std::move(dexes.error()));
  const json::Array* dex_list = dexes->if_array();
  if (dex_list == nullptr)
    return hyperliquid_failure(text::PERP_DEXES_MALFORMED);

  // Each name is copied, because the loop reads it as a view into the dex list. The responses wait
  // here for both later uses.
  std::vector<std::pair<std::string, json::Value>> builder_responses;
  // Entries beyond the limit are ignored without an error. Null and blank entries within it use up
  // places too.
  const std::size_t looked_at = std::min(dex_list->size(), MAX_BUILDER_DEXES);
  for (std::size_t i = 0; i < looked_at; ++i) {
    const json::Value& entry = (*dex_list)[i];
    if (entry.is_null())
      continue;
    std::string_view name;
    // An entry is either the name itself or an object with a "name" string; anything else but null
    // fails the load.
    if (entry.is_string()) {
      name = *entry.get_string();
    } else {
      const json::Object* object = entry.if_object();
      const json::Value* named = object != nullptr ? object->find("name") : nullptr;
      if (named == nullptr || !named->is_string())
        return hyperliquid_failure(text::PERP_DEX_ENTRY_MALFORMED);
      name = *named->get_string();
    }
    if (market_engine::is_blank(name))
      continue;
    auto response = request(endpoint, meta_and_asset_contexts_body(name), limits, cancel);
    if (!response)
      return foundation::fail(std::move(response.error()));
    builder_responses.emplace_back(std::string(name), std::move(response).value());
  }

  HyperliquidCatalogSources sources;
  auto perp_meta = response_metadata(*perp);
  if (!perp_meta)
    return foundation::fail(std::move(perp_meta.error()));
  sources.perp_meta = std::move(perp_meta).value();
  auto spot_meta = response_metadata(*spot);
  if (!spot_meta)
    return foundation::fail(std::move(spot_meta.error()));
  sources.spot_meta = std::move(spot_meta).value();
  // Read by const reference and not moved from, because the contexts in these responses are still
  // needed after the build.
  for (const auto& [name, response] : builder_responses) {
    auto meta = response_metadata(response);
    if (!meta)
      return foundation::fail(std::move(meta.error()));
    sources.builder_metas.push_back(BuilderDexMeta{name, std::move(meta).value()});
  }

  // Must come before the contexts are applied: volumes are stored only for markets already in the
  // catalog.
  auto catalog = build_hyperliquid_catalog(sources);
  if (!catalog)
    return catalog;
  if (auto applied = apply_asset_contexts(*catalog, *perp); !applied)
    return foundation::fail(std::move(applied.error()));
  if (auto applied = apply_asset_contexts(*catalog, *spot); !applied)
    return foundation::fail(std::move(applied.error()));
  // Every builder response goes through the same strict shape check as the two main ones, so one
  // malformed dex fails the load.
  for (const auto& [name, response] : builder_responses) {
    if (auto applied = apply_asset_contexts(*catalog, response); !applied)
      return foundation::fail(std::move(applied.error()));
  }
  return catalog;
}

}  // namespace torvelane::hyperliquid_market
