#pragma once

#include <string>

#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// The values of a message's places, as a JSON object.
Json messageArgsJson(const MessageArgs& args);

// Writes `note` under `key`, and beside it `<key>_id` and `<key>_args` when the note has an id.
void putWording(Json& object, const std::string& key, const Wording& note);

}  // namespace tamrik
