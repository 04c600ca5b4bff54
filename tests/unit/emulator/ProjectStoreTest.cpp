// The emulator's project store on its own: its records and the update messages its changes
// announce.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "cg3-emulator/ProjectStore.h"

namespace {

namespace json = boost::json;
using didi::emulator::CG3Emulator;
using didi::emulator::ProjectStore;

class ProjectStoreTest : public ::testing::Test {
 protected:
  // Each test gets a fresh store built from the emulator's embedded default fixture, so no change
  // carries over from one test to the next. The tests rely on that fixture containing a "weather"
  // project.
  ProjectStoreTest() : store_("5807", json::parse(CG3Emulator::embeddedDefaultFixtureText())) {}

  ProjectStore store_;
};

TEST_F(ProjectStoreTest, RemovingAnUnknownProjectAnnouncesNothing) {
  EXPECT_FALSE(store_.removeProject("nope"));
  const auto removal = store_.removeProject("weather");
  ASSERT_TRUE(removal);
  // Removing an unknown ID gives an empty result. A known ID gives a removal message with no
  // projectID, unlike the item change further down, which names its project.
  EXPECT_FALSE(removal->projectID);
  EXPECT_EQ(json::parse(removal->text),
            json::parse(R"({"type":"project","kind":"removal","uniqueIDs":["weather"]})"));
  EXPECT_FALSE(store_.project("weather"));
}

TEST_F(ProjectStoreTest, AddingAProjectOfAKnownIDReplacesItInsteadOfListingItTwice) {
  const auto before = store_.projects().size();
  const auto insertion =
      store_.addProject(json::object{{"uniqueID", "weather"}, {"name", "Weather 2"}});
  ASSERT_TRUE(insertion);
  EXPECT_EQ(json::parse(insertion->text),
            json::parse(R"({"type":"project","kind":"insertion","uniqueIDs":["weather"]})"));
  EXPECT_EQ(store_.projects().size(), before);
  EXPECT_EQ(store_.project("weather")->at("name"), "Weather 2");
}

TEST_F(ProjectStoreTest, AProjectRemovedInFrontOfAnotherLeavesTheOtherFoundByItsID) {
  // The lookup index holds list positions: a removal moves every later project.
  const auto projects = store_.projects();
  ASSERT_GE(projects.size(), 2u);
  const std::string first(projects[0].at("uniqueID").as_string());
  const std::string last(projects.back().at("uniqueID").as_string());
  ASSERT_TRUE(store_.project(last));
  // Removing the first project moves the last one to an earlier position. The lookup must still
  // return the record with the last ID, not whatever now sits at its old position.
  ASSERT_TRUE(store_.removeProject(first));
  const auto found = store_.project(last);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->at("uniqueID").as_string(), last);
}

TEST_F(ProjectStoreTest, ItemChangeOfAnUnknownItemIsStillAnnouncedButChangesNothing) {
  const auto before = store_.project("weather");
  // An unknown item in a known project still gives a change message for that project, but the
  // record stays equal to its earlier copy. An unknown project gives nothing.
  const auto change = store_.changeItem("weather", "nope", json::object{{"text", "x"}});
  ASSERT_TRUE(change);
  EXPECT_EQ(change->projectID, "weather");
  EXPECT_EQ(store_.project("weather"), before);
  EXPECT_FALSE(store_.changeItem("nope", "nope", json::object{{"text", "x"}}));
}

}  // namespace
