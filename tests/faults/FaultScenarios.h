#pragma once
// The fault scenarios that run both briefly (tests/faults, in every build) and at length
// (tests/slow/faults): server restarts at random moments, list churn under concurrent host
// writes, and teardown of the plug-in with work in flight. Each takes a seed; the random moments
// are where faults are injected, never a way to wait for something (waits use eventually()).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "support/FaultKit.h"
#include "support/LocalEmulator.h"

namespace faultkit {

using namespace std::chrono_literals;

inline const std::string kStarting = "CG3Plugin: starting the coming next project";

// Sleeps a random time up to `maxMs`: the moment at which the next fault strikes.
inline void pause(std::mt19937& rng, int maxMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (maxMs + 1)));
}

// A published project of the server's with one text field, for list churn.
inline boost::json::object extraProject(int n) {
  const std::string id = "extra-" + std::to_string(n);
  return boost::json::object{
      {"uniqueID", id},
      {"displayName", "Extra " + std::to_string(n)},
      {"status", "Stopped"},
      {"published", true},
      {"items", boost::json::array{boost::json::object{{"uniqueID", id + "-caption"},
                                                       {"displayName", "Caption"},
                                                       {"type", "textField"},
                                                       {"published", true},
                                                       {"text", "caption " + id}}}}};
}

class FaultScenarios : public ::testing::Test, protected FaultScenario {
 protected:
  void SetUp() override { ASSERT_TRUE(emulatorStarted()); }

  void TearDown() override {
    for (const auto& text : textsWithPassword()) ADD_FAILURE() << "password in: " << text;
    for (const auto& other : otherHosts_) {
      for (const auto& line : other->logTexts()) {
        if (line.find(kSecretPassword) != std::string::npos) {
          ADD_FAILURE() << "password in: " << line;
        }
      }
    }
  }

  void connectWithSecret() {
    if (!plugin) createPlugin();
    plugin->setDefaultSettings(secretSettings());
    ASSERT_TRUE(connected());
    ASSERT_TRUE(tableMatchesServer());
  }

  // A change to the server's state, as a server changes while the plug-in cannot see it.
  void changeServer(std::mt19937& rng) {
    static const char* kProjects[] = {"lower-third", "weather", "breaking-news"};
    switch (rng() % 6) {
      case 0:
        emulator->setProjectStatus(kProjects[rng() % 3], rng() % 2 ? "Playing" : "Stopped");
        break;
      case 1:
        emulator->changeItem("weather", "wx-temperature",
                             {{"text", std::to_string(rng() % 40) + " C"}});
        break;
      case 2:
        emulator->setProjectPublished("station-ident", rng() % 2 == 0);
        break;
      case 3:
        emulator->addProject(extraProject(++extras_));
        break;
      case 4:
        if (extras_ > removedExtras_) {
          emulator->removeProject("extra-" + std::to_string(++removedExtras_));
        }
        break;
      default: {
        auto record = emulator->project("lower-third");
        if (!record) break;
        (*record)["status"] = rng() % 2 ? "Playing" : "Stopped";
        emulator->replaceProject("lower-third", *record);
        break;
      }
    }
  }

  // The server restarts `count` times, each at a random moment: during the reload that follows
  // a dropped connection, during host commands, or while a countdown is on air; and it changes
  // while it is down. Each time the plug-in must reconnect by itself and show the server's state.
  void restartsAtRandomMoments(int count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    ASSERT_NO_FATAL_FAILURE(connectWithSecret());
    host->setPlayback(50, 100000);
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < count; ++i) {
      std::atomic<bool> stopWriting{false};
      std::thread writer;
      const unsigned moment = rng() % 3;
      if (moment == 0) {
        emulator->setReplyDelay(std::chrono::milliseconds(rng() % 80));
        emulator->dropAllConnections();
        pause(rng, 150);
      } else if (moment == 1) {
        writer = std::thread([this, &stopWriting, writerSeed = rng()] {
          std::mt19937 w(writerSeed);
          for (int k = 0; k < 40 && !stopWriting; ++k) {
            plugin->setValue(w() % 2 ? "On" : "Off", "CG3Project Weather");
            plugin->setValue("T" + std::to_string(w() % 1000), "CG3Text Weather Temperature");
          }
        });
        pause(rng, 60);
      } else {
        const int before = host->countLogs(kStarting);
        plugin->setValue("#0#100000#Lower_Third Name On air " + std::to_string(i) + "#",
                         "CG3ComingNext");
        EXPECT_TRUE(eventually([&] { return host->countLogs(kStarting) > before; }, 20s));
        pause(rng, 100);
      }
      emulator->stop();
      stopWriting = true;
      if (writer.joinable()) writer.join();
      emulator->setReplyDelay(0ms);
      EXPECT_TRUE(eventually([&] { return !plugin->isConnected(); }, 20s))
          << "restart " << i << ": still connected to a stopped server";
      EXPECT_NE(plugin->connectionStatusString(), "Connected") << "restart " << i;
      const int changes = static_cast<int>(rng() % 3);
      for (int c = 0; c < changes; ++c) changeServer(rng);
      const auto restarted = std::chrono::steady_clock::now();
      ASSERT_TRUE(emulator->restart()) << "restart " << i;
      ASSERT_TRUE(connected()) << "restart " << i << " (moment " << moment << ")";
      slowest = std::max(slowest, std::chrono::steady_clock::now() - restarted);
      ASSERT_TRUE(tableMatchesServer()) << "restart " << i << " (moment " << moment << ")";
    }
    plugin->setValue("", "CG3ComingNext");
    std::cout << "[ info     ] slowest reconnection after a restart: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
              << " ms (retry cap 400 ms)" << std::endl;
  }

  // Projects are added, removed, replaced and unpublished on the server while 4 host threads
  // write to whatever attributes the table has and the countdown goes on and off air.
  void churnUnderConcurrentWrites(int rounds, std::uint32_t seed) {
    std::mt19937 rng(seed);
    ASSERT_NO_FATAL_FAILURE(connectWithSecret());
    host->setPlayback(0, 100);
    plugin->setValue("#10#20#Lower_Third Name Churn#Weather Temperature 5 C#", "CG3ComingNext");
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([this, &done, writerSeed = rng()] {
        std::mt19937 w(writerSeed);
        for (int k = 0; k < 4000 && !done; ++k) {
          const auto names = plugin->attributeNames();
          if (names.empty()) continue;
          const auto& name = names[w() % names.size()];
          if (name.starts_with("CG3Project ")) {
            plugin->setValue(w() % 2 ? "On" : "Off", name);
          } else if (name.starts_with("CG3Text ")) {
            plugin->setValue("text " + std::to_string(w() % 100), name);
          } else {
            (void)plugin->currentValueOfAttributeWithName(name);
          }
        }
      });
    }
    for (int r = 0; r < rounds; ++r) {
      switch (rng() % 4) {
        case 0:
          changeServer(rng);
          break;
        case 1:
          emulator->setProjectPublished("weather", rng() % 2 == 0);
          break;
        case 2:
          // In and out of the window 10..30: on and off air.
          host->setPlayback(static_cast<double>(rng() % 40), 100);
          break;
        default:
          emulator->addProject(extraProject(++extras_));
          break;
      }
      pause(rng, 40);
    }
    done = true;
    for (auto& writer : writers) writer.join();
    emulator->setProjectPublished("weather", true);
    plugin->setValue("", "CG3ComingNext");
    plugin->setValue("", "CG3ComingNext");
    // Project states reach the table by rebuilds and in-place reports only: they must match
    // without help.
    Table expected;
    Table actual;
    const bool statesMatch = eventually(
        [&] {
          expected = projectStates(expectedTable(emulator->projects()));
          actual = projectStates(actualTable(*plugin));
          return expected == actual;
        },
        20s);
    EXPECT_TRUE(statesMatch) << "expected:\n"
                             << describe(expected) << "actual:\n"
                             << describe(actual);
    // A text write shows its text in place even when the server refused it (the project went
    // away meanwhile), until the next rebuild: one rebuild, then everything must match.
    plugin->defaultSettingsHaveChanged();
    EXPECT_TRUE(tableMatchesServer());
    EXPECT_TRUE(plugin->isConnected());
  }

  static Table projectStates(const Table& table) {
    Table states;
    for (const auto& [name, value] : table) {
      if (name.starts_with("CG3Project ")) states.emplace(name, value);
    }
    return states;
  }

  // Plug-ins torn down at random moments: while connecting, while reloading, with host writes
  // under way on other threads (the last owner may be one of them), a countdown ticking and
  // server events arriving. Afterwards a new plug-in must still connect and show the server.
  void teardownsAtRandomMoments(int rounds, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
      auto roundHost = std::make_shared<FakeDidiHost>();
      otherHosts_.push_back(roundHost);
      roundHost->setPlayback(5, 100);
      auto doomed = VerantoCG3DidiPlugin::create(std::nullopt);
      doomed->setDelegate(roundHost);
      emulator->setReplyDelay(std::chrono::milliseconds(rng() % 30));
      doomed->setDefaultSettings(secretSettings());
      if (rng() % 2)
        doomed->setValue("#0#100#Weather Temperature " + std::to_string(round) + "#",
                         "CG3ComingNext");
      std::atomic<bool> serverDone{false};
      std::thread server([this, &serverDone, serverSeed = rng()] {
        std::mt19937 s(serverSeed);
        for (int k = 0; k < 30 && !serverDone; ++k) {
          emulator->setProjectStatus("breaking-news", s() % 2 ? "Playing" : "Stopped");
          emulator->changeItem("lower-third", "lt-title", {{"text", std::to_string(s() % 9)}});
          std::this_thread::sleep_for(std::chrono::milliseconds(s() % 20));
        }
      });
      std::vector<std::thread> writers;
      for (int t = 0; t < 2; ++t) {
        writers.emplace_back([owner = doomed, count = rng() % 20, writerSeed = rng()]() mutable {
          std::mt19937 w(writerSeed);
          for (unsigned k = 0; k < count; ++k) {
            owner->setValue(w() % 2 ? "On" : "Off", "CG3Project Breaking_News");
            owner->setValue(std::to_string(w() % 9), "CG3Text Lower_Third Name");
          }
          owner.reset();  // possibly the last reference: the teardown runs here
        });
      }
      pause(rng, 400);
      doomed.reset();
      for (auto& writer : writers) writer.join();
      serverDone = true;
      server.join();
    }
    emulator->setReplyDelay(0ms);
    createPlugin();
    ASSERT_NO_FATAL_FAILURE(connectWithSecret());
  }

  int extras_ = 0;
  int removedExtras_ = 0;
  std::vector<std::shared_ptr<FakeDidiHost>> otherHosts_;

  // A main and a backup server, either of them stopped and restarted at random moments while a
  // host thread writes: the table follows whichever is up and matches it, and once both are
  // back, what the host writes last is what both servers hold (no relayed command left over
  // from the faults overtakes it).
  //
  // `backupIDs`, when not empty, goes in front of every unique ID of the backup's show: two real
  // servers hold the same show under IDs of their own.
  //
  // `restore`: with the restore option on, the failing server comes back as a crashed one does
  // (its show as stored), and after each round both servers hold the host's last writes of that
  // round without any write or step made for it.
  void pairRestartsAtRandomMoments(int count, std::uint32_t seed, const std::string& backupIDs = {},
                                   bool restore = false) {
    std::mt19937 rng(seed);
    didi::emulator::CG3Emulator::Options options;
    options.password = kSecretPassword;
    options.fixture = withUniqueIDPrefix(didi::emulator::CG3Emulator::defaultFixture(), backupIDs);
    didi::emulator::CG3Emulator backup(std::move(options));
    ASSERT_TRUE(backup.start());
    createPlugin();
    auto settings = secretSettings();
    settings["cgBackupServerIPAddress"] = "127.0.0.1";
    settings["cgBackupServerPort"] = backup.port();
    settings["cgBackupServerPassword"] = kSecretPassword;
    if (restore) settings["cgRestoreAfterRestart"] = true;
    plugin->setDefaultSettings(settings);
    // Whether `server` holds Weather in `status` with `text` as its temperature.
    const auto holds = [&](const didi::emulator::CG3Emulator& server, const std::string& status,
                           const std::string& text) {
      const std::string ids = &server == &backup ? backupIDs : std::string();
      return eventually(
          [&] {
            const auto weather = server.project(ids + "weather");
            if (!weather || weather->at("status") != boost::json::value(status)) return false;
            for (const auto& item : weather->at("items").as_array()) {
              if (item.as_object().at("uniqueID") == boost::json::value(ids + "wx-temperature")) {
                return item.as_object().at("text") == boost::json::value(text);
              }
            }
            return false;
          },
          20s);
    };
    // Both connected with their lists loaded: a command by name finds its project on both.
    const auto bothUp = [&] {
      return eventually(
          [&] {
            return plugin->isConnected() && plugin->isBackupConnected() &&
                   !plugin->attributesFollowBackup() &&
                   plugin->cgController()->isProjectListReloaded() &&
                   plugin->backupController()->isProjectListReloaded();
          },
          20s);
    };
    const auto tableMatches = [&](const didi::emulator::CG3Emulator& server) {
      Table expected;
      Table actual;
      const bool same = eventually(
          [&] {
            expected = expectedTable(server.projects());
            actual = actualTable(*plugin);
            return expected == actual;
          },
          20s);
      if (!same) {
        std::cout << "expected:\n" << describe(expected) << "actual:\n" << describe(actual);
      }
      return same;
    };
    ASSERT_TRUE(bothUp());
    for (int i = 0; i < count; ++i) {
      const bool mainFails = rng() % 2 == 0;
      auto& failing = mainFails ? *emulator : backup;
      std::atomic<bool> stopWriting{false};
      // The round's last writes (read once the writer has been joined).
      std::string lastState = "Stopped";
      std::string lastText;
      std::thread writer([this, &stopWriting, &lastState, &lastText, writerSeed = rng()] {
        std::mt19937 w(writerSeed);
        for (int k = 0; k < 200 && !stopWriting; ++k) {
          const bool on = w() % 2 != 0;
          const std::string text = "T" + std::to_string(w() % 1000);
          plugin->setValue(on ? "On" : "Off", "CG3Project Weather");
          plugin->setValue(text, "CG3Text Weather Temperature");
          lastState = on ? "Playing" : "Stopped";
          lastText = text;
        }
      });
      pause(rng, 80);
      failing.stop();
      pause(rng, 80);  // the host goes on writing to the pair with one server down
      stopWriting = true;
      writer.join();
      if (mainFails) {
        ASSERT_TRUE(eventually([&] { return plugin->attributesFollowBackup(); }, 20s))
            << "round " << i << ": the table did not go over to the backup";
        ASSERT_TRUE(tableMatches(backup)) << "round " << i << ": the table is not the backup's";
      } else {
        ASSERT_TRUE(eventually([&] { return !plugin->isBackupConnected(); }, 20s)) << "round " << i;
        ASSERT_TRUE(tableMatches(*emulator)) << "round " << i;
      }
      if (restore) {
        ASSERT_TRUE(failing.restartWithShow(withUniqueIDPrefix(
            didi::emulator::CG3Emulator::defaultFixture(), &failing == &backup ? backupIDs : "")))
            << "round " << i;
      } else {
        ASSERT_TRUE(failing.restart()) << "round " << i;
      }
      ASSERT_TRUE(bothUp()) << "round " << i;
      ASSERT_TRUE(tableMatches(*emulator)) << "round " << i << ": the table is not the main's";
      if (restore && !lastText.empty()) {
        for (const auto* server : {emulator.get(), &backup}) {
          EXPECT_TRUE(holds(*server, lastState, lastText))
              << "round " << i << ": " << (server == &backup ? "the backup" : "the main server")
              << " was not brought back to the host's last writes (" << lastState << ", "
              << lastText << ")";
        }
      }
    }
    // The last writes, with both up, reach both.
    const std::string last = "last " + std::to_string(seed);
    plugin->setValue(last, "CG3Text Weather Temperature");
    plugin->setValue("On", "CG3Project Weather");
    for (const auto* server : {emulator.get(), &backup}) {
      EXPECT_TRUE(holds(*server, "Playing", last))
          << (server == &backup ? "the backup" : "the main server")
          << " does not hold the host's last writes";
    }
    EXPECT_TRUE(tableMatches(*emulator));
    plugin.reset();  // before the backup emulator goes
  }
};

}  // namespace faultkit
