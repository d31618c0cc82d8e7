// CommandList: render commands with the point buffer that their point kinds
// index. Lists are built by appending and reused between frames; nothing here
// allocates beyond growing the layer and the point buffer.
#pragma once

#include <vector>

#include "lumetracharts_render/command_layer.hpp"
#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render {

struct CommandList {
  CommandLayer commands;
  std::vector<PathPoint> points;

  void push(RenderCommand command) { commands.push_back(std::move(command)); }
  // Empties both and keeps their storage.
  void clear() noexcept {
    commands.clear();
    points.clear();
  }
  bool empty() const noexcept { return commands.empty(); }
};

}  // namespace lumetracharts::render
