#include "localai/ai_manifest.h"

#include "core/build_platform.h"
#include "core/record_reader.h"
#include "embedded/embedded_files.h"

namespace tamrik {

Expected<AIManifest> decodeAIManifest(std::string_view text) {
    auto catalog = readJson(text, text.size());
    if (!catalog) return failOperation("local-ai catalog", "not valid JSON", ErrorKind::Damaged);
    AIManifest manifest;
    RecordReader fields(*catalog);
    fields.flag("ready", manifest.ready);
    fields.text("platform", manifest.platform);
    fields.text("model_name", manifest.modelName);
    fields.text("model_path", manifest.modelPath);
    fields.text("model_sha256", manifest.modelSHA);
    fields.text("engine_path", manifest.enginePath);
    fields.integer("gpu_layers", manifest.gpuLayers);
    fields.list("engine_files", manifest.engineFiles, [](RecordReader& entry) {
        EngineFile file;
        entry.text("path", file.path);
        entry.text("sha256", file.sha256);
        return file;
    });
    if (!fields.ok()) return failOperation("local-ai catalog", "a member has the wrong type", ErrorKind::Damaged);
    return manifest;
}

Expected<AIManifest> aiManifest() {
    auto catalog = platformCatalog("local-ai");
    if (!catalog) return passOn(catalog);
    return decodeAIManifest(*catalog);
}

bool forThisPlatform(const AIManifest& manifest) {
    return manifest.platform == buildPlatform();
}

}  // namespace tamrik
