// The facade: forwards to the server state and the transport, and sends what a change in the
// state announces. Fixture files are read here.
#include "cg3-emulator/CG3Emulator.h"

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <boost/json/parse.hpp>

#include "cg3-emulator/ErrorDomain.h"
#include "cg3-emulator/ServerState.h"
#include "cg3-emulator/Transport.h"

namespace didi::emulator {

namespace json = boost::json;

// The state is declared first: the transport refers to it and is destroyed (stopped) before it.
struct CG3Emulator::State {
  // Members are built in declaration order, so state exists before transport takes a reference to
  // it.
  explicit State(const Options& options) : port(options.port), state(options), transport(state) {}

  // Sends the message a state change produced, if it produced one.
  void announce(std::optional<Announcement> message) {
    // An empty optional means the change produced no message, so nothing is sent.
    if (message) transport.announce(std::move(*message));
  }

  // start() always passes this configured value, so with 0 a start after stop() may bind a
  // different port; restart() keeps the bound one instead.
  const std::uint16_t port;  // as configured; 0: the OS picks at the first start
  ServerState state;
  Transport transport;
};

CG3Emulator::CG3Emulator() : CG3Emulator(Options{}) {}
CG3Emulator::CG3Emulator(Options options) : state_(std::make_unique<State>(options)) {}
CG3Emulator::~CG3Emulator() {
  // Stopping here closes the listener and the connections before the State and its members are
  // destroyed.
  stop();
}

bool CG3Emulator::start(didi::Error* error) {
  return state_->transport.start(state_->port, error);
}

void CG3Emulator::stop() {
  state_->transport.stop();
}

bool CG3Emulator::restart(didi::Error* error) {
  state_->transport.stop();
  // The port the transport reports is passed instead of the configured one, so a server first
  // started on an OS-picked port comes back on that same port.
  return state_->transport.start(state_->transport.port(), error);
}

bool CG3Emulator::restartWithShow(const json::value& fixture, didi::Error* error) {
  // The projects are changed only after stopping, as a server that crashed loses its connections
  // first.
  stop();
  // A fixture that is not an object, or has no "projects" array, counts as an empty list, so every
  // held project is then removed.
  const auto* wanted = fixture.is_object() ? fixture.get_object().if_contains("projects") : nullptr;
  const json::array none;
  const auto& projects = wanted && wanted->is_array() ? wanted->get_array() : none;
  // Yields the project's "uniqueID", or "" when it is missing or not a string.
  const auto idOf = [](const json::value& project) {
    const auto* id = project.is_object() ? project.get_object().if_contains("uniqueID") : nullptr;
    return id && id->is_string() ? std::string(id->get_string()) : std::string();
  };
  // this->projects() returns a copy, so removing from the store while looping over it does not
  // disturb the loop; a held project stays only if some fixture entry carries its ID.
  for (const auto& held : this->projects()) {
    const auto id = idOf(held);
    bool kept = false;
    for (const auto& project : projects) kept = kept || idOf(project) == id;
    if (!kept) removeProject(id);
  }
  for (const auto& project : projects) {
    // Entries that are not objects or have an empty ID are skipped. With a duplicate ID, the first
    // entry adds the project and the later one replaces it, so the last entry wins.
    if (!project.is_object() || idOf(project).empty()) continue;
    // A project already held is replaced rather than removed and added again, so it announces a
    // replacement and its channels are not closed.
    if (this->project(idOf(project))) {
      replaceProject(idOf(project), project.get_object());
    } else {
      addProject(project.get_object());
    }
  }
  return state_->transport.start(state_->transport.port(), error);
}

bool CG3Emulator::isRunning() const {
  return state_->transport.isRunning();
}
std::uint16_t CG3Emulator::port() const {
  return state_->transport.port();
}

// ---- fixtures -----------------------------------------------------------------------------------
// embeddedDefaultFixtureText() is generated from fixtures/default.json at build time.

boost::json::value CG3Emulator::defaultFixture() {
  // Only the embedded copy: an installed emulator must not read files from the source tree.
  boost::system::error_code ec;
  auto v = json::parse(embeddedDefaultFixtureText(), ec);
  // If the embedded text does not parse, the result is an empty server ({"projects": []}) instead
  // of an error.
  return ec ? json::value(json::object{{"projects", json::array()}}) : v;
}

std::optional<boost::json::value> CG3Emulator::loadFixtureFile(const std::string& path,
                                                               didi::Error* error) {
  // Binary mode passes the bytes to the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = didi::Error{kEmulatorErrorDomain, 1, "cannot read fixture file " + path};
    return std::nullopt;
  }
  std::ostringstream text;
  // The whole file is read into memory before parsing.
  text << in.rdbuf();
  boost::system::error_code ec;
  auto v = json::parse(text.str(), ec);
  if (ec) {
    if (error)
      *error =
          didi::Error{kEmulatorErrorDomain, 2, "fixture " + path + " is not JSON: " + ec.message()};
    return std::nullopt;
  }
  // Only the top-level shape is checked, an object holding a "projects" array; the entries
  // themselves are not validated here. Codes 1, 2 and 3 tell an unreadable file, invalid JSON and
  // a missing array apart.
  const auto* o = v.if_object();
  const auto* list = o ? o->if_contains("projects") : nullptr;
  if (!list || !list->is_array()) {
    if (error)
      *error =
          didi::Error{kEmulatorErrorDomain, 3, "fixture " + path + " has no \"projects\" array"};
    return std::nullopt;
  }
  return v;
}

// ---- server state -------------------------------------------------------------------------------

boost::json::array CG3Emulator::projects() const {
  return state_->state.store().projects();
}

std::optional<boost::json::object> CG3Emulator::project(const std::string& uniqueID) const {
  return state_->state.store().project(uniqueID);
}

void CG3Emulator::setPassword(const std::string& password) {
  state_->state.store().setPassword(password);
}

void CG3Emulator::addProject(const boost::json::object& record) {
  state_->announce(state_->state.store().addProject(record));
}

void CG3Emulator::removeProject(const std::string& uniqueID) {
  // Removal is handled apart from announce(): it sends the message first and then closes the
  // project's channels, so the general channel hears of the removal while the per-project sockets
  // are still open. Nothing happens when the store returns no message.
  auto removal = state_->state.store().removeProject(uniqueID);
  if (!removal) return;
  state_->transport.announce(std::move(*removal));
  state_->transport.closeProjectChannels(uniqueID);
}

void CG3Emulator::replaceProject(const std::string& uniqueID, const boost::json::object& record) {
  state_->announce(state_->state.store().replaceProject(uniqueID, record));
}

void CG3Emulator::setProjectPublished(const std::string& uniqueID, bool published) {
  state_->announce(state_->state.store().setProjectPublished(uniqueID, published));
}

void CG3Emulator::setProjectStatus(const std::string& uniqueID, const std::string& status) {
  state_->announce(state_->state.store().setProjectStatus(uniqueID, status));
}

void CG3Emulator::changeItem(const std::string& projectID, const std::string& itemID,
                             const boost::json::object& changes) {
  state_->announce(state_->state.store().changeItem(projectID, itemID, changes));
}

void CG3Emulator::sendOnGeneralChannel(const std::string& text) {
  // A raw frame goes past the server state: no project changes, and the text is sent exactly as
  // given.
  state_->transport.announce({std::nullopt, text});
}

void CG3Emulator::sendOnProjectChannel(const std::string& uniqueID, const std::string& text) {
  state_->transport.announce({uniqueID, text});
}

// ---- faults -------------------------------------------------------------------------------------

void CG3Emulator::setProtocolMode(ProtocolMode mode) {
  state_->state.faults().setProtocolMode(mode);
}

void CG3Emulator::setReplyMode(ReplyMode mode, const std::string& pathPrefix) {
  state_->state.faults().setReplyMode(mode, pathPrefix);
}

void CG3Emulator::setTrickleInterval(std::chrono::milliseconds interval) {
  state_->state.faults().setTrickleInterval(interval);
}

void CG3Emulator::setReplyDelay(std::chrono::milliseconds delay) {
  state_->state.faults().setReplyDelay(delay);
}

void CG3Emulator::setResponseCookie(const std::string& cookie) {
  state_->state.faults().setResponseCookie(cookie);
}

void CG3Emulator::dropAllConnections() {
  state_->transport.dropAllConnections();
}

void CG3Emulator::closeAllWebSockets() {
  state_->transport.closeAllWebSockets();
}

void CG3Emulator::setWebSocketsFrozen(bool frozen) {
  state_->transport.setWebSocketsFrozen(frozen);
}

// ---- observation --------------------------------------------------------------------------------

std::vector<RequestRecord> CG3Emulator::requestLog() const {
  return state_->state.requestLog().records();
}

std::size_t CG3Emulator::countRequests(
    const std::function<bool(const RequestRecord&)>& pick) const {
  return state_->state.requestLog().count(pick);
}

void CG3Emulator::clearRequestLog() {
  state_->state.requestLog().clear();
}

void CG3Emulator::setRequestLogCapacity(std::size_t capacity) {
  state_->state.requestLog().setCapacity(capacity);
}

std::vector<std::string> CG3Emulator::openWebSocketPaths() const {
  return state_->transport.openWebSocketPaths();
}

std::size_t CG3Emulator::openWebSocketCount() const {
  return state_->transport.openWebSocketCount();
}

bool CG3Emulator::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The predicate is tested before the deadline, so a predicate that already holds returns true
    // even with a zero timeout. With a 20 ms timeout it is polled at about 0, 5, 10, 15 and 20 ms.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace didi::emulator
