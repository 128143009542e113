#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "drive/drive.h"
#include "platform/held_files.h"

namespace tamrik {

// A desktop tool carried on the drive, as the embedded catalog lists it.
struct PortableTool {
    std::string id;
    std::string name;
    std::string version;
    std::string platform;    // "os/arch"
    std::string directory;   // below the root, "/"-separated
    std::string executable;  // below `directory`
    std::string license;
    std::string officialURL;
    std::map<std::string, std::string> files;  // path below `directory` to its SHA-256
    std::string category;
    std::string description;
    std::string portableNote;
    std::int64_t bytes = 0;
    std::map<std::string, std::string> initFiles;  // path below `directory` to its first content
    std::vector<std::string> args;
};

// The tools of the embedded catalog in file order; empty when it cannot be read.
std::vector<PortableTool> portableTools();
std::vector<PortableTool> decodePortableTools(std::string_view catalog);

// The absolute path of one file of the tool, checked like every path on the drive.
Expected<std::filesystem::path> portableToolPath(const std::filesystem::path& root, const std::string& relative,
                                                 const PortableTool& tool);

// Hashes every listed file of the tool and compares it with the catalog; returns the program.
// Given `held`, every verified file stays open in it, so that the files cannot be swapped before
// the program starts (see HeldFiles for what that holds off on each system).
Expected<std::filesystem::path> verifyPortableTool(const Context& context, const std::filesystem::path& root,
                                                   const PortableTool& tool, platform::HeldFiles* held = nullptr);

// The rows of the tool catalog, with whether each tool is present.
Json portableToolRows(const std::filesystem::path& root);

// tools.launch: a verified portable tool, or any other id handed on to the system tools. Consent
// prompts run on threads the drive keeps, as a prompt may outlive its request.
Expected<Json> launchRegisteredTool(const Context& context, Drive& drive, const std::string& toolID, bool confirmed);

}  // namespace tamrik
