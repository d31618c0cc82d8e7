// ChartOptionsStore: a chart's current ChartOptions with the JSON document
// they were read from and a revision. Options change only by object patches,
// merged deeply into the document, after which the whole record is read
// again; a document that does not read puts the built-in record in force
// until a later patch makes it read. One per chart engine, UI thread only.
#pragma once

#include <cstdint>

#include "lumetracharts_core/chart_options.hpp"

#include "foundation/json/value.hpp"

namespace lumetracharts::core {

class ChartOptionsStore {
 public:
  // The built-in record, its full JSON form as the document, revision 0.
  ChartOptionsStore();

  // A patch that is not an object changes nothing; any object raises the
  // revision by one, whether the merged document reads or not.
  void apply_patch(const torvelane::foundation::json::Value& patch);

  const ChartOptions& options() const noexcept { return options_; }
  // Always an object; no key of it is ever deleted.
  const torvelane::foundation::json::Value& document() const noexcept { return document_; }
  std::uint64_t revision() const noexcept { return revision_; }

 private:
  ChartOptions options_;
  torvelane::foundation::json::Value document_;
  std::uint64_t revision_ = 0;
};

}  // namespace lumetracharts::core
