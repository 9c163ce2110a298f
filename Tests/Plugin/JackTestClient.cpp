// The stand-alone end-to-end test's own JACK clients.
//
//   td_test_jack_client tone <client name>
//     Plays what the test records:
//       out_1: a sine of peak 0.2 whose period is 200 frames;
//       out_2: a frame counter, one 16-bit step per frame: this client's
//              frame n holds (n mod 32766) - 16383 steps of 1/32768,
//              skipping 0, so a take of it tells which of this client's
//              frames it holds and whether any went missing or came twice.
//              The values are exact in a 16-bit file (|k| < 16384).
//     Runs until it is terminated.
//
//   td_test_jack_client capture <client name> <file> <port>...
//     Connects one input to each port and writes what arrives, interleaved
//     32-bit floats in the machine's order, to <file> until SIGTERM or
//     SIGINT; then writes what is still buffered and ends with status 0
//     (status 1 when frames were lost because the writer fell behind).
//     Cycles the client itself missed are written as NaN frames, so the
//     file keeps the server's time line.
//
// Both print "ready" on their standard output once their ports are
// registered (and, for a capture, connected).

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// --- tone ------------------------------------------------------------------------

constexpr int kPeriod = 200;
constexpr float kPeak = 0.2f;
constexpr int kSteps = 16383;
constexpr int kCounterPeriod = 2 * kSteps;

struct Tone
{
    jack_port_t* ports[2] = {nullptr, nullptr};
    float sine[kPeriod] = {};
    unsigned long long frame = 0; // process thread only
};

int ProcessTone(jack_nframes_t frames, void* arg)
{
    auto& tone = *static_cast<Tone*>(arg);
    auto* sine = static_cast<float*>(jack_port_get_buffer(tone.ports[0], frames));
    auto* marker = static_cast<float*>(jack_port_get_buffer(tone.ports[1], frames));
    for (jack_nframes_t i = 0; i < frames; ++i, ++tone.frame)
    {
        sine[i] = tone.sine[tone.frame % kPeriod];
        int step = static_cast<int>(tone.frame % kCounterPeriod) - kSteps;
        if (step >= 0)
            ++step; // 0 is silence: never a marker value
        marker[i] = static_cast<float>(step) / 32768.0f;
    }
    return 0;
}

// --- capture ---------------------------------------------------------------------

constexpr size_t kRingBytes = 1 << 24;

// Posted after each cycle's frames are in the ring, and when a stop is asked
// for: the writer sleeps until there is something to do.
sem_t g_wake;

struct Capture
{
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ports;
    // Where the next cycle should start on the server's frame clock.
    bool started = false;
    jack_nframes_t next = 0;
    jack_ringbuffer_t* ring = nullptr;
    std::atomic<bool> lost{false};
};

int ProcessCapture(jack_nframes_t frames, void* arg)
{
    auto& capture = *static_cast<Capture*>(arg);
    const size_t channels = capture.ports.size();
    const float* data[64];
    for (size_t c = 0; c < channels; ++c)
        data[c] = static_cast<const float*>(jack_port_get_buffer(capture.ports[c], frames));
    // Cycles this client missed (it ran late) become NaN frames, so the
    // file keeps the server's time line and shows where it knows nothing.
    const jack_nframes_t now = jack_last_frame_time(capture.client);
    jack_nframes_t missed = capture.started ? now - capture.next : 0;
    capture.started = true;
    capture.next = now + frames;
    if (missed > 10u * 48000u)
        missed = 0; // not a missed cycle: the clock started again
    const size_t bytes = (frames + missed) * channels * sizeof(float);
    if (jack_ringbuffer_write_space(capture.ring) < bytes)
    {
        capture.lost.store(true);
        return 0;
    }
    for (jack_nframes_t i = 0; i < missed; ++i)
    {
        float f[64];
        for (size_t c = 0; c < channels; ++c)
            f[c] = std::nanf("");
        jack_ringbuffer_write(capture.ring, reinterpret_cast<const char*>(f), channels * sizeof(float));
    }
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        float f[64];
        for (size_t c = 0; c < channels; ++c)
            f[c] = data[c][i];
        jack_ringbuffer_write(capture.ring, reinterpret_cast<const char*>(f), channels * sizeof(float));
    }
    ::sem_post(&g_wake);
    return 0;
}

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int)
{
    g_stop = 1;
    ::sem_post(&g_wake);
}

jack_client_t* Open(const char* name)
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (client == nullptr)
        std::fprintf(stderr, "cannot connect to the JACK server (status 0x%x)\n", static_cast<unsigned>(status));
    return client;
}

void Ready()
{
    std::printf("ready\n");
    std::fflush(stdout);
}

int RunTone(const char* name)
{
    static Tone tone;
    for (int i = 0; i < kPeriod; ++i)
        tone.sine[i] = kPeak * static_cast<float>(std::sin(2.0 * M_PI * i / kPeriod));
    jack_client_t* client = Open(name);
    if (client == nullptr)
        return 1;
    tone.ports[0] = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    tone.ports[1] = jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (tone.ports[0] == nullptr || tone.ports[1] == nullptr
        || jack_set_process_callback(client, ProcessTone, &tone) != 0 || jack_activate(client) != 0)
    {
        std::fprintf(stderr, "cannot start the JACK client\n");
        jack_client_close(client);
        return 1;
    }
    Ready();
    for (;;)
        ::pause();
}

int RunCapture(const char* name, const char* path, const std::vector<std::string>& sources)
{
    static Capture capture;
    if (sources.empty() || sources.size() > 64)
    {
        std::fprintf(stderr, "capture: 1 to 64 ports\n");
        return 2;
    }
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
    {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 2;
    }
    ::sem_init(&g_wake, 0, 0);
    // The signals only raise the flag; the main loop below ends the capture.
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    capture.ring = jack_ringbuffer_create(kRingBytes);
    jack_client_t* client = Open(name);
    if (client == nullptr)
        return 1;
    capture.client = client;
    for (size_t c = 0; c < sources.size(); ++c)
    {
        const std::string port = "in_" + std::to_string(c + 1);
        capture.ports.push_back(jack_port_register(client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        if (capture.ports.back() == nullptr)
        {
            std::fprintf(stderr, "cannot register %s\n", port.c_str());
            return 1;
        }
    }
    if (jack_set_process_callback(client, ProcessCapture, &capture) != 0 || jack_activate(client) != 0)
    {
        std::fprintf(stderr, "cannot start the JACK client\n");
        return 1;
    }
    for (size_t c = 0; c < sources.size(); ++c)
        if (jack_connect(client, sources[c].c_str(), jack_port_name(capture.ports[c])) != 0)
        {
            std::fprintf(stderr, "cannot connect %s\n", sources[c].c_str());
            return 1;
        }
    Ready();

    std::vector<char> chunk(1 << 16);
    const auto drain = [&] {
        size_t n = 0;
        while ((n = jack_ringbuffer_read(capture.ring, chunk.data(), chunk.size())) > 0)
            std::fwrite(chunk.data(), 1, n, out);
    };
    while (g_stop == 0)
    {
        drain();
        while (::sem_wait(&g_wake) != 0 && errno == EINTR)
        {
        }
    }
    jack_deactivate(client);
    drain();
    jack_client_close(client);
    std::fclose(out);
    if (capture.lost.load())
    {
        std::fprintf(stderr, "capture: frames were lost\n");
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tone" && argc == 3)
        return RunTone(argv[2]);
    if (mode == "capture" && argc >= 5)
        return RunCapture(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    std::fprintf(stderr, "usage: td_test_jack_client tone <name> | capture <name> <file> <port>...\n");
    return 2;
}
