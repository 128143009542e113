#include "core/record_reader.h"

#include <algorithm>

#include "core/text.h"

namespace tamrik {

const Json* RecordReader::find(const char* key) {
    if (!ok_) return nullptr;
    auto found = object_.find(key);
    return found == object_.end() || found->is_null() ? nullptr : &*found;
}

void RecordReader::text(const char* key, std::string& into) {
    const Json* found = find(key);
    if (!found) return;
    if (found->is_string()) into = found->get<std::string>();
    else ok_ = false;
}

void RecordReader::credential(const char* key, std::string& into) {
    text(key, into);
    if (hasControlCharacter(into)) ok_ = false;
}

void RecordReader::flag(const char* key, bool& into) {
    const Json* found = find(key);
    if (!found) return;
    if (found->is_boolean()) into = found->get<bool>();
    else ok_ = false;
}

void RecordReader::value(const char* key, Json& into) {
    if (const Json* found = find(key)) into = *found;
}

void RecordReader::object(const char* key, Json& into) {
    const Json* found = find(key);
    if (!found) return;
    if (found->is_object()) into = *found;
    else ok_ = false;
}

void RecordReader::texts(const char* key, std::vector<std::string>& into) {
    const Json* found = find(key);
    if (!found) return;
    if (!found->is_array() || !std::ranges::all_of(*found, &Json::is_string)) {
        ok_ = false;
        return;
    }
    into = found->get<std::vector<std::string>>();
}

void RecordReader::textMap(const char* key, std::map<std::string, std::string>& into) {
    const Json* found = find(key);
    if (!found) return;
    if (!found->is_object() || !std::ranges::all_of(*found, &Json::is_string)) {
        ok_ = false;
        return;
    }
    into = found->get<std::map<std::string, std::string>>();
}

}  // namespace tamrik
