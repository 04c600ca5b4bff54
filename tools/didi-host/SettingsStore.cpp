/*
 * Reads and writes the host's settings as one JSON object in a file. load tells a missing file (no
 * value, no error) apart from an unreadable or malformed one (error text). save writes a temporary
 * file in the same folder, made owner-only, writes it in full and syncs it. It then renames it
 * over the target.
 */
#include "SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "platform/JsonText.h"

namespace fs = std::filesystem;

std::string SettingsStore::defaultPath() {
  // An empty XDG_CONFIG_HOME counts as unset. Without HOME the path falls back to
  // ./.config/didi-host/settings.json under the current folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    return (fs::path(xdg) / "didi-host" / "settings.json").string();
  }
  const char* home = std::getenv("HOME");
  return (fs::path(home && *home ? home : ".") / ".config" / "didi-host" / "settings.json")
      .string();
}

std::optional<boost::json::value> SettingsStore::load(std::string* error) const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // A missing file yields none and leaves error untouched; any other open failure reports
    // errno's text.
    if (errno != ENOENT && error) *error = "cannot read " + path_ + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  auto value = boost::json::parse(text.str(), ec);
  // Valid JSON that is not an object, such as an array, is rejected like malformed text.
  if (ec || !value.is_object()) {
    if (error) *error = path_ + " does not hold a JSON object";
    return std::nullopt;
  }
  return value;
}

bool SettingsStore::save(const boost::json::object& settings, std::string* error) const {
  auto fail = [&](const std::string& what) {
    // It reads errno when called, so it must run straight after the failing system call.
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  const fs::path target(path_);
  if (target.has_parent_path()) {
    std::error_code ec;
    const bool created = fs::create_directories(target.parent_path(), ec);
    // A directory made here is private too; an existing one is left as its owner set it.
    if (created && !ec) fs::permissions(target.parent_path(), fs::perms::owner_all, ec);
    if (ec) {
      if (error) *error = "cannot create " + target.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  const std::string text = didi::prettyPrintJSON(settings) + "\n";
  // Writing beside the target keeps the later rename on the same filesystem.
  const std::string temporary = path_ + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + temporary);
  // An older temporary file may have had another mode: 0600 whatever it was.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return fail("cannot protect " + temporary);
  }
  std::size_t written = 0;
  // write may store fewer bytes than asked, so the loop continues from the count already written,
  // and EINTR retries the same call.
  while (written < text.size()) {
    const auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail("cannot write " + temporary);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the new contents are on disk before they take the
  // target's name.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail("cannot write " + temporary);
  // rename replaces the target in one step, so a reader sees either the old file or the new one,
  // never a partly written file.
  if (::rename(temporary.c_str(), path_.c_str()) != 0) return fail("cannot replace " + path_);
  return true;
}
