#include <gtest/gtest.h>
#include <zlib.h>

#include "embedded/embedded_files.h"
#include "http/gzip.h"
#include "server/app_server.h"
#include "support/temp_drive.h"

namespace tamrik {
namespace {

const char* const kHost = "127.0.0.1:8765";

HttpRequest pageRequest(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return HttpRequest{.method = "GET", .target = path, .path = path, .host = kHost, .headers = std::move(headers),
                       .context = Context::background()};
}

std::string headerOf(const HttpResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

std::string gunzip(const std::string& bytes) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    std::string out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto app = AppServer::create(drive_, std::string("http://") + kHost);
        ASSERT_TRUE(app);
        server_ = std::move(*app);
    }
    testing::TempDrive drive_;
    std::unique_ptr<AppServer> server_;
};

TEST_F(StaticFilesTest, AFileCarriesItsTagAndAnsweringWithTheTagGets304WithoutABody) {
    HttpResponse first = server_->handle(pageRequest("/app.js"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, *embeddedFile("web/app.js"));
    std::string etag = headerOf(first, "ETag");
    EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
    // Kept, but asked about again on every load; API replies are never kept.
    EXPECT_EQ(headerOf(first, "Cache-Control"), "no-cache");
    EXPECT_EQ(headerOf(server_->handle(pageRequest("/api/actions")), "Cache-Control"), "no-store");

    for (const std::string& ifNoneMatch : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
        HttpResponse again = server_->handle(pageRequest("/app.js", {{"If-None-Match", ifNoneMatch}}));
        EXPECT_EQ(again.status, 304) << ifNoneMatch;
        EXPECT_TRUE(again.body.empty());
        EXPECT_EQ(headerOf(again, "ETag"), etag);
        EXPECT_EQ(headerOf(again, "Content-Security-Policy").empty(), false);  // the guard's headers too
    }
    for (const std::string& stale : {std::string("\"other\""), etag.substr(0, etag.size() - 2) + "\"", std::string()}) {
        HttpResponse again = server_->handle(pageRequest("/app.js", {{"If-None-Match", stale}}));
        EXPECT_EQ(again.status, 200) << stale;
        EXPECT_EQ(again.body, first.body);
    }
    // Each file its own tag; the launch page is the same file under both of its paths.
    EXPECT_NE(headerOf(server_->handle(pageRequest("/style.css")), "ETag"), etag);
    EXPECT_EQ(headerOf(server_->handle(pageRequest("/")), "ETag"), headerOf(server_->handle(pageRequest("/launch.html")), "ETag"));
    EXPECT_EQ(server_->handle(pageRequest("/missing.js", {{"If-None-Match", "*"}})).status, 404);
}

TEST_F(StaticFilesTest, TextFilesGoCompressedToBrowsersThatAcceptGzipUnderATagOfTheirOwn) {
    HttpResponse plain = server_->handle(pageRequest("/locales.json"));
    HttpResponse packed = server_->handle(pageRequest("/locales.json", {{"Accept-Encoding", "gzip, deflate, br, zstd"}}));
    ASSERT_EQ(packed.status, 200);
    EXPECT_EQ(headerOf(packed, "Content-Encoding"), "gzip");
    EXPECT_EQ(headerOf(plain, "Content-Encoding"), "");
    EXPECT_EQ(headerOf(packed, "Vary"), "Accept-Encoding");
    EXPECT_EQ(headerOf(plain, "Vary"), "Accept-Encoding");
    EXPECT_EQ(headerOf(packed, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_LT(packed.body.size() * 3, plain.body.size());
    EXPECT_EQ(gunzip(packed.body), plain.body);
    EXPECT_NE(headerOf(packed, "ETag"), headerOf(plain, "ETag"));

    // The tag of the compressed form does not stand for the plain one, nor the reverse.
    HttpResponse plainWithPackedTag = server_->handle(pageRequest("/locales.json", {{"If-None-Match", headerOf(packed, "ETag")}}));
    EXPECT_EQ(plainWithPackedTag.status, 200);
    EXPECT_EQ(plainWithPackedTag.body, plain.body);
    HttpResponse packedAgain = server_->handle(
        pageRequest("/locales.json", {{"Accept-Encoding", "gzip"}, {"If-None-Match", headerOf(packed, "ETag")}}));
    EXPECT_EQ(packedAgain.status, 304);
    EXPECT_TRUE(packedAgain.body.empty());
}

TEST(Gzip, AcceptEncodingIsReadWithItsWeights) {
    struct Case {
        const char* header;
        bool accepted;
    } cases[] = {
        {"gzip", true},           {"GZIP", true},       {"deflate, gzip;q=0.5", true}, {"br", false},
        {"", false},              {"gzip;q=0", false},  {"gzip; q=0.000", false},      {"gzip;q=0.001", true},
        {"*", true},              {"*;q=0", false},     {"*;q=0, gzip", true},         {"gzip;q=0, *", false},
        {"x-gzip", false},        {"identity", false},
    };
    for (const Case& c : cases) EXPECT_EQ(acceptsGzip(c.header), c.accepted) << c.header;
}

TEST(Gzip, CompressesToTheGzipFormat) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "维护 maintenance " + std::to_string(i % 7) + "\n";
    std::string packed = gzipCompress(text);
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);  // the gzip magic
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_LT(packed.size() * 10, text.size());
    EXPECT_EQ(gunzip(packed), text);
    EXPECT_EQ(gunzip(gzipCompress("")), "");
}

}  // namespace
}  // namespace tamrik
