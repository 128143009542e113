// Verifies one drive resource the way the model runtime does before a start and prints its path.
// Usage: tamrik_bench_verify_resource <drive folder> <relative path> <expected SHA-256>
#include <iostream>

#include "core/utf8.h"
#include "localai/resource_verify.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments = tamrik::platform::programArguments(argc, argv);
    if (arguments.size() != 3) {
        std::cerr << "usage: tamrik_bench_verify_resource <drive folder> <relative path> <expected SHA-256>\n";
        return 2;
    }
    auto path = tamrik::verifyResource(tamrik::utf8ToPath(arguments[0]), arguments[1], arguments[2]);
    if (!path) {
        std::cerr << path.error().message << "\n";
        return 1;
    }
    std::cout << tamrik::pathToUtf8(*path) << "\n";
}
