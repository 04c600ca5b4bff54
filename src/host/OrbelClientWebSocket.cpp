#include "host/OrbelClientWebSocket.h"

#include <utility>

#include "host/BeastWebSocket.h"

OrbelClientWebSocket::OrbelClientWebSocket(std::string host, std::int32_t port, std::string path,
                                           std::string protocol)
    : host_(std::move(host)), port_(port), path_(std::move(path)), protocol_(std::move(protocol)) {}

OrbelClientWebSocket::~OrbelClientWebSocket() = default;

std::shared_ptr<OrbelClientWebSocket> OrbelClientWebSocket::create(const std::string& host,
                                                                   std::int32_t port,
                                                                   const std::string& path,
                                                                   const std::string& protocol) {
  return orbel::BeastWebSocket::make(host, port, path, protocol);
}

OrbelClientWebSocket::Factory OrbelClientWebSocket::defaultFactory() {
  return [](const std::string& host, std::int32_t port, const std::string& path,
            const std::string& protocol) { return create(host, port, path, protocol); };
}
