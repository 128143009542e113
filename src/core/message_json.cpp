#include "core/message_json.h"

namespace tamrik {

Json messageArgsJson(const MessageArgs& args) {
    Json json = Json::object();
    for (const auto& [name, value] : args) json[name] = value;
    return json;
}

void putWording(Json& object, const std::string& key, const Wording& note) {
    object[key] = note.text;
    if (note.id.empty()) return;
    object[key + "_id"] = note.id;
    object[key + "_args"] = messageArgsJson(note.args);
}

}  // namespace tamrik
