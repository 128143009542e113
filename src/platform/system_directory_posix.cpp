#include "platform/system_directory.h"

namespace tamrik::platform {

Expected<std::filesystem::path> systemDirectory() { return fail("this system has no Windows system directory"); }

}  // namespace tamrik::platform
