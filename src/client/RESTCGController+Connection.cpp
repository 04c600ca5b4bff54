#include "client/RESTCGController.h"

#include <fmt/format.h>

#include "platform/ConsoleLog.h"
#include "platform/JsonText.h"
#include "platform/MainThread.h"
#include "platform/NumberParsing.h"

// The connection of RESTCGController: the general update socket (installing and giving it up),
// the connection queue with its connect and disconnect tasks and the version and password
// checks, the connection flags with their reports to the delegate and the status text, and the
// socket callbacks. A class of its own would reach back into the controller for nearly all of
// it (its observable keys, its delegate, its lifetime in every queued task, its project list),
// so it stays a part of the controller, kept in a file of its own.

namespace {

constexpr const char* kGeneralPath = "update";
constexpr const char* kGeneralProtocol = "v1.1.CGUpdates";
constexpr const char* kGeneralDisplayName = "General Update Socket";

bool hasError(const didi::Error& e) {
  return !e.domain.empty() || !e.localizedDescription.empty();
}

// Lets a general update socket go: none of its reports reaches the controller any more (the
// observation ends first, then the delegate), and it is told to disconnect whatever its state.
// A socket still connecting is told too: something else may hold it for a while yet (a callback
// in flight, a task), and it must not go on dialling the server until that reference goes.
void giveUpSocket(std::shared_ptr<OrbelClientWebSocket> socket, didi::Observation observation) {
  observation.reset();
  if (!socket) return;
  socket->setDelegate({});
  socket->disconnect();
}

// An open connection's attempt ends with its password check: accepted, refused, or no answer.
ConnectionAttemptOutcome outcomeOfPasswordCheck(std::optional<bool> accepted) {
  if (!accepted) return ConnectionAttemptOutcome::NoPasswordAnswer;
  return *accepted ? ConnectionAttemptOutcome::Connected
                   : ConnectionAttemptOutcome::PasswordRefused;
}

void logSocket(const char* what, const OrbelClientWebSocketDelegate::Socket& socket) {
  didi::consoleLogf("Socket {} ({}) {}", socket->displayName(), socket->host(), what);
}

}  // namespace

// ---- connection state ---------------------------------------------------------------------------

bool RESTCGController::isConnected() const {
  return isConnected_.load();
}

void RESTCGController::setIsConnected(bool connected) {
  if (isConnected_.exchange(connected) == connected) return;
  notifyObservers(Key::isConnected);
  // The report reads the flag when it runs: two quick changes give two reports of the value
  // current at that time.
  didi::asyncMain([self = shared_from_this()] {
    auto delegate = self->delegate();
    if (!delegate) return;
    if (self->isConnected()) {
      delegate->cgDidConnect();
    } else {
      delegate->cgDidDisconnect();
    }
  });
}

bool RESTCGController::isConnecting() const {
  return isConnecting_.load();
}
void RESTCGController::setIsConnecting(bool connecting) {
  if (isConnecting_.exchange(connecting) != connecting) notifyObservers(Key::isConnecting);
}
bool RESTCGController::isAuthenticated() const {
  return isAuthenticated_.load();
}
void RESTCGController::setIsAuthenticated(bool authenticated) {
  if (isAuthenticated_.exchange(authenticated) != authenticated) {
    notifyObservers(Key::isAuthenticated);
  }
}
bool RESTCGController::isCompatible() const {
  return isCompatible_.load();
}
void RESTCGController::setIsCompatible(bool compatible) {
  if (isCompatible_.exchange(compatible) != compatible) notifyObservers(Key::isCompatible);
}
std::string RESTCGController::authenticationToken() const {
  return authenticationToken_.load();
}
void RESTCGController::setAuthenticationToken(std::string token) {
  authenticationToken_.store(std::move(token));
  notifyObservers(Key::authenticationToken);
}
std::string RESTCGController::serverVersion() const {
  return serverVersion_.load();
}
void RESTCGController::setServerVersion(std::string version) {
  serverVersion_.store(std::move(version));
  notifyObservers(Key::serverVersion);
}

std::shared_ptr<OrbelClientWebSocket> RESTCGController::webSocket() const {
  std::lock_guard lock(socketMutex_);
  return webSocket_;
}

std::string RESTCGController::connectionStatusString() const {
  if (isConnecting()) return "Connecting";
  if (isConnected()) return isAuthenticated() ? "Connected" : "Invalid Password";
  if (isCompatible()) return "Not Connected";
  return "Can not connect. Remote Protocol versions are incompatible.";
}

bool RESTCGController::authenticateWithPassword(const std::string& password) {
  auto reply = rest_.JSONDictionaryAtRelativeURL(
      RESTCommands::relativeURL({"unlock"}, {{"password", password}}));
  if (!reply || !didi::jsonTruthValue(reply->if_contains("success")).value_or(false)) return false;
  std::string token;
  if (const auto* t = reply->if_contains("token"); t && t->is_string()) token = t->get_string();
  setAuthenticationToken(std::move(token));
  setIsAuthenticated(true);
  return true;
}

// ---- the connection queue -----------------------------------------------------------------------

void RESTCGController::connect(ConnectionAttemptHandler onOutcome) {
  const std::uint64_t disconnects = disconnectRequests_.load();
  if (!wantsConnection_.exchange(true)) notifyObservers(Key::wantsConnection);
  queue_->async([self = shared_from_this(), disconnects, onOutcome = std::move(onOutcome)] {
    // A disconnect asked for after this connect has given the socket up already: connecting
    // now would undo it.
    if (self->disconnectRequests_.load() != disconnects) {
      tellAttempts({onOutcome}, ConnectionAttemptOutcome::Interrupted);
      return;
    }
    self->connectTask(onOutcome);
    // A disconnect that came while the task ran may have missed the socket it installed (giving
    // it up now interrupts the attempt).
    if (self->disconnectRequests_.load() != disconnects) self->cleanUpWebSocket();
  });
}

bool RESTCGController::wantsConnection() const {
  return wantsConnection_.load();
}

std::vector<ConnectionAttemptHandler> RESTCGController::takePendingAttempts() {
  std::lock_guard lock(attemptsMutex_);
  return std::exchange(pendingAttempts_, {});
}

void RESTCGController::tellAttempts(const std::vector<ConnectionAttemptHandler>& attempts,
                                    ConnectionAttemptOutcome outcome) {
  for (const auto& attempt : attempts) {
    if (attempt) attempt(outcome);
  }
}

void RESTCGController::disconnect(BeforeClosing beforeClosing) {
  // The socket is given up here, on the caller's thread, not when the queue gets to the task: a
  // check queued before it may wait its whole idle time-out for a server that does not answer,
  // and the socket would go on dialling and reporting all that time. The status says so at
  // once too; only the commands' gate waits for the task, so that what the caller lets through
  // first (the countdown's stop requests, say) still reaches the server.
  ++disconnectRequests_;
  if (wantsConnection_.exchange(false)) notifyObservers(Key::wantsConnection);
  cleanUpWebSocket();
  setIsConnected(false);
  queue_->async([self = shared_from_this(), beforeClosing = std::move(beforeClosing)] {
    if (beforeClosing) {
      beforeClosing(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(self->rest_.idleTimeoutSeconds())));
    }
    self->cleanUpWebSocket();
    self->setConnectionOpen(false);
  });
}

void RESTCGController::setConnectionOpen(bool open) {
  commandsOpen_ = open;
  setIsConnected(open);
}

void RESTCGController::checkServerVersion() {
  queue_->async([self = shared_from_this()] {
    didi::Error error;
    auto reply =
        self->rest_.JSONDictionaryAtRelativeURL(RESTCommands::relativeURL({"version"}), &error);
    std::string version;
    if (!hasError(error) && reply) {
      if (auto* v = reply->if_contains("version"); v && v->is_string()) {
        version += std::string(v->get_string());
      }
      if (const auto build = didi::jsonInteger(reply->if_contains("build"))) {
        version += fmt::format(" ({})", didi::saturatingInt32(*build));
      }
    }
    self->setServerVersion(std::move(version));
  });
}

void RESTCGController::updateAuthenticationStatus() {
  queueAuthenticationCheck({});
}

void RESTCGController::queueAuthenticationCheck(
    std::function<void(std::optional<bool> accepted)> then) {
  queue_->async([self = shared_from_this(), then = std::move(then)] {
    didi::Error error;
    auto reply = self->rest_.JSONDictionaryAtRelativeURL(
        RESTCommands::relativeURL({"authenticate"}, {{"password", self->rest_.password()}}),
        &error);
    std::optional<bool> accepted;
    // A failed request says nothing about the password.
    if (!hasError(error)) {
      accepted = reply && didi::jsonTruthValue(reply->if_contains("success")).value_or(false);
      self->setIsAuthenticated(*accepted);
    }
    if (then) then(accepted);
  });
}

// Connection queue.
void RESTCGController::connectTask(ConnectionAttemptHandler onOutcome) {
  const std::string host = hostName();
  const std::int32_t port = portNumber();
  // From here on this connection speaks to this server, with this password.
  RESTCommands::Settings endpoint{host, port, password()};
  bool endpointChanged = false;
  endpoint_.modify([&](std::optional<RESTCommands::Settings>& current) {
    endpointChanged = !current || current->hostName != endpoint.hostName ||
                      current->portNumber != endpoint.portNumber ||
                      current->password != endpoint.password;
    current = std::move(endpoint);
  });
  if (endpointChanged) notifyObservers(Key::connectionEndpoint);
  auto socket = webSocket();
  const bool reusable = socket && socket->host() == host && socket->portNumber() == port &&
                        socket->path() == kGeneralPath && socket->protocol() == kGeneralProtocol;
  if (!reusable) {
    cleanUpWebSocket();
    setWebSocket(host.empty() ? nullptr : factory_(host, port, kGeneralPath, kGeneralProtocol));
    socket = webSocket();
  }
  if (socket && socket->isConnected()) {
    // Open already: this attempt's outcome is the password check's.
    if (onOutcome) {
      queueAuthenticationCheck([onOutcome](std::optional<bool> accepted) {
        tellAttempts({onOutcome}, outcomeOfPasswordCheck(accepted));
      });
    }
    return;
  }
  // Told by the opening or the failure to come (registered before this task can ask the socket
  // to connect, so that neither can pass it by).
  if (onOutcome && socket) {
    std::lock_guard lock(attemptsMutex_);
    pendingAttempts_.push_back(onOutcome);
  }
  if (socket && socket->isConnecting()) return;
  removeAllProjects();
  if (!socket) {
    tellAttempts({onOutcome}, ConnectionAttemptOutcome::NoAddress);
    return;
  }
  didi::consoleLogf("Start Connection to {}:{}", host, port);
  (void)socket->connectWithTimeout(kConnectTimeoutSeconds);
}

// ---- the general update socket ------------------------------------------------------------------

// Any thread. Installing a socket gives up the one installed before (taken out under the lock,
// so two callers never both give up, or both miss, the same socket).
void RESTCGController::setWebSocket(std::shared_ptr<OrbelClientWebSocket> socket) {
  std::shared_ptr<OrbelClientWebSocket> old;
  didi::Observation oldObservation;
  {
    std::lock_guard lock(socketMutex_);
    old = std::exchange(webSocket_, socket);
    oldObservation = std::move(webSocketObservation_);
  }
  if (!old && !socket) return;  // nothing installed, nothing to install
  // The attempts that waited for the old socket end here.
  if (old) tellAttempts(takePendingAttempts(), ConnectionAttemptOutcome::Interrupted);
  giveUpSocket(std::move(old), std::move(oldObservation));
  // Without a socket nothing is connecting: the status says so at once (a copy of the old
  // socket's flag still queued on the main thread finds it given up and copies nothing).
  if (!socket) setIsConnecting(false);
  if (socket) {
    socket->setDisplayName(kGeneralDisplayName);
    // The copy of the connecting flag is made on the main thread; the initial report copies it
    // once at once. A report that reaches the main thread after its socket was given up is
    // dropped like the socket's callbacks.
    std::weak_ptr<RESTCGController> weak = weak_from_this();
    std::weak_ptr<OrbelClientWebSocket> reporter = socket;
    auto observation = socket->addObserver(
        OrbelClientWebSocket::kIsConnectingKey,
        [weak, reporter](const didi::Change&) {
          auto self = weak.lock();
          if (!self) return;
          didi::asyncMain([self, reporter] {
            const auto current = self->webSocket();
            if (!current || current != reporter.lock()) return;
            self->setIsConnecting(current->isConnecting());
          });
        },
        /*initial=*/true);
    socket->setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate>(weak_from_this()));
    bool installed = false;
    {
      std::lock_guard lock(socketMutex_);
      installed = webSocket_ == socket;
      if (installed) webSocketObservation_ = std::move(observation);
    }
    // Given up by another thread (a disconnect) while it was being set up: that give-up may
    // have come before our observation and delegate, so undo them here.
    if (!installed) giveUpSocket(socket, std::move(observation));
  }
  notifyObservers(Key::webSocket);
}

// Any thread: installing none gives the socket up (its reports stop reaching us, and it stops
// whatever it is doing) and changes no flag.
void RESTCGController::cleanUpWebSocket() {
  setWebSocket(nullptr);
}

// Teardown: the socket is given up like any other, but without a notification or a report.
void RESTCGController::giveUpWebSocketAtTeardown() {
  std::shared_ptr<OrbelClientWebSocket> socket;
  didi::Observation observation;
  {
    std::lock_guard lock(socketMutex_);
    observation = std::move(webSocketObservation_);
    socket = std::move(webSocket_);
  }
  tellAttempts(takePendingAttempts(), ConnectionAttemptOutcome::Interrupted);
  giveUpSocket(std::move(socket), std::move(observation));
}

bool RESTCGController::isGeneralSocket(const Socket& socket) const {
  return socket && socket == webSocket();
}

// ---- socket callbacks ---------------------------------------------------------------------------
// On the callback thread of the reporting socket; socketDidReceiveEvent is with the project list.

void RESTCGController::socketDidOpen(const Socket& socket) {
  logSocket("did open", socket);
  if (!isGeneralSocket(socket)) {
    projectSocketDidOpen(socket);
    return;
  }
  const std::uint64_t opening = ++openingCount_;
  setIsCompatible(true);
  setConnectionOpen(true);
  // A disconnect that gave this socket up while it opened may have cleared the flags before the
  // line above set them: whichever comes last, nothing reads "Connected" after a stop.
  if (!isGeneralSocket(socket)) {
    setConnectionOpen(false);
    return;
  }
  checkServerVersion();
  // The attempts waiting for this opening end with its password check.
  queueAuthenticationCheck([attempts = takePendingAttempts()](std::optional<bool> accepted) {
    tellAttempts(attempts, outcomeOfPasswordCheck(accepted));
  });
  resetProjects();
  // Only the reload of the latest opening counts: a reload overtaken by a newer opening leaves
  // the flag to that one.
  std::uint64_t expected = reloadedOpening_.load();
  while (expected < opening && !reloadedOpening_.compare_exchange_weak(expected, opening)) {
  }
  notifyObservers(Key::projectListReloaded);
}

void RESTCGController::socketCouldNotOpen(const Socket& socket) {
  logSocket("could not open", socket);
  if (!isGeneralSocket(socket)) return;
  setConnectionOpen(false);
  tellAttempts(takePendingAttempts(), isCompatible() ? ConnectionAttemptOutcome::Unreachable
                                                     : ConnectionAttemptOutcome::Incompatible);
  // Checked again when the report runs: a socket given up meanwhile (a disconnect, a new host)
  // is not heard from. Held weakly: this task must not keep a given-up socket alive.
  didi::asyncMain([self = shared_from_this(), weakSocket = std::weak_ptr(socket)] {
    if (!self->isGeneralSocket(weakSocket.lock())) return;
    if (auto delegate = self->delegate()) delegate->cgDidNotConnect();
  });
}

void RESTCGController::socketDoesNotSupportProtocol(const Socket& socket) {
  didi::consoleLogf("Socket {} ({}) does not support protocol '{}'", socket->displayName(),
                    socket->host(), socket->protocol());
  setIsCompatible(false);
  // The general update socket's attempt ends here (a client need not report a failed opening
  // after this).
  if (isGeneralSocket(socket)) {
    tellAttempts(takePendingAttempts(), ConnectionAttemptOutcome::Incompatible);
  }
}

void RESTCGController::socketDidClose(const Socket& socket) {
  logSocket("did close", socket);
  if (isGeneralSocket(socket)) setConnectionOpen(false);
}

void RESTCGController::socketDidLoseConnection(const Socket& socket) {
  logSocket("did lose Connection", socket);
  if (isGeneralSocket(socket)) setConnectionOpen(false);
}

void RESTCGController::socketDidAutomaticallyReconnect(const Socket& socket) {
  logSocket("did Automatically Reconnect", socket);
  socketDidOpen(socket);
}
