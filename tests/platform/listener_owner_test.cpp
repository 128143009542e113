#include "platform/listener_owner.h"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/asio.hpp>
#include <gtest/gtest.h>

namespace tamrik::platform {
namespace {

namespace asio = boost::asio;

TEST(LoopbackListenerOwner, ThisProgramsListenerIsThisAccountsUntilItCloses) {
    struct Case {
        const char* address;
        ListenerOwner whileListening;
    };
    const Case cases[] = {
        {"127.0.0.1", ListenerOwner::ThisAccount},
        {"0.0.0.0", ListenerOwner::ThisAccount},
        {"::", ListenerOwner::ThisAccount},
        {"127.0.0.2", ListenerOwner::Nobody},  // takes no connection to 127.0.0.1
        {"::1", ListenerOwner::Nobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        asio::io_context io;
        std::uint16_t port = 0;
        {
            asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address(c.address), 0});
            port = acceptor.local_endpoint().port();
            EXPECT_EQ(loopbackListenerOwner(port), c.whileListening);
        }
        EXPECT_EQ(loopbackListenerOwner(port), ListenerOwner::Nobody);
    }
}

}  // namespace
}  // namespace tamrik::platform
