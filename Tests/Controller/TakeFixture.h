#pragma once

// Pieces of the tests of takes that meet a full disk or a copy of their idea:
// a host's audio thread that pulls a known signal through the engine, at a
// pace the take's writer keeps up with; a small file system over a folder;
// and the readers that tell what a take's file holds, ours and SoX's.

#include "ControllerFixture.h"

#include "DSP/WaveEnvelope.h"
#include "Engine/AudioClip.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/IEngine.h"
#include "Model/Idea.h"
#include "Model/Track.h"
#include "Support/RunTool.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace td::test
{
// Frame i of the host's input: noise (so that the take's file grows fast),
// a multiple of 1/1024.
inline float TakeSignal(long long frame)
{
    auto x = static_cast<std::uint64_t>(frame + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const long long k = static_cast<long long>(x % 1999); // 0 .. 1998
    return float(k - 999 + (k >= 999 ? 1 : 0)) / 1024.0f;  // -999 .. -1, 1 .. 1000, over 1024
}

// The clips of a track of the open idea (message thread): how many, and
// the first clip's file and its length.
struct TrackClips
{
    int count = 0;
    juce::File file;
    long long frames = -1;
};

inline TrackClips ClipsOf(TDController& controller, int track)
{
    TrackClips clips;
    Track* t = controller.GetIdea() != nullptr ? controller.GetIdea()->GetTrack(track) : nullptr;
    if (t == nullptr)
        return clips;
    clips.count = t->GetAudioClips().GetNumClips();
    if (AudioClip* clip = clips.count > 0 ? t->GetAudioClips().GetClip(0) : nullptr)
    {
        clips.file = clip->GetAudioFile();
        clips.frames = clip->GetFileLengthFrames();
    }
    return clips;
}

// The host's audio thread: pulls blocks of 480 frames of TakeSignal through
// the engine under its stream lock (tried, as the processor does). It never
// lets the take's buffer overflow (which would put silence in the take): it
// waits while the writer thread has more than a few blocks to write, which
// it asks, under the stream lock, of the recorder of the idea the controller
// has open then (the open idea is swapped only under that lock, so an idea
// closed or copied meanwhile is never reached). It pulls only as many
// blocks as it is allowed (all, unless limited).
class TakeHost
{
public:
    static constexpr int kBlock = 480;

    TakeHost(TDController& controller, long allowed = std::numeric_limits<long>::max())
        : TakeHost(*controller.GetEngineController(), BufferedFramesOf(controller), allowed)
    {
    }
    // `buffered`: the frames the take writer has still to write (0 when no
    // take runs), asked under the engine's stream lock.
    TakeHost(IEngine& engine, std::function<int()> buffered, long allowed = std::numeric_limits<long>::max())
        : m_engine(engine), m_buffered(std::move(buffered)), m_allowed(allowed)
    {
        m_thread = std::thread([this] { Run(); });
    }

    static std::function<int()> BufferedFramesOf(TDController& controller)
    {
        return [&controller] {
            Idea* idea = controller.GetIdea();
            AudioRecorderSource* recorder = idea != nullptr ? idea->GetRecorder() : nullptr;
            return recorder != nullptr ? recorder->GetBufferedFrames() : 0;
        };
    }
    ~TakeHost() { Stop(); }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_run = false;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    void Allow(long blocks)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_allowed = blocks;
        }
        m_changed.notify_all();
    }
    // Waits until `blocks` blocks were pulled in all.
    bool WaitForBlocks(long blocks)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_blocks >= blocks; });
    }
    long Blocks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks;
    }

private:
    void Run()
    {
        juce::AudioBuffer<float> in(1, kBlock);
        juce::AudioBuffer<float> out(2, kBlock);
        long long frame = 0;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return !m_run || m_blocks < m_allowed; });
                if (!m_run)
                    return;
            }
            std::unique_lock<std::recursive_mutex> stream(m_engine.GetStreamMutex(), std::try_to_lock);
            const bool room = stream.owns_lock()
                              && (!m_buffered || m_buffered() <= AudioRecorderSource::kFifoFrames - 8 * kBlock);
            if (!room)
            {
                stream = {};
                std::this_thread::yield();
                continue;
            }
            for (int i = 0; i < kBlock; ++i)
                in.setSample(0, i, TakeSignal(frame + i));
            out.clear();
            m_engine.PullAudioBuffer(in, out);
            stream.unlock();
            frame += kBlock;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_blocks;
            }
            m_changed.notify_all();
        }
    }

    IEngine& m_engine;
    std::function<int()> m_buffered;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_run = true;
    long m_allowed;
    long m_blocks = 0;
    std::thread m_thread;
};

// A file system of its own (tmpfs) of `size` ("size=64k") over `folder`,
// hiding what the folder held; unmounted with the object. Needs the right to
// mount (root): Mounted() tells.
class SmallDisk
{
public:
    SmallDisk(const juce::File& folder, const char* size) : m_folder(folder)
    {
        m_mounted = ::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }

private:
    juce::File m_folder;
    bool m_mounted = false;
};

// A window that lets a test wait for its first message box.
class NoticeLatchView : public MessageKeepingView
{
public:
    void ShowMessageBox(ITDController::MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& message, std::function<void(int)> callback) override
    {
        MessageKeepingView::ShowMessageBox(type, icon, title, message, std::move(callback));
        shown.signal();
    }
    juce::WaitableEvent shown{true};
};

// What a take's file holds as a reader reads it: its length by the header
// (or the reader's own count) and its samples, in 16 bits, first channel.
struct ReadTake
{
    bool ok = false;
    long long frames = -1;
    std::vector<int> samples;
};

// Through the product's own reader.
inline ReadTake ReadTakeOurs(const juce::File& file)
{
    ReadTake read;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(CreateBufferedAudioReader(formats, file));
    if (reader == nullptr)
        return read;
    read.frames = reader->lengthInSamples;
    juce::AudioBuffer<float> audio(int(reader->numChannels), int(std::max<juce::int64>(1, reader->lengthInSamples)));
    audio.clear();
    reader->read(&audio, 0, int(reader->lengthInSamples), 0, true, true);
    for (int i = 0; i < int(reader->lengthInSamples); ++i)
        read.samples.push_back(juce::roundToInt(audio.getSample(0, i) * 32768.0f));
    read.ok = true;
    return read;
}

// Through SoX: "soxi -s" for the length its header gives, "sox" decoding
// the file to raw 16-bit samples. Empty (not ok) when SoX is missing or
// refuses the file.
inline ReadTake ReadTakeSox(const juce::File& file, juce::String* error = nullptr)
{
    ReadTake read;
    const auto path = file.getFullPathName().toStdString();
    const auto soxi = RunTool("soxi", {"-s", path});
    const juce::String length = juce::String(soxi.out + soxi.err).trim();
    if (soxi.exitStatus != 0 || !length.containsOnly("0123456789") || length.isEmpty())
    {
        if (error != nullptr)
            *error = soxi.exitStatus == -1 ? juce::String("soxi could not be started") : "soxi: " + length;
        return read;
    }
    read.frames = length.getLargeIntValue();

    const auto sox = RunTool("sox", {"-V1", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-L", "-"});
    if (sox.exitStatus != 0)
    {
        if (error != nullptr)
            *error = "sox exited with " + juce::String(sox.exitStatus) + ": " + juce::String(sox.err);
        return read;
    }
    const auto& raw = sox.out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        read.samples.push_back(int(std::int16_t(std::uint16_t(bytes[i] | (bytes[i + 1] << 8)))));
    read.ok = true;
    return read;
}

// Whether two runs of 16-bit samples are the same audio: as long, each
// sample within one step (the writer scales by 32767, not 32768).
inline bool SameSamples(const std::vector<int>& a, const std::vector<int>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1)
            return false;
    return true;
}

// The signal that went in, as 16-bit samples.
inline std::vector<int> SignalSamples(long long frames)
{
    std::vector<int> samples;
    for (long long i = 0; i < frames; ++i)
        samples.push_back(juce::roundToInt(TakeSignal(i) * 32768.0f));
    return samples;
}

// The audio files (".wav", ".flac") in `folder`, by name, without the
// idea's preview (named after the idea's document).
inline std::set<juce::String> AudioFilesIn(const juce::File& folder, const juce::String& documentStem)
{
    std::set<juce::String> names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
    {
        const juce::File f = entry.getFile();
        if ((f.hasFileExtension(".wav") || f.hasFileExtension(".flac"))
            && f.getFileNameWithoutExtension() != documentStem)
            names.insert(f.getFileName());
    }
    return names;
}
// A controller test whose controller records takes: its own transport
// streaming without count-in, pulled by a TakeHost.
class TakeTest : public ControllerTest
{
protected:
    // A started controller bound to `view` (none: a plug-in whose editor is
    // closed), with the scripted cloud, its own transport streaming at
    // `rate` without count-in, and a new idea.
    std::unique_ptr<TDController> Started(IMainView* view, double rate = 48000.0)
    {
        auto controller = StartedWithoutIdea(view, rate);
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->NewModel(true)); });
        return controller;
    }
    // The same with no idea open yet. Without the cloud (`withCloud`
    // false) no idle pass runs: nothing saves the idea behind the test.
    std::unique_ptr<TDController> StartedWithoutIdea(IMainView* view, double rate = 48000.0, bool withCloud = true)
    {
        auto controller = Make(view, withCloud);
        controller->SetRunsOwnTransport(true);
        OnMessageThread([&] {
            controller->StartupController();
            controller->GetEngineController()->SetAudioFormat(MakeFormat(rate, TakeHost::kBlock));
            controller->GetEngineController()->StartStreaming();
            controller->SetCountIn(0);
        });
        return controller;
    }

    // Fills the file system `file` lies on: `file` grows until a write fails.
    static void FillDiskWith(const juce::File& file)
    {
        juce::FileOutputStream out(file);
        const std::vector<char> block(4096, 'x');
        while (out.write(block.data(), block.size()))
            out.flush();
    }

    // Another program takes all of the file system `folder` lies on but
    // `leave` bytes (a file ".ballast" in it, its room allocated at once).
    static bool FillDiskBut(const juce::File& folder, long long leave)
    {
        const int fd = ::open(folder.getChildFile(".ballast").getFullPathName().toRawUTF8(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // What others write meanwhile may take some of the room counted:
        // the rest is then counted again.
        bool ok = false;
        for (int tries = 0; tries < 8 && !ok; ++tries)
        {
            struct statvfs info
            {
            };
            struct stat ballast
            {
            };
            if (::statvfs(folder.getFullPathName().toRawUTF8(), &info) != 0 || ::fstat(fd, &ballast) != 0)
                break;
            const long long room =
                static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize) - leave;
            ok = room <= 0 || ::posix_fallocate(fd, ballast.st_size, static_cast<off_t>(room)) == 0;
        }
        ::close(fd);
        return ok;
    }

    // Tone on track 1 (`frames` frames at 48 kHz, copied into the idea's
    // audio folder), saved; the idea's document.
    juce::File AddToneAndSave(TDController& controller, int frames)
    {
        const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), frames, 48000.0);
        juce::File document;
        OnMessageThread([&] {
            EXPECT_EQ(Ok, controller.AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            EXPECT_EQ(Ok, controller.SaveModel());
            document = juce::File(controller.GetModelPath());
        });
        return document;
    }

    static bool Recording(TDController& controller)
    {
        bool recording = false;
        OnMessageThread([&] { recording = controller.IsRecording(); });
        return recording;
    }
};
} // namespace td::test
