#include <iostream>

#include "agent/pico_config.h"
#include "agent/pico_manifest.h"
#include "agent/pico_runner.h"
#include "app/command_line.h"
#include "chat/agent_hook.h"
#include "cloud/credential_hook.h"
#include "platform/error_mode.h"
#include "platform/launch_file.h"
#include "platform/process.h"
#include "platform/program_arguments.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
    tamrik::platform::failCriticalErrorsSilently();
    tamrik::platform::useBinaryStandardStreams();
    tamrik::picoConversationHook = tamrik::picoConversation;
    tamrik::picoUsableHook = [] { return tamrik::usableHere(tamrik::picoManifest()); };
    tamrik::picoCredentialHook = tamrik::applyPicoCredential;
    int status = tamrik::runCommandLine(
        tamrik::filterArguments(tamrik::platform::programArguments(argc, argv)), std::cout, std::cerr);
    // Launched tools keep running; only the waiting for them ends.
    tamrik::platform::BackgroundChildren::instance().stop();
    tamrik::platform::LaunchFiles::instance().stop();
    return status;
}
