// torvelane_workspace_inspect FILE
//
// Prints what a saved workspace (workspace-state.pb, which the terminal keeps
// at $XDG_DATA_HOME/Torvelane/workspace-state.pb) holds, for window test
// scripts to check with grep and awk. Status 0 with the summary on standard
// output; 1 with one line on standard error when the file cannot be read, is
// larger than the terminal loads (12 MiB) or does not decode; 2 on a usage
// error.
//
// The summary shows the file as written, before the clean-up a load applies.
// One fact per line; a line is a word, then either one value or fields of
// key=value, all separated by single spaces, always in this order:
//
//   provider <text>                 the state's own market fields
//   market <text>
//   interval_seconds <n>
//   watchlist <text>,<text>,...
//   workspace_revision <n>
//   schema_revision <n>
//   layout_generation <n>
//   tabs <n>
//   active_workspace_id <id>
//   active_tab <index>|none          the first tab with that workspace id
//   then per tab T (from 0), its panes P and their alerts A:
//   tab T workspace_id=<id> label=<text> panes=<n> active_pane=<index>|none split_axis=<n>
//   pane T.P pane_id=<id> kind=<n> provider=<text> symbol=<text> instrument_id=<text>
//       <cadence> size_basis_points=<n> viewport=<start>..<end>|none <chart>
//   alert T.P.A id=<text> symbol=<text> price=<decimal> condition=<n> frequency=<n> status=<n>
//   layout T <node>|none
//
// (a pane is one line; it is wrapped here only). Texts are percent-encoded
// (%XX) where they hold a byte up to space, DEL or '%', and within a list
// also ',' and ':'; an absent instrument leaves symbol=, provider= and
// instrument_id= empty.
//
//   <cadence>  cadence_seconds=<n>, cadence_ticks=<n>, cadence_weeks=<n>,
//              cadence_months=<n>, cadence_<code>=<n> for another code, or
//              cadence=none without a series key
//   <chart>    chart=none without a chart state, else
//              chart_type=<candles|bars|line|area|baseline|brushable_area>
//              indicators=<kind>[:hidden],...  (volume, vwap, sma, ema,
//                ema_ribbon, wma, bollinger, rsi, macd, stochastic, atr)
//              drawings=<n>|invalid  (elements of the saved drawings' JSON
//                array; invalid where the chart could not read it)
//              drawing_kinds=<kind>,...  (trend_line, horizontal_line,
//                horizontal_ray, vertical_line, rectangle, text, brush, path;
//                ? for an element without a kind)
//              locked_drawings=<n> crosshair_mode=<n>
//              price_axis=none|flags:<n>,mode:<n>,side:left|right,precision:<n>|none
//              alerts=<n>
//   <decimal>  the price mantissa at the alert instrument's price scale
//              (65000.50000000); the bare mantissa without an instrument
//   <node>     a leaf's pane id, or split(<axis>,<ratio basis points>,<first>,<second>)
//              with axis 0 side by side and 1 stacked, - for a missing child
//
// Numbers are the stored codes: pane kind 0 is a chart; alert condition 0 to
// 4 is crossing, crossing up, crossing down, greater than, less than;
// frequency 0 only once, 1 every time; status 0 armed, 1 triggered.
#include <cstdio>
#include <string>
#include <string_view>

#include "workspace_persistence/workspace_summary.hpp"

namespace {

constexpr std::string_view PROGRAM = "torvelane_workspace_inspect";

void print_error(const std::string& text) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(PROGRAM.size()), PROGRAM.data(), text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    print_error("usage: torvelane_workspace_inspect FILE");
    return 2;
  }
  const std::string path = argv[1];
  auto summary = torvelane::workspace_persistence::summarize_workspace_file(path);
  if (!summary) {
    print_error(path + ": " + summary.error().display());
    return 1;
  }
  const std::string& text = summary.value();
  // A summary cut short by a full disk or a closed pipe must not pass for a
  // whole one.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    print_error("standard output could not be written");
    return 1;
  }
  return 0;
}
