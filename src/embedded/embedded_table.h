#pragma once

#include <cstddef>

// The files compiled into the program, sorted by path; generated at build time.
namespace tamrik::embedded {

struct EmbeddedEntry {
    const char* path;
    const unsigned char* bytes;
    std::size_t size;
};

extern const EmbeddedEntry kEntries[];
extern const std::size_t kEntryCount;

}  // namespace tamrik::embedded
