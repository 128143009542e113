#include "platform/system_error.h"

#include "core/utf8.h"

namespace tamrik::platform {
Error systemError(const std::string& operation, int code) {
    Error error = operationError(operation, systemErrorText(code), systemErrorKind(code));
    error.systemCode = code;
    return error;
}

Error systemError(const std::string& operation, const std::filesystem::path& path, int code) {
    return systemError(operation + " " + pathToUtf8(path), code);
}

std::unexpected<Error> failSystem(const std::string& operation, int code) {
    return std::unexpected(systemError(operation, code));
}

std::unexpected<Error> failSystem(const std::string& operation, const std::filesystem::path& path, int code) {
    return std::unexpected(systemError(operation, path, code));
}

}  // namespace tamrik::platform
