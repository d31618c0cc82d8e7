// What the platform's text input (typed characters, the input method's
// composition, its candidate window) reaches a focused field through: each
// operation converts the platform's UTF-16 offsets and runs as one update of
// the field. The field's element registers a fresh one every painted frame
// while focused, holding the bounds it painted.
#pragma once

#include "native_ui/input_state.hpp"
#include "ui_framework/text_input.hpp"

namespace torvelane::native_ui {

class InputPlatformHandler final : public ui::InputHandler {
 public:
  InputPlatformHandler(ui::Bounds bounds, ui::Entity<InputState> state)
      : bounds_(bounds), state_(std::move(state)) {}

  ui::Utf16Selection selected_text_range() override;
  std::optional<ui::Utf16Range> marked_text_range() override;
  std::string text_for_range(ui::Utf16Range range, ui::Utf16Range& adjusted) override;
  void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) override;
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      std::optional<ui::Utf16Range> selection) override;
  void unmark_text() override;
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range) override;
  std::size_t character_index_for_point(ui::Point point) override;
  void select_range(ui::Utf16Range range) override;
  ui::Bounds element_bounds() override { return bounds_; }
  std::size_t text_length() override;
  bool accepts_text_input() override { return true; }

 private:
  ui::Bounds bounds_;
  ui::Entity<InputState> state_;
};

}  // namespace torvelane::native_ui
