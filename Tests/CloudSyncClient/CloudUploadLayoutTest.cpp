// The multipart body of a file upload, byte for byte: one file part with an
// empty field name, the file's name, "application/octet-stream" and the
// bytes sent as they are.

#include "CloudSync/CloudFileTransfer.h"
#include "LocalHttpFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::HttpRequest;
using td::test::HttpResponse;
using td::test::LocalHttpServer;

TEST(CloudUploadLayout, TheFileIsTheOnePartOfTheBodyWithAnEmptyFieldName)
{
    // Every request gets Result 0, so the test checks only what the client sent.
    LocalHttpServer server([](const HttpRequest&) { return HttpResponse{200, "{\"Result\":0}", "application/json"}; });
    td::test::TempFolder temp;
    const auto file = temp.GetChild("take 1.flac");
    std::string bytes;
    // Because 7 is odd, every run of 256 consecutive values covers all byte values (0 for i = 0,
    // as well as CR and LF), so the body must carry the bytes unchanged.
    for (int i = 0; i < 3000; ++i)
        bytes.push_back(static_cast<char>((i * 7) % 256));
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));

    const juce::Uuid idea;
    const auto outcome = td::UploadIdeaFile(juce::URL(server.GetBaseAddress() + "/api"), "k", idea, file,
                                            juce::Time(1700000000123), 3);
    ASSERT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.result, 0);

    const auto requests = server.GetRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    const auto& type = r.headers.at("content-type");
    const std::string marker = "boundary=";
    ASSERT_NE(type.find("multipart/form-data"), std::string::npos) << type;
    ASSERT_NE(type.find(marker), std::string::npos) << type;
    // The boundary is everything after "boundary="; if it is quoted, the first and last characters
    // are stripped.
    auto boundary = type.substr(type.find(marker) + marker.size());
    if (!boundary.empty() && boundary.front() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);

    const std::string expected = "--" + boundary + "\r\n"
                                 "Content-Disposition: form-data; name=\"\"; filename=\"take 1.flac\"\r\n"
                                 "Content-Type: application/octet-stream\r\n"
                                 "Content-Transfer-Encoding: binary\r\n"
                                 "\r\n"
                                 + bytes + "\r\n--" + boundary + "--\r\n";
    // The part heads (up to the first blank line) are compared with EXPECT_EQ so a mismatch prints
    // readable text. The full body is compared with EXPECT_TRUE so 3000 binary bytes are not
    // dumped.
    const auto headOf = [](const std::string& body) { return body.substr(0, body.find("\r\n\r\n") + 4); };
    EXPECT_EQ(headOf(r.body), headOf(expected));
    EXPECT_TRUE(r.body == expected) << "the body differs after its part's head (" << r.body.size() << " bytes, "
                                    << expected.size() << " expected)";
    // The parameters stay in the query.
    EXPECT_EQ(r.Query("fileName"), "take 1.flac");
    // The revision passed to the upload, 3, appears as text in the query string.
    EXPECT_EQ(r.Query("revision"), "3");
}
} // namespace
