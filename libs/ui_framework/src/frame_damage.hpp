// Which parts of a window's kept frame a new scene changes. The window is cut
// into square tiles; each tile's hash covers, in draw order, everything that
// decides its pixels: every primitive that may touch it (its record and
// texture, and for a path each of its triangles there with the path's place
// in the coverage atlas). Two scenes with equal hashes in a tile put the same
// pixels in it, so only the tiles whose hash differs from the kept frame's
// are painted again, merged into a few rectangles. Storage is kept across
// frames: a warm comparison allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cell_runs.hpp"
#include "scene.hpp"

namespace torvelane::ui::detail {

// Device pixels, rows counted from the top.
struct DeviceRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::int64_t area() const { return static_cast<std::int64_t>(width) * height; }
  friend bool operator==(const DeviceRect&, const DeviceRect&) = default;
};

class FrameDamage {
 public:
  static constexpr int TILE = 16;
  // Each rectangle costs a pass over the scene's batches: past this many the
  // two whose box wastes least are merged.
  static constexpr std::size_t MAX_RECTS = 32;
  // Past this many runs of changed tiles, pairs are not looked for among
  // them (the cost grows with the cube of their count) but among runs of
  // blocks of tiles.
  static constexpr std::size_t MAX_RUNS = 96;

  // The rectangles, apart from each other, where `scene`, finished and with
  // its paths placed, differs from the kept frame: the whole scene when no frame is kept, the
  // kept one had another size, or most of it changed; none when nothing did.
  std::span<const DeviceRect> compare(const Scene& scene);
  // The scene last compared is what the kept frame now shows.
  void keep();
  // The kept pixels are gone (the target was made anew, the atlas the
  // sprites sample started over): the next comparison answers the whole scene.
  void forget() { kept_valid_ = false; }

  using TileRect = CellRect;

 private:
  void mark(const Bounds& touched, std::uint64_t hash);
  void collect_rects();
  // The runs of changed blocks of `block` x `block` tiles, in tiles; false
  // when there are more than MAX_RUNS.
  bool collect_runs(int block);
  void merge_rects();
  DeviceRect device_rect(const TileRect& t) const;
  std::int64_t waste(const TileRect& a, const TileRect& b) const;

  int width_ = 0;
  int height_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<std::uint64_t> tiles_;
  std::vector<std::uint64_t> kept_;
  int kept_width_ = 0;
  int kept_height_ = 0;
  bool kept_valid_ = false;
  std::vector<TileRect> tile_rects_;
  std::vector<std::uint8_t> changed_;
  std::vector<std::uint8_t> cells_;
  CellRuns runs_;
  std::vector<std::uint8_t> alive_;
  std::vector<std::uint8_t> blocked_;
  std::vector<std::int64_t> wastes_;
  std::vector<DeviceRect> rects_;
};

}  // namespace torvelane::ui::detail
