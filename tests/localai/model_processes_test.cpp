#include "localai/model_processes.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

TEST(ModelProcesses, StopAllStopsEachOnceAndEmptiesTheTable) {
    ModelProcesses table;
    int stopped = 0;
    table.add("/a", {"http://127.0.0.1:1", [&] { ++stopped; }});
    table.add("/b", {"http://127.0.0.1:2", [&] { ++stopped; }});
    table.stopAll();
    table.stopAll();
    EXPECT_EQ(stopped, 2);
}

}  // namespace
}  // namespace tamrik
