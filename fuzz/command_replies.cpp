// Reply bodies of the CG server as the client reads them: the JSON decoding of every reply, the
// error text of a command reply (object, array or anything else), the password check's
// "success", the version check's "version" and "build", a project record's status and the
// item and project lists.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "client/RESTCGController.h"
#include "fuzz/support/FuzzSupport.h"
#include "model/CGProject.h"
#include "platform/JsonText.h"
#include "platform/NumberParsing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  didi::Error error;
  const auto reply = didi::decodeJSON(fuzz::text(data, size), &error);
  const std::optional<didi::Error> failure =
      reply ? std::nullopt : std::optional<didi::Error>(error);
  const auto text = RESTCGController::errorStringFromCGServerResponse(reply, failure);
  if (!reply && !text) __builtin_trap();  // no reply is never a success
  if (!reply) return 0;
  if (reply->is_object()) {
    const auto& object = reply->get_object();
    (void)didi::jsonTruthValue(object.if_contains("success"));
    (void)didi::jsonString(object, "token");
    (void)didi::jsonString(object, "version");
    if (const auto build = didi::jsonInteger(object.if_contains("build"))) {
      (void)didi::saturatingInt32(*build);
    }
    auto project = CGProject::create();
    project->setStatusString(didi::jsonString(object, "status"));
    (void)project->isPlaying();
  } else if (reply->is_array()) {
    auto project = CGProject::create();
    project->setItemsDictionaries(reply->get_array());
    for (const auto& record : reply->get_array()) {
      if (record.is_object()) (void)CGProject::createWithJSONDictionary(record.get_object());
    }
  }
  return 0;
}
