// The download's commit never replaces a file a writer holds under its lock
// (a take being recorded under that name, which would go on being written
// into a file no path names): the download fails with a log line and the
// file stays as it is; once the writer lets go, the same download replaces
// it.

#include "CloudSync/CloudFileTransfer.h"
#include "LocalHttpFixture.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using td::test::HttpRequest;
using td::test::HttpResponse;
using td::test::LocalHttpServer;

std::string FileText(const juce::File& f)
{
    const auto block = td::test::ReadBytes(f);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

ino_t InodeOf(const juce::File& f)
{
    struct stat st
    {
    };
    return ::stat(f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
}

TEST(CloudDownloadCommit, AFileAWriterHoldsIsNeverReplaced)
{
    const std::string body(200000, 'd');
    LocalHttpServer server([&](const HttpRequest&) { return HttpResponse{200, body}; });
    const struct
    {
        const char* what;
        bool held;
    } cases[] = {{"a writer holds the destination", true}, {"nobody holds it", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        td::test::TempFolder temp;
        const auto dest = temp.GetChild("Track 2.flac");
        ASSERT_TRUE(dest.replaceWithText("being recorded"));
        const ino_t before = InodeOf(dest);
        td::test::FileLockHolder writer(dest);
        ASSERT_TRUE(writer.Held());
        if (!c.held)
            writer.Release();

        td::CloudFileDownload download(juce::URL(server.GetBaseAddress() + "/file"), dest, nullptr);
        download.Start();
        ASSERT_TRUE(download.WaitForEnd(20000));
        const auto outcome = download.GetOutcome();
        EXPECT_EQ(!c.held, outcome.ok) << outcome.error;
        if (c.held)
        {
            EXPECT_TRUE(FileText(dest) == "being recorded") << "the file the writer holds was written over";
            EXPECT_EQ(before, InodeOf(dest)) << "the file the writer holds was replaced";
        }
        else
        {
            EXPECT_TRUE(FileText(dest) == body);
        }
        // No temporary file is left beside it.
        EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFiles, ".*"), 0);
    }
}
} // namespace
