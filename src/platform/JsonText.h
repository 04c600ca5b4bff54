#pragma once
#include "platform/SdkExport.h"
// JSON text in and out on Boost.JSON, with errors as values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/Error.h"

namespace didi {

// Decodes a JSON document whose top level is an object or an array (like the platform's
// default reading options). None with a kJSONErrorDomain error otherwise.
DIDI_SDK_API std::optional<boost::json::value> decodeJSON(std::string_view text,
                                                          Error* error = nullptr);

// Reading records that come from the network: a key whose value is not of the expected JSON
// type counts as missing, so a malformed record can never clear or corrupt a field.
// The string under `key`, or none when it is missing or not a string.
DIDI_SDK_API std::optional<std::string> jsonString(const boost::json::object& object,
                                                   const char* key);
// The truth value of a Boolean that a loosely typed peer may send as a number (0/1): none for
// a missing value (null pointer) or one of any other type.
DIDI_SDK_API std::optional<bool> jsonTruthValue(const boost::json::value* value);
inline std::optional<bool> jsonTruthValue(const boost::json::object& object, const char* key) {
  return jsonTruthValue(object.if_contains(key));
}

// A JSON number as a 64-bit integer, the one conversion for numbers from outside: integers as
// they are (an unsigned one beyond the range saturates), floating-point numbers without their
// fraction and saturated at the range's ends (NaN: 0). None for a missing value or one that is
// not a number.
DIDI_SDK_API std::optional<std::int64_t> jsonInteger(const boost::json::value* value);

// Pretty-printed JSON: two-space indent, one member or element per line, keys in object order.
DIDI_SDK_API std::string prettyPrintJSON(const boost::json::value& value);

}  // namespace didi
