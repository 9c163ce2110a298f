/*
 * Tests the download, upload and delete helpers against a local HTTP server that each test starts
 * with its own reply function, and tests the parsing of the service's results. Download runs one
 * CloudFileDownload to its end. The download tests then check two things: on success the
 * destination holds the whole body, and on every failure it keeps its old bytes (or stays absent).
 * In every download case no hidden file may be left in the folder. The upload and delete tests
 * read back the requests the server recorded and compare their method, path and query fields.
 */
#include "CloudSync/CloudFileTransfer.h"
#include "LocalHttpFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace
{
using td::test::HttpRequest;
using td::test::HttpResponse;
using td::test::LocalHttpServer;

// Byte i is (i * 131 + 7) & 0xff, so bytes 0, 1 and 2 are 7, 138 and 13 (269 & 0xff). The body is
// then not one repeated character, and a shifted, missing or doubled range shows up when it is
// compared.
std::string Pattern(size_t bytes)
{
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<char>((i * 131u + 7u) & 0xff);
    return s;
}

// The whole file is kept as raw bytes in a std::string, so zero bytes in a binary body count in
// the comparison.
std::string FileText(const juce::File& f)
{
    const auto block = td::test::ReadBytes(f);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Starts the download, waits up to 20 seconds for its end and checks that the callback ran exactly
// once and that its outcome agrees with GetOutcome. The lambda captures locals by reference, so it
// must not outlive this call. The wait keeps the download from ending after the locals are gone.
td::CloudFileDownload::Outcome Download(const juce::String& address, const juce::File& destination,
                                        int* completions = nullptr)
{
    // Atomic so that the count can be read here whichever thread runs the callback.
    std::atomic<int> calls{0};
    td::CloudFileDownload::Outcome seen;
    td::CloudFileDownload download(juce::URL(address), destination,
                                   [&](td::CloudFileDownload&, const td::CloudFileDownload::Outcome& o) {
                                       seen = o;
                                       ++calls;
                                   });
    download.Start();
    // A timeout only fails the expectation; the checks below still run and report what state the
    // download reached.
    EXPECT_TRUE(download.WaitForEnd(20000));
    EXPECT_TRUE(download.IsFinished());
    if (completions != nullptr)
        *completions = calls.load();
    // Exactly one completion per download, whether it succeeded or failed.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen.ok, download.GetOutcome().ok);
    return seen;
}

TEST(CloudFileTransfer, ACompleteDownloadReplacesTheDestination)
{
    const auto body = Pattern(300000);
    LocalHttpServer server([&](const HttpRequest&) { return HttpResponse{200, body}; });
    td::test::TempFolder temp;
    const auto dest = temp.GetChild("take.flac");
    // An old, shorter content proves that the download replaces the file rather than appending to
    // it or leaving a tail.
    ASSERT_TRUE(dest.replaceWithText("old"));

    const auto outcome = Download(server.GetBaseAddress() + "/files/take.flac", dest);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.httpStatus, 200);
    // The reported byte count is the full body, 300000.
    EXPECT_EQ(outcome.bytes, static_cast<juce::int64>(body.size()));
    EXPECT_TRUE(FileText(dest) == body);
    // No temporary file is left beside it.
    EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // The count above skips hidden files, so this second count with ".*" catches a dot-named
    // leftover that the first would miss.
    EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFiles, ".*"), 0);
}

TEST(CloudFileTransfer, FailedDownloadsLeaveTheDestinationAsItWas)
{
    struct Case
    {
        const char* what;
        HttpResponse response;
        bool destinationExists;
    };
    // Each case fails in a different way. One is a non-200 status with a body, one a redirect with
    // an empty body, and one a 200 reply named "truncated body" (5000 pattern bytes with a fourth
    // field of 4000). A success status alone must not make a download succeed.
    const Case cases[] = {
        {"error page", {404, "<html>not found</html>", "text/html"}, true},
        {"server error", {500, "{\"Result\":1}", "application/json"}, true},
        {"redirect", {302, "", "text/html"}, true},
        {"truncated body", {200, Pattern(5000), "application/octet-stream", 4000}, true},
        {"error page, no old file", {404, "missing", "text/html"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each iteration gets its own server and temp folder. The handler captures c by reference,
        // which stays valid for the whole iteration.
        LocalHttpServer server([&](const HttpRequest&) { return c.response; });
        td::test::TempFolder temp;
        const auto dest = temp.GetChild("idea.td");
        if (c.destinationExists)
        {
            ASSERT_TRUE(dest.replaceWithText("the previous document"));
        }
        const auto outcome = Download(server.GetBaseAddress() + "/files/idea.td", dest);
        EXPECT_FALSE(outcome.ok);
        if (c.destinationExists)
        {
            EXPECT_EQ(FileText(dest), "the previous document");
        }
        else
        {
            // With no old file, a failure must not create an empty or partial one.
            EXPECT_FALSE(dest.exists());
        }
        EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFiles, ".*"), 0);
    }
}

// A download onto a disk that fills up while its last bytes go out: the
// write that runs out of room may take part of them, with no error, and the
// rest never reach the file. Such a file is never kept: the destination (a
// document, a take) stays as it was.
TEST(CloudFileTransfer, ADownloadCutShortByAFullDiskLeavesTheDestinationAsItWas)
{
    // Needs a real small disk: a tmpfs of 256 KiB is mounted on a folder inside the temp folder.
    td::test::TempFolder temp;
    const auto disk = temp.GetChild("disk");
    ASSERT_TRUE(disk.createDirectory());
    // Mounting usually needs root or CAP_SYS_ADMIN; without it the test is skipped rather than
    // failed.
    if (::mount("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    // The guard exists only after a successful mount, and its destructor also runs when an ASSERT
    // returns early. MNT_DETACH unmounts lazily, so files still open there do not block the
    // unmount.
    struct Unmount
    {
        juce::File folder;
        ~Unmount() { ::umount2(folder.getFullPathName().toRawUTF8(), MNT_DETACH); }
    } unmount{disk};

    // The destination lives on the small disk, so the download's writes compete for the little
    // room that is left.
    const auto dest = disk.getChildFile("idea.td");
    ASSERT_TRUE(dest.replaceWithText("the previous document"));
    // The disk is filled until a few pages are left, fewer than the body.
    const auto filler = disk.getChildFile("filler");
    {
        juce::FileOutputStream out(filler);
        ASSERT_TRUE(out.openedOk());
        const std::string block(4096, 'x');
        // Before each 4096-byte block the loop checks the space left to unprivileged writers
        // (f_bavail * f_frsize). It stops at 12288 bytes or less, which is three 4096-byte blocks.
        for (;;)
        {
            struct statvfs info
            {
            };
            ASSERT_EQ(::statvfs(disk.getFullPathName().toRawUTF8(), &info), 0);
            if (juce::int64(info.f_bavail) * juce::int64(info.f_frsize) <= 3 * 4096)
                break;
            ASSERT_TRUE(out.write(block.data(), block.size()));
            // Flushed so that the next statvfs counts this block as used.
            out.flush();
        }
    }
    // Within one buffer of the writer: every byte goes out at the end.
    const auto body = Pattern(20000);
    LocalHttpServer server([&](const HttpRequest&) { return HttpResponse{200, body}; });
    const auto outcome = Download(server.GetBaseAddress() + "/files/idea.td", dest);
    EXPECT_FALSE(outcome.ok) << "a file the disk took only part of was kept";
    EXPECT_TRUE(FileText(dest) == "the previous document") << dest.getSize() << " bytes in its place";
    EXPECT_EQ(disk.getNumberOfChildFiles(juce::File::findFiles, ".*"), 0) << "its temporary file was left";
}

TEST(CloudFileTransfer, NoServiceMeansAFailedDownload)
{
    // The server is started and destroyed inside the scope only to learn a port that is closed by
    // the time the download connects.
    int port = 0;
    {
        LocalHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
        port = server.GetPort();
    }
    td::test::TempFolder temp;
    const auto dest = temp.GetChild("a.wav");
    ASSERT_TRUE(dest.replaceWithText("kept"));
    const auto outcome = Download("http://127.0.0.1:" + juce::String(port) + "/a.wav", dest);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(FileText(dest), "kept");
}

TEST(CloudFileTransfer, ACancelledDownloadNeverCompletesAndKeepsTheDestination)
{
    juce::WaitableEvent requested, release;
    // The handler signals when the request arrives and then blocks until it is released (or 10
    // seconds pass). The cancel therefore lands while the reply is still pending.
    LocalHttpServer server([&](const HttpRequest&) {
        requested.signal();
        release.wait(10000);
        return HttpResponse{200, Pattern(1000)};
    });
    td::test::TempFolder temp;
    const auto dest = temp.GetChild("a.wav");
    ASSERT_TRUE(dest.replaceWithText("kept"));
    std::atomic<int> calls{0};
    {
        td::CloudFileDownload download(juce::URL(server.GetBaseAddress() + "/a.wav"), dest,
                                       [&](td::CloudFileDownload&, const td::CloudFileDownload::Outcome&) { ++calls; });
        download.Start();
        ASSERT_TRUE(requested.wait(10000));
        // Cancel comes before release, so the server replies only after the download has been
        // cancelled.
        download.Cancel();
        release.signal();
        // The wait runs inside the scope, so the download is destroyed only after its end. Any
        // late callback would still be counted before the checks below.
        EXPECT_TRUE(download.WaitForEnd(20000));
    }
    // A cancelled download never reports an outcome, not even a failed one.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(FileText(dest), "kept");
}

TEST(CloudFileTransfer, UploadSendsTheFileWithItsQueryAndReadsTheResult)
{
    // Atomic because the server's thread reads it while the test changes it.
    std::atomic<int> answer{0};
    LocalHttpServer server([&](const HttpRequest&) {
        return HttpResponse{200, "{\"Result\": " + std::to_string(answer.load()) + "}", "application/json"};
    });
    td::test::TempFolder temp;
    const auto file = temp.GetChild("take 1.flac");
    const auto body = Pattern(4000);
    ASSERT_TRUE(file.replaceWithData(body.data(), body.size()));
    const juce::Uuid idea;
    // Milliseconds since the epoch; the request must carry the same number as text.
    const juce::Time modified(1700000000123);

    const juce::URL base(server.GetBaseAddress() + "/api");
    // The arguments are the service base, the session key, the idea, the file, its time and
    // revision 7, all of which the query must echo.
    auto outcome = td::UploadIdeaFile(base, "secret-key", idea, file, modified, 7);
    EXPECT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.result, 0);

    const auto requests = server.GetRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    // Only the path before the query is compared; the query fields are checked one by one.
    EXPECT_EQ(r.target.substr(0, r.target.find('?')), "/api/Tidemark/File");
    EXPECT_EQ(r.Query("sessionKey"), "secret-key");
    EXPECT_EQ(r.Query("ideaId"), idea.toString().toStdString());
    EXPECT_EQ(r.Query("fileName"), "take 1.flac");
    EXPECT_EQ(r.Query("modificationTime"), "1700000000123");
    EXPECT_EQ(r.Query("revision"), "7");
    EXPECT_NE(r.headers.at("content-type").find("multipart/form-data"), std::string::npos);
    EXPECT_NE(r.body.find("filename=\"take 1.flac\""), std::string::npos);
    // The whole 4000-byte file must appear unchanged inside the multipart body.
    EXPECT_NE(r.body.find(body), std::string::npos);

    // A different Result in the reply must come back as the outcome's result, which shows it is
    // read from the reply and not fixed at 0.
    answer = 2;
    outcome = td::UploadIdeaFile(base, "secret-key", idea, file, modified, 7);
    EXPECT_EQ(outcome.result, 2);
}

TEST(CloudFileTransfer, DeleteRequestsNameOneIdeaOrAll)
{
    LocalHttpServer server([](const HttpRequest&) { return HttpResponse{200, "{\"Result\":0}", "application/json"}; });
    const juce::URL base(server.GetBaseAddress() + "/api");
    const juce::Uuid idea;
    // The true flag shows up as async=true in the query of the first request.
    EXPECT_EQ(td::DeleteIdeaRequest(base, "k", idea, true).result, 0);
    // A null uuid addresses every idea: the path becomes /Ideas and the ideaId is empty.
    EXPECT_EQ(td::DeleteIdeaRequest(base, "k", juce::Uuid::null(), false).result, 0);
    const auto requests = server.GetRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].target.substr(0, requests[0].target.find('?')), "/api/Tidemark/Idea");
    EXPECT_EQ(requests[0].Query("ideaId"), idea.toString().toStdString());
    EXPECT_EQ(requests[0].Query("async"), "true");
    EXPECT_EQ(requests[1].target.substr(0, requests[1].target.find('?')), "/api/Tidemark/Ideas");
    EXPECT_EQ(requests[1].Query("ideaId"), "");
}

// Only an object whose Result is a number gives that number. Anything else gives 1: an empty
// object, empty text, HTML, an array, or Result as the string "0".
TEST(CloudFileTransfer, ServiceResultsAreReadStrictly)
{
    EXPECT_EQ(td::ReadServiceResult("{\"Result\":0}"), 0);
    EXPECT_EQ(td::ReadServiceResult("{\"Result\":4}"), 4);
    EXPECT_EQ(td::ReadServiceResult("{}"), 1);
    EXPECT_EQ(td::ReadServiceResult(""), 1);
    EXPECT_EQ(td::ReadServiceResult("<html>"), 1);
    EXPECT_EQ(td::ReadServiceResult("[0]"), 1);
    EXPECT_EQ(td::ReadServiceResult("{\"Result\":\"0\"}"), 1);
}
} // namespace
