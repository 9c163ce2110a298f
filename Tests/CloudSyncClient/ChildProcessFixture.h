#pragma once

// This test program run again as a second process of the user, running only
// one test, with a value in its environment (files shared between processes
// are tested against a real second process).

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

namespace td::test
{
class ChildProcess
{
public:
    // Runs the test `test` ("Suite.Name") with `variable`=`value` added to
    // this process's environment.
    ChildProcess(const char* test, const char* variable, const juce::String& value);
    // Kills a child that is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    bool HasExited();
    // SIGKILL, and waits until it has ended.
    void Kill();
    // Its exit status once it exited normally; -1 otherwise.
    int ExitStatus() const { return m_status; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
};

// Whether some process waits for an exclusive flock on `file` (as listed in
// /proc/locks): the child that asked for it is blocked there.
bool SomeoneWaitsForLockOn(const juce::File& file);
} // namespace td::test
