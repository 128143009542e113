#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tamrik {

// The one reader of stored records and catalogs, with one policy: an absent or null member keeps
// the field as it is, members the record does not know are ignored, and a member of another type
// makes the whole record unreadable, which each caller turns into its own "damaged" outcome.
class RecordReader {
public:
    // Anything but an object is unreadable.
    explicit RecordReader(const Json& object) : object_(object), ok_(object.is_object()) {}

    void text(const char* key, std::string& into);
    // A key or token that goes into a request header: text without control characters.
    void credential(const char* key, std::string& into);
    void flag(const char* key, bool& into);
    void value(const char* key, Json& into);   // any JSON value
    void object(const char* key, Json& into);  // a JSON object
    void texts(const char* key, std::vector<std::string>& into);
    void textMap(const char* key, std::map<std::string, std::string>& into);

    template <std::integral Number>
    void integer(const char* key, Number& into) {
        const Json* found = find(key);
        if (!found) return;
        if (found->is_number_unsigned() && std::in_range<Number>(found->get<std::uint64_t>()))
            into = static_cast<Number>(found->get<std::uint64_t>());
        else if (found->is_number_integer() && !found->is_number_unsigned() &&
                 std::in_range<Number>(found->get<std::int64_t>()))
            into = static_cast<Number>(found->get<std::int64_t>());
        else
            ok_ = false;
    }

    // Each element of an array read by `read(RecordReader&)` into a record; a null element reads
    // as an empty object.
    template <class Record, class Read>
    void list(const char* key, std::vector<Record>& into, Read read) {
        const Json* found = find(key);
        if (!found) return;
        if (!found->is_array()) {
            ok_ = false;
            return;
        }
        static const Json empty = Json::object();
        for (const Json& element : *found) {
            RecordReader fields(element.is_null() ? empty : element);
            if (fields.ok_) into.push_back(read(fields));
            ok_ = ok_ && fields.ok_;
        }
    }

    bool ok() const { return ok_; }

private:
    const Json* find(const char* key);

    const Json& object_;
    bool ok_;
};

// A stored file that holds one record: at most `limit` bytes of one JSON object, its fields read
// by `read(RecordReader&)` onto what the caller holds. A file holding just null reads as nothing
// and leaves the defaults whole. False when the file is damaged.
template <class Read>
bool readStoredRecord(std::string_view bytes, std::size_t limit, Read read) {
    auto json = readJson(bytes, limit);
    if (!json) return false;
    if (json->is_null()) return true;
    RecordReader fields(*json);
    read(fields);
    return fields.ok();
}

}  // namespace tamrik
