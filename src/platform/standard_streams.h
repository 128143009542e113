#pragma once

namespace tamrik::platform {

// Output goes out byte for byte: on Windows the text-mode newline translation is switched off.
void useBinaryStandardStreams();

}  // namespace tamrik::platform
