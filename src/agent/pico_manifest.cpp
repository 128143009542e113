/*
 * Reads the embedded picoclaw catalog into a manifest and decides whether this build can use it.
 * Failures are not reported: they give a default manifest, whose ready is false, so usableHere
 * turns it down.
 */
#include "agent/pico_manifest.h"

#include "core/build_platform.h"
#include "core/record_reader.h"
#include "embedded/embedded_files.h"

namespace tamrik {

PicoManifest decodePicoManifest(std::string_view text) {
    auto catalog = readJson(text, text.size());
    if (!catalog) return {};
    PicoManifest manifest;
    RecordReader fields(*catalog);
    fields.flag("ready", manifest.ready);
    fields.text("platform", manifest.platform);
    fields.text("path", manifest.path);
    fields.text("sha256", manifest.sha256);
    fields.text("version", manifest.version);
    // Fields already filled are dropped too when the reader is not ok.
    return fields.ok() ? manifest : PicoManifest{};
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
