#include "lumetracharts_core/chart_options_store.hpp"

#include "lumetracharts_core/json_merge_patch.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;

ChartOptionsStore::ChartOptionsStore() : document_(options_.to_json()) {}

void ChartOptionsStore::apply_patch(const json::Value& patch) {
  if (!patch.is_object())
    return;
  merge_json_patch(document_, patch);
  // The record is read straight from the merged document: the reader only
  // reads, so the stored document is neither consumed nor copied.
  auto read = ChartOptions::from_json(document_);
  options_ = read ? std::move(*read) : ChartOptions{};
  ++revision_;
}

}  // namespace lumetracharts::core
