/*
 * Parses JSON text into Boost.JSON values and writes values back as indented text. Parsing accepts
 * only a document whose top level is an object or an array. Failures are reported through an
 * optional Error out-parameter and an empty optional, never by exceptions. The field readers are
 * lenient: a missing key or a value of the wrong kind yields none. Any JSON numeric kind can be
 * read as a truth value or as a saturated 64-bit integer.
 */
#include "platform/JsonText.h"

#include <limits>

#include "platform/NumberParsing.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace didi {
namespace {

// Codes in kJSONErrorDomain: 1 for text the parser rejects, 2 for valid JSON whose top level is a
// scalar.
enum JSONErrorCode { kJSONSyntaxError = 1, kJSONTopLevelNotContainer = 2 };

// A null pointer means the caller wants no details; the empty optional still signals the failure.
void setError(Error* error, int code, std::string description) {
  if (error) *error = Error{kJSONErrorDomain, code, std::move(description)};
}

// Two spaces per level, so depth 3 gives six spaces.
void appendIndent(std::string& out, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void appendPretty(std::string& out, const boost::json::value& value, int depth) {
  switch (value.kind()) {
    case boost::json::kind::object: {
      const auto& object = value.get_object();
      // Empty containers stay on one line as {} or [] instead of an opening line and a closing
      // line.
      if (object.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& member : object) {
        // The separator goes before every member except the first, so no trailing comma appears.
        if (!first) out += ",\n";
        first = false;
        appendIndent(out, depth + 1);
        // The key goes through serialize, so quotes and control characters in it are escaped as in
        // any JSON string.
        out += boost::json::serialize(member.key());
        out += ": ";
        appendPretty(out, member.value(), depth + 1);
      }
      // After the last member the closing brace sits on its own line at the parent's depth, so
      // {"a":1} at depth 0 becomes three lines: {, two spaces then "a": 1, and }.
      out += '\n';
      appendIndent(out, depth);
      out += '}';
      return;
    }
    case boost::json::kind::array: {
      const auto& array = value.get_array();
      if (array.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : array) {
        if (!first) out += ",\n";
        first = false;
        appendIndent(out, depth + 1);
        appendPretty(out, element, depth + 1);
      }
      out += '\n';
      appendIndent(out, depth);
      out += ']';
      return;
    }
    default:
      // Strings, numbers, booleans and null use the compact serializer unchanged.
      out += boost::json::serialize(value);
      return;
  }
}

}  // namespace

std::optional<boost::json::value> decodeJSON(std::string_view text, Error* error) {
  boost::system::error_code ec;
  // The error_code overload reports bad text through ec instead of throwing.
  boost::json::value value = boost::json::parse(text, ec);
  if (ec) {
    setError(error, kJSONSyntaxError,
             "The data couldn't be read because it isn't valid JSON (" + ec.message() + ").");
    return std::nullopt;
  }
  if (!value.is_object() && !value.is_array()) {
    setError(error, kJSONTopLevelNotContainer,
             "The data couldn't be read because its top level is not an object or an array.");
    return std::nullopt;
  }
  return value;
}

std::string prettyPrintJSON(const boost::json::value& value) {
  std::string out;
  appendPretty(out, value, 0);
  return out;
}

std::optional<std::string> jsonString(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_string();
  // Copies by data and size, so an embedded NUL byte does not cut the string short.
  return std::string(s.data(), s.size());
}

std::optional<bool> jsonTruthValue(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_bool()) return value->get_bool();
  // 0 reads as false and any other number as true, so 2 or -0.5 give true; the string "true" gives
  // none.
  if (value->is_int64()) return value->get_int64() != 0;
  if (value->is_uint64()) return value->get_uint64() != 0;
  if (value->is_double()) return value->get_double() != 0.0;
  return std::nullopt;
}

std::optional<std::int64_t> jsonInteger(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) {
    const auto u = value->get_uint64();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // An unsigned value above the int64 maximum clamps, so 18446744073709551615 gives
    // 9223372036854775807.
    return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
  }
  // The fraction is dropped and the range saturates, so 3.9 gives 3 and 1e30 gives the int64
  // maximum.
  if (value->is_double()) return saturatingInt64(value->get_double());
  return std::nullopt;
}

}  // namespace didi
