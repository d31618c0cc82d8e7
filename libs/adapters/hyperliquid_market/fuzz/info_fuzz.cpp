// Feeds arbitrary bytes to the info response reader and, when they parse, to
// the catalogue builder (as main-dex, spot and builder-dex metadata alike)
// and the asset-context pass. Beyond not crashing, every accepted catalogue
// must hold only markets that pass validation under their own identity, and
// volumes only for markets it holds, each a plain decimal text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hyperliquid_market/catalog_builder.hpp"
#include "hyperliquid_market/catalog_load.hpp"
#include "hyperliquid_market/info_client.hpp"

namespace {

using namespace torvelane::hyperliquid_market;
namespace json = torvelane::foundation::json;

void require(bool condition) {
  if (!condition)
    std::abort();
}

void check(const HyperliquidCatalog& catalog) {
  for (const auto& [id, market] : catalog.instruments) {
    require(id == market.instrument_id);
    require(market.validate().has_value());
  }
  for (const auto& [id, volume] : catalog.day_volumes) {
    require(catalog.instruments.contains(id));
    require(is_volume_text(volume));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto response = parse_info_response(body);
  if (!response)
    return 0;
  auto meta = response_metadata(*response);
  const json::Value element = meta ? std::move(meta).value() : json::Value(*response);

  HyperliquidCatalogSources as_perp;
  as_perp.perp_meta = element;
  as_perp.spot_meta = element;
  as_perp.builder_metas.push_back({" dex ", element});
  if (auto catalog = build_hyperliquid_catalog(as_perp)) {
    check(*catalog);
    (void)apply_asset_contexts(*catalog, *response);
    check(*catalog);
  }
  return 0;
}
