#include "platform/program_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "core/utf8.h"

namespace tamrik::platform {

std::vector<std::string> programArguments(int, char**) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; words && i < count; ++i)
        arguments.push_back(utf16ToUtf8(reinterpret_cast<const char16_t*>(words[i])));
    LocalFree(words);
    return arguments;
}

}  // namespace tamrik::platform
