#include <memory>
#include <utility>
#include <vector>

#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render::detail {

namespace {

// Beyond these a payload given back goes to the heap: a window of many
// charts paints a few hundred labels.
constexpr std::size_t MOST_SPARES = 4096;

struct Spares {
  std::vector<std::unique_ptr<Text>> texts;
  ~Spares();
};

// Set once this thread's spares are gone, for commands that outlive them
// (held by a static, say): those are freed as they come.
thread_local bool t_spares_gone = false;

Spares::~Spares() {
  t_spares_gone = true;
}

Spares* spares() {
  if (t_spares_gone)
    return nullptr;
  thread_local Spares held;
  return &held;
}

template <typename T>
Text* acquire(T&& text) {
  Spares* held = spares();
  if (held == nullptr || held->texts.empty())
    return new Text(std::forward<T>(text));
  Text* spare = held->texts.back().release();
  held->texts.pop_back();
  *spare = std::forward<T>(text);
  return spare;
}

}  // namespace

Text* acquire_text(const Text& text) {
  return acquire(text);
}

Text* acquire_text(Text&& text) {
  return acquire(std::move(text));
}

void release_text(Text* text) noexcept {
  if (text == nullptr)
    return;
  std::unique_ptr<Text> owned(text);
  Spares* held = spares();
  if (held == nullptr || held->texts.size() >= MOST_SPARES)
    return;
  // A list that cannot grow frees the payload instead.
  try {
    held->texts.push_back(std::move(owned));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace lumetracharts::render::detail
