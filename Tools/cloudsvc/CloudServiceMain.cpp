// cloudsvc: the reference web service for Tidemark's cloud client.
//
//   cloudsvc --data FOLDER [--port N] [--host 127.0.0.1] [--tls-cert PEM --tls-key PEM]
//            [--public-url URL] [--closed-registration] [--quota-mb N]
//            [--pbkdf2-iterations N] [--unapproved-accounts] [--session-idle-days N]
//            [--request-limit-seconds N] [--connections-per-address N] [--delay-ms N]
//            [--fault PATH=KIND[:ARG[:TEXT]]]... [--updates FILE] [--hostile-listing]
//            [--hostile-update-link] [--test-control] [--verbose]
//   cloudsvc --data FOLDER --set-password USER     (the new password on standard input)
//   cloudsvc --data FOLDER --add-user USER [--email ADDRESS]   (its password on standard input)
//
// Prints one line "cloudsvc listening on <base address>" when it is ready,
// and serves until SIGINT or SIGTERM. It refuses to start on a port that is
// taken.

#include "CloudService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <unistd.h>
#include <sstream>
#include <string>
#include <thread>

namespace
{
void Usage()
{
    std::fprintf(stderr,
                 "usage: cloudsvc --data FOLDER [--port N] [--host ADDRESS] [--tls-cert PEM --tls-key PEM]\n"
                 "                [--public-url URL] [--closed-registration] [--quota-mb N]\n"
                 "                [--pbkdf2-iterations N] [--unapproved-accounts] [--session-idle-days N]\n"
                 "                [--request-limit-seconds N] [--connections-per-address N] [--delay-ms N]\n"
                 "                [--fault PATH=KIND[:ARG[:TEXT]]]... [--updates FILE] [--hostile-listing]\n"
                 "                [--hostile-update-link] [--test-control] [--verbose]\n"
                 "       cloudsvc --data FOLDER --set-password USER   (new password on standard input)\n"
                 "       cloudsvc --data FOLDER --add-user USER [--email ADDRESS]   (password on standard input)\n"
                 "fault kinds: delay stall stall-body status malformed truncated empty result body redirect\n");
}

bool IsLoopback(const std::string& host)
{
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_stopPipe[1], &byte, 1);
}

// Sets a user's password from the first line of standard input (never from
// the command line, where other users of the machine could read it) and ends
// the user's session keys. Safe while a service runs on the same folder.
int SetPassword(const cloudsvc::ServiceOptions& options, const std::string& userName)
{
    std::string password;
    if (!std::getline(std::cin, password))
    {
        std::fprintf(stderr, "cloudsvc: no password on standard input\n");
        return 2;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    cloudsvc::CloudStore store(options.dataFolder, options.pbkdf2Iterations, options.approveNewAccounts);
    if (!store.IsOpen())
    {
        std::fprintf(stderr, "cloudsvc: %s\n", store.Error().c_str());
        return 1;
    }
    if (!store.SetPassword(userName, password))
    {
        std::fprintf(stderr, "cloudsvc: no such user, or the password is not 6 to 1024 characters\n");
        return 1;
    }
    std::printf("cloudsvc: password of %s changed; its session keys are ended\n", userName.c_str());
    return 0;
}

// Makes an approved account (the way in when registration is closed); the
// password is the first line of standard input.
int AddUser(const cloudsvc::ServiceOptions& options, const std::string& userName, std::string email)
{
    std::string password;
    if (!std::getline(std::cin, password))
    {
        std::fprintf(stderr, "cloudsvc: no password on standard input\n");
        return 2;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (email.empty())
        email = userName + "@users.invalid";
    cloudsvc::CloudStore store(options.dataFolder, options.pbkdf2Iterations, options.approveNewAccounts);
    if (!store.IsOpen())
    {
        std::fprintf(stderr, "cloudsvc: %s\n", store.Error().c_str());
        return 1;
    }
    switch (store.AddUser(userName, password, email))
    {
    case cloudsvc::Created:
        std::printf("cloudsvc: user %s added\n", userName.c_str());
        return 0;
    case cloudsvc::InvalidUserName:
        std::fprintf(stderr, "cloudsvc: a user name is 3 to 32 letters, digits, '.', '_' or '-'\n");
        return 1;
    case cloudsvc::InvalidPassword:
        std::fprintf(stderr, "cloudsvc: the password must be 6 to 1024 characters\n");
        return 1;
    case cloudsvc::InvalidEmail:
        std::fprintf(stderr, "cloudsvc: not an e-mail address\n");
        return 1;
    default:
        std::fprintf(stderr, "cloudsvc: that user name or e-mail address is taken\n");
        return 1;
    }
}

bool ToInt(const char* text, long long& out)
{
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    return end != text && *end == '\0';
}
} // namespace

int main(int argc, char** argv)
{
    cloudsvc::ServiceOptions options;
    std::string setPasswordOf;
    std::string addUser;
    std::string email;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long long number = 0;
        if (arg == "--data" && i + 1 < argc)
            options.dataFolder = next();
        else if (arg == "--host" && i + 1 < argc)
            options.host = next();
        else if (arg == "--port" && i + 1 < argc && ToInt(argv[i + 1], number) && number >= 0 && number < 65536)
            options.port = static_cast<int>(number), ++i;
        else if (arg == "--tls-cert" && i + 1 < argc)
            options.tlsCert = next();
        else if (arg == "--tls-key" && i + 1 < argc)
            options.tlsKey = next();
        else if (arg == "--pbkdf2-iterations" && i + 1 < argc && ToInt(argv[i + 1], number) && number > 0
                 && number <= 10000000)
            options.pbkdf2Iterations = static_cast<int>(number), ++i;
        else if (arg == "--delay-ms" && i + 1 < argc && ToInt(argv[i + 1], number) && number >= 0)
            options.delayMs = number, ++i;
        else if (arg == "--session-idle-days" && i + 1 < argc && ToInt(argv[i + 1], number) && number > 0
                 && number <= 36500)
            options.sessionIdleDays = static_cast<int>(number), ++i;
        else if (arg == "--request-limit-seconds" && i + 1 < argc && ToInt(argv[i + 1], number) && number > 0
                 && number <= 3600)
            options.limits.requestLimit = std::chrono::seconds(number), ++i;
        else if (arg == "--connections-per-address" && i + 1 < argc && ToInt(argv[i + 1], number) && number > 0
                 && number <= 1000)
            options.limits.perAddress = static_cast<int>(number), ++i;
        else if (arg == "--set-password" && i + 1 < argc)
            setPasswordOf = next();
        else if (arg == "--add-user" && i + 1 < argc)
            addUser = next();
        else if (arg == "--email" && i + 1 < argc)
            email = next();
        else if (arg == "--public-url" && i + 1 < argc)
            options.publicUrl = next();
        else if (arg == "--quota-mb" && i + 1 < argc && ToInt(argv[i + 1], number) && number >= 0
                 && number <= (int64_t(1) << 40))
            options.quotaBytes = number * 1024 * 1024, ++i;
        else if (arg == "--closed-registration")
            options.closedRegistration = true;
        else if (arg == "--unapproved-accounts")
            options.approveNewAccounts = false;
        else if (arg == "--test-control")
            options.testControl = true;
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--hostile-listing")
            options.extraIdeas = cloudsvc::HostileListingEntries();
        else if (arg == "--hostile-update-link")
            options.updates = cloudsvc::HostileUpdateEntries();
        else if (arg == "--fault" && i + 1 < argc)
        {
            cloudsvc::Fault fault;
            if (!cloudsvc::ParseFaultSpec(next(), fault))
            {
                std::fprintf(stderr, "cloudsvc: bad fault \"%s\"\n", argv[i]);
                Usage();
                return 2;
            }
            options.faults.push_back(fault);
        }
        else if (arg == "--updates" && i + 1 < argc)
        {
            std::ifstream in(next());
            std::stringstream text;
            text << in.rdbuf();
            options.updates = nlohmann::json::parse(text.str(), nullptr, false);
            if (!in || !options.updates.is_array())
            {
                std::fprintf(stderr, "cloudsvc: %s does not hold a JSON array of updates\n", argv[i]);
                return 2;
            }
        }
        else
        {
            Usage();
            return 2;
        }
    }
    if (options.dataFolder.empty() || options.tlsCert.empty() != options.tlsKey.empty())
    {
        Usage();
        return 2;
    }
    if (!setPasswordOf.empty())
        return SetPassword(options, setPasswordOf);
    if (!addUser.empty())
        return AddUser(options, addUser, email);
    if (options.tlsCert.empty() && !IsLoopback(options.host))
    {
        std::fprintf(stderr, "cloudsvc: plain http only on a loopback address; give --tls-cert and --tls-key\n");
        return 2;
    }

    // A stop signal only writes a byte to a pipe; a thread of ours reads it
    // and stops the service, so stopping never runs inside a signal handler.
    if (::pipe(g_stopPipe) != 0)
        return 1;
    struct sigaction onStop = {};
    onStop.sa_handler = OnStopSignal;
    sigemptyset(&onStop.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &onStop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    cloudsvc::CloudService service(std::move(options));
    if (!service.Start())
    {
        std::fprintf(stderr, "cloudsvc: %s\n", service.Error().c_str());
        return 1;
    }

    std::thread signalThread([&service] {
        char byte = 0;
        while (::read(g_stopPipe[0], &byte, 1) < 0 && errno == EINTR)
        {
        }
        service.Stop();
    });

    std::printf("cloudsvc listening on %s\n", service.BaseUrl().c_str());
    std::fflush(stdout);
    service.Run();

    // Run() can also end on its own (socket closed): wake the stop thread.
    OnStopSignal(0);
    signalThread.join();
    return 0;
}
