// The process's one headless application, shared by every benchmark of the
// surface (an Application is one per process), with the embedded fonts.
#pragma once

#include <memory>
#include <span>

#include "ui_framework/application.hpp"
#include "ui_framework/embedded_fonts.hpp"

namespace torvelane::workspace_surface::bench_support {

inline ui::Application& app() {
  static std::unique_ptr<ui::Application> instance = [] {
    auto created = ui::Application::create({ui::VideoMode::Headless, 1});
    const std::span<const std::uint8_t> fonts[] = {ui::embedded::hk_grotesk_regular(),
                                                   ui::embedded::hk_grotesk_bold()};
    if (created)
      (void)(*created)->text_system().add_fonts(fonts);
    return created ? std::move(*created) : nullptr;
  }();
  return *instance;
}

}  // namespace torvelane::workspace_surface::bench_support
