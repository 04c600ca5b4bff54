#include "model/CGProject.h"

#include <algorithm>
#include <utility>

#include <boost/json/value.hpp>

#include "platform/JsonText.h"

#include "host/OrbelClientWebSocket.h"

namespace {

const char* const kStatusUnknown = "Status unknown";

boost::json::string orEmpty(const std::optional<std::string>& value) {
  return value ? boost::json::string(*value) : boost::json::string();
}

}  // namespace

CGProject::CGProject()
    : statusString_(OptString(kStatusUnknown)),
      publishedItems_(std::make_shared<const ItemList>()) {}

CGProject::~CGProject() {
  // Let the project update socket go exactly as a replacement would: its delegate is cleared
  // first so that no callback reaches this half-destroyed record, then it is disconnected.
  setMainUpdateSocket(nullptr);
}

std::shared_ptr<CGProject> CGProject::create() {
  return std::make_shared<CGProject>();
}

std::shared_ptr<CGProject> CGProject::createWithJSONDictionary(const boost::json::object& record) {
  auto project = create();
  project->updateWithDictionary(record);
  return project;
}

std::shared_ptr<CGProject> CGProject::copy() const {
  auto project = create();
  project->setName(name());
  project->setUniqueID(uniqueID());
  project->setPublishedItems(*publishedItems());
  project->statusString_.store(statusString());
  project->setPublished(published());
  // The socket is deliberately not copied: it has exactly one owner, whose release closes it.
  return project;
}

void CGProject::updateWithDictionary(const boost::json::object& changes) {
  if (auto displayName = didi::jsonString(changes, "displayName")) {
    setName(CGNormalizedName(*displayName));
  }
  if (auto uniqueID = didi::jsonString(changes, "uniqueID")) setUniqueID(std::move(uniqueID));
  if (auto status = didi::jsonString(changes, "status")) setStatusString(std::move(status));
  if (auto published = didi::jsonTruthValue(changes, "published")) setPublished(*published);
}

void CGProject::setItemsDictionaries(const boost::json::array& itemRecords,
                                     std::optional<std::uint64_t> textWritesAsOf) {
  const auto previous = publishedItems();
  ItemList items;
  items.reserve(itemRecords.size());
  for (const auto& element : itemRecords) {
    if (!element.is_object()) continue;
    auto item = CGProjectItem::createWithJSONDictionary(element.get_object());
    if (!item->isPublished()) continue;
    // A text this client is writing, or whose report is still on its way, goes on showing
    // until its report or its failure, as on the record replaced.
    if (textWritesAsOf && previous) {
      if (const auto id = item->uniqueID()) {
        for (const auto& old : *previous) {
          if (old->uniqueID() == id) {
            item->takeOverTextWrites(*old, *textWritesAsOf);
            break;
          }
        }
      }
    }
    items.push_back(std::move(item));
  }
  // One store of the whole list: a concurrent lookup sees either the old list or the new one.
  setPublishedItems(std::move(items));
}

boost::json::object CGProject::dictionaryRepresentation() const {
  boost::json::object record;
  record["displayName"] = orEmpty(name());
  record["uniqueID"] = orEmpty(uniqueID());
  record["status"] = orEmpty(statusString());
  record["published"] = published();
  boost::json::array items;
  const auto list = publishedItems();
  items.reserve(list->size());
  for (const auto& item : *list) items.emplace_back(item->dictionaryRepresentation());
  record["items"] = std::move(items);
  return record;
}

void CGProject::setStatusString(OptString status) {
  const bool playing = status && *status == "Playing";
  const bool stopped = status && *status == "Stopped";
  // The status and the commands it settles change together for a reader of countsAsPlaying.
  std::lock_guard lock(playbackCommandsMutex_);
  // Compare and store under one lock so that two writers cannot interleave; the replaced
  // string is destroyed after the lock is released.
  statusString_.modify([&](OptString& held) {
    if (held != status) std::swap(held, status);
  });
  if (!playing && !stopped) return;
  const auto settled =
      std::find_if(playbackCommands_.begin(), playbackCommands_.end(),
                   [&](const PlaybackCommand& command) { return command.start == playing; });
  if (settled != playbackCommands_.end()) {
    playbackCommands_.erase(playbackCommands_.begin(), settled + 1);
  }
}

std::uint64_t CGProject::beginPlaybackCommand(bool start, TimePoint now) {
  std::lock_guard lock(playbackCommandsMutex_);
  const auto number = nextPlaybackCommand_++;
  // Lapsed ones go now: the list stays short whatever the server does.
  std::erase_if(playbackCommands_, [&](const PlaybackCommand& command) {
    return now - command.begun >= kPlaybackCommandLapse;
  });
  playbackCommands_.push_back({number, start, now});
  lastPlaybackCommand_ = playbackCommands_.back();
  return number;
}

void CGProject::playbackCommandFailed(std::uint64_t command) {
  std::lock_guard lock(playbackCommandsMutex_);
  std::erase_if(playbackCommands_,
                [&](const PlaybackCommand& held) { return held.number == command; });
  if (lastPlaybackCommand_ && lastPlaybackCommand_->number == command) {
    lastPlaybackCommand_.reset();
  }
}

const CGProject::PlaybackCommand* CGProject::newestPlaybackCommand(TimePoint now) const {
  if (playbackCommands_.empty()) return nullptr;
  const auto& newest = playbackCommands_.back();
  return now - newest.begun < kPlaybackCommandLapse ? &newest : nullptr;
}

bool CGProject::countsAsPlaying(TimePoint now) const {
  std::lock_guard lock(playbackCommandsMutex_);
  if (const auto* command = newestPlaybackCommand(now)) return command->start;
  return isPlaying();
}

bool CGProject::countsAsStopped(TimePoint now) const {
  std::lock_guard lock(playbackCommandsMutex_);
  if (const auto* command = newestPlaybackCommand(now)) return !command->start;
  if (lastPlaybackCommand_ && lastPlaybackCommand_->start &&
      now - lastPlaybackCommand_->begun < kPlaybackCommandLapse) {
    return false;
  }
  return isStopped();
}

void CGProject::setPublishedItems(ItemList items) {
  publishedItems_.store(std::make_shared<const ItemList>(std::move(items)));
}

void CGProject::setMainUpdateSocket(std::shared_ptr<OrbelClientWebSocket> socket) {
  std::shared_ptr<OrbelClientWebSocket> old;
  socket_.modify([&](std::shared_ptr<OrbelClientWebSocket>& held) {
    if (held == socket) return;
    old = std::exchange(held, std::move(socket));
  });
  if (!old) return;
  // Outside the lock: a socket's disconnect may take its own locks or report on other threads.
  // The delegate goes first, so that the disconnect cannot call back into its former owner.
  old->setDelegate({});
  old->disconnect();
  // `old` releases this record's reference here.
}

bool CGProject::isPlaying() const {
  const auto status = statusString();
  return status && *status == "Playing";
}

bool CGProject::isStopped() const {
  const auto status = statusString();
  return status && *status == "Stopped";
}

std::shared_ptr<CGProjectItem> CGProject::publishedItemWithName(const std::string& name) const {
  // The list is immutable once stored; holding the snapshot is what keeps it alive and whole
  // during the scan, whatever setItemsDictionaries does meanwhile.
  const auto list = publishedItems();
  for (const auto& item : *list) {
    const auto itemName = item->name();
    if (itemName && *itemName == name) return item;
  }
  return nullptr;
}

std::shared_ptr<CGProjectItem> CGProject::itemWithUniqueID(const std::string& uniqueID) const {
  const auto list = publishedItems();
  for (const auto& item : *list) {
    const auto itemID = item->uniqueID();
    if (itemID && *itemID == uniqueID) return item;
  }
  return nullptr;
}
