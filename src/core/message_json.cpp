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

void putWordings(Json& object, const std::string& key, const std::vector<Wording>& notes) {
    Json texts = Json::array(), ids = Json::array(), args = Json::array();
    for (const Wording& note : notes) {
        texts.push_back(note.text);
        ids.push_back(note.id);
        args.push_back(messageArgsJson(note.args));
    }
    object[key] = std::move(texts);
    object[key + "_ids"] = std::move(ids);
    object[key + "_args"] = std::move(args);
}

}  // namespace tamrik
