#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace tamrik::platform {

// The calling thread's last error number: errno on POSIX, GetLastError() on Windows.
int lastSystemError();

// The one way a failure of the operating system becomes an Error: what was being done (and on
// which path), the system's own text for its error number, the number, and the kind that callers
// decide on. Its text reads "<operation> <path>: <system text>".
Error systemError(const std::string& operation, int code = lastSystemError());
Error systemError(const std::string& operation, const std::filesystem::path& path, int code = lastSystemError());
std::unexpected<Error> failSystem(const std::string& operation, int code = lastSystemError());
std::unexpected<Error> failSystem(const std::string& operation, const std::filesystem::path& path,
                                  int code = lastSystemError());

// The system's own text for an error number, in UTF-8.
std::string systemErrorText(int code);
// Whether an error number says the file system has no room left.
bool isDriveFull(int systemCode);
// The kind of a failure that carries the system's error number: not found, drive full, or I/O.
ErrorKind systemErrorKind(int systemCode);

}  // namespace tamrik::platform
