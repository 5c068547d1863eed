/*
 * Checks the text form of generated ids against one pattern, and that repeated calls give
 * different ids.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "core/base/uuid.hpp"

namespace tovalnex {
namespace {

// The third group must start with the version digit 4, the fourth with 8, 9, a or b.
const std::regex kVersion4Shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(UuidTest, IdsAreRandomLowercaseVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, kVersion4Shape)) << id;
    seen.insert(id);
  }
  // The set drops repeats, so a single duplicate would leave 199.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, TwoFreshIdsAreVersion4AndDiffer) {
  const std::string first = new_uuid_v4();
  const std::string second = new_uuid_v4();
  EXPECT_TRUE(std::regex_match(first, kVersion4Shape)) << first;
  EXPECT_TRUE(std::regex_match(second, kVersion4Shape)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace tovalnex
