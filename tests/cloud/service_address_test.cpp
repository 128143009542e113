#include "cloud/service_address.h"

#include <gtest/gtest.h>

namespace tamrik {
namespace {

TEST(ParseAddress, HostsAndTextThatIsNoAddress) {
    EXPECT_EQ(parseAddress("https://api.example.com:8443/v1")->host, "api.example.com");
    EXPECT_EQ(parseAddress("http://[fe80::1]:80")->host, "fe80::1");
    EXPECT_EQ(parseAddress("https://a@b:1")->host, "b");
    EXPECT_TRUE(parseAddress("https://a@b:1")->hasUserInfo);
    EXPECT_EQ(parseAddress("api.example.com")->host, "");
    for (const char* text : {"https://api.example.com:port", "https://[::1", "https://a b", "https://a/%zz", "1http://a",
                             "https://fe80::1/"})
        EXPECT_FALSE(parseAddress(text)) << text;
}

}  // namespace
}  // namespace tamrik
