/*
 * Every recorded list, counter, scripted status and hook sits behind a single mutex. The delegate
 * overrides append, the scripting setters replace, and the queries return copies or counts, so a
 * test reads a snapshot while the plug-in keeps writing. Whether a status is offered is a separate
 * atomic flag. clear() resets only the recordings and counters; the scripted status, the hook and
 * the offer flag stay.
 */
#pragma once
// A host delegate for plug-in tests: it records every technical-log line, every attribute
// notification (and whether it came on the main thread), and answers the playback status with
// whatever the test scripted. Thread-safe: the plug-in calls it from host, main, socket and
// timer threads.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "platform/MainThread.h"

class FakeDidiHost : public VerantoDidiPluginProtocol_Delegate {
 public:
  // The defaulted == lets a test compare whole recorded lines, including level and notify flag,
  // against expected ones.
  struct LogLine {
    std::string text;
    std::int32_t level = 0;
    bool notify = false;
    bool operator==(const LogLine&) const = default;
  };
  struct ValueChange {
    std::string name;
    std::string value;
    std::string pluginName;
  };

  // Passing false makes the host report that it cannot give a playback status, the case where the
  // plug-in must do without one.
  explicit FakeDidiHost(bool offersPlaybackStatus = true) : offersStatus_(offersPlaybackStatus) {}

  // ---- VerantoDidiPluginProtocol_Delegate ----
  void writeErrorStringToTechnicalLog(const std::string& line, std::int32_t logLevel,
                                      bool notifyUser) override {
    std::lock_guard lock(mutex_);
    logs_.push_back({line, logLevel, notifyUser});
  }
  void attributesChangedForPluginName(const std::string& pluginName) override {
    std::lock_guard lock(mutex_);
    attributesChanged_.push_back(pluginName);
    // Each notification that arrives off the main thread is counted, so a test can require that
    // count to stay 0.
    if (!didi::isMainThread()) ++offMainNotifications_;
  }
  void attributeNamedChangedValue(const std::string& attributeName, const std::string& value,
                                  const std::string& pluginName) override {
    std::lock_guard lock(mutex_);
    valueChanges_.push_back({attributeName, value, pluginName});
  }
  // Read without the mutex; the flag is atomic, so it can be changed while the plug-in asks.
  bool respondsToDidiPlaybackStatusDictionary() const override { return offersStatus_.load(); }
  // The hook and status are copied under the lock and the hook runs after the lock is released. A
  // hook that calls back into the host, for example setPlayback, therefore cannot deadlock on the
  // mutex. Because of that order, a status the hook sets is returned only from the next read.
  std::optional<boost::json::object> didiPlaybackStatusDictionary() override {
    std::function<void()> hook;
    std::optional<boost::json::object> status;
    {
      std::lock_guard lock(mutex_);
      // Counts every read, including those that return no status.
      ++statusReads_;
      hook = onStatusRead_;
      status = status_;
    }
    if (hook) hook();
    return status;
  }

  // ---- scripting ----
  // Runs on each playback-status read, on the reading thread, outside the host's lock.
  void setOnStatusRead(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onStatusRead_ = std::move(hook);
  }
  void setOffersPlaybackStatus(bool offers) { offersStatus_ = offers; }
  void setPlayback(double position, double remaining) {
    std::lock_guard lock(mutex_);
    // setPlayback(5, 95) stores {"position":5.0,"remaining":95.0}.
    status_ = boost::json::object{{"position", position}, {"remaining", remaining}};
  }
  // nullopt makes reads return no status while respondsToDidiPlaybackStatusDictionary still says
  // true.
  void setPlaybackStatus(std::optional<boost::json::object> status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
  }

  // ---- what the plug-in did ----
  std::vector<LogLine> logs() const {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  std::vector<std::string> logTexts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& l : logs_) texts.push_back(l.text);
    return texts;
  }
  // Lines that contain `part`.
  int countLogs(const std::string& part) const {
    std::lock_guard lock(mutex_);
    // An empty part matches every line.
    return static_cast<int>(std::count_if(logs_.begin(), logs_.end(), [&](const LogLine& l) {
      return l.text.find(part) != std::string::npos;
    }));
  }
  bool hasLog(const std::string& part) const { return countLogs(part) > 0; }
  int attributesChangedCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(attributesChanged_.size());
  }
  std::vector<std::string> attributesChangedPluginNames() const {
    std::lock_guard lock(mutex_);
    return attributesChanged_;
  }
  int offMainNotifications() const {
    std::lock_guard lock(mutex_);
    return offMainNotifications_;
  }
  std::vector<ValueChange> valueChanges() const {
    std::lock_guard lock(mutex_);
    return valueChanges_;
  }
  int statusReads() const {
    std::lock_guard lock(mutex_);
    return statusReads_;
  }
  // The scripted status, the hook and the offer flag are left as they are, so a test can clear the
  // recordings between phases without scripting the host again.
  void clear() {
    std::lock_guard lock(mutex_);
    logs_.clear();
    attributesChanged_.clear();
    valueChanges_.clear();
    offMainNotifications_ = 0;
    statusReads_ = 0;
  }

 private:
  // Kept outside the mutex so it can be read in a const override without locking.
  std::atomic<bool> offersStatus_;
  mutable std::mutex mutex_;
  std::optional<boost::json::object> status_;
  std::function<void()> onStatusRead_;
  std::vector<LogLine> logs_;
  std::vector<std::string> attributesChanged_;
  std::vector<ValueChange> valueChanges_;
  int offMainNotifications_ = 0;
  int statusReads_ = 0;
};
