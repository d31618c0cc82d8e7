// CommandList: render commands with the point buffer that their point kinds
// index. Lists are built by appending and reused between frames; nothing here
// allocates beyond growing the two vectors.
#pragma once

#include <vector>

#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render {

struct CommandList {
  std::vector<RenderCommand> commands;
  std::vector<PathPoint> points;

  void push(RenderCommand command) { commands.push_back(std::move(command)); }
  // Empties both vectors and keeps their storage.
  void clear() noexcept {
    commands.clear();
    points.clear();
  }
  bool empty() const noexcept { return commands.empty(); }
};

}  // namespace lumetracharts::render
