/*
 * Starts this same test program again as a child that runs one test, with one environment variable
 * set to a given value, and tracks how that child ends. It also finds, through /proc/locks,
 * whether some process is blocked waiting for an flock on a file's inode. Kill and HasExited each
 * set m_exited once they reap the child, so later calls and the destructor neither kill nor wait
 * again.
 */
#include "ChildProcessFixture.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace td::test
{
ChildProcess::ChildProcess(const char* test, const char* variable, const juce::String& value)
{
    char exe[4096] = {};
    const auto n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    // If readlink fails, m_pid stays -1 and Started() is false. The buffer is zeroed and one byte
    // is held back, so the path stays null-terminated.
    if (n <= 0)
        return;
    std::string filter = std::string("--gtest_filter=") + test;
    char* argv[] = {exe, filter.data(), nullptr};
    const std::string prefix = std::string(variable) + "=";
    std::vector<std::string> variables;
    // Any inherited entry for the same variable is dropped, so the child sees exactly one value
    // for it.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0)
            variables.emplace_back(*e);
    variables.push_back(prefix + value.toStdString());
    std::vector<char*> envp;
    // envp points into `variables`, so both must stay alive through the posix_spawn call.
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&m_pid, exe, nullptr, nullptr, argv, envp.data()) != 0)
        m_pid = -1;
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_exited)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void ChildProcess::Kill()
{
    if (m_pid <= 0 || m_exited)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_exited = true;
    m_status = -1;
}

bool ChildProcess::HasExited()
{
    if (m_exited || m_pid <= 0)
        return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
    {
        m_exited = true;
        // A child ended by a signal gets -1.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return m_exited;
}

bool SomeoneWaitsForLockOn(const juce::File& file)
{
    struct stat st {};
    if (::stat(file.getFullPathName().toRawUTF8(), &st) != 0)
        return false;
    // A waiter's line: "<n>: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
    const auto inode = ":" + juce::String(static_cast<juce::int64>(st.st_ino)) + " ";
    juce::StringArray lines;
    lines.addLines(juce::File("/proc/locks").loadFileAsString());
    for (const auto& line : lines)
        if (line.contains("->") && line.contains("FLOCK") && line.contains(inode))
            return true;
    return false;
}
} // namespace td::test
