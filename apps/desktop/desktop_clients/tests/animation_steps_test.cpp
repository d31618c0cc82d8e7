/*
 * Pins the chrome overlay's transition in two halves: the step function that turns a progress
 * value into opacity and top margin, and the animation that turns elapsed time into that progress.
 * The step clamps progress outside 0 to 1.
 */
#include "desktop_clients/animation_steps.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace torvelane::desktop_clients {
namespace {

using namespace std::chrono_literals;

TEST(ChromeOverlayTransition, OpacityAndSlideFollowTheClampedProgress) {
  struct Case {
    bool closing;
    float progress;
    float opacity;
    float margin_top;
  };
  // Opacity is the clamped progress when opening and one minus it when closing. The margin follows
  // as -5 * (1 - opacity), so 0.96875 gives -5 * 0.03125 = -0.15625.
  const Case cases[] = {
      {false, 0.0F, 0.0F, -5.0F},
      {false, 1.0F, 1.0F, 0.0F},
      {true, 0.0F, 1.0F, 0.0F},
      {true, 1.0F, 0.0F, -5.0F},
      {false, 0.96875F, 0.96875F, -0.15625F},
      {false, 1.2F, 1.0F, 0.0F},
      {false, -0.3F, 0.0F, -5.0F},
      {true, -0.3F, 1.0F, 0.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "closing " << c.closing << " progress " << c.progress);
    ui::Div overlay = chrome_overlay_transition_step(ui::Div(), 0, c.progress, c.closing);
    EXPECT_FLOAT_EQ(overlay.style_ref().opacity, c.opacity);
    EXPECT_EQ(overlay.style_ref().margin.top.kind, ui::Length::Kind::Px);
    EXPECT_NEAR(overlay.style_ref().margin.top.value, c.margin_top, 1e-6);
  }
}

TEST(ChromeOverlayTransition, EasesOutOverOneHundredFortyMilliseconds) {
  const ui::Animation animation = chrome_overlay_transition_animation();
  EXPECT_FALSE(animation.repeat);
  // Half the duration already covers 1 - 0.5^5 = 0.96875 of the way.
  EXPECT_FLOAT_EQ(animation.progress(70ms), 0.96875F);
  EXPECT_FLOAT_EQ(animation.progress(140ms), 1.0F);
  EXPECT_FLOAT_EQ(animation.progress(500ms), 1.0F);
  EXPECT_TRUE(animation.finished(140ms));
}

}  // namespace
}  // namespace torvelane::desktop_clients
