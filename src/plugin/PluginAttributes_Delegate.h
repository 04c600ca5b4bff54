#pragma once
// What the attributes need from their owner (the plug-in): the host, the controller whose
// projects the table shows, the servers the host's writes go to, the default states that the
// project attributes show, and the host's technical log.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "host/VerantoDidiPluginProtocol_Delegate.h"

class RESTCGController;
class ServerPair;

class PluginAttributes_Delegate {
 public:
  virtual ~PluginAttributes_Delegate() = default;

  // The host, or none while it has set none.
  virtual std::shared_ptr<VerantoDidiPluginProtocol_Delegate> hostDelegate() const = 0;
  // The controller of the server that feeds the table (with a backup server, the one that is
  // up); never null, asked afresh by every rebuild.
  virtual std::shared_ptr<RESTCGController> tableController() const = 0;
  // The servers the host's writes go to (each one that needs a command gets it); never null.
  virtual std::shared_ptr<ServerPair> servers() const = 0;
  // Project name -> default state, as the settings hold them; a snapshot that stays valid.
  virtual std::shared_ptr<const boost::json::object> projectsDefaultStates() const = 0;
  virtual void writeStringToTechnicalLog(const std::string& line, bool isProblem,
                                         std::int32_t logLevel, bool notifyUser) = 0;
};
