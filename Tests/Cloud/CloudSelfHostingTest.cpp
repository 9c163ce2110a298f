// The reference service as a musician self-hosts it: download addresses that
// name the host each device asked for, and the README's self-hosting steps
// followed word for word, with two devices syncing through the service.
//
// The README test runs the README's commands inside a private mount and
// network namespace (unshare -m -n): a private loopback (so port 8443 is
// free), a private /etc/hosts naming sync.example.lan, and a private copy of
// the system trust store to which the README's steps add the new authority.
// There the test binary runs itself again for the devices' half.

#include "../CloudSyncClient/SyncDeviceFixture.h"
#include "CloudRawFixture.h"
#include "CloudServiceFixture.h"
#include "Core/AppConfig.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef TD_TEST_SOURCE_DIR
#error "the self-hosting test reads the README (TD_TEST_SOURCE_DIR)"
#endif

namespace
{
using namespace td::test;

juce::var Json(const std::string& text)
{
    return juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
}

const std::string kIdea = "00112233445566778899aabbccddeeff";

// A user with one idea holding one file; the user's session key.
std::string UserWithAFile(const CloudServiceProcess& service)
{
    const auto key = service.CreateUserAndLogOn("host", "secret-1");
    const std::string idea = R"({\"UUID\":\")" + kIdea + R"(\",\"Revision\":1,\"Files\":[\"a.wav\"]})";
    service.Request("POST", "/api/Tidemark/Idea", R"({"ApiSessionKey":")" + key + R"(","Idea":")" + idea + "\"}");
    httplib::Client client("127.0.0.1", service.Port());
    const httplib::MultipartFormDataItems items = {{"", "RIFF", "a.wav", "application/octet-stream"}};
    const auto answer = client.Post(("/api/Tidemark/File?sessionKey=" + key + "&ideaId=" + kIdea
                                     + "&fileName=a.wav&modificationTime=1&revision=1")
                                        .c_str(),
                                    items);
    return answer && answer->body == R"({"Result":0})" ? key : std::string();
}

// The download address the service lists for the file, asked with the given
// Host lines.
std::string DownloadAddress(const CloudServiceProcess& service, const std::string& key, const std::string& hostLines)
{
    RawConnection c(service.Port());
    c.Send("GET /api/Tidemark/Ideas?sessionKey=" + key + " HTTP/1.1\r\n" + hostLines + "Connection: close\r\n\r\n");
    const auto answer = c.ReadAnswer(std::chrono::seconds(20));
    const auto body = answer.substr(std::min(answer.size(), answer.find("\r\n\r\n") + 4));
    return Json(body)["Ideas"][0]["Files"][0]["DownloadUrl"].toString().toStdString();
}

TEST(CloudSelfHosting, DownloadAddressesNameTheHostTheDeviceAskedForWhenItIsAPlainName)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const auto key = UserWithAFile(service);
    ASSERT_FALSE(key.empty());
    const auto port = std::to_string(service.Port());
    const std::string own = "http://127.0.0.1:" + port + "/api/Tidemark/FileData/";
    struct Case
    {
        std::string host;
        std::string expected; // the start of the address
    };
    const Case cases[] = {
        {"Host: sync.example.lan:" + port + "\r\n", "http://sync.example.lan:" + port + "/api/Tidemark/FileData/"},
        {"Host: Sync.Example.LAN:" + port + "\r\n", "http://sync.example.lan:" + port + "/api/Tidemark/FileData/"},
        {"Host: 192.168.1.20:" + port + "\r\n", "http://192.168.1.20:" + port + "/api/Tidemark/FileData/"},
        {"Host: [::1]:" + port + "\r\n", "http://[::1]:" + port + "/api/Tidemark/FileData/"},
        // Anything but a plain name with the service's port is not used.
        {"Host: sync.example.lan:1\r\n", own},
        {"Host: sync.example.lan\r\n", own},
        {"Host: evil.example/x?y=1#:" + port + "\r\n", own},
        {"Host: user@evil.example:" + port + "\r\n", own},
        {"Host: evil.example:" + port + "/x\r\n", own},
        {"Host: evil..example:" + port + "\r\n", own},
        {"Host: -evil.example:" + port + "\r\n", own},
        {"Host: evil\"example:" + port + "\r\n", own},
        {"Host: [::1]x:" + port + "\r\n", own},
        {"Host: [evil]:" + port + "\r\n", own},
        {"Host: " + std::string(300, 'a') + ":" + port + "\r\n", own},
        {"Host: a.example:" + port + "\r\nHost: b.example:" + port + "\r\n", own},
        {"", own},
    };
    for (const auto& c : cases)
    {
        const auto address = DownloadAddress(service, key, c.host);
        EXPECT_EQ(address.rfind(c.expected, 0), 0u) << c.host << " gave " << address;
        EXPECT_EQ(address.find_first_of("\"#@\\ "), std::string::npos) << c.host << " gave " << address;
    }
}

TEST(CloudSelfHosting, APublicAddressNamesEveryDownloadAndMustBeAPlainAddress)
{
    CloudServiceProcess service({"--public-url", "http://Sync.Example.LAN:9999/api"});
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const auto key = UserWithAFile(service);
    ASSERT_FALSE(key.empty());
    for (const std::string& host : {std::string(), "Host: other.example:" + std::to_string(service.Port()) + "\r\n"})
        EXPECT_EQ(DownloadAddress(service, key, host).rfind("http://sync.example.lan:9999/api/Tidemark/FileData/", 0),
                  0u)
            << host;

    for (const char* bad : {"sync.example.lan", "https://sync.example.lan", "http://sync.example.lan/x?y",
                            "http://user@sync.example.lan", "http://sync.example.lan:99999"})
    {
        CloudServiceProcess refused({"--public-url", bad});
        EXPECT_FALSE(refused.IsRunning()) << bad;
        EXPECT_NE(refused.Errors().find("--public-url"), std::string::npos) << bad << ": " << refused.Errors();
    }
}

// ---------------------------------------------------------------------------
// The README's steps

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

// The fenced blocks of the README's self-hosting section, in order.
std::vector<std::string> SelfHostingBlocks()
{
    const auto readme = ReadText(std::string(TD_TEST_SOURCE_DIR) + "/README.md");
    const auto start = readme.find("### Self-hosting over https with a private certificate authority");
    std::vector<std::string> blocks;
    if (start == std::string::npos)
        return blocks;
    // Up to the next heading (a "#" inside a block is a comment).
    const auto end = std::min(readme.find("\n## ", start + 4), readme.find("\n### ", start + 4));
    const auto section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (size_t at = section.find("\n```\n"); at != std::string::npos;)
    {
        const auto close = section.find("\n```\n", at + 5);
        if (close == std::string::npos)
            break;
        blocks.push_back(section.substr(at + 5, close - at - 4));
        at = section.find("\n```\n", close + 5);
    }
    return blocks;
}

// A block's commands one per line (continued lines joined, comments left out).
std::vector<std::string> Commands(const std::string& block)
{
    std::vector<std::string> commands;
    std::istringstream lines(block);
    std::string line, command;
    while (std::getline(lines, line))
    {
        if (command.empty() && (line.empty() || line[0] == '#'))
            continue;
        if (!line.empty() && line.back() == '\\')
        {
            command += line.substr(0, line.size() - 1);
            continue;
        }
        commands.push_back(command + line);
        command.clear();
    }
    return commands;
}

std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

const char* kPassword = "a long pass phrase";

// The devices' half: run inside the namespace by the test itself.
void TwoDevicesFollowTheReadme(const std::string& settingsText)
{
    TempFolder root;
    std::string url;
    for (const char* device : {"one", "two"})
    {
        // Each device's settings file where the README puts it.
        const auto home = root.GetChild(device).getChildFile("home");
        const auto settings = home.getChildFile(".config/Tidemark/Tidemark.settings");
        ASSERT_TRUE(settings.getParentDirectory().createDirectory());
        ASSERT_TRUE(WriteText(settings.getFullPathName().toStdString(), settingsText));
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv("XDG_CONFIG_HOME");
        td::AppConfig config;
        config.Initialise();
        url = config.GetCloudServerURL().toString(false).toStdString();
        config.Shutdown();
        ASSERT_EQ(url, "https://sync.example.lan:8443/api") << device;
    }

    // The client as it ships (its own time limits).
    SyncDevice a(root.GetChild("A"), juce::String(url), "", "", td::CloudSync::Options());
    SyncDevice b(root.GetChild("B"), juce::String(url), "", "", td::CloudSync::Options());
    ASSERT_FALSE(a.Client()->UpdateApiSessionKey("alice", kPassword).empty());
    ASSERT_FALSE(b.Client()->UpdateApiSessionKey("alice", kPassword).empty());
    auto text = [](const juce::File& f) {
        const auto bytes = ReadBytes(f);
        return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
    };

    // Made on the first device, it reaches the second whole.
    const auto uuid = a.CreateIdea("Harbour Lights", 440.0);
    ASSERT_EQ(a.SyncAndWait(), td::Ok);
    ASSERT_EQ(b.SyncAndWait(), td::Ok);
    ASSERT_EQ(b.SyncAndWait(uuid), td::Ok);
    ASSERT_TRUE(b.DocumentOf(uuid).existsAsFile());
    EXPECT_EQ(text(b.DocumentOf(uuid)), text(a.DocumentOf(uuid)));
    const auto samples = ReadSamples(a.AudioOf(uuid, "take1.wav"));
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(ReadSamples(b.AudioOf(uuid, "take1.wav")), samples);
    EXPECT_TRUE(b.Host().Notices().empty());

    // Changed on the second, it comes back to the first.
    b.ChangeIdea(uuid, "Harbour Lights II", 660.0);
    ASSERT_EQ(b.SyncAndWait(), td::Ok);
    ASSERT_EQ(a.SyncAndWait(), td::Ok);
    ASSERT_EQ(a.SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(ReadSamples(a.AudioOf(uuid, "take1.wav")), ReadSamples(b.AudioOf(uuid, "take1.wav")));
    EXPECT_EQ(text(a.DocumentOf(uuid)), text(b.DocumentOf(uuid)));
    EXPECT_EQ(a.ReadSummary(uuid).getProperty("Name", "").toString(), "Harbour Lights II");
    EXPECT_TRUE(a.Host().Notices().empty());
}

TEST(CloudSelfHosting, TheReadmeStepsSyncTwoDevicesBothWays)
{
    if (const char* settings = std::getenv("TD_SELFHOST_SETTINGS"))
        return TwoDevicesFollowTheReadme(ReadText(settings));

    if (std::system("unshare -m -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare -m -n is refused here: no private namespace for the README's steps";

    const auto blocks = SelfHostingBlocks();
    ASSERT_EQ(blocks.size(), 3u) << "the README's self-hosting section: service, device and settings blocks";
    const auto serviceSteps = Commands(blocks[0]);
    const auto deviceSteps = Commands(blocks[1]);
    ASSERT_FALSE(serviceSteps.empty());
    ASSERT_NE(blocks[0].find("--add-user alice"), std::string::npos) << blocks[0];

    TempFolder work;
    const auto w = work.GetFolder().getFullPathName().toStdString();
    for (const char* folder : {"service", "device", "srv", "local-ca", "no-hooks"})
        ASSERT_TRUE(work.GetChild(folder).createDirectory());
    ASSERT_TRUE(WriteText(w + "/settings.xml", blocks[2]));
    ASSERT_TRUE(WriteText(w + "/password", std::string(kPassword) + "\n"));

    // The service's steps as written; the last one (the service itself)
    // runs in the background.
    std::string service = "set -e\n";
    for (size_t i = 0; i < serviceSteps.size(); ++i)
        service += serviceSteps[i]
                   + (i + 1 == serviceSteps.size() ? " > " + w + "/service.out 2> " + w + "/service.err &\necho $! > "
                                                         + w + "/service.pid"
                                                   : std::string())
                   + "\n";
    // The device's steps as written (the test runs as root: no sudo).
    std::string device = "set -e\n";
    for (auto step : deviceSteps)
    {
        if (step.rfind("sudo ", 0) == 0)
            step = step.substr(5);
        device += step + "\n";
    }
    ASSERT_TRUE(WriteText(w + "/service.sh", service));
    ASSERT_TRUE(WriteText(w + "/device.sh", device));

    const auto cloudsvc = juce::File(CLOUDSVC_PATH).getParentDirectory().getFullPathName().toStdString();
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string script =
        "set -e\n"
        // The service goes with the steps, however they end.
        "stop() { pid=$(cat " + Quoted(w + "/service.pid") + " 2>/dev/null) || return 0\n"
        "  kill $pid 2>/dev/null; while kill -0 $pid 2>/dev/null; do sleep 0.1; done; }\n"
        "trap stop EXIT\n"
        "unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy\n"
        "ip link set lo up\n"
        // The machine's trust store, host names and /srv stay as they are:
        // these mounts exist only in this namespace.
        "cp -a /etc/ssl/certs " + Quoted(w + "/certs") + "\n"
        "mount --bind " + Quoted(w + "/certs") + " /etc/ssl/certs\n"
        "mount --bind " + Quoted(w + "/local-ca") + " /usr/local/share/ca-certificates\n"
        // Other software's hooks (Java's key store) rebuild stores of their
        // own, slowly; the client reads only the system store.
        "if [ -d /etc/ca-certificates/update.d ]; then mount --bind " + Quoted(w + "/no-hooks")
        + " /etc/ca-certificates/update.d; fi\n"
        "{ cat /etc/hosts; echo '127.0.0.1 sync.example.lan'; } > " + Quoted(w + "/hosts") + "\n"
        "mount --bind " + Quoted(w + "/hosts") + " /etc/hosts\n"
        "mount --bind " + Quoted(w + "/srv") + " /srv\n"
        "export PATH=" + Quoted(cloudsvc) + ":$PATH\n"
        "cd " + Quoted(w + "/service") + "\n"
        "date +'%T service steps'\n"
        "sh " + Quoted(w + "/service.sh") + " < " + Quoted(w + "/password") + "\n"
        "i=0; until grep -q 'listening on' " + Quoted(w + "/service.out") + "; do\n"
        "  i=$((i+1)); [ $i -lt 300 ] || { echo 'the service did not start'; exit 1; }; sleep 0.1; done\n"
        "cp ca.pem " + Quoted(w + "/device/") + "\n"
        "cd " + Quoted(w + "/device") + "\n"
        "date +'%T device steps'\n"
        "sh " + Quoted(w + "/device.sh") + "\n"
        "date +'%T devices'\n"
        "set +e\n"
        "TD_SELFHOST_SETTINGS=" + Quoted(w + "/settings.xml") + " " + Quoted(self)
        + " --gtest_filter=CloudSelfHosting.TheReadmeStepsSyncTwoDevicesBothWays > " + Quoted(w + "/devices.log")
        + " 2>&1\n"
        "status=$?\n"
        "date +'%T done'\n"
        "stop\n"
        "exit $status\n";
    ASSERT_TRUE(WriteText(w + "/run.sh", script));

    const int status = std::system(("unshare -m -n sh " + Quoted(w + "/run.sh") + " > " + Quoted(w + "/run.log")
                                    + " 2>&1")
                                       .c_str());
    EXPECT_EQ(status, 0) << "steps:\n"
                         << ReadText(w + "/run.log") << "\nservice:\n"
                         << ReadText(w + "/service.err") << "\ndevices:\n"
                         << ReadText(w + "/devices.log");
    EXPECT_NE(ReadText(w + "/devices.log").find("[  PASSED  ] 1 test"), std::string::npos)
        << ReadText(w + "/devices.log");
}
} // namespace
