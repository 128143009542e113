#include "platform/command_line_quoting.h"

#include <gtest/gtest.h>

namespace tamrik::platform {
namespace {

TEST(CommandLineQuoting, StandardWindowsRules) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"C:\\Tools\\a.exe", "plain"}, "C:\\Tools\\a.exe plain"},
        {{"C:\\Program Files\\a.exe"}, "\"C:\\Program Files\\a.exe\""},
        {{"a", ""}, "a \"\""},
        {{"a", "say \"hi\""}, "a \"say \\\"hi\\\"\""},
        {{"a", "C:\\dir with space\\"}, "a \"C:\\dir with space\\\\\""},
        {{"a", "back\\\\\"quote"}, "a \"back\\\\\\\\\\\"quote\""},
        {{"a", "url.dll,FileProtocolHandler", "http://127.0.0.1:1/?a=b&c"},
         "a url.dll,FileProtocolHandler http://127.0.0.1:1/?a=b&c"},
    };
    for (const auto& [words, line] : cases) EXPECT_EQ(quoteWindowsCommandLine(words), line);
}

}  // namespace
}  // namespace tamrik::platform
