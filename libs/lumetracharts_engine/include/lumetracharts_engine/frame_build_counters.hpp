// The engine's diagnostic counts of frame work: which cached lists a frame
// build rebuilt, and the conflation work of that build or of the last hit
// test. The chart view zeroes them before each build; nothing reads them to
// decide anything. Plain value.
#pragma once

#include <cstdint>

namespace lumetracharts::engine {

struct FrameBuildCounters {
  std::uint64_t pane_layouts = 0;
  std::uint64_t auto_scale_passes = 0;
  std::uint64_t grid_rebuilds = 0;
  std::uint64_t series_entry_rebuilds = 0;
  std::uint64_t drawings_rebuilds = 0;
  std::uint64_t overlay_rebuilds = 0;
  std::uint64_t alert_lines_rebuilds = 0;
  // Host layout computations and their measuring passes (two or three each).
  std::uint64_t host_layouts = 0;
  std::uint64_t host_layout_passes = 0;
  // Conflation: the largest level of detail used, and sums of the block
  // summaries read, the single rows read (on the summary path, the single
  // column values), the candidate rows produced and the bytes of summaries
  // and column values read.
  std::uint64_t lod_level = 0;
  std::uint64_t lod_blocks = 0;
  std::uint64_t rows_scanned = 0;
  std::uint64_t candidate_rows = 0;
  std::uint64_t bytes_read = 0;

  void reset_conflation() { lod_level = lod_blocks = rows_scanned = candidate_rows = bytes_read = 0; }
  friend bool operator==(const FrameBuildCounters&, const FrameBuildCounters&) = default;
};

}  // namespace lumetracharts::engine
