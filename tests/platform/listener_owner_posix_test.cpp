#include "platform/listener_owner_posix.h"

#include <gtest/gtest.h>

#include <string>

namespace tamrik::platform {
namespace {

// Port 18080 is 46A0 as the kernel writes it.
const std::string kHead4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const std::string kHead6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

std::string row4(const char* local, const char* state, const char* uid) {
    return std::string("   0: ") + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000 " + uid + "        0 41235 1 0000000000000000 100 0 0 10 0\n";
}

std::string row6(const char* local, const char* state, const char* uid) {
    return std::string("   0: ") + local + " 00000000000000000000000000000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000 " + uid + "        0 41236 1 0000000000000000 100 0 0 10 0\n";
}

TEST(LoopbackListenerUids, ListenersThatTakeConnectionsTo127001OnThePort) {
    struct Case {
        const char* name;
        std::string table;
        std::vector<unsigned> uids;
    };
    const Case cases[] = {
        {"127.0.0.1", kHead4 + row4("0100007F:46A0", "0A", "65534"), {65534}},
        {"every IPv4 address", kHead4 + row4("00000000:46A0", "0A", "1000"), {1000}},
        {"another loopback address", kHead4 + row4("0200007F:46A0", "0A", "65534"), {}},
        {"another port", kHead4 + row4("0100007F:46A1", "0A", "65534"), {}},
        {"a connection, not a listener", kHead4 + row4("0100007F:46A0", "01", "65534"), {}},
        {"both of two listeners", kHead4 + row4("0100007F:46A0", "0A", "0") + row4("00000000:46A0", "0A", "7"), {0, 7}},
        {"every IPv6 address", kHead6 + row6("00000000000000000000000000000000:46A0", "0A", "65534"), {65534}},
        {"::ffff:127.0.0.1", kHead6 + row6("0000000000000000FFFF00000100007F:46A0", "0A", "65534"), {65534}},
        {"::1 takes no IPv4 connection", kHead6 + row6("00000000000000000000000001000000:46A0", "0A", "65534"), {}},
        {"IPv6 on another port", kHead6 + row6("00000000000000000000000000000000:1F90", "0A", "65534"), {}},
        {"a torn line", kHead4 + "   0: 0100007F:46A0 00000000:0000 0A\n", {}},
        {"only the head", kHead4, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(loopbackListenerUids(c.table, 18080), c.uids) << c.name;
}

}  // namespace
}  // namespace tamrik::platform
