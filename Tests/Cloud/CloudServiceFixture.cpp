/*
 * Runs the cloudsvc binary as a child process for the cloud tests and talks to it over HTTP. The
 * constructor forks and execs it with its own data folder, test control switched on and 1000
 * PBKDF2 iterations, then reads its "cloudsvc listening on" line to learn the base URL that Port()
 * parses. Request sends one call through httplib to that port, and the fault, commit, update and
 * country helpers wrap /control endpoints, succeeding only on the exact body {"Result":0}. A test
 * config with its own folders, client option presets and a fake host that counts callbacks under a
 * mutex complete the fixture.
 */
#include "CloudServiceFixture.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef CLOUDSVC_PATH
#error "the cloud tests need the path of cloudsvc (CLOUDSVC_PATH)"
#endif

namespace td::test
{
namespace
{
// Reads one line from `fd` within `timeoutMs`.
std::string ReadLine(int fd, int timeoutMs)
{
    // Returns what was read so far when the deadline passes or the pipe reaches EOF, so a caller
    // sees a partial line rather than an error.
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until)
    {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        // The remaining time can reach zero or below just before the deadline; it is clamped to 1
        // ms, and a poll timeout loops back to recheck the deadline.
        if (poll(&p, 1, std::max(1, left)) <= 0)
            continue;
        char c = 0;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        const auto got = ::read(fd, &c, 1);
        if (got <= 0)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}
} // namespace

CloudServiceProcess::CloudServiceProcess(std::vector<std::string> extraArgs)
{
    std::vector<std::string> args = {CLOUDSVC_PATH,        "--data", m_data.GetFolder().getFullPathName().toStdString(),
                                     "--pbkdf2-iterations", "1000",  "--test-control"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    // On failure no child is started and neither m_pid nor m_baseUrl is set.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return;
    // Taken before fork so the child can tell whether its parent died before PR_SET_PDEATHSIG took
    // effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A different parent means the original one already exited; the child quits instead of
        // running on unattended.
        if (getppid() != parent)
            _exit(127);
        // The dup2 copies do not carry O_CLOEXEC, so they survive execv while the original pipe
        // ends close.
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops the write ends so that reads see EOF once the child exits.
    close(out[1]);
    close(err[1]);
    if (pid < 0)
    {
        close(out[0]);
        close(err[0]);
        return;
    }
    m_pid = pid;
    m_errFd = err[0];
    // Non-blocking, so Errors() returns what is buffered instead of waiting for more.
    fcntl(m_errFd, F_SETFL, O_NONBLOCK);
    // Waits up to 30 s for the first stdout line; only that line is read before the pipe is
    // closed.
    const auto line = ReadLine(out[0], 30000);
    close(out[0]);
    const std::string prefix = "cloudsvc listening on ";
    // Any other line, or none, leaves the base URL unset, so Port() gives 0.
    if (line.rfind(prefix, 0) == 0)
        m_baseUrl = line.substr(prefix.size());
}

CloudServiceProcess::~CloudServiceProcess()
{
    Stop();
}

void CloudServiceProcess::Stop()
{
    // After the first call m_pid is -1, so later calls and the destructor do nothing.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // 500 checks 10 ms apart give the service about 5 s to exit on SIGTERM before SIGKILL.
    for (int i = 0; i < 500; ++i)
    {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_pid > 0)
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_errFd >= 0)
        close(m_errFd);
    m_errFd = -1;
}

int CloudServiceProcess::Port() const
{
    const auto colon = m_baseUrl.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(m_baseUrl.c_str() + colon + 1);
}

std::string CloudServiceProcess::Errors() const
{
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // Drains until read returns 0 or -1 (empty non-blocking pipe), so each call returns only text
    // written since the previous call.
    while (m_errFd >= 0 && (got = ::read(m_errFd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

std::string CloudServiceProcess::Request(const std::string& method, const std::string& path,
                                         const std::string& body, const std::string& contentType) const
{
    httplib::Client client("127.0.0.1", Port());
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(30, 0);
    // Starts as an error, so a method other than the four handled gives "<error>".
    httplib::Result result(nullptr, httplib::Error::Unknown);
    if (method == "GET")
        result = client.Get(path.c_str());
    else if (method == "POST")
        result = client.Post(path.c_str(), body, contentType.c_str());
    else if (method == "PUT")
        result = client.Put(path.c_str(), body, contentType.c_str());
    else if (method == "DELETE")
        result = client.Delete(path.c_str());
    return result ? result->body : std::string("<error>");
}

bool CloudServiceProcess::AddFault(const std::string& path, const std::string& kind, long long arg,
                                   const std::string& text, int count) const
{
    // The same fault with no method property.
    return AddMethodFault({}, path, kind, arg, text, count);
}

bool CloudServiceProcess::AddMethodFault(const std::string& method, const std::string& path, const std::string& kind,
                                         long long arg, const std::string& text, int count) const
{
    // The juce::var built from the object holds it by reference count.
    auto* o = new juce::DynamicObject();
    if (!method.empty())
        o->setProperty("method", juce::String(method));
    o->setProperty("path", juce::String(path));
    o->setProperty("kind", juce::String(kind));
    o->setProperty("arg", arg);
    o->setProperty("text", juce::String::fromUTF8(text.c_str()));
    o->setProperty("count", count);
    return Request("POST", "/control/faults", juce::JSON::toString(juce::var(o), true).toStdString())
           == R"({"Result":0})";
}

bool CloudServiceProcess::ClearFaults() const
{
    return Request("DELETE", "/control/faults") == R"({"Result":0})";
}

bool CloudServiceProcess::RefuseCommits(int count) const
{
    return Request("PUT", "/control/refuse-commits", "{\"Count\": " + std::to_string(count) + "}")
           == R"({"Result":0})";
}

bool CloudServiceProcess::ForgetDeletedIdeas() const
{
    return Request("DELETE", "/control/deleted-ideas") == R"({"Result":0})";
}

bool CloudServiceProcess::SetUpdates(const std::string& jsonArray) const
{
    return Request("PUT", "/control/updates", jsonArray) == R"({"Result":0})";
}

bool CloudServiceProcess::SetCountries(const std::string& jsonArray) const
{
    return Request("PUT", "/control/countries", jsonArray) == R"({"Result":0})";
}

std::string CloudServiceProcess::Captured() const
{
    return Request("GET", "/control/captured");
}

std::string CloudServiceProcess::CreateUserAndLogOn(const std::string& user, const std::string& password,
                                                    std::string* userId) const
{
    // User and password are pasted into the JSON as they are, so they must contain no quotes or
    // backslashes.
    const std::string account = R"({"FirstName":"A","LastName":"B","Country":"DE","IsNewsletterOptIn":false,)"
                                R"("UserName":")"
                                + user + R"(","Password":")" + password + R"(","Email":")" + user
                                + R"(@example.invalid","LanguageId":1,"Source":"tidemark"})";
    // The creation answer is ignored; the logon below still runs when the account already exists.
    Request("POST", "/api/Create-Account", account);
    const auto answer = juce::JSON::parse(juce::String(
        Request("POST", "/api/Logon", R"({"User":")" + user + R"(","Password":")" + password + R"("})")));
    if (userId != nullptr)
        *userId = answer["UserId"].toString().toStdString();
    // Empty when logon fails and the answer has no ApiSessionKey.
    return answer["ApiSessionKey"].toString().toStdString();
}

// Runs cloudsvc with `args`, `input` on its standard input; its exit status.
int RunCloudsvc(std::vector<std::string> args, const std::string& input)
{
    args.insert(args.begin(), CLOUDSVC_PATH);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(in[0], 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    // All input is written before waiting on the child.
    [[maybe_unused]] const auto written = ::write(in[1], input.data(), input.size());
    // Closing the write end gives the child EOF on standard input.
    close(in[1]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // 127 when execv failed in the child; -1 for a signal death or a failed fork or wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------------------

CloudTestConfig::CloudTestConfig(const std::string& serviceUrl)
    : AppConfig(root.GetChild("AppData"), root.GetChild("Documents")),
      m_url(juce::String::fromUTF8(serviceUrl.c_str()))
{
    // The folders are created after the base constructor but before Initialise, which uses them.
    root.GetChild("AppData").createDirectory();
    root.GetChild("Documents").createDirectory();
    Initialise();
}

CloudTestConfig::~CloudTestConfig()
{
    Shutdown();
}

CloudSync::Options FastClientOptions()
{
    CloudSync::Options options;
    // 8 s to connect and 10 s for each request or question.
    options.web.connectTimeoutMs = 8000;
    options.web.requestLimitMs = 10000;
    options.questionLimitMs = 10000;
    return options;
}

CloudSync::Options StallingServiceClientOptions()
{
    auto options = FastClientOptions();
    // A 1 s connect limit keeps tests against a stalling service short.
    options.web.connectTimeoutMs = 1000;
    return options;
}

// ---------------------------------------------------------------------------

void FakeCloudHost::Reported()
{
    // Called with `mutex` held.
    reportsOnMessageThread.push_back(juce::MessageManager::existsAndIsCurrentThread());
    // Cumulative since construction; WaitForReports compares against this total.
    ++m_reports;
    m_cv.notify_all();
}

bool FakeCloudHost::BWAccountLogIn(std::string user, std::string password, bool)
{
    // False when no client is attached or the logon yields no session key.
    return m_client != nullptr && !m_client->UpdateApiSessionKey(user, password).empty();
}

void FakeCloudHost::OnLogIn(bool success)
{
    std::lock_guard<std::mutex> lock(mutex);
    logIns.push_back(success);
    Reported();
}

void FakeCloudHost::OnAccountCreated(AccountStatus status)
{
    std::lock_guard<std::mutex> lock(mutex);
    accountStatuses.push_back(static_cast<int>(status));
    Reported();
}

void FakeCloudHost::OnLanguageAndCountriesUpdated(const std::map<int, std::string>& l,
                                                  const std::map<std::string, std::string>& c)
{
    std::lock_guard<std::mutex> lock(mutex);
    languages.push_back(l);
    countries.push_back(c);
    Reported();
}

void FakeCloudHost::ShowMessageBox(td::ITDController::MessageBoxType, juce::MessageBoxIconType, const juce::String& title,
                                   const juce::String&, std::function<void(int)> callback)
{
    int answer = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        boxTitles.push_back(title);
        // Read under the lock; the callback itself runs later, without it held.
        answer = boxAnswer;
    }
    // A negative boxAnswer leaves the callback uncalled; otherwise it is posted to the message
    // thread.
    if (answer >= 0 && callback)
        juce::MessageManager::callAsync([callback, answer] { callback(answer); });
}

void FakeCloudHost::OnJsonCloudSyncComplete(const std::set<juce::File>&)
{
    std::lock_guard<std::mutex> lock(mutex);
    Reported();
}

bool FakeCloudHost::WaitForReports(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The count is a total since construction, not new reports, so callers pass the running number
    // they expect.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_reports >= count; });
}
} // namespace td::test
