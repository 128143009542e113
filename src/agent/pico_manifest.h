#pragma once

#include <string>
#include <string_view>

namespace tamrik {

// The agent program the build ships, as the embedded catalog picoclaw describes it.
struct PicoManifest {
    bool ready = false;
    std::string platform;  // "<os>/<arch>" the executable is built for
    std::string path;      // "/"-separated, relative to the portable root
    std::string sha256;
    std::string version;
};

// A catalog that cannot be decoded reads as all empty, that is, not ready.
PicoManifest decodePicoManifest(std::string_view text);

// The manifest of this build's platform catalog.
PicoManifest picoManifest();

// Ready, and built for this build's own operating system and architecture.
bool usableHere(const PicoManifest& manifest);

}  // namespace tamrik
