#pragma once
// JSON text in and out on Boost.JSON, with errors as values.
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "platform/Error.h"

namespace didi {

// Decodes a JSON document whose top level is an object or an array (like the platform's
// default reading options). None with a kJSONErrorDomain error otherwise.
std::optional<boost::json::value> decodeJSON(std::string_view text, Error* error = nullptr);

// Pretty-printed JSON: two-space indent, one member or element per line, keys in object order.
std::string prettyPrintJSON(const boost::json::value& value);

}  // namespace didi
