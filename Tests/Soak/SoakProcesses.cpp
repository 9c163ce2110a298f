/*
 * Runs the soak test's child processes: one service on a loopback port that this process keeps
 * bound, and devices driven by one-line commands on stdin that answer with one JSON line on
 * stdout. Spawn forks each child onto three pipes. LineReader reads a device's answers on the
 * calling thread within a time bound, while PipeCollector drains stderr on its own thread into a
 * locked string. The kill and quit paths reap the child before joining the stderr thread, then
 * fold that life's stderr into m_pastErrors. The service is controlled over HTTP, and ThreadStacks
 * and HasSanitizerReport help diagnose hangs and sanitizer findings.
 */
#include "SoakProcesses.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace td::soak
{
namespace
{
using Clock = std::chrono::steady_clock;

// Milliseconds left until `until`, clamped so a passed deadline gives 0 rather than a negative
// poll timeout; a deadline 250 ms ago gives 0.
int LeftMs(Clock::time_point until)
{
    return int(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
}

// Forks and execs `args` with stdin/stdout/stderr on pipes; the child dies
// with the test process. The pid, or -1.
int Spawn(const std::vector<std::string>& args, int& in, int& out, int& err, const std::vector<std::string>& env = {})
{
    // execv needs mutable char pointers; they point into `copy`, which is never resized, so they
    // stay valid up to the exec.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // putenv stores the given pointer rather than a copy, so the strings must stay alive in the
    // child until execv.
    std::vector<std::string> envCopy = env;
    int pin[2] = {-1, -1}, pout[2], perr[2];
    // O_CLOEXEC keeps these pipe ends out of any exec'd program; only the descriptors duplicated
    // onto 0, 1 and 2 below survive, since dup2 does not carry the flag over.
    if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0 || pipe2(perr, O_CLOEXEC) != 0)
        return -1;
    // Taken before fork so the child can tell whether the parent died before prctl ran, in which
    // case the death signal would never come.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        dup2(perr[1], 2);
        for (auto& e : envCopy)
            putenv(e.data());
        // argv[0] is used as a path with no PATH search; the variables from `env` are added on top
        // of the inherited environment.
        execv(argv[0], argv.data());
        // Told on the stderr the driver keeps (async-signal-safe calls only).
        const char* why = strerror(errno);
        const char prefix[] = "exec failed: ";
        (void) !write(2, prefix, sizeof prefix - 1);
        (void) !write(2, why, strlen(why));
        (void) !write(2, "\n", 1);
        // _exit skips atexit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent drops the child's ends even when fork failed; otherwise reads would never see end
    // of file after the child exits.
    close(pin[0]);
    close(pout[1]);
    close(perr[1]);
    if (pid < 0)
    {
        close(pin[1]);
        close(pout[0]);
        close(perr[0]);
        return -1;
    }
    in = pin[1];
    out = pout[0];
    err = perr[0];
    return pid;
}
} // namespace

// Returns one line without its newline, taking buffered lines before reading again; "a\nb"
// buffered yields "a" and keeps "b". False on deadline (timedOut set), end of file, read error, or
// no descriptor.
bool LineReader::Read(std::string& line, int boundMs, bool* timedOut)
{
    if (timedOut != nullptr)
        *timedOut = false;
    const auto until = Clock::now() + std::chrono::milliseconds(boundMs);
    for (;;)
    {
        if (const auto nl = m_buffer.find('\n'); nl != std::string::npos)
        {
            line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        // With the descriptor gone, lines already buffered are still handed out first.
        if (m_fd < 0)
            return false;
        const int left = LeftMs(until);
        if (left <= 0)
        {
            if (timedOut != nullptr)
                *timedOut = true;
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int ready = poll(&p, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll timeout or other poll failure goes back to the deadline check, which reports the
        // timeout.
        if (ready <= 0)
            continue;
        char buffer[65536];
        const auto got = ::read(m_fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file: an unfinished line left in m_buffer is never returned.
        if (got <= 0)
            return false;
        m_buffer.append(buffer, size_t(got));
    }
}

// Close joins the previous reader and closes its descriptor before the text is cleared, so text
// from an earlier pipe is not mixed in; callers collect before resetting.
void PipeCollector::Reset(int fd)
{
    Close();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.clear();
    }
    m_fd = fd;
    if (m_fd < 0)
        return;
    // The thread captures fd by value because m_fd is changed later by Close without the lock.
    m_thread = std::thread([this, fd] {
        char buffer[8192];
        for (;;)
        {
            const auto got = ::read(fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            // The thread ends only at end of file or error, that is once every write end,
            // including the child's, is closed.
            if (got <= 0)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(buffer, size_t(got));
        }
    });
}

std::string PipeCollector::Collect() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

size_t PipeCollector::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text.size();
}

// The join blocks until the pipe reaches end of file, so callers kill and reap the child first.
void PipeCollector::Close()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

// ---- The service ---------------------------------------------------------------------

ServiceProcess::ServiceProcess(juce::File dataFolder, std::string servicePath, int machines)
    : m_data(std::move(dataFolder)), m_path(std::move(servicePath)), m_machines(std::max(1, machines))
{
    m_data.createDirectory();
}

// The held port socket is closed only after the service is dead.
ServiceProcess::~ServiceProcess()
{
    Kill();
    if (m_portHold >= 0)
        close(m_portHold);
}

bool ServiceProcess::Start()
{
    if (m_pid > 0)
        return true;
    if (m_portHold < 0)
    {
        // The port is the run's from the first start to the end: a socket
        // of this process stays bound to it, so while the service is down
        // no service another test starts on a port the system picks can
        // take it and answer these devices in its place. The service binds
        // it beside that socket (both allow the address's reuse; only the
        // service listens), so devices still find it refused while down.
        m_portHold = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The zeroed port asks the system to pick a free one; getsockname then reads back which.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_portHold < 0 || setsockopt(m_portHold, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0
            || bind(m_portHold, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || getsockname(m_portHold, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        {
            if (m_portHold >= 0)
                close(m_portHold);
            m_portHold = -1;
            return false;
        }
        // The port comes back in network byte order.
        m_port = ntohs(address.sin_port);
    }
    // The same port again after a restart (the devices keep its address);
    // one still held by a connection of the killed process is tried again a
    // few times.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        // The service's own limit of connections per address (16), for each
        // machine.
        std::vector<std::string> args = {m_path, "--data", m_data.getFullPathName().toStdString(),
                                         "--pbkdf2-iterations", "1000", "--test-control", "--port",
                                         std::to_string(m_port), "--connections-per-address",
                                         std::to_string(16 * m_machines)};
        int in = -1, out = -1, err = -1;
        const int pid = Spawn(args, in, out, err);
        if (pid < 0)
            return false;
        // The service gets no input, so its stdin is closed at once.
        close(in);
        LineReader reader(out);
        std::string line;
        // Waits up to 60 s for the first stdout line; on timeout or exit `line` stays empty and
        // the prefix test below fails.
        reader.Read(line, 60000);
        close(out);
        const std::string prefix = "cloudsvc listening on ";
        // rfind at position 0 is a starts-with test.
        if (line.rfind(prefix, 0) == 0)
        {
            m_pid = pid;
            m_err.Reset(err);
            // The rest of the line is the base URL; for one ending in ":41234", m_port becomes
            // 41234.
            m_baseUrl = line.substr(prefix.size());
            const auto colon = m_baseUrl.rfind(':');
            m_port = std::atoi(m_baseUrl.c_str() + colon + 1);
            return true;
        }
        // A failed attempt is killed and reaped before the retry so no zombie is left.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(err);
        // The port is still held (a connection of the killed process in
        // TIME_WAIT is allowed by SO_REUSEADDR; another listener is not).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // All 50 attempts failed, after at least 5 s of pauses.
    return false;
}

void ServiceProcess::Kill()
{
    if (m_pid <= 0)
        return;
    // Killing and reaping come first so the stderr writer is gone and Close's join returns; the
    // text is collected before Reset(-1) clears it.
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_err.Close();
    m_pastErrors += m_err.Collect();
    m_err.Reset(-1);
}

// A new client per call. A failed connection, a timeout, or a method other than the three gives
// "<error>", which matches no expected body.
std::string ServiceProcess::Request(const std::string& method, const std::string& path, const std::string& body) const
{
    httplib::Client client("127.0.0.1", m_port);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(60, 0);
    httplib::Result result(nullptr, httplib::Error::Unknown);
    if (method == "GET")
        result = client.Get(path.c_str());
    else if (method == "POST")
        result = client.Post(path.c_str(), body, "application/json");
    else if (method == "DELETE")
        result = client.Delete(path.c_str());
    return result ? result->body : std::string("<error>");
}

bool ServiceProcess::AddFault(const std::string& path, const std::string& kind, long long arg,
                              const std::string& method, int count, const std::string& session,
                              const std::string& text) const
{
    // Wrapping the object in a var below hands it to the var's reference counting. method and
    // session are sent only when non-empty.
    auto* o = new juce::DynamicObject();
    if (!method.empty())
        o->setProperty("method", juce::String(method));
    if (!session.empty())
        o->setProperty("session", juce::String(session));
    o->setProperty("path", juce::String(path));
    o->setProperty("kind", juce::String(kind));
    o->setProperty("arg", arg);
    o->setProperty("text", juce::String::fromUTF8(text.c_str()));
    o->setProperty("count", count);
    // Success only when the body is exactly {"Result":0}.
    return Request("POST", "/control/faults", juce::JSON::toString(juce::var(o), true).toStdString())
           == R"({"Result":0})";
}

bool ServiceProcess::ClearFaults() const
{
    return Request("DELETE", "/control/faults") == R"({"Result":0})";
}

juce::var ServiceProcess::Faults() const
{
    // An "<error>" body or any non-object answer becomes a void var.
    const auto answer = juce::JSON::parse(juce::String::fromUTF8(Request("GET", "/control/faults").c_str()));
    return answer.isObject() ? answer : juce::var();
}

bool ServiceProcess::LetGo() const
{
    return Request("POST", "/control/let-go") == R"({"Result":0})";
}

std::string ServiceProcess::CreateAccount(const std::string& user, const std::string& password,
                                          std::string& sessionKey) const
{
    // user and password are spliced in as they are, so they must not contain characters that need
    // JSON escaping.
    const std::string account = R"({"FirstName":"A","LastName":"B","Country":"DE","IsNewsletterOptIn":false,)"
                                R"("UserName":")"
                                + user + R"(","Password":")" + password + R"(","Email":")" + user
                                + R"(@example.invalid","LanguageId":1,"Source":"tidemark"})";
    // The answer is ignored; logon below decides the result.
    Request("POST", "/api/Create-Account", account);
    const auto answer = juce::JSON::parse(juce::String(
        Request("POST", "/api/Logon", R"({"User":")" + user + R"(","Password":")" + password + R"("})")));
    // The session key goes out through sessionKey, and the user id is returned.
    sessionKey = answer["ApiSessionKey"].toString().toStdString();
    return answer["UserId"].toString().toStdString();
}

// ---- A device ------------------------------------------------------------------------

DeviceProcess::~DeviceProcess()
{
    Kill();
}

bool DeviceProcess::Start(std::string& error)
{
    if (m_pid > 0)
        return true;
    // Counted before the spawn, so a failed start still uses up a life number; the first start
    // passes --life 1.
    ++m_life;
    std::vector<std::string> args = {m_options.program,
                                     "--home",
                                     m_options.home.getFullPathName().toStdString(),
                                     "--service",
                                     m_options.serviceUrl,
                                     "--device",
                                     std::to_string(m_options.index),
                                     "--life",
                                     std::to_string(m_life)};
    if (!m_options.withView)
        args.push_back("--no-view");
    if (m_options.clockOffsetSeconds != 0)
    {
        args.push_back("--clock-offset");
        args.push_back(std::to_string(m_options.clockOffsetSeconds));
    }
    const auto home = m_options.home.getFullPathName().toStdString();
    // TMPDIR must name an existing directory, so it is created before the child starts.
    m_options.home.getChildFile("tmp").createDirectory();
    std::vector<std::string> env = {"TMPDIR=" + home + "/tmp", "XDG_DOCUMENTS_DIR=" + home + "/Documents",
                                    "TIDEMARK_PREFERENCES_DIR=" + home + "/preferences"};
    int in = -1, out = -1, err = -1;
    const int pid = Spawn(args, in, out, err, env);
    if (pid < 0)
    {
        error = "cannot start the device";
        return false;
    }
    m_pid = pid;
    m_in = in;
    // The raw descriptor is kept so Kill and Quit can close it.
    m_outFd = out;
    m_out.Reset(out);
    m_err.Reset(err);
    // Waits up to 120 s for the hello answer with ok set; if it fails, the process stays running
    // and is recorded in m_pid.
    const auto hello = Call("hello", 120000, error);
    return hello.isObject() && bool(hello["ok"]);
}

bool DeviceProcess::Send(const std::string& command)
{
    if (m_in < 0)
        return false;
    const std::string line = command + "\n";
    // A short write counts as a failure.
    return ::write(m_in, line.data(), line.size()) == ssize_t(line.size());
}

// Sends one command line and parses the next stdout line. The result is void with failure set when
// the device is not running, took no command, or gave no line. A non-object answer is returned
// with failure set.
juce::var DeviceProcess::Call(const std::string& command, int boundMs, std::string& failure)
{
    failure.clear();
    if (m_pid <= 0)
    {
        failure = "device " + std::to_string(m_options.index) + " is not running";
        return {};
    }
    if (!Send(command))
    {
        failure = "device " + std::to_string(m_options.index) + " took no command (died?)";
        return {};
    }
    std::string line;
    bool timedOut = false;
    if (!m_out.Read(line, boundMs, &timedOut))
    {
        // A timeout reads like `device 3 did not answer "sync" within 5000 ms`, while end of file
        // reads like `device 3 died during "sync"`.
        failure = "device " + std::to_string(m_options.index) + (timedOut ? " did not answer \"" : " died during \"")
                  + command + "\"" + (timedOut ? " within " + std::to_string(boundMs) + " ms" : "");
        return {};
    }
    auto parsed = juce::JSON::parse(juce::String::fromUTF8(line.c_str()));
    if (!parsed.isObject())
        failure = "device " + std::to_string(m_options.index) + " answered no JSON: " + line;
    return parsed;
}

bool DeviceProcess::Reap(int boundMs, int& status)
{
    // Waits for the exit itself: a pidfd becomes readable when the process
    // ends; the bound only tells a process that hangs.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    // Without a pidfd, the process is treated as not having ended.
    if (fd < 0)
        return false;
    pollfd ended{fd, POLLIN, 0};
    const auto until = Clock::now() + std::chrono::milliseconds(boundMs);
    int r = 0;
    do
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        r = poll(&ended, 1, static_cast<int>(std::max<long long>(0, left)));
    } while (r < 0 && errno == EINTR);
    close(fd);
    // On timeout the child is left unreaped; Quit then kills it.
    return r > 0 && waitpid(m_pid, &status, 0) == m_pid;
}

void DeviceProcess::Kill()
{
    if (m_pid <= 0)
        return;
    // Same order as the service's Kill: reap, close stdin, join and collect stderr, then drop
    // stdout.
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (m_in >= 0)
        close(m_in);
    m_in = -1;
    m_err.Close();
    m_pastErrors += m_err.Collect();
    m_err.Reset(-1);
    if (m_outFd >= 0)
        close(m_outFd);
    m_outFd = -1;
    m_out.Reset(-1);
}

bool DeviceProcess::Quit(int boundMs, juce::var& last, std::string& failure)
{
    if (m_pid <= 0)
        return true;
    // The process is still reaped if the quit answer failed, and that failure is kept in the
    // message.
    last = Call("quit", boundMs, failure);
    int status = 0;
    const bool ended = Reap(boundMs, status);
    if (!ended)
    {
        failure += (failure.empty() ? "" : "; ") + std::string("device ") + std::to_string(m_options.index)
                   + " did not exit within " + std::to_string(boundMs) + " ms of \"quit\"";
        Kill();
        return false;
    }
    m_pid = -1;
    if (m_in >= 0)
        close(m_in);
    m_in = -1;
    m_err.Close();
    m_pastErrors += m_err.Collect();
    m_err.Reset(-1);
    if (m_outFd >= 0)
        close(m_outFd);
    m_outFd = -1;
    m_out.Reset(-1);
    // A signal death reads "exited with status -1 (signal 6)".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        failure += (failure.empty() ? "" : "; ") + std::string("device ") + std::to_string(m_options.index)
                   + " exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                   + (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : "");
        return false;
    }
    // Success needs exit status 0 and a clean answer to quit.
    return failure.empty();
}

std::string DeviceProcess::Errors()
{
    // Stderr of every past life plus what the current one has written so far.
    return m_pastErrors + m_err.Collect();
}

size_t DeviceProcess::ErrorsSize()
{
    return m_pastErrors.size() + m_err.Size();
}

std::string ThreadStacks(int pid)
{
    if (pid <= 0)
        return "(no process)";
    // Attaches gdb in batch mode for up to 40 frames of every thread, with its stderr merged into
    // the text.
    const std::string command = "gdb -p " + std::to_string(pid)
                                + " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt 40' 2>&1";
    std::string text;
    if (FILE* gdb = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t got = 0;
        // Reading stops once about 400000 bytes are gathered; the last chunk can take it a little
        // past that.
        while ((got = std::fread(buffer, 1, sizeof buffer, gdb)) > 0 && text.size() < 400000)
            text.append(buffer, got);
        ::pclose(gdb);
    }
    return text.empty() ? "(gdb gave no stacks)" : text;
}

bool HasSanitizerReport(const std::string& text)
{
    // Any one of these substrings anywhere in the text counts as a report.
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "ERROR: ThreadSanitizer", "WARNING: ThreadSanitizer", "UndefinedBehaviorSanitizer"})
        if (text.find(mark) != std::string::npos)
            return true;
    return false;
}
} // namespace td::soak
