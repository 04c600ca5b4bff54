#include "platform/Runtime.h"

#include <atomic>
#include <mutex>

#include <map>
#include <utility>
#include <vector>

#include "platform/ConsoleLog.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SystemTimerScheduler.h"
#include "platform/TaskQueue.h"

namespace didi {

namespace {

constexpr std::size_t kGlobalThreads = 4;

// A part of the runtime, made on first use. Once made it is never replaced or destroyed before
// the runtime, so the reference handed out stays valid; the fast path is one atomic load.
template <class T>
class Part {
 public:
  // `mutex` and `shutDown` are the runtime's: a part made after shutdown began is shut down at
  // once, so that it drops what it is given like every other part.
  template <class Make>
  T& get(std::mutex& mutex, const bool& shutDown, Make make) {
    if (T* part = part_.load(std::memory_order_acquire)) return *part;
    std::lock_guard lock(mutex);
    if (!owned_) {
      owned_ = make();
      if constexpr (requires(T & t) { t.shutdown(); }) {
        if (shutDown) owned_->shutdown();
      }
      part_.store(owned_.get(), std::memory_order_release);
    }
    return *owned_;
  }

  // The part if it was made, else none.
  T* made() const { return part_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> part_{nullptr};
  std::unique_ptr<T> owned_;  // written once, under the runtime's mutex
};

}  // namespace

struct Runtime::State {
  // Destroyed in reverse order (a runtime of a test): the console log last.
  ConsoleLog consoleLog;
  MainThreadExecutor mainThread;
  std::mutex mutex;
  bool shutDown = false;  // guarded by mutex
  Part<TaskQueue> global;
  Part<SystemTimerScheduler> timers;
  Part<TaskQueue> io;
  // The higher layers' parts, by type, in the order they were made.
  struct LayerPart {
    std::shared_ptr<void> object;
    ShutdownStage stage;
    void (*stop)(void*);
  };
  std::map<std::type_index, std::size_t> layerPartIndex;  // mutex
  std::vector<LayerPart> layerParts;                      // mutex; never shrinks

  // Stops the higher layers' parts of `stage` (without the mutex: stopping may join a thread
  // whose task asks for a part).
  void stopLayerParts(ShutdownStage stage) {
    std::vector<LayerPart> parts;
    {
      std::lock_guard lock(mutex);
      parts = layerParts;
    }
    for (const auto& p : parts) {
      if (p.stage == stage) p.stop(p.object.get());
    }
  }
};

Runtime& Runtime::instance() {
  // Deliberately never destroyed (see the header): the one object of the SDK that lives for
  // the whole process.
  static Runtime* const runtime = std::make_unique<Runtime>().release();
  return *runtime;
}

Runtime::Runtime() : state_(std::make_unique<State>()) {}

Runtime::~Runtime() {
  shutdown();
}

ConsoleLog& Runtime::consoleLog() {
  return state_->consoleLog;
}

MainThreadExecutor& Runtime::mainThread() {
  return state_->mainThread;
}

TaskQueue& Runtime::globalQueue() {
  return state_->global.get(state_->mutex, state_->shutDown, [] {
    return std::make_unique<TaskQueue>("didi.global", kGlobalThreads);
  });
}

TimerScheduler& Runtime::timers() {
  return state_->timers.get(state_->mutex, state_->shutDown,
                            [] { return std::make_unique<SystemTimerScheduler>(); });
}

TaskQueue& Runtime::ioQueue() {
  return state_->io.get(state_->mutex, state_->shutDown,
                        [] { return std::make_unique<TaskQueue>("ws-io"); });
}

void* Runtime::partOf(std::type_index type, ShutdownStage stage,
                      const std::function<std::shared_ptr<void>()>& make, void (*stop)(void*)) {
  std::lock_guard lock(state_->mutex);
  if (const auto it = state_->layerPartIndex.find(type); it != state_->layerPartIndex.end()) {
    return state_->layerParts[it->second].object.get();
  }
  auto object = make();
  // Made after shutdown began: it drops what it is given, like every other part.
  if (state_->shutDown) stop(object.get());
  state_->layerPartIndex.emplace(type, state_->layerParts.size());
  state_->layerParts.push_back({object, stage, stop});
  return object.get();
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shutDown) return;
    state_->shutDown = true;
  }
  // Not under the mutex: a task being joined below may still ask for a part. A part made from
  // now on shuts itself down (see Part::get); one made before is seen by made().
  if (auto* timers = state_->timers.made()) timers->shutdown();
  state_->stopLayerParts(ShutdownStage::Timers);
  if (auto* global = state_->global.made()) global->shutdown();
  state_->stopLayerParts(ShutdownStage::Workers);
  if (auto* io = state_->io.made()) io->shutdown();
  state_->stopLayerParts(ShutdownStage::Io);
  state_->mainThread.shutdown();
}

}  // namespace didi
