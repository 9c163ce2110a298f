// Files through the reference service as a self-hoster's users send them:
// large transfers at once within a small memory, a per-user quota, and
// registration closed to strangers.

#include "CloudRawFixture.h"
#include "CloudServiceFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace
{
using namespace td::test;

// Runs the reference service as its own process and talks to it over HTTP, checking three things:
// four 200 MB uploads and downloads at once raise its peak resident memory by less than 100 MB, a
// per-user quota refuses uploads without leaving files, and closed registration turns strangers
// away while an offline command still adds users. The helpers first post an idea's summary naming
// its files, then upload those files into that idea. Results are read back through the API listing
// and also from the service's files folder on disk. LargePattern rebuilds the large file from a
// seed, so downloads are checked byte for byte without holding the file in memory.
juce::var Json(const std::string& text)
{
    return juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
}

// Every helper posts to, uploads into and lists this one idea id.
const std::string kIdea = "00112233445566778899aabbccddeeff";

// Posts the idea's summary (revision 1) listing `files`; true when stored.
bool PostIdea(const CloudServiceProcess& service, const std::string& key, const std::vector<std::string>& files,
              int revision = 1)
{
    juce::Array<juce::var> names;
    for (const auto& f : files)
        names.add(juce::String(f));
    auto* idea = new juce::DynamicObject();
    idea->setProperty("UUID", juce::String(kIdea));
    idea->setProperty("Revision", revision);
    idea->setProperty("Files", names);
    auto* body = new juce::DynamicObject();
    body->setProperty("ApiSessionKey", juce::String(key));
    // The idea is serialised to a JSON string and nested in the body as a string property, not as
    // an object.
    body->setProperty("Idea", juce::JSON::toString(juce::var(idea), true));
    // Success is judged by searching the raw reply for "Result":0 rather than parsing it.
    return service.Request("POST", "/api/Tidemark/Idea", juce::JSON::toString(juce::var(body), true).toStdString())
               .find(R"("Result":0)")
           != std::string::npos;
}

std::string UploadPath(const std::string& key, const std::string& name, int revision = 1)
{
    // The revision defaults to 1, matching PostIdea's default, and the modification time is fixed.
    return "/api/Tidemark/File?sessionKey=" + key + "&ideaId=" + kIdea + "&fileName=" + name
           + "&modificationTime=1000&revision=" + std::to_string(revision);
}

// An upload as the product's client sends it (a form with one file part
// whose field name is empty); the service's answer.
std::string Upload(const CloudServiceProcess& service, const std::string& key, const std::string& name,
                   const std::string& bytes)
{
    httplib::Client client("127.0.0.1", service.Port());
    client.set_read_timeout(60, 0);
    client.set_write_timeout(60, 0);
    // The empty field name matches the product client's form.
    const httplib::MultipartFormDataItems items = {{"", bytes, name, "application/octet-stream"}};
    const auto result = client.Post(UploadPath(key, name).c_str(), items);
    // A transport failure yields "<error>", which never equals an expected answer, so the
    // comparing assertion fails.
    return result ? result->body : std::string("<error>");
}

// Names in the service's files folder.
std::vector<std::string> StoredFiles(const CloudServiceProcess& service)
{
    std::vector<std::string> names;
    // Reads the disk directly, so a file left behind that the API no longer lists still shows.
    for (const auto& f : service.DataFolder().getChildFile("files").findChildFiles(juce::File::findFiles, false))
        names.push_back(f.getFileName().toStdString());
    return names;
}

// The names the service lists for the idea.
std::vector<std::string> ListedFiles(const CloudServiceProcess& service, const std::string& key)
{
    std::vector<std::string> names;
    const auto listing = Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + kIdea));
    // A listing without ideas or files gives an empty vector rather than failing.
    if (const auto* ideas = listing["Ideas"].getArray(); ideas != nullptr && !ideas->isEmpty())
        if (const auto* files = (*ideas)[0]["Files"].getArray())
            for (const auto& f : *files)
                names.push_back(f["Name"].toString().toStdString());
    return names;
}

// The peak resident size of a process, in kB (VmHWM).
long PeakResidentKb(int pid)
{
    // Linux only. For a line such as "VmHWM:  51200 kB", atol skips the spaces and stops at " kB",
    // giving 51200. The result is -1 when the file or the line is missing, which the test asserts
    // against.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The large test file: one block of noise over and over, each copy
// starting with its number (so a block lost, repeated or out of place shows).
class LargePattern
{
public:
    static constexpr size_t kBlock = size_t(1) << 20;

    LargePattern() : m_noise(kBlock)
    {
        // A fixed seed makes each call to Fill and Matches see the same noise.
        juce::Random random(20261213);
        for (auto& b : m_noise)
            b = static_cast<char>(random.nextInt(256));
    }

    // The bytes from `offset` to `offset + size` (within one block).
    void Fill(uint64_t offset, char* out, size_t size) const
    {
        // Precondition: offset % kBlock + size must not exceed kBlock. Only the first 8 bytes of
        // each block hold its number, little-endian. For example, with offset 3·kBlock + 2 and
        // size 10, out[0..5] get bytes 2..7 of the number 3 and the rest stays noise.
        const uint64_t block = offset / kBlock;
        const size_t at = static_cast<size_t>(offset % kBlock);
        std::memcpy(out, m_noise.data() + at, size);
        // The block's number over its first bytes.
        for (size_t i = at; i < sizeof(block) && i < at + size; ++i)
            out[i - at] = static_cast<char>(block >> (8 * i));
    }

    // True when `data` is what the file holds at `offset`.
    bool Matches(uint64_t offset, const char* data, size_t size) const
    {
        char expected[4096];
        while (size > 0)
        {
            // Each step is capped at the block's end and at the 4096-byte buffer, so Fill's
            // precondition holds. Example: offset kBlock − 100 and size 5000 compare in steps of
            // 100, 4096 and 804.
            const size_t inBlock = kBlock - static_cast<size_t>(offset % kBlock);
            const size_t n = std::min({size, inBlock, sizeof(expected)});
            Fill(offset, expected, n);
            if (std::memcmp(expected, data, n) != 0)
                return false;
            offset += n;
            data += n;
            size -= n;
        }
        return true;
    }

private:
    std::vector<char> m_noise;
};

TEST(CloudTransfers, FourLargeUploadsAndDownloadsAtOnceAddLittleToTheServicesMemory)
{
    // 200 MiB per transfer, 800 MiB in all through the service.
    constexpr uint64_t kSize = uint64_t(200) << 20;
    constexpr int kTransfers = 4;
    // What the address sanitizer keeps of freed blocks is not the service's
    // own: a small quarantine keeps it out of the measure.
    const char* previous = std::getenv("ASAN_OPTIONS");
    const std::string saved = previous != nullptr ? previous : "";
    // The setting is in place only while the service starts, and is then restored or unset so the
    // rest of the run sees the previous environment.
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=4:thread_local_quarantine_size_kb=64")
                               .c_str(),
           1);
    CloudServiceProcess service;
    if (previous != nullptr)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const auto key = service.CreateUserAndLogOn("large", "secret-1");
    ASSERT_FALSE(key.empty());
    std::vector<std::string> names;
    for (int i = 0; i < kTransfers; ++i)
        names.push_back("take" + std::to_string(i) + ".wav");
    ASSERT_TRUE(PostIdea(service, key, names));

    // The source file, on disk (the test holds only a block of it at a time too).
    TempFolder temp;
    // The file is written one block at a time, so the test never holds more than 1 MiB of it.
    const auto source = temp.GetChild("large.bin").getFullPathName().toStdString();
    const LargePattern pattern;
    {
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(LargePattern::kBlock);
        for (uint64_t at = 0; at < kSize; at += block.size())
        {
            pattern.Fill(at, block.data(), block.size());
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        ASSERT_TRUE(out.good());
    }
    // The baseline is taken after the user and the idea exist, so only the transfers count against
    // the limit.
    const long before = PeakResidentKb(service.Pid());
    ASSERT_GT(before, 0);

    // Four uploads at once, each a form with one file part.
    std::vector<std::string> answers(kTransfers);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kTransfers; ++i)
            threads.emplace_back([&, i] {
                const std::string boundary = "----tidemark-large-upload";
                const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"\"; filename=\""
                                         + names[i] + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
                const std::string tail = "\r\n--" + boundary + "--\r\n";
                RawConnection c(service.Port());
                // Raw sends let the body stream in 1 MiB pieces. Content-Length is computed up
                // front as head + 200 MiB + tail.
                bool sent = c.Send("POST " + UploadPath(key, names[i]) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Type: multipart/form-data; boundary=" + boundary + "\r\nContent-Length: "
                                   + std::to_string(head.size() + kSize + tail.size()) + "\r\n\r\n" + head);
                std::ifstream in(source, std::ios::binary);
                std::string block(size_t(1) << 20, '\0');
                // The loop stops at the first failed send, and the answer is then "<not sent>".
                for (uint64_t at = 0; sent && at < kSize; at += block.size())
                {
                    in.read(block.data(), static_cast<std::streamsize>(block.size()));
                    sent = c.Send(block);
                }
                sent = sent && c.Send(tail);
                answers[i] = sent ? c.ReadAnswer(std::chrono::seconds(120)) : "<not sent>";
            });
        for (auto& t : threads)
            t.join();
    }
    for (int i = 0; i < kTransfers; ++i)
        ASSERT_NE(answers[i].find(R"({"Result":0})"), std::string::npos) << names[i] << ": " << answers[i];

    // Four downloads at once, each checked byte for byte as it arrives.
    const auto listing = Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + kIdea));
    // All four files hold the same bytes, so the order of the listing does not matter for the
    // checks.
    const auto* files = listing["Ideas"][0]["Files"].getArray();
    ASSERT_TRUE(files != nullptr && files->size() == kTransfers) << juce::JSON::toString(listing);
    std::vector<uint64_t> received(kTransfers, 0);
    std::vector<bool> intact(kTransfers, false);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kTransfers; ++i)
        {
            const auto url = (*files)[i]["DownloadUrl"].toString().toStdString();
            // Only the path from "/api/" on is kept, so the request goes to the local port
            // whatever host the URL names.
            const auto path = url.substr(url.find("/api/"));
            threads.emplace_back([&, i, path] {
                RawConnection c(service.Port());
                if (!c.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
                    return;
                bool ok = true;
                bool inBody = false;
                std::string head;
                const auto until = Clock::now() + std::chrono::seconds(120);
                // Reads until the service closes the connection (Connection: close was asked for)
                // or 120 seconds pass.
                for (bool closed = false; !closed && Clock::now() < until;)
                {
                    c.Pump(1000);
                    closed = c.IsClosed();
                    std::string bytes = c.Received();
                    c.ClearReceived();
                    // Header bytes build up until the blank line. Whatever follows it in the same
                    // read is the first body data, and the status must be 200.
                    if (!inBody)
                    {
                        head += bytes;
                        const auto end = head.find("\r\n\r\n");
                        if (end == std::string::npos)
                            continue;
                        ok = head.rfind("HTTP/1.1 200", 0) == 0;
                        bytes = head.substr(end + 4);
                        inBody = true;
                    }
                    // The body is compared as raw bytes. Once a mismatch is seen, no more
                    // comparisons run, but the byte count keeps growing.
                    ok = ok && pattern.Matches(received[i], bytes.data(), bytes.size());
                    received[i] += bytes.size();
                }
                // A reply whose headers never ended counts as not intact.
                intact[i] = ok && inBody;
            });
        }
        for (auto& t : threads)
            t.join();
    }
    for (int i = 0; i < kTransfers; ++i)
    {
        EXPECT_EQ(received[i], kSize) << names[i];
        EXPECT_TRUE(intact[i]) << names[i];
    }

    const long after = PeakResidentKb(service.Pid());
    // 100 × 1024 kB is 100 MiB, an eighth of the 800 MiB moved.
    EXPECT_LT(after - before, 100 * 1024) << "peak resident size went from " << before << " kB to " << after << " kB";
}

TEST(CloudTransfers, AnUploadBeyondTheUsersQuotaIsRefusedAndLeavesNothingBehind)
{
    CloudServiceProcess service({"--quota-mb", "1"});
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const auto key = service.CreateUserAndLogOn("quota", "secret-1");
    const auto other = service.CreateUserAndLogOn("other", "secret-1");
    ASSERT_FALSE(key.empty());
    // c.wav is named but never stored: it is only ever refused.
    ASSERT_TRUE(PostIdea(service, key, {"a.wav", "b.wav", "c.wav"}));
    const std::string kb600(600 * 1024, 'a');

    ASSERT_EQ(Upload(service, key, "a.wav", kb600), R"({"Result":0})");
    // 448 kB are left: 600 kB are refused before they are read, 500 kB
    // while they arrive; either way the API's refusal, and no file.
    struct Case
    {
        const char* name;
        size_t size;
    };
    for (const Case& c : {Case{"b.wav", 600 * 1024}, Case{"c.wav", 500 * 1024}})
    {
        // Result 7 is the refusal. The disk must still hold only a.wav's one file after each case.
        EXPECT_EQ(Upload(service, key, c.name, std::string(c.size, 'b')), R"({"Result":7})") << c.name;
        EXPECT_EQ(StoredFiles(service).size(), 1u) << c.name;
        EXPECT_EQ(ListedFiles(service, key), std::vector<std::string>{"a.wav"}) << c.name;
    }
    // A file that fits still does, and replacing a file counts only what it adds.
    EXPECT_EQ(Upload(service, key, "b.wav", std::string(400 * 1024, 'b')), R"({"Result":0})");
    // b.wav brings the total to 1000 kB. Replacing a.wav's 600 kB with 600 kB adds nothing, so it
    // fits, while 700 kB would add 100 kB, reaching 1100 kB, and is refused.
    EXPECT_EQ(Upload(service, key, "a.wav", std::string(600 * 1024, 'A')), R"({"Result":0})");
    EXPECT_EQ(Upload(service, key, "a.wav", std::string(700 * 1024, 'A')), R"({"Result":7})");
    // The refused replacement leaves a.wav listed with its earlier bytes, and no third file
    // appears.
    EXPECT_EQ(ListedFiles(service, key), (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_EQ(StoredFiles(service).size(), 2u);
    // The quota is each user's own.
    ASSERT_FALSE(other.empty());
    ASSERT_TRUE(PostIdea(service, other, {"a.wav"}));
    // The second user's first 600 kB fits even though the first user holds 1000 kB.
    EXPECT_EQ(Upload(service, other, "a.wav", kb600), R"({"Result":0})");
}

TEST(CloudTransfers, WithRegistrationClosedOnlyTheOwnerAddsUsers)
{
    CloudServiceProcess service({"--closed-registration"});
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const std::string account = R"({"FirstName":"A","LastName":"B","Country":"DE","IsNewsletterOptIn":false,)"
                                R"("UserName":"stranger","Password":"secret-1","Email":"s@example.invalid",)"
                                R"("LanguageId":1,"Source":"tidemark"})";
    // Both account creation and logon by an unknown user answer Result 6.
    EXPECT_EQ(service.Request("POST", "/api/Create-Account", account), R"({"Result":6})");
    EXPECT_EQ(service.Request("POST", "/api/Logon", R"({"User":"stranger","Password":"secret-1"})"),
              R"({"Result":6})");

    const auto data = service.DataFolder().getFullPathName().toStdString();
    // --data points the command at the running service's own folder, so the service then accepts
    // the new user. Fewer PBKDF2 iterations keep the hashing quick.
    const std::vector<std::string> add = {"--data", data, "--pbkdf2-iterations", "1000", "--add-user", "alice"};
    // With the input "short" the command exits non-zero and adds no user.
    EXPECT_NE(RunCloudsvc(add, "short\n"), 0);
    ASSERT_EQ(RunCloudsvc(add, "secret-9\n"), 0);
    EXPECT_NE(RunCloudsvc(add, "secret-9\n"), 0) << "the same user twice";
    const auto logon = Json(service.Request("POST", "/api/Logon", R"({"User":"alice","Password":"secret-9"})"));
    ASSERT_EQ(static_cast<int>(logon["Result"]), 0);
    const auto status = Json(service.Request(
        "GET", "/api/Tidemark/Status?sessionKey=" + logon["ApiSessionKey"].toString().toStdString()));
    EXPECT_EQ(static_cast<int>(status["Result"]), 0);
    // A user added by the owner is approved at once.
    EXPECT_TRUE(static_cast<bool>(status["IsAccountApproved"]));

    // Open registration (the default) still makes accounts.
    CloudServiceProcess open;
    ASSERT_TRUE(open.IsRunning()) << open.Errors();
    // The open service reports the creation status as the string "0".
    EXPECT_EQ(Json(open.Request("POST", "/api/Create-Account", account))["AccountCreationStatus"].toString(), "0");
}
} // namespace
