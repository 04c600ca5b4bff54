/*
 * Keeps per-key lists of observer registrations in a shared registry and fans each notification
 * out to the observers of a key and of every key declared as depending on it. The Observable owns
 * the registry through a shared_ptr. Each Observation token holds only a weak reference plus a
 * pointer to the removal function, so a token that outlives its Observable finds the registry gone
 * and removes nothing. Notification copies the matching registrations under the mutex and calls
 * them after releasing it. It checks each registration's active flag just before the call, so
 * callbacks may add, remove or notify again.
 */
#include "platform/Observable.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/ConsoleLog.h"

namespace didi {

struct Observation::Registration {
  std::string key;
  ObserverCallback callback;
  // Cleared by reset(): a notification that took its snapshot earlier skips this observer if
  // it has not reached it yet.
  std::atomic<bool> active{true};
};

struct Observable::Registry {
  std::mutex mutex;
  // Registrations are shared_ptrs, so a notification's snapshot keeps one alive after its token
  // has erased it from this map.
  std::map<std::string, std::vector<std::shared_ptr<Observation::Registration>>> observers;
  // key -> the keys declared as depending on it
  std::map<std::string, std::vector<std::string>> dependents;

  // Takes the registry as shared_ptr<void> to match the token's remove_ signature; addObserver
  // pairs this function with a Registry, so the cast back is to that type.
  static void remove(const std::shared_ptr<void>& registry,
                     const std::shared_ptr<Observation::Registration>& registration) {
    auto* self = static_cast<Registry*>(registry.get());
    // Declared before the lock_guard, so the last reference, and with it the callback and whatever
    // it captured, is destroyed after the mutex is released.
    std::shared_ptr<Observation::Registration> removed;  // freed outside the lock
    std::lock_guard lock(self->mutex);
    const auto it = self->observers.find(registration->key);
    if (it == self->observers.end()) return;
    auto& list = it->second;
    const auto pos = std::find(list.begin(), list.end(), registration);
    if (pos != list.end()) {
      removed = std::move(*pos);
      list.erase(pos);
    }
    // A key with no observers left is dropped, so notifyObservers finds no entry for it.
    if (list.empty()) self->observers.erase(it);
  }
};

Observation::Observation(Observation&& other) noexcept
    : registry_(std::move(other.registry_)),
      registration_(std::move(other.registration_)),
      remove_(std::exchange(other.remove_, nullptr)) {}

Observation& Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    // Ends this token's own registration before taking over the other's, so the observer it held
    // stops receiving notifications.
    reset();
    registry_ = std::move(other.registry_);
    registration_ = std::move(other.registration_);
    remove_ = std::exchange(other.remove_, nullptr);
  }
  return *this;
}

void Observation::reset() {
  if (registration_) {
    // Cleared before the removal, so a notification that already copied this registration skips it
    // if it has not called it yet.
    registration_->active.store(false);
    // The lock fails once the Observable is destroyed, and then there is no list to remove from.
    if (const auto registry = registry_.lock(); registry && remove_) {
      remove_(registry, registration_);
    }
  }
  registration_.reset();
  registry_.reset();
  remove_ = nullptr;
}

bool Observation::active() const {
  // False after reset, or once the Observable, and so its registry, has been destroyed.
  return registration_ && registration_->active.load() && !registry_.expired();
}

Observable::Observable() : registry_(std::make_shared<Registry>()) {}

Observable::~Observable() = default;

namespace {

void callLogged(const ObserverCallback& callback, const Change& change) {
  try {
    callback(change);
  } catch (const std::exception& e) {
    consoleLogf("Observable: observer of \"{}\" threw: {}", change.key, e.what());
  } catch (...) {
    consoleLogf("Observable: observer of \"{}\" threw a non-standard exception", change.key);
  }
}

}  // namespace

Observation Observable::addObserver(const std::string& key, ObserverCallback callback,
                                    bool initial) {
  auto registration = std::make_shared<Observation::Registration>();
  registration->key = key;
  registration->callback = std::move(callback);
  {
    std::lock_guard lock(registry_->mutex);
    // Added before the initial callback runs, so a change notified meanwhile from another thread
    // also reaches it.
    registry_->observers[key].push_back(registration);
  }
  Observation token;
  token.registry_ = registry_;
  token.registration_ = registration;
  token.remove_ = &Registry::remove;
  // Runs outside the lock; an empty callback is stored but never called.
  if (initial && registration->callback) {
    Change change;
    change.key = key;
    change.initial = true;
    callLogged(registration->callback, change);
  }
  return token;
}

void Observable::notifyObservers(const std::string& key, ChangeKind kind,
                                 std::vector<std::size_t> indexes) {
  // The snapshot is taken under the lock and the callbacks run without it: an observer may add
  // or remove observers (or notify again) from inside its callback.
  std::vector<std::pair<std::shared_ptr<Observation::Registration>, bool>> targets;
  {
    std::lock_guard lock(registry_->mutex);
    // The key itself, then every key that depends on it, directly or through another one.
    std::vector<std::string> keys{key};
    std::set<std::string> seen{key};
    // Breadth-first walk over dependents: with b depending on a and c on b, notifying a collects
    // a, b, c. The seen set stops cycles and repeats.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto dep = registry_->dependents.find(keys[i]);
      if (dep == registry_->dependents.end()) continue;
      for (const auto& derived : dep->second) {
        if (seen.insert(derived).second) keys.push_back(derived);
      }
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto it = registry_->observers.find(keys[i]);
      if (it == registry_->observers.end()) continue;
      // Only observers of the changed key itself, at index 0, are marked direct.
      for (const auto& registration : it->second) targets.emplace_back(registration, i == 0);
    }
  }
  for (const auto& [registration, direct] : targets) {
    if (!registration->active.load() || !registration->callback) continue;
    Change change;
    change.key = registration->key;
    // Observers of derived keys get a plain Setting change with no indexes, since kind and indexes
    // describe the original key's change.
    if (direct) {
      change.kind = kind;
      change.indexes = indexes;
    }
    callLogged(registration->callback, change);
  }
}

void Observable::declareDependentKey(const std::string& derivedKey,
                                     std::vector<std::string> dependencies) {
  std::lock_guard lock(registry_->mutex);
  for (auto& dependency : dependencies) {
    auto& list = registry_->dependents[dependency];
    // Repeated declarations add nothing, so the dependents list does not grow.
    if (std::find(list.begin(), list.end(), derivedKey) == list.end()) {
      list.push_back(derivedKey);
    }
  }
}

}  // namespace didi
