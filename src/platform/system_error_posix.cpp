#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace tamrik::platform {

int lastSystemError() { return errno; }

std::string systemErrorText(int code) { return std::strerror(code); }

bool isDriveFull(int systemCode) { return systemCode == ENOSPC || systemCode == EDQUOT; }

ErrorKind systemErrorKind(int systemCode) {
    if (isDriveFull(systemCode)) return ErrorKind::DriveFull;
    if (systemCode == ENOENT || systemCode == ENOTDIR) return ErrorKind::NotFound;
    return ErrorKind::IO;
}

}  // namespace tamrik::platform
