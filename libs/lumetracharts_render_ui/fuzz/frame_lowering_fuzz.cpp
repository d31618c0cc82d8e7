// Bytes decoded into a pane's point buffer and command list, lowered through
// FramePainter::paint: no crash, no hang, and every mesh op a bounded range
// of whole triangles inside the vertex buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lumetracharts_render/render_frame.hpp"
#include "lumetracharts_render_ui/frame_painter.hpp"

namespace {

using namespace lumetracharts::render;
using lumetracharts::render_ui::FramePainter;
using lumetracharts::render_ui::MAX_MESH_VERTICES;
using lumetracharts::render_ui::MeshOp;

// A cursor that stops at the end of the input: a read past it takes no bytes and yields zero, so a
// short input still decodes into complete commands.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  template <typename T>
  T read() {
    T value{};
    // Zeroed first, so a value cut off by the end keeps the bytes it got and zeros for the rest.
    std::uint8_t bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && at < size; ++i) {
      bytes[i] = data[at++];
    }
    // Copying the bytes makes no demand on alignment and lets any bit pattern through.
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  // Line coordinates stay within ±32768 so that one input cannot ask for a
  // million dashes; the full range is a unit test's.
  std::int32_t coordinate() { return read<std::int16_t>(); }
  // Raw bits, so NaN, infinities and negative sizes all reach the lowering.
  float number() { return read<float>(); }
};

// Bounds the work of one input: decoding stops at 64 commands even when bytes remain.
constexpr std::size_t MAX_COMMANDS = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  // The last two are scales that paint refuses, which keeps its error path in the run.
  const float scales[] = {1.0F, 2.0F, 1.5F, 0.0F, std::numeric_limits<float>::quiet_NaN()};
  const float window_scale = scales[in.read<std::uint8_t>() % 5];
  RenderFrame frame;
  // An odd byte sets 1.25, which equals none of the window scales, so paint must refuse that
  // frame. An even byte copies the window's scale and lets the valid ones through.
  frame.scale_factor = in.read<std::uint8_t>() % 2 == 0 ? window_scale : 1.25;
  frame.panes.resize(1);
  PaneFrame& pane = frame.panes[0];
  // Each clip member is 0 to 255, zero sizes included. Braces fix the order of the reads from left
  // to right, here and in the commands below, so the same bytes decode to the same frame under any
  // compiler.
  pane.clip = {in.read<std::uint8_t>(), in.read<std::uint8_t>(), in.read<std::uint8_t>(),
               in.read<std::uint8_t>()};
  // At most 1,020 points, while the commands below take 16-bit offsets and counts up to 65,535.
  // Many ranges therefore lie outside the buffer, and lowering has to drop them.
  const std::size_t point_count = in.read<std::uint8_t>() * 4U;
  for (std::size_t i = 0; i < point_count && in.more(); ++i) {
    pane.points.push_back({in.number(), in.number()});
  }
  // 64 bytes are exactly a 4 x 4 image at four bytes a pixel. Of the sizes decoded below, 0 to 7
  // each way, no other passes the size check.
  const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(64, std::uint8_t{255});
  CommandLayer& layer = pane.layers[0];
  // Every turn consumes at least the selector byte, so the loop ends with the input.
  while (in.more() && layer.size() < MAX_COMMANDS) {
    switch (in.read<std::uint8_t>() % 13) {
      case 0:
        // Positions and sizes span the full 32-bit range here and in StrokeRect, which tests the
        // arithmetic near its limits.
        layer.push_back(FillRect{in.read<std::int32_t>(), in.read<std::int32_t>(), in.read<std::int32_t>(),
                                 in.read<std::int32_t>(), in.read<Rgba>()});
        break;
      case 1:
        layer.push_back(StrokeRect{in.read<std::int32_t>(), in.read<std::int32_t>(), in.read<std::int32_t>(),
                                   in.read<std::int32_t>(), in.read<std::int32_t>(), in.read<Rgba>()});
        break;
      case 2:
        // A thickness of -128 to 127 includes the zero and negative values that lower_line must
        // return on before its dash walk.
        layer.push_back(HorizontalLine{in.coordinate(), in.coordinate(), in.coordinate(),
                                       in.read<std::int8_t>(), in.read<Rgba>(), in.read<std::uint8_t>()});
        break;
      case 3:
        layer.push_back(VerticalLine{in.coordinate(), in.coordinate(), in.coordinate(),
                                     in.read<std::int8_t>(), in.read<Rgba>(), in.read<std::uint8_t>()});
        break;
      case 4:
        // The style is any byte; lowering treats a value that is neither solid nor dotted as
        // dashed.
        layer.push_back(Polyline{in.read<std::uint16_t>(), in.read<std::uint16_t>(), in.number(),
                                 in.read<Rgba>(), in.read<std::uint8_t>(), in.read<std::uint8_t>()});
        break;
      case 5:
        layer.push_back(AreaFill{in.read<std::uint16_t>(), in.read<std::uint16_t>(), in.number(),
                                 in.read<Rgba>(), in.read<Rgba>(), in.read<std::uint8_t>()});
        break;
      case 6:
        layer.push_back(BandFill{in.read<std::uint16_t>(), in.read<std::uint16_t>(), in.read<std::uint16_t>(),
                                 in.read<Rgba>()});
        break;
      case 7:
        layer.push_back(RoundedRect{{in.number(), in.number(), in.number(), in.number()},
                                    in.number(),
                                    in.number(),
                                    in.number(),
                                    in.number(),
                                    in.read<Rgba>(),
                                    in.number(),
                                    in.read<Rgba>()});
        break;
      case 8:
        layer.push_back(
            Circle{in.number(), in.number(), in.number(), in.read<Rgba>(), in.number(), in.read<Rgba>()});
        break;
      case 9:
        layer.push_back(Triangle{{in.number(), in.number()},
                                 {in.number(), in.number()},
                                 {in.number(), in.number()},
                                 in.read<Rgba>()});
        break;
      case 10:
        layer.push_back(GradientRect{in.number(), in.number(), in.number(), in.number(), in.read<Rgba>(),
                                     in.read<Rgba>()});
        break;
      case 11: {
        // Zero to 15 bytes that need not be valid UTF-8; an empty text is dropped by the lowering.
        const std::size_t length = in.read<std::uint8_t>() % 16;
        std::string text;
        for (std::size_t i = 0; i < length && in.more(); ++i) {
          text.push_back(static_cast<char>(in.read<std::uint8_t>()));
        }
        layer.push_back(Text{text, "sans-serif", in.number(), in.number(), in.read<Rgba>(), in.number(),
                             in.read<std::uint16_t>(), in.read<std::uint8_t>(), in.read<std::uint8_t>()});
        break;
      }
      default:
        layer.push_back(Image{pixels,
                              in.read<std::uint8_t>(),
                              in.read<std::uint8_t>() % 8U,
                              in.read<std::uint8_t>() % 8U,
                              {in.number(), in.number(), in.number(), in.number()},
                              in.number()});
        break;
    }
  }
  FramePaintInput input;
  input.frame = &frame;
  FramePainter painter;
  (void)painter.paint(input, window_scale);
  // A refused scale is an expected outcome, so paint's result is not tested. This painter has
  // painted nothing before, so its list is then empty and the loop has nothing to check.
  for (const auto& op : painter.ops()) {
    if (const auto* mesh = std::get_if<MeshOp>(&op)) {
      // Zero is a multiple of three, so the lower bound of 3 is tested separately. The sum is
      // taken in 64 bits because a 32-bit one could wrap and seem to fit.
      if (mesh->vertex_count > MAX_MESH_VERTICES || mesh->vertex_count % 3 != 0 || mesh->vertex_count < 3 ||
          static_cast<std::uint64_t>(mesh->first_vertex) + mesh->vertex_count > painter.vertices().size()) {
        // Ends the process abnormally, which the fuzzer reports together with the input.
        __builtin_trap();
      }
    }
  }
  return 0;
}
