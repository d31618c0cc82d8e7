/*
 * Checks that an action can be found and built under its current name or a deprecated alias, and
 * that an entry claiming a name or alias already held is refused.
 */
#include "ui_framework/action_registry.hpp"

#include <gtest/gtest.h>

namespace torvelane::ui {
namespace {

struct Renamed : ActionBase<Renamed> {
  static constexpr std::string_view NAME = "registry_test::Renamed";
};
struct Other : ActionBase<Other> {
  static constexpr std::string_view NAME = "registry_test::Other";
};

TEST(ActionRegistry, FindsByNameOrAliasAndRefusesATakenName) {
  ActionRegistry registry;
  ActionRegistration renamed = data_free_action_registration<Renamed>();
  renamed.deprecated_aliases = {"registry_test::OldName"};
  ASSERT_TRUE(registry.add(renamed));
  ASSERT_TRUE(registry.add(data_free_action_registration<Other>()));

  EXPECT_EQ(registry.find("registry_test::OldName"), registry.find("registry_test::Renamed"));
  // Lookup is case-sensitive: only the lower-case "r" differs from the registered name, and that
  // is enough to miss.
  EXPECT_EQ(registry.find("registry_test::renamed"), nullptr);
  auto built = registry.build("registry_test::OldName", foundation::json::Value(nullptr));
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->name(), Renamed::NAME);
  EXPECT_EQ(registry.build("registry_test::Missing", {}).error(), ActionRegistryError::UnknownName);

  // A second entry under a taken name or alias leaves the table as it was.
  ActionRegistration clash = data_free_action_registration<Other>();
  // The name itself is free, so the refusal can only come from the alias, which the first entry
  // already holds.
  clash.name = "registry_test::Third";
  clash.deprecated_aliases = {"registry_test::OldName"};
  EXPECT_EQ(registry.add(clash).error(), ActionRegistryError::NameTaken);
  EXPECT_EQ(registry.add(data_free_action_registration<Other>()).error(), ActionRegistryError::NameTaken);
  // The order is that of adding, aliases are not listed, and "registry_test::Third" is absent.
  EXPECT_EQ(registry.names(), (std::vector<std::string_view>{Renamed::NAME, Other::NAME}));
}

}  // namespace
}  // namespace torvelane::ui
