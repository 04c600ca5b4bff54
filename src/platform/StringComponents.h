#pragma once
#include "platform/SdkExport.h"
// Cutting text into its components, as the platform's componentsSeparatedByString: does it.
#include <string>
#include <string_view>
#include <vector>

namespace didi {

// The pieces of `text` between the separators, in order: n separators give n + 1 pieces, empty
// ones included (two separators in a row give an empty piece, as do a separator at either end).
// Nothing is trimmed. Empty text gives one empty piece.
DIDI_SDK_API std::vector<std::string> componentsSeparatedBy(std::string_view text, char separator);

}  // namespace didi
