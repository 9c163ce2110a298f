// Where one request ends and the next begins, spoken over raw sockets: a
// body the method takes no body for, or a length given twice, must never be
// read as a request of its own.

#include "CloudRawFixture.h"
#include "CloudServiceFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::test;

// A request for the languages list, hidden where a body would be.
const std::string kHidden = "GET /api/Languages HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

size_t CountOccurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(CloudFraming, ABodyWhereNoneBelongsOrATwiceGivenLengthIsRefusedNotServedAsARequest)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const std::string length = std::to_string(kHidden.size());
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"GET with a body", "GET /api/Countries HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n"
                                + kHidden},
        {"HEAD with a body", "HEAD /api/Countries HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length
                                 + "\r\n\r\n" + kHidden},
        {"GET with a chunked body", "GET /api/Countries HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        + [] {
                                              char size[16];
                                              std::snprintf(size, sizeof(size), "%zx", kHidden.size());
                                              return std::string(size);
                                          }() + "\r\n"
                                        + kHidden + "\r\n0\r\n\r\n"},
        {"POST with lengths 0 and N", "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                      "Content-Length: "
                                          + length + "\r\n\r\n" + kHidden},
        {"POST with the same length twice", "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length
                                                + "\r\nContent-Length: " + length + "\r\n\r\n" + kHidden},
        {"POST with a length that is not a number", "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                                                    "+0\r\n\r\n"
                                                        + kHidden},
        {"POST with a length and an encoding", "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                               "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                                                   + kHidden},
        {"POST with an encoding other than chunked", "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                     "Transfer-Encoding: gzip\r\n\r\n"
                                                         + kHidden},
    };
    for (const auto& c : cases)
    {
        RawConnection raw(service.Port());
        ASSERT_TRUE(raw.Send(c.bytes)) << c.name;
        // Whatever comes until the service closes (or a generous while).
        const auto received = raw.ReadAnswers(2, std::chrono::seconds(20));
        // Refused (400, or 413 for a length that cannot be read), alone.
        EXPECT_TRUE(received.rfind("HTTP/1.1 400", 0) == 0 || received.rfind("HTTP/1.1 413", 0) == 0)
            << c.name << "\n" << received;
        EXPECT_EQ(CountOccurrences(received, "HTTP/1.1 "), 1u) << c.name << "\n" << received;
        EXPECT_EQ(received.find("NativeName"), std::string::npos) << c.name << ": the hidden request was served";
        EXPECT_TRUE(raw.ClosedByService(20000)) << c.name;
    }

    // Requests framed plainly are all answered on one connection: an empty
    // length on a GET, a POST with its body, then the next request.
    RawConnection good(service.Port());
    const std::string logon = R"({"User":"nobody","Password":"pass-word"})";
    ASSERT_TRUE(good.Send("GET /api/Countries HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"
                          "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                          + std::to_string(logon.size()) + "\r\n\r\n" + logon + kHidden));
    const auto answers = good.ReadAnswers(3, std::chrono::seconds(20));
    EXPECT_EQ(good.CountAnswers(), 3u) << answers;
    EXPECT_EQ(CountOccurrences(answers, "HTTP/1.1 200"), 3u) << answers;
    EXPECT_NE(answers.find(R"({"Result":6})"), std::string::npos) << answers;
    EXPECT_NE(answers.find("NativeName"), std::string::npos) << answers;
}
} // namespace
