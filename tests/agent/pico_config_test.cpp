// What the agent bridge writes for the agent: the workspace with its skills, the configuration and
// the key file, in the agent's home.
#include "agent/pico_config.h"

#include <gtest/gtest.h>

#include "core/build_platform.h"
#include "embedded/embedded_files.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

// The address has no version path: the expected cloud entries show that /v1 is added to it, while
// a custom BaseURL is used exactly as given.
const CloudConfig kCloud{.API = "https://api.example.test", .Preferred = "deepseek-chat"};
const std::string kAgentPath = "runtime/picoclaw/agent.bin";

// A manifest that fits the machine running the test. Its path is where the tests put a placeholder
// agent, and it carries no digest.
PicoManifest hereManifest() {
    return {.ready = true, .platform = buildPlatform(), .path = kAgentPath};
}

// Stores the settings in the file from which applyPicoCredentialWith picks them up, so it has to
// be called before that function.
void writeSettings(const testing::TempDrive& drive, const ModelSettings& settings) {
    Json stored{{"revision", "initial"}, {"source", settings.Source}, {"model", settings.Model},
                {"base_url", settings.BaseURL}};
    // An empty key is left out of the file altogether, which is the form the "own empty key" case
    // tests.
    if (!settings.APIKey.empty()) stored["api_key"] = settings.APIKey;
    drive.write("data/settings/model.json", storedJson(stored));
}

// Lists regular files relative to the folder, with the platform's own separators. A folder that
// does not exist gives an empty list, because the error code stops the loop instead of an
// exception. Sorting is needed since directory iteration has no fixed order.
std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file()) files.push_back(pathToUtf8(fs::relative(it->path(), folder)));
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PicoConfig, CloudAndCustomModelEntries) {
    const fs::path workspace = "/drive/data/pico/workspace";
    // The source picks the provider and the address, but the token limit follows the model's name:
    // "deepseek" in any letter case gives 8192, anything else here 1200. So my-dEEPseek-r1 gets
    // 8192 although its provider is openai, and qwen-max gets 1200.
    struct Case {
        ModelSettings settings;
        Json entry;
        int maxTokens;
    } cases[] = {
        {{.Source = "cloud", .Model = "DeepSeek-V3"},
         {{"model_name", "tamrik-maintenance"}, {"provider", "deepseek"}, {"model", "DeepSeek-V3"},
          {"api_base", "https://api.example.test/v1"}, {"enabled", true}},
         8192},
        {{.Source = "custom", .Model = "qwen-max", .BaseURL = "https://llm.example.test/v1", .APIKey = "sk-own"},
         {{"model_name", "tamrik-maintenance"}, {"provider", "openai"}, {"model", "qwen-max"},
          {"api_base", "https://llm.example.test/v1"}, {"enabled", true}},
         1200},
        {{.Source = "custom", .Model = "my-dEEPseek-r1", .BaseURL = "http://127.0.0.1:8080"},
         {{"model_name", "tamrik-maintenance"}, {"provider", "openai"}, {"model", "my-dEEPseek-r1"},
          {"api_base", "http://127.0.0.1:8080"}, {"enabled", true}},
         8192},
    };
    for (const Case& c : cases) {
        Json config = picoConfigForModel(workspace, c.settings, kCloud);
        // Compares the whole list, so an API key such as sk-own turning up in the configuration
        // would fail the test; keys belong in the key file.
        EXPECT_EQ(config["model_list"], Json::array({c.entry})) << c.settings.Model;
        EXPECT_EQ(config["agents"]["defaults"]["max_tokens"], c.maxTokens) << c.settings.Model;
    }
    // Without settings: the cloud's preferred model.
    Json plain = picoConfig(workspace, {.API = "https://api.example.test", .Preferred = "tamrik-small"});
    EXPECT_EQ(plain["model_list"][0]["model"], "tamrik-small");
    // The name tamrik-small does not contain "deepseek", hence the lower limit.
    EXPECT_EQ(plain["agents"]["defaults"]["max_tokens"], 1200);
}

TEST(PicoConfig, FileTextIsSortedWithEveryRiskyToolOff) {
    const std::string text =
        picoFileText(picoConfigForModel("/w", {.Source = "cloud", .Model = "deepseek-chat"}, kCloud));
    Json config = Json::parse(text);
    std::vector<std::string> keys;
    for (auto member = config.begin(); member != config.end(); ++member) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"agents", "model_list", "tools", "version"}));
    EXPECT_EQ(config["version"], 3);
    // Comparing the compact text pins the complete set of defaults, so an added member fails as
    // well as a changed value.
    EXPECT_EQ(config["agents"]["defaults"].dump(),
              R"({"max_llm_retries":0,"max_tokens":8192,"max_tool_iterations":6,"model_name":"tamrik-maintenance",)"
              R"("restrict_to_workspace":true,"workspace":"/w"})");
    const Json& tools = config["tools"];
    // The 23 members are the 21 tool objects counted below and the two filter settings, which are
    // plain values.
    EXPECT_EQ(tools.size(), 23u);
    EXPECT_EQ(tools["filter_sensitive_data"], true);
    EXPECT_EQ(tools["filter_min_length"], 1);
    int off = 0;
    // The empty string sorts before every tool name, so the first comparison holds without a
    // special case.
    std::string previous;
    for (auto member = tools.begin(); member != tools.end(); ++member) {
        EXPECT_LT(previous, member.key());
        previous = member.key();
        if (member->is_object()) {
            // Each tool object must hold the switch and nothing else, so no option can come along
            // with a tool that is off.
            EXPECT_EQ(*member, (Json{{"enabled", false}})) << member.key();
            ++off;
        }
    }
    EXPECT_EQ(off, 21);
    // The count alone would not notice one tool replaced by another, so a few are also looked up
    // by name.
    for (const char* tool : {"exec", "mcp", "web_fetch", "media_cleanup", "i2c"}) EXPECT_TRUE(tools.contains(tool));
    EXPECT_TRUE(text.starts_with("{\n  \"agents\": {\n    \"defaults\": {\n"));
}

TEST(PicoConfig, KeyFileHoldsTheKeyOrAnEmptyList) {
    // The key is filed under the configuration's model_name with ":0" added. Both files have to
    // use the same name, so a change to it in one needs the same change in the other.
    EXPECT_EQ(picoFileText(picoKeyFile("sk-1")),
              storedJson(Json{{"channel_list", Json::object()},
                              {"model_list", {{"tamrik-maintenance:0", {{"api_keys", {"sk-1"}}}}}},
                              {"skills", {{"registries", Json::object()}}},
                              {"web", Json::object()}}));
    // No key means an empty list, not a list holding an empty string.
    EXPECT_EQ(picoKeyFile("")["model_list"]["tamrik-maintenance:0"]["api_keys"], Json::array());
}

TEST(PicoWorkspace, CopiesTheSixSkillsOnceAndKeepsEdits) {
    testing::TempDrive drive;
    auto workspace = preparePicoWorkspace(drive);
    ASSERT_TRUE(workspace) << workspace.error().message;
    EXPECT_EQ(*workspace, drive / "data/pico/workspace");
    const std::vector<std::string> expected = {
        "skills/pc-boot-recovery/SKILL.md", "skills/pc-data-rescue/SKILL.md",     "skills/pc-local-model/SKILL.md",
        "skills/pc-network-care/SKILL.md",  "skills/pc-offline-install/SKILL.md", "skills/pc-triage/SKILL.md"};
    std::vector<std::string> files = filesUnder(*workspace);
    // filesUnder returns backslashes on Windows, while the expected names use forward slashes.
    for (std::string& file : files) std::replace(file.begin(), file.end(), '\\', '/');
    EXPECT_EQ(files, expected);
    EXPECT_EQ(drive.read("data/pico/workspace/skills/pc-triage/SKILL.md"), *embeddedFile("skills/pc-triage/SKILL.md"));

    // Stands for a user's change: later preparations may fill in missing skills but must leave an
    // existing file as it is. Two more calls show that this holds repeatedly.
    drive.write("data/pico/workspace/skills/pc-triage/SKILL.md", "edited on the drive");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(preparePicoWorkspace(drive));
    EXPECT_EQ(drive.read("data/pico/workspace/skills/pc-triage/SKILL.md"), "edited on the drive");
}

TEST(PicoCredential, WritesNothingWithoutAnAgentForThisPlatformOnTheDrive) {
    // Each case breaks just one of the three conditions: a ready manifest, a matching platform,
    // and the executable on the drive.
    struct Case {
        const char* name;
        PicoManifest manifest;
        bool agentOnDrive;
    } cases[] = {
        {"not ready", {.ready = false, .platform = hereManifest().platform, .path = kAgentPath}, true},
        {"another platform", {.ready = true, .platform = "darwin/riscv", .path = kAgentPath}, true},
        {"missing executable", hereManifest(), false},
    };
    for (const Case& c : cases) {
        testing::TempDrive drive;
        if (c.agentOnDrive) drive.write(kAgentPath, "agent");
        auto applied = applyPicoCredentialWith(drive, "sk-wallet", c.manifest);
        // A drive without a usable agent is a normal state, so the call succeeds and simply
        // creates no home folder.
        EXPECT_TRUE(applied) << c.name;
        EXPECT_FALSE(fs::exists(drive / "data/pico")) << c.name;
    }
}

TEST(PicoCredential, HomeFilesFollowTheKeyAndSettings) {
    // With the cloud source the key comes from the wallet; with a custom source it comes from the
    // settings, even when that one is empty. In the last case the list therefore stays empty, and
    // sk-wallet does not go to a service the user chose.
    struct Case {
        const char* name;
        std::string walletKey;
        ModelSettings settings;
        Json keys;
    } cases[] = {
        {"cloud wallet key", "sk-wallet", {.Source = "cloud", .Model = "deepseek-chat"}, {"sk-wallet"}},
        {"wallet removed", "", {.Source = "cloud", .Model = "deepseek-chat"}, Json::array()},
        {"own key wins", "sk-wallet",
         {.Source = "custom", .Model = "m", .BaseURL = "https://llm.example.test/v1", .APIKey = "sk-own"},
         {"sk-own"}},
        {"own empty key", "sk-wallet", {.Source = "custom", .Model = "m", .BaseURL = "https://llm.example.test/v1"},
         Json::array()},
    };
    for (const Case& c : cases) {
        testing::TempDrive drive;
        // The text does not matter: only the presence of a file at the manifest's path is needed
        // here.
        drive.write(kAgentPath, "agent");
        writeSettings(drive, c.settings);
        auto applied = applyPicoCredentialWith(drive, c.walletKey, hereManifest());
        ASSERT_TRUE(applied) << c.name << ": " << applied.error().message;
        // The file holds JSON under a .yml name, so the JSON parser can read it.
        Json keys = Json::parse(drive.read("data/pico/.security.yml"));
        EXPECT_EQ(keys["model_list"]["tamrik-maintenance:0"]["api_keys"], c.keys) << c.name;
        Json config = Json::parse(drive.read("data/pico/config.json"));
        EXPECT_EQ(config["model_list"][0]["model"], c.settings.Model) << c.name;
        EXPECT_EQ(config["agents"]["defaults"]["workspace"], pathToUtf8(drive / "data/pico/workspace")) << c.name;
        EXPECT_TRUE(fs::exists(drive / "data/pico/workspace/skills/pc-boot-recovery/SKILL.md")) << c.name;
    }
}

TEST(PicoCredential, SameKeyTwiceChangesNothing) {
    testing::TempDrive drive;
    drive.write(kAgentPath, "agent");
    ASSERT_TRUE(applyPicoCredentialWith(drive, "sk-1", hereManifest()));
    // Changing the key rewrites only the key file. The configuration contains no key, so its text
    // stays the same and it gets no backup.
    ASSERT_TRUE(applyPicoCredentialWith(drive, "sk-2", hereManifest()));
    const std::string config = drive.read("data/pico/config.json");
    const std::string keys = drive.read("data/pico/.security.yml");
    const auto backups = filesUnder(drive / "data/backups");
    ASSERT_EQ(backups.size(), 1u);  // the key file of the replaced key; the configuration did not change
    // Shows that the backup is the old version, taken before sk-2 replaced sk-1.
    EXPECT_NE(drive.read("data/backups/" + backups[0]).find("sk-1"), std::string::npos);

    // With the same key both files already have the wanted content. Comparing the list of backup
    // names shows that no further backup was made.
    ASSERT_TRUE(applyPicoCredentialWith(drive, "sk-2", hereManifest()));
    EXPECT_EQ(drive.read("data/pico/config.json"), config);
    EXPECT_EQ(drive.read("data/pico/.security.yml"), keys);
    EXPECT_EQ(filesUnder(drive / "data/backups"), backups);
}

}  // namespace
}  // namespace tamrik
