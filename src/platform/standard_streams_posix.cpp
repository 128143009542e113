#include "platform/standard_streams.h"

namespace tamrik::platform {

void useBinaryStandardStreams() {}

}  // namespace tamrik::platform
