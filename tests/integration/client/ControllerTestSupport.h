/*
 * Gives the controller tests a delegate that records what it is told, a console capture, a
 * three-project emulator fixture, and a gtest fixture that ties them together. SetUp installs the
 * main loop on the test's thread, starts the emulator with the fixture and makes the delegate.
 * makeController then builds a controller on fake or real sockets and points it at the emulator.
 * Main-thread work runs only while a test waits through waitFor or pumps the loop. TearDown drops
 * the controller and pumps once more, so work queued by its release runs before the members go.
 */
#pragma once
// Shared pieces of the controller tests: a delegate that records what the controller tells it,
// an emulator holding three projects, and a fixture that runs the main thread on the test's
// thread (the test pumps it while it waits).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "client/RESTCGController.h"
#include "model/CGProject.h"
#include "platform/ConsoleLog.h"
#include "platform/MainThread.h"
#include "support/FakeWebSocket.h"

// One line the controller wrote to the delegate's technical log, kept with the three values passed
// alongside it.
struct LogLine {
  std::string text;
  bool isProblem;
  std::int32_t level;
  bool notify;
};

// Records every call as a string under one mutex, since calls can arrive from any thread; the
// three connection reports also note whether they ran off the main thread.
class RecordingDelegate : public RESTCGController_Delegate {
 public:
  // Records the question and answers with the public track flag, which a test may change before
  // the controller asks.
  bool shouldTrackUpdatesByProject() override {
    record("shouldTrackUpdatesByProject");
    return track;
  }
  void cgDidConnect() override { recordMain("cgDidConnect"); }
  void cgDidDisconnect() override { recordMain("cgDidDisconnect"); }
  void cgDidNotConnect() override { recordMain("cgDidNotConnect"); }
  void cgProjectsDidChange() override { record("cgProjectsDidChange"); }
  // A name absent from defaults gives nullopt; with defaults["Show A"] = false the answer is
  // false.
  std::optional<bool> defaultStateForProjectWithName(const std::string& name) override {
    std::lock_guard lock(mutex);
    auto it = defaults.find(name);
    if (it == defaults.end()) return std::nullopt;
    return it->second;
  }
  // A project with no unique ID is recorded with an empty suffix, as "cgProjectDidStart ".
  void cgProjectDidStart(const std::shared_ptr<CGProject>& p) override {
    record("cgProjectDidStart " + p->uniqueID().value_or(""));
  }
  void cgProjectDidStop(const std::shared_ptr<CGProject>& p) override {
    record("cgProjectDidStop " + p->uniqueID().value_or(""));
  }
  void cgTextOfFieldDidChange(const std::shared_ptr<CGProject>& p,
                              const std::string& field) override {
    record("cgTextOfFieldDidChange " + p->name().value_or("") + " " + field);
  }
  void cgTextFieldsDidChangeForProjectWithName(const std::string& name) override {
    record("cgTextFieldsDidChange " + name);
  }
  void writeStringToTechnicalLog(const std::string& line, bool isProblem, std::int32_t level,
                                 bool notify) override {
    std::lock_guard lock(mutex);
    log.push_back({line, isProblem, level, notify});
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return calls_;
  }
  // The connection reports only, in order.
  std::vector<std::string> reports() {
    // Filters a copy taken under the lock, so a report arriving meanwhile is missing from this
    // result but still recorded.
    std::vector<std::string> out;
    for (auto& c : calls()) {
      if (c == "cgDidConnect" || c == "cgDidDisconnect" || c == "cgDidNotConnect") out.push_back(c);
    }
    return out;
  }
  int count(const std::string& call) {
    // Exact match: "cgProjectDidStart a1" does not count as "cgProjectDidStart".
    int n = 0;
    for (auto& c : calls()) n += c == call;
    return n;
  }
  std::vector<LogLine> logLines() {
    std::lock_guard lock(mutex);
    return log;
  }
  void clear() {
    // Leaves offMain as it is, so a report made off the main thread before a clear still shows in
    // reportsOffMainThread.
    std::lock_guard lock(mutex);
    calls_.clear();
    log.clear();
  }
  bool reportsOffMainThread() { return offMain.load(); }

  bool track = true;
  // Guards calls_, log and defaults; defaults is read under it, so a test changing defaults while
  // a controller runs takes the same lock.
  std::mutex mutex;
  std::map<std::string, bool> defaults;

 private:
  void record(const std::string& call) {
    std::lock_guard lock(mutex);
    calls_.push_back(call);
  }
  void recordMain(const std::string& call) {
    // Once set, offMain is never reset, so a single off-main report marks the whole test.
    if (!didi::isMainThread()) offMain = true;
    record(call);
  }
  std::vector<std::string> calls_;
  std::vector<LogLine> log;
  std::atomic<bool> offMain{false};
};

// Console lines written while it lives.
class ConsoleLines {
 public:
  ConsoleLines() {
    // The sink may be called from other threads, hence the mutex; lines are captured only between
    // construction and destruction, which removes the sink by this id.
    id_ = didi::addConsoleSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~ConsoleLines() { didi::removeConsoleSink(id_); }
  // Whole-line equality; containsSubstring serves for partial matches.
  int count(const std::string& line) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& l : lines_) n += l == line;
    return n;
  }
  bool containsSubstring(const std::string& part) {
    std::lock_guard lock(mutex_);
    for (auto& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::uint64_t id_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline boost::json::value threeProjectFixture() {
  // a1 and b2 are published and c3 is not; a1 has four items, one unpublished, so it holds three
  // published items.
  return boost::json::parse(R"({"projects":[
    {"uniqueID":"a1","displayName":"Show A","status":"Stopped","published":true,"items":[
      {"uniqueID":"t1","displayName":"Title","type":"textField","published":true,"defaultValue":"","text":"Hello"},
      {"uniqueID":"t2","displayName":"Sub","type":"textField","published":true,"defaultValue":"","text":""},
      {"uniqueID":"g1","displayName":"Logo","type":"image","published":true,"defaultValue":"","text":""},
      {"uniqueID":"t3","displayName":"Hidden","type":"textField","published":false,"defaultValue":"","text":""}]},
    {"uniqueID":"b2","displayName":"Show B","status":"Playing","published":true,"items":[
      {"uniqueID":"h1","displayName":"Headline","type":"textField","published":true,"defaultValue":"","text":"News"}]},
    {"uniqueID":"c3","displayName":"Show C","status":"Stopped","published":false,"items":[]}
  ]})");
}

class ControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before anything that could post to the loop; if the emulator fails to start, the
    // ASSERT ends SetUp and gtest skips the test body.
    mainLoop.install();
    didi::emulator::CG3Emulator::Options options;
    options.fixture = threeProjectFixture();
    emulator = std::make_unique<didi::emulator::CG3Emulator>(options);
    ASSERT_TRUE(emulator->start());
    delegate = std::make_shared<RecordingDelegate>();
  }
  void TearDown() override {
    // Resetting here rather than in member destruction lets the pump run the controller's queued
    // teardown while the loop, sockets and emulator still exist.
    controller.reset();
    mainLoop.pump();
  }

  // A controller pointed at the emulator; with fakes=true its sockets are FakeWebSockets that
  // the test drives, otherwise the real WebSocket client.
  void makeController(bool fakes, const std::string& password = "5807") {
    // With fakes, each socket comes from the sockets factory, which is how sockets.latest and
    // sockets.count find them.
    controller =
        RESTCGController::create(fakes ? sockets.factory() : OrbelClientWebSocket::Factory{});
    controller->setDelegate(delegate);
    controller->setHostName("127.0.0.1");
    controller->setPortNumber(emulator->port());
    controller->setPassword(password);
  }

  bool waitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return mainLoop.runUntil(pred, timeout);
  }

  // The general socket of the latest connect, once the controller has asked it to connect (its
  // delegate is set by then).
  std::shared_ptr<FakeWebSocket> generalSocketAskedToConnect() {
    std::shared_ptr<FakeWebSocket> general;
    EXPECT_TRUE(waitFor([&] {
      general = sockets.latest("update");
      return general && general->connectCalls() >= 1;
    }));
    return general;
  }

  // Connects with fake sockets and opens the general socket; returns it once the list is loaded.
  std::shared_ptr<FakeWebSocket> connectWithFakes() {
    makeController(true);
    controller->connect();
    controller->updateAuthenticationStatus();
    // EXPECT is used because ASSERT cannot return from a function that returns a value; a failure
    // is recorded and the test goes on.
    EXPECT_TRUE(waitFor([&] { return sockets.latest("update") != nullptr; }));
    auto general = sockets.latest("update");
    EXPECT_TRUE(waitFor([&] { return general->connectCalls() == 1; }));
    general->open();
    EXPECT_TRUE(waitFor([&] {
      return controller->isProjectListReloaded() && controller->isAuthenticated() &&
             delegate->count("cgDidConnect") == 1;
    }));
    // The opening queued a version check and a second password check: let them finish so
    // that tests start from a quiet request log.
    EXPECT_TRUE(waitFor([&] {
      // Two password checks: the one queued right after connect and the one the opening queues.
      return requestsTo("authenticate").size() == 2 && !controller->serverVersion().empty();
    }));
    return general;
  }

  std::vector<std::string> projectIDs() {
    std::vector<std::string> ids;
    // "?" stands for a project with no unique ID.
    for (auto& p : controller->projects()) ids.push_back(p->uniqueID().value_or("?"));
    return ids;
  }
  std::vector<std::string> publishedIDs() {
    std::vector<std::string> ids;
    for (auto& p : controller->publishedProjects()) ids.push_back(p->uniqueID().value_or("?"));
    return ids;
  }
  std::vector<didi::emulator::RequestRecord> requestsTo(const std::string& path) {
    std::vector<didi::emulator::RequestRecord> out;
    for (auto& r : emulator->requestLog()) {
      // Exact path match: "projects/a1/items" does not count as "items".
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the loop outlives the controller, sockets and
  // emulator that may post to it.
  didi::MainLoop mainLoop;
  std::unique_ptr<didi::emulator::CG3Emulator> emulator;
  FakeWebSocketFactory sockets;
  std::shared_ptr<RecordingDelegate> delegate;
  std::shared_ptr<RESTCGController> controller;
  // Built with the fixture, before SetUp, so it holds every console line of the test.
  ConsoleLines console;
};
