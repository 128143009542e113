#include "localai/ai_manifest.h"

#include "core/build_platform.h"
#include "core/json.h"
#include "embedded/embedded_files.h"

namespace tamrik {

Expected<AIManifest> decodeAIManifest(std::string_view text) {
    Json catalog = Json::parse(text, nullptr, false);
    if (catalog.is_discarded()) return fail("local-ai catalog: not valid JSON");
    if (!catalog.is_object()) return fail("local-ai catalog: not a JSON object");
    AIManifest manifest;
    try {
        readField(catalog, "ready", manifest.ready);
        readField(catalog, "platform", manifest.platform);
        readField(catalog, "model_name", manifest.modelName);
        readField(catalog, "model_path", manifest.modelPath);
        readField(catalog, "model_sha256", manifest.modelSHA);
        readField(catalog, "engine_path", manifest.enginePath);
        readField(catalog, "gpu_layers", manifest.gpuLayers);
        auto files = catalog.find("engine_files");
        if (files != catalog.end() && !files->is_null()) {
            for (const Json& entry : files->get_ref<const Json::array_t&>()) {
                if (!entry.is_object()) return fail("local-ai catalog: an engine file is not a JSON object");
                EngineFile file;
                readField(entry, "path", file.path);
                readField(entry, "sha256", file.sha256);
                manifest.engineFiles.push_back(std::move(file));
            }
        }
    } catch (const Json::exception& e) {
        return fail(std::string("local-ai catalog: ") + e.what());
    }
    return manifest;
}

Expected<AIManifest> aiManifest() {
    auto catalog = platformCatalog("local-ai");
    if (!catalog) return std::unexpected(catalog.error());
    return decodeAIManifest(*catalog);
}

bool forThisPlatform(const AIManifest& manifest) {
    return manifest.platform == buildPlatform();
}

}  // namespace tamrik
