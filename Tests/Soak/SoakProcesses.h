#pragma once

// The child processes of the soak test: the reference service on a data
// folder and port of its own (restartable on both, killable), and device
// processes (td_soak_device) that take one command a line and answer one
// JSON line each.

#include <juce_core/juce_core.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace td::soak
{
// Reads lines from a file descriptor with a bound on each wait.
class LineReader
{
public:
    explicit LineReader(int fd = -1) : m_fd(fd) {}
    // The next line; false on end of file or when `boundMs` passes first.
    bool Read(std::string& line, int boundMs, bool* timedOut = nullptr);
    void Reset(int fd)
    {
        m_fd = fd;
        m_buffer.clear();
    }

private:
    int m_fd;
    std::string m_buffer;
};

// Collects what a child writes to a pipe (its stderr) on a thread of its
// own, so that a child that writes much never blocks on a full pipe.
class PipeCollector
{
public:
    PipeCollector() = default;
    ~PipeCollector() { Close(); }
    PipeCollector(const PipeCollector&) = delete;
    PipeCollector& operator=(const PipeCollector&) = delete;

    // Starts collecting from `fd` (taking it over; -1: none).
    void Reset(int fd);
    // Everything read so far.
    std::string Collect() const;
    // How much has been read so far.
    size_t Size() const;
    // Waits until end of file (the child has exited) and closes the pipe.
    void Close();

private:
    int m_fd = -1;
    mutable std::mutex m_mutex;
    std::string m_text;
    std::thread m_thread;
};

class ServiceProcess
{
public:
    // `machines`: how many machines its clients stand for. They all reach it
    // from 127.0.0.1, so the connections one address may hold are those of
    // that many addresses.
    ServiceProcess(juce::File dataFolder, std::string servicePath, int machines);
    ~ServiceProcess();

    // Starts the service on the data folder (on the port it had, once it
    // had one). False when it did not tell its address within the bound.
    bool Start();
    // SIGKILL and reaped.
    void Kill();
    bool IsRunning() const { return m_pid > 0; }
    const std::string& BaseUrl() const { return m_baseUrl; }
    int Port() const { return m_port; }
    std::string Errors() { return m_pastErrors + m_err.Collect(); }

    // Plain HTTP to the service; "<error>" without an answer.
    std::string Request(const std::string& method, const std::string& path, const std::string& body = {}) const;
    // A fault of the service's test control on `path` ("*": every path),
    // for requests of `method` only when given, for the next `count`
    // requests (-1: until cleared); `session`: only the requests of the
    // client signed in with that session key.
    // (`text`: the body a "body" fault answers with.)
    bool AddFault(const std::string& path, const std::string& kind, long long arg = 0,
                  const std::string& method = {}, int count = -1, const std::string& session = {},
                  const std::string& text = {}) const;
    bool ClearFaults() const;
    // The faults still armed ({"Faults": [...], "Held": requests a "hold"
    // holds now}); void without an answer.
    juce::var Faults() const;
    // Lets every request a "hold" holds go on.
    bool LetGo() const;
    // Makes the account; returns its id (empty on failure).
    std::string CreateAccount(const std::string& user, const std::string& password, std::string& sessionKey) const;

private:
    juce::File m_data;
    std::string m_path;
    int m_machines;
    int m_pid = -1;
    int m_port = 0;
    // Bound to the port from the first start on, never listening (see Start).
    int m_portHold = -1;
    std::string m_baseUrl;
    PipeCollector m_err;
    std::string m_pastErrors;
};

class DeviceProcess
{
public:
    struct Options
    {
        std::string program;
        juce::File home;
        std::string serviceUrl;
        int index = 0;
        bool withView = true;
        // Its wall clock runs this many seconds ahead (behind: negative).
        long long clockOffsetSeconds = 0;
    };

    explicit DeviceProcess(Options options) : m_options(std::move(options)) {}
    ~DeviceProcess();

    // Starts the next life of the device on its folder.
    bool Start(std::string& error);
    // Sends a command; the answer (parsed) within the bound. A void answer
    // and `failure` set when the device died, answered no JSON or did not
    // answer in time.
    juce::var Call(const std::string& command, int boundMs, std::string& failure);
    // Sends a command without reading its answer (for a kill mid-step).
    bool Send(const std::string& command);
    // SIGKILL and reaped; what it wrote to stderr stays readable.
    void Kill();
    // "quit", its last answer (the threads left), and its exit: false and
    // `failure` set when it did not end cleanly within the bound.
    bool Quit(int boundMs, juce::var& last, std::string& failure);
    int Life() const { return m_life; }
    int Index() const { return m_options.index; }
    int Pid() const { return m_pid; }
    bool IsRunning() const { return m_pid > 0; }
    bool WithView() const { return m_options.withView; }
    void SetWithView(bool on) { m_options.withView = on; }
    // The clock offset of its lives from the next start on.
    long long ClockOffset() const { return m_options.clockOffsetSeconds; }
    void SetClockOffset(long long seconds) { m_options.clockOffsetSeconds = seconds; }
    const juce::File& Home() const { return m_options.home; }
    // What every life so far wrote to stderr.
    std::string Errors();
    // The length of Errors() now.
    size_t ErrorsSize();

private:
    bool Reap(int boundMs, int& status);

    Options m_options;
    int m_life = -1;
    int m_pid = -1;
    int m_in = -1;
    LineReader m_out;
    int m_outFd = -1;
    PipeCollector m_err;
    std::string m_pastErrors;
};

// Whether a child's stderr holds a sanitizer's report.
bool HasSanitizerReport(const std::string& text);
// The stack of every thread of process `pid`, as gdb takes them (what a
// device that hangs waits on).
std::string ThreadStacks(int pid);
} // namespace td::soak
