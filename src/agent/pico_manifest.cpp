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
        auto read = [&catalog](const char* key, auto& field) {
            auto value = catalog.find(key);
            if (value != catalog.end() && !value->is_null()) value->get_to(field);
        };
        read("ready", manifest.ready);
        read("platform", manifest.platform);
        read("path", manifest.path);
        read("sha256", manifest.sha256);
        read("version", manifest.version);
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
    return manifest.ready && manifest.platform == std::string(kBuildOS) + "/" + kBuildArch;
}

}  // namespace tamrik
