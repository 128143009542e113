#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// The values of a message's places, as a JSON object.
Json messageArgsJson(const MessageArgs& args);

// Writes `note` under `key`, and beside it `<key>_id` and `<key>_args` when the note has an id.
void putWording(Json& object, const std::string& key, const Wording& note);

// Writes `notes` as a list of texts under `key`, and beside it the lists `<key>_ids` and
// `<key>_args`, an entry for each text ("" and {} for a text without an id).
void putWordings(Json& object, const std::string& key, const std::vector<Wording>& notes);

}  // namespace tamrik
