/*
 * Runs a program as a child process and collects what it writes. RunTool connects the child's
 * stdout and stderr to two pipes and its stdin to /dev/null, reads both pipes with poll until each
 * reaches end of file, then reaps the child and turns its wait status into an exit code.
 * CloseIfOpen is the one place descriptors are closed.
 */
#include "Support/RunTool.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace td::test
{
namespace
{
// Setting the variable to -1 makes any later call on it do nothing, so each descriptor is closed
// once however many paths reach it.
void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
} // namespace

ToolRun RunTool(const std::string& program,
                const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment)
{
    ToolRun run;

    // Entries the caller passes win: an inherited variable is copied only when the caller gave no
    // value for it.
    std::map<std::string, std::string> variables = environment;
    for (const char* inherited : {"PATH", "HOME", "XDG_CONFIG_HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    {
        if (const char* value = std::getenv(inherited); value != nullptr && variables.count(inherited) == 0)
            variables[inherited] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : variables)
        envStrings.push_back(name + "=" + value);

    std::vector<std::string> argStrings;
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());

    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps the original pipe ends out of the program, so only its descriptors 1 and 2
    // hold the writing ends. If either pipe fails, the run keeps exitStatus -1.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    // A bare name is looked up on this process's PATH.
    const int spawned = program.find('/') == std::string::npos
                            ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
                            : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the parent's writing ends, the reads below would never see end of file.
    CloseIfOpen(outPipe[1]);
    CloseIfOpen(errPipe[1]);
    if (spawned != 0)
    {
        CloseIfOpen(outPipe[0]);
        CloseIfOpen(errPipe[0]);
        return run;
    }

    // Read both streams until both are closed, so that neither can fill up
    // and block the program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool killed = false;
    while (outPipe[0] >= 0 || errPipe[0] >= 0)
    {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        // poll skips entries whose descriptor is -1, and the one-second timeout lets the deadline
        // be checked even while the program is silent.
        const int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR)
            break;
        if (!killed && std::chrono::steady_clock::now() > deadline)
        {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[4096];
            const auto n = ::read(fds[i].fd, buffer, sizeof(buffer));
            // Zero bytes means end of file; a failed read other than an interrupted one also ends
            // that stream.
            if (n > 0)
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                CloseIfOpen(i == 0 ? outPipe[0] : errPipe[0]);
        }
    }
    CloseIfOpen(outPipe[0]);
    CloseIfOpen(errPipe[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A program that exits with 3 gives 3; one ended by SIGKILL gives -9.
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.exitStatus = -WTERMSIG(status);
    return run;
}
} // namespace td::test
