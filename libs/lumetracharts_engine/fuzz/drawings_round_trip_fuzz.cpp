// Arbitrary drawing restores, one a line: a kind digit, a pane digit, a blank,
// anchors as "logical,price;logical,price;..." and, after a '|', the style
// text. The export of what was accepted, restored element by element into a
// fresh engine with the same panes and exported again, must give the same
// text; nothing may abort.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace {

using namespace lumetracharts::engine;
namespace json = torvelane::foundation::json;

double number(std::string_view text) {
  double value = 0.0;
  (void)std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::vector<DrawingPoint> anchors(std::string_view text) {
  std::vector<DrawingPoint> out;
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view pair = text.substr(0, end);
    const std::size_t comma = pair.find(',');
    if (comma != std::string_view::npos)
      out.push_back({number(pair.substr(0, comma)), number(pair.substr(comma + 1))});
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return out;
}

ChartEngine make_engine() {
  ChartEngine engine(800, 600, 1);
  (void)engine.add_pane(false);
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ChartEngine engine = make_engine();
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.size() < 2)
      continue;
    const auto kind = static_cast<DrawingKind>(static_cast<std::uint8_t>(line[0] - '0'));
    const auto pane = static_cast<std::uint64_t>(static_cast<std::uint8_t>(line[1] - '0'));
    line.remove_prefix(line.size() > 2 && line[2] == ' ' ? 3 : 2);
    const std::size_t bar = line.find('|');
    const std::optional<std::string_view> style =
        bar == std::string_view::npos ? std::nullopt : std::optional(line.substr(bar + 1));
    (void)engine.restore_drawing(kind, pane, anchors(line.substr(0, bar)), style);
  }
  const std::string exported = engine.export_drawings_json();
  // Only restored texts are stored, and they were read as JSON.
  if (exported.empty())
    std::abort();

  ChartEngine copy = make_engine();
  const auto parsed = json::parse(exported);
  if (!parsed || parsed->if_array() == nullptr)
    std::abort();
  for (const json::Value& element : *parsed->if_array()) {
    const json::Object* object = element.if_object();
    const auto kind = drawing_kind_from_name(*object->find("kind")->get_string());
    std::vector<DrawingPoint> points;
    for (const json::Value& p : *object->find("points")->if_array())
      points.push_back(
          {*p.if_object()->find("logical")->get_double(), *p.if_object()->find("price")->get_double()});
    const auto pane = object->find("pane_index")->get_double();
    if (!kind || !pane)
      std::abort();
    const std::string text = json::to_compact(element);
    if (!copy.restore_drawing(*kind, static_cast<std::uint64_t>(*pane), std::move(points),
                              std::string_view(text))
             .first)
      std::abort();
  }
  // Ids are handed out from 1 in both engines, so the texts match whole.
  if (copy.export_drawings_json() != exported)
    std::abort();
  (void)engine.undo_drawings();
  (void)engine.redo_drawings();
  engine.clear_drawings();
  return 0;
}
