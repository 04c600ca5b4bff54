/*
 * Stores the host, port, path and protocol once at construction; the concrete sockets supply
 * connecting, disconnecting and the delegate.
 */
#include "host/OrbelClientWebSocket.h"

#include <utility>

OrbelClientWebSocket::OrbelClientWebSocket(std::string host, std::int32_t port, std::string path,
                                           std::string protocol)
    : host_(std::move(host)), port_(port), path_(std::move(path)), protocol_(std::move(protocol)) {}

OrbelClientWebSocket::~OrbelClientWebSocket() = default;
