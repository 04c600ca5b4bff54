#pragma once
#include "platform/SdkExport.h"
// An error value: what failed (domain and code) and a sentence for people. Errors are plain
// values; no exception crosses a public interface of this project.
#include <string>

namespace didi {

struct DIDI_SDK_API Error {
  std::string domain;
  int code = 0;
  std::string localizedDescription;

  bool operator==(const Error&) const = default;
};

// Domains used by the SDK.
inline constexpr const char* kHTTPErrorDomain = "HTTPClient";  // transport failures (libcurl)
inline constexpr const char* kJSONErrorDomain = "JSON";        // decoding/encoding failures
inline constexpr const char* kBundleErrorDomain = "Bundle";    // bundle and plug-in loading

}  // namespace didi
