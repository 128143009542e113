#include "platform/final_path.h"

#include <gtest/gtest.h>

namespace tamrik::platform {
namespace {

TEST(FinalPath, LongFormPrefixIsDropped) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(\\?\C:\drive\中文)", R"(C:\drive\中文)"},
        {R"(\\?\Z:\)", R"(Z:\)"},
        {R"(\\?\UNC\server\share\drive)", R"(\\server\share\drive)"},
        {R"(\\?\UNC\server\share)", R"(\\server\share)"},
        {R"(\\server\share\drive)", R"(\\server\share\drive)"},
        {R"(C:\drive)", R"(C:\drive)"},
        {"/media/drive", "/media/drive"},
        {R"(\\.\C:\drive)", R"(\\.\C:\drive)"},
    };
    for (const auto& [reported, usual] : cases) EXPECT_EQ(withoutLongPathPrefix(reported), usual) << reported;
}

}  // namespace
}  // namespace tamrik::platform
