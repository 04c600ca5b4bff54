#pragma once
// The CG server emulator as tests and benchmarks start it: on 127.0.0.1, on a port the OS
// picks, serving a fixture; and what they most often ask of its request log.
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "platform/Error.h"

// A started emulator serving `fixture`, or null (with `error` filled) when it did not start.
std::unique_ptr<didi::emulator::CG3Emulator> startLocalEmulator(
    boost::json::value fixture = didi::emulator::CG3Emulator::defaultFixture(),
    didi::Error* error = nullptr);

// `fixture` with `prefix` in front of every unique ID (projects and items): the same show as a
// second real server holds it, under IDs of its own.
boost::json::value withUniqueIDPrefix(boost::json::value fixture, const std::string& prefix);

// A server that crashes and comes back: it stops (every connection drops), then listens again on
// the same port holding exactly the show of `fixture` (every project as stored there: stopped,
// texts as written in it). False when it did not listen again.
bool restartAfresh(
    didi::emulator::CG3Emulator& emulator,
    const boost::json::value& fixture = didi::emulator::CG3Emulator::defaultFixture());

// How many requests of `method` to the decoded path `path` the emulator has logged.
int countRequests(const didi::emulator::CG3Emulator& emulator, const std::string& method,
                  const std::string& path);
