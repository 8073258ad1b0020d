// The jLHA-made -lh4- to -lh7- fixtures, tested through the built module:
// every such entry (text and binary inputs larger than every window and
// spanning many blocks, a 12-byte one, an empty one) must hand exactly its
// original content to ProcessData and report nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

const std::set<std::string> BlockMethods = {"-lh4-", "-lh5-", "-lh6-", "-lh7-"};

TEST(BlockFixtures, EveryEntryTestsToItsContent) {
  const std::vector<testsupport::FixtureArchive> archives = testsupport::JlhaFixtures(BlockMethods);
  testsupport::ExpectEveryEntryTestsToItsContent(archives, testsupport::EmptyEntries::MayBeSkipped);
  EXPECT_EQ(testsupport::MethodsOf(archives), BlockMethods);
}

}  // namespace
