#include "core/json_parts.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

// An object put together from its members' texts, one of them an array put together from its
// elements' texts, is what the serialiser writes for the whole, in both layouts.
TEST(JsonParts, PutTogetherEqualsTheWholeInBothLayouts) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"no elements", Json::array()},
        {"one scalar", Json::array({1})},
        {"nested and escaped",
         Json::array({Json{{"text", "<b>&\"引号\"\n\u2028\x01"}, {"data", {{"list", {1, 2.5, nullptr}}, {"empty", Json::object()}}}},
                      Json::array(), "a\xff" "b"})},
    };
    for (const auto& [name, elements] : cases) {
        const Json whole = {{"id", "x"}, {"elements", elements}, {"nested", {{"deep", {{"deeper", Json::array({true})}}}}}};
        for (JsonLayout layout : {JsonLayout::Stored, JsonLayout::Compact}) {
            std::vector<std::string> elementTexts;
            for (const Json& element : elements) elementTexts.push_back(jsonPartText(element, layout, 2));
            std::vector<const std::string*> pointers;
            for (const std::string& text : elementTexts) pointers.push_back(&text);
            std::vector<JsonMemberText> members;
            for (const auto& [key, value] : whole.items())
                members.emplace_back(key, key == "elements" ? jsonArrayText(pointers, layout, 1)
                                                            : jsonPartText(value, layout, 1));
            const std::string expected = layout == JsonLayout::Stored ? storedJson(whole) : compactJson(whole);
            EXPECT_EQ(jsonObjectText(members, layout, 0), expected) << name;
        }
    }
    EXPECT_EQ(jsonObjectText({}, JsonLayout::Stored, 0), storedJson(Json::object()));
}

}  // namespace
}  // namespace tamrik
