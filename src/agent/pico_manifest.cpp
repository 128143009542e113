#include "agent/pico_manifest.h"

#include "core/build_platform.h"
#include "core/json.h"
#include "embedded/embedded_files.h"

namespace tamrik {

PicoManifest decodePicoManifest(std::string_view text) {
    Json catalog = Json::parse(text, nullptr, false);
    if (!catalog.is_object()) return {};
    PicoManifest manifest;
    try {
        readField(catalog, "ready", manifest.ready);
        readField(catalog, "platform", manifest.platform);
        readField(catalog, "path", manifest.path);
        readField(catalog, "sha256", manifest.sha256);
        readField(catalog, "version", manifest.version);
    } catch (const Json::exception&) {
        return {};
    }
    return manifest;
}

PicoManifest picoManifest() {
    auto catalog = platformCatalog("picoclaw");
    if (!catalog) return {};
    return decodePicoManifest(*catalog);
}

bool usableHere(const PicoManifest& manifest) {
    return manifest.ready && manifest.platform == buildPlatform();
}

}  // namespace tamrik
