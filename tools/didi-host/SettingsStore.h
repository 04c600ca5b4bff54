#pragma once
// The reference host's own store of the plug-in's settings dictionary: one JSON file, readable
// and writable by its owner only (mode 0600: it holds the CG server's password). Written to a
// temporary file beside it and renamed into place, so a crash never leaves half a file.
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

class SettingsStore {
 public:
  explicit SettingsStore(std::string path) : path_(std::move(path)) {}

  // $XDG_CONFIG_HOME/didi-host/settings.json, else ~/.config/didi-host/settings.json.
  static std::string defaultPath();

  const std::string& path() const { return path_; }
  // The stored dictionary; none when there is no file yet, or (with *error set) when it cannot
  // be read or is not a JSON object.
  std::optional<boost::json::value> load(std::string* error = nullptr) const;
  // Creates the directory (0700) when needed; the file ends up with mode 0600 whatever mode an
  // older file had.
  bool save(const boost::json::object& settings, std::string* error = nullptr) const;

 private:
  std::string path_;
};
