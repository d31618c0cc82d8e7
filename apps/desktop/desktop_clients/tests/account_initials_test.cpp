/*
 * Runs account_initials over a table of names and emails. The first two words of the name give one
 * initial apiece; a name with no letter or digit falls back to the email, and an email with none
 * before its @ falls back to A.
 */
#include "desktop_clients/account_initials.hpp"

#include <gtest/gtest.h>

namespace torvelane::desktop_clients {
namespace {

TEST(AccountInitials, NameWordsThenEmailThenA) {
  struct Case {
    const char* display_name;
    const char* email;
    const char* expected;
  };
  // An email gives its first two letters or digits, not one per dotted part: grace.hopper yields
  // GR. Uppercasing can lengthen an initial, so ß alone contributes SS.
  const Case cases[] = {
      {"Ada Lovelace", "zz@example.test", "AL"},
      {"ada byron lovelace", "", "AB"},
      {"  ada  ", "zz@example.test", "A"},
      {"(ada) [lovelace]", "", "AL"},
      {"--- ada 2nd", "", "A2"},
      {"ada\u3000lovelace", "", "AL"},  // an ideographic space separates words
      {"ada\u00a0lovelace", "", "AL"},  // so does a no-break space
      {"", "grace.hopper@example.test", "GR"},
      {"   ", "g.h@example.test", "GH"},
      {"", "9lives", "9L"},
      {"!!!", "..@example.test", "A"},
      {"", "", "A"},
      {"élodie", "", "É"},
      {"ßtraße weg", "", "SSW"},
      {"ǆemal", "", "Ǆ"},
      {"Ⅻ roman", "", "ⅫR"},  // a letter number counts as numeric
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display_name);
    EXPECT_EQ(account_initials(c.display_name, c.email), c.expected);
  }
}

}  // namespace
}  // namespace torvelane::desktop_clients
