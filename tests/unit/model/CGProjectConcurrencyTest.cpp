// Records are read and replaced from several threads at once (socket callbacks, host threads,
// the countdown). Readers must only ever see whole values, never a freed one; every socket that
// is handed over is let go exactly once. Run under ThreadSanitizer / AddressSanitizer to turn
// the races these guard against into failures.
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/array.hpp>

#include "model/CGProject.h"
#include "support/FakeWebSocket.h"

namespace {

constexpr int kRounds = 1500;

// Item lists of different lengths whose items all follow one pattern: name "n<i>", ID "id<i>",
// so a reader can check that what a lookup returns is a consistent, whole record.
boost::json::array itemRecords(int count) {
  boost::json::array records;
  for (int i = 0; i < count; ++i) {
    records.push_back(boost::json::object{{"uniqueID", "id" + std::to_string(i)},
                                          {"displayName", "n " + std::to_string(i)},
                                          {"type", "textField"},
                                          {"published", i % 4 != 3}});
  }
  return records;
}

TEST(CGProjectConcurrency, ReadersSeeWholeValuesWhileWritersReplaceThem) {
  auto project = CGProject::create();
  project->setUniqueID("p1");
  const std::vector<boost::json::array> lists{itemRecords(0), itemRecords(5), itemRecords(40)};
  const std::set<std::size_t> listSizes{0, 4, 30};
  const std::set<std::string> statuses{"Playing", "Stopped", "Status unknown"};

  std::vector<std::vector<std::shared_ptr<FakeWebSocket>>> handedOver(2);
  std::latch start(7);
  std::vector<std::thread> threads;

  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) project->setItemsDictionaries(lists[i % lists.size()]);
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    const char* const values[] = {"Playing", "Stopped", "Status unknown"};
    for (int i = 0; i < kRounds; ++i) {
      project->setStatusString(std::nullopt);
      project->setStatusString(values[i % 3]);
      project->updateWithDictionary(
          boost::json::object{{"displayName", "Show " + std::to_string(i)}, {"published", i % 2}});
    }
  });
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds / 5; ++i) {
        auto socket = FakeWebSocket::forProject();
        handedOver[w].push_back(socket);
        project->setMainUpdateSocket(socket);
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        if (auto item = project->publishedItemWithName("n_2")) {
          EXPECT_EQ(item->uniqueID(), "id2");
        }
        if (auto item = project->itemWithUniqueID("id4")) {
          EXPECT_EQ(item->name(), "n_4");
        }
        EXPECT_EQ(project->itemWithUniqueID("id3"), nullptr);
        const auto items = project->publishedItems();
        EXPECT_TRUE(listSizes.count(items->size())) << items->size();
        if (const auto status = project->statusString()) {
          EXPECT_TRUE(statuses.count(*status)) << *status;
        }
        if (auto socket = project->mainUpdateSocket()) {
          EXPECT_FALSE(socket->path().empty());
        }
        const auto dict = project->dictionaryRepresentation();
        EXPECT_TRUE(listSizes.count(dict.at("items").as_array().size()));
        const auto copy = project->copy();
        EXPECT_EQ(copy->mainUpdateSocket(), nullptr);
        (void)project->isPlaying();
      }
    });
  }
  for (auto& t : threads) t.join();

  project.reset();
  for (const auto& sockets : handedOver) {
    for (const auto& socket : sockets) {
      ASSERT_EQ(socket->disconnectCalls(), 1) << "each socket handed over is let go once";
      EXPECT_EQ(socket->calls().front(), "setDelegate(none)");
    }
  }
}

}  // namespace
