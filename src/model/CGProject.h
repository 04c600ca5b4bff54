#pragma once
// One CG server project: its names, playback status, published flag, published items and the
// project update socket that it owns. Shared by reference; every field can be read and
// replaced from any thread. Strings and the item list are replaced whole, and a reader keeps
// the value it read alive while it uses it, so a lookup never sees a half-replaced list.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "model/CGProjectItem.h"
#include "platform/Atomic.h"

class OrbelClientWebSocket;

class CGProject {
 public:
  using OptString = std::optional<std::string>;
  using ItemList = std::vector<std::shared_ptr<CGProjectItem>>;

  CGProject();  // init: no names, "Status unknown", no items, no socket, not published
  // Destruction lets the project update socket go as setMainUpdateSocket(nullptr) does.
  ~CGProject();
  CGProject(const CGProject&) = delete;
  CGProject& operator=(const CGProject&) = delete;

  static std::shared_ptr<CGProject> create();
  // initWithJSONDictionary: the record's "items" are not read.
  static std::shared_ptr<CGProject> createWithJSONDictionary(const boost::json::object& record);

  // copyWithZone: a new record with the same names, status, published flag and item records.
  // The copy does not share the project update socket: the socket has one owner, the record
  // in the controller's list, so releasing a copy can never close the original's socket.
  std::shared_ptr<CGProject> copy() const;

  // "displayName" (spaces to "_"), "uniqueID", "status" (through setStatusString) and
  // "published" when present with the right JSON type; anything else is left alone.
  void updateWithDictionary(const boost::json::object& changes);
  // Rebuilds publishedItems from item records, keeping only the published ones in order;
  // elements that are not objects are skipped. With `textWritesAsOf` (the item clock when the
  // records were asked for, CGProjectItem::textWriteClock()), each new record takes over the
  // text writes still unreported on the record of the same unique ID it replaces.
  void setItemsDictionaries(const boost::json::array& itemRecords,
                            std::optional<std::uint64_t> textWritesAsOf = std::nullopt);
  // Every key present: "displayName", "uniqueID", "status" ("" when absent), "published",
  // "items" (the item records of publishedItems in order).
  boost::json::object dictionaryRepresentation() const;

  OptString name() const { return name_.load(); }
  void setName(OptString v) { name_.store(std::move(v)); }
  OptString uniqueID() const { return uniqueID_.load(); }
  void setUniqueID(OptString v) { uniqueID_.store(std::move(v)); }
  OptString statusString() const { return statusString_.load(); }
  // Stores the new status unless it equals the one held.
  void setStatusString(OptString status);
  bool published() const { return published_.load(); }
  void setPublished(bool v) { published_.store(v); }

  // A snapshot of the list; it stays valid whatever happens to the project afterwards.
  std::shared_ptr<const ItemList> publishedItems() const { return publishedItems_.load(); }
  void setPublishedItems(ItemList items);

  // The held socket, or null. Replacing it clears the old socket's delegate, tells it to
  // disconnect and lets it go; giving the socket already held changes nothing.
  std::shared_ptr<OrbelClientWebSocket> mainUpdateSocket() const { return socket_.load(); }
  void setMainUpdateSocket(std::shared_ptr<OrbelClientWebSocket> socket);

  bool isPlaying() const;  // status is exactly "Playing"
  bool isStopped() const;  // status is exactly "Stopped"

  // Starts and stops this client sent and the server has not reported yet. A command counts
  // from just before its request goes out (the server's report may come before its reply) until
  // the server reports the state it asked for, which settles it and every older one. A report
  // of another state settles nothing: it may be older than the command (a refresh asked for
  // before it, an event sent before the server took it). A refused or failed request takes its
  // command back, and one that no report has settled for kPlaybackCommandLapse lapses (the
  // server never reported the state: it did not take it after all). So "On" then "Off" at once
  // sends the stop although no report of the start has come yet.
  static constexpr std::chrono::seconds kPlaybackCommandLapse{5};
  using TimePoint = std::chrono::steady_clock::time_point;
  std::uint64_t beginPlaybackCommand(bool start, TimePoint now = std::chrono::steady_clock::now());
  void playbackCommandFailed(std::uint64_t command);
  // Whether the project plays (is stopped) as a decision to send a start (a stop) must see it:
  // the state the newest unsettled command asked for, else the status the server reported. A
  // project started within the lapse time (and not stopped since) never counts as stopped: a
  // report older than the start (events still on their way when a socket opened and the project
  // was read afresh) may have settled it and then shown the old state again, and a lost stop
  // would leave graphics on air, where an extra one does no harm.
  bool countsAsPlaying(TimePoint now = std::chrono::steady_clock::now()) const;
  bool countsAsStopped(TimePoint now = std::chrono::steady_clock::now()) const;

  // First published item whose name (respectively unique ID) equals the argument exactly.
  std::shared_ptr<CGProjectItem> publishedItemWithName(const std::string& name) const;
  std::shared_ptr<CGProjectItem> itemWithUniqueID(const std::string& uniqueID) const;

 private:
  didi::Atomic<OptString> name_;
  didi::Atomic<OptString> uniqueID_;
  didi::Atomic<OptString> statusString_;
  didi::Atomic<std::shared_ptr<const ItemList>> publishedItems_;
  didi::Atomic<std::shared_ptr<OrbelClientWebSocket>> socket_;
  std::atomic<bool> published_{false};
  struct PlaybackCommand {
    std::uint64_t number;
    bool start;
    TimePoint begun;
  };
  // The newest unsettled command that has not lapsed, if any (playbackCommandsMutex_ held).
  const PlaybackCommand* newestPlaybackCommand(TimePoint now) const;
  // The unsettled playback commands, oldest first.
  mutable std::mutex playbackCommandsMutex_;
  std::vector<PlaybackCommand> playbackCommands_;  // playbackCommandsMutex_
  // The last command begun and not taken back, settled or not.
  std::optional<PlaybackCommand> lastPlaybackCommand_;  // playbackCommandsMutex_
  std::uint64_t nextPlaybackCommand_ = 1;               // playbackCommandsMutex_
};
