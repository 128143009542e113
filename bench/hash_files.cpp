// Hashes the given files the way a portable tool is verified (open, check, stream through
// SHA-256) and prints each digest like sha256sum, so the three can be timed on the same data.
#include <iostream>

#include "core/utf8.h"
#include "platform/program_arguments.h"
#include "platform/file_digest.h"

int main(int argc, char** argv) {
    int status = 0;
    for (const std::string& name : tamrik::platform::programArguments(argc, argv)) {
        auto file = tamrik::platform::ReadableFile::open(tamrik::utf8ToPath(name));
        auto digest = file ? tamrik::platform::sha256OfFile(*file) : tamrik::Expected<std::string>(std::unexpected(file.error()));
        if (!digest) {
            std::cerr << name << ": " << digest.error().message << "\n";
            status = 1;
            continue;
        }
        std::cout << *digest << "  " << name << "\n";
    }
    return status;
}
