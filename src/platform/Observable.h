#pragma once
#include "platform/SdkExport.h"
// Property observation by key: observers register for a key, optionally with an initial
// notification at registration; a derived key notifies its observers whenever a key it depends
// on changes. Notifications run on the thread that makes the change. Registrations are RAII
// tokens that may outlive the observed object; adding or removing observers during a
// notification is safe (a removed observer gets no later notification, but one already
// in flight on another thread may finish, so callbacks capture weak references to their owner).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace didi {

enum class ChangeKind { Setting, Insertion, Removal, Replacement };

struct DIDI_SDK_API Change {
  std::string key;  // the key the observer registered for
  ChangeKind kind = ChangeKind::Setting;
  std::vector<std::size_t> indexes;  // for Insertion/Removal/Replacement of list properties
  bool initial = false;              // the notification made at registration
};

using ObserverCallback = std::function<void(const Change&)>;

class DIDI_SDK_API Observation {
 public:
  Observation() = default;
  ~Observation() { reset(); }
  Observation(Observation&& other) noexcept;
  Observation& operator=(Observation&& other) noexcept;
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  // Ends the registration; no notification starts for it afterwards.
  void reset();
  bool active() const;

 private:
  friend class Observable;
  struct Registration;
  std::weak_ptr<void> registry_;
  std::shared_ptr<Registration> registration_;
  void (*remove_)(const std::shared_ptr<void>&, const std::shared_ptr<Registration>&) = nullptr;
};

class DIDI_SDK_API Observable {
 public:
  Observable();
  virtual ~Observable();
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  // Any thread. With initial = true the callback runs once at once, on this thread, with
  // Change::initial set.
  [[nodiscard]] Observation addObserver(const std::string& key, ObserverCallback callback,
                                        bool initial = false);

  // Tells the observers of `key`, and of every key declared as depending on it, on this thread.
  void notifyObservers(const std::string& key, ChangeKind kind = ChangeKind::Setting,
                       std::vector<std::size_t> indexes = {});

 protected:
  // Declares that `derivedKey` changes whenever one of `dependencies` changes (added to what
  // was declared before). Call from the constructor.
  void declareDependentKey(const std::string& derivedKey, std::vector<std::string> dependencies);

 private:
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

}  // namespace didi
