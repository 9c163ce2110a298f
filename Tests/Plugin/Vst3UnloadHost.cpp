// A host of the VST3 library that loads it, restores a project in a new
// instance (which opens the idea the project names), shows the instance's
// window and presses Record there while its audio thread plays, closes the
// instance (which saves the idea with its take) and unloads the library,
// round after round, through the raw VST3 entry points (JUCE's own hosting
// keeps each library loaded for the process's life). After each unload the
// idea's document must have been replaced, the library must be gone from
// the process's mappings and every thread it started gone from the process.
//
//   td_test_vst3_unload_host <library.so> <project state file> <rounds> <idea document>
//
// Runs on an X display (Xvfb) and clicks through XTest. Like every Linux
// host it gives the view a frame with a run loop and services the plug-in's
// file descriptors on its own thread while the window is open: that thread
// is then the plug-in's message thread. Prints one line per round and exits
// with 0 when every round left nothing behind; a crash of the process is the
// failure of the test that runs it.

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int32 kBlockSize = 256;
// Bounds for what must happen at all; reached only when it never does.
constexpr auto kWaitBound = std::chrono::seconds(30);

bool SameIid(const TUID a, const TUID b)
{
    return std::memcmp(a, b, sizeof(TUID)) == 0;
}

// The objects the host hands the plug-in live on the host's stack; their
// reference counts are kept only so that the plug-in's own holders work.
class MemoryStream : public IBStream, public ISizeableStream
{
public:
    explicit MemoryStream(std::vector<char> bytes = {}) : m_bytes(std::move(bytes)) {}
    virtual ~MemoryStream() = default;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (SameIid(iid, IBStream_iid) || SameIid(iid, FUnknown_iid))
            *obj = static_cast<IBStream*>(this);
        else if (SameIid(iid, ISizeableStream_iid))
            *obj = static_cast<ISizeableStream*>(this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++m_refs; }
    uint32 PLUGIN_API release() override { return --m_refs; }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = std::min<int64>(numBytes, static_cast<int64>(m_bytes.size()) - m_position);
        if (count > 0)
            std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(count));
        m_position += std::max<int64>(count, 0);
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32>(std::max<int64>(count, 0));
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        const auto end = m_position + numBytes;
        if (end > static_cast<int64>(m_bytes.size()))
            m_bytes.resize(static_cast<size_t>(end));
        std::memcpy(m_bytes.data() + m_position, buffer, static_cast<size_t>(numBytes));
        m_position = end;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? m_position : static_cast<int64>(m_bytes.size());
        if (base + pos < 0)
            return kResultFalse;
        m_position = base + pos;
        if (result != nullptr)
            *result = m_position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = m_position;
        return kResultTrue;
    }
    tresult PLUGIN_API getStreamSize(int64& size) override
    {
        size = static_cast<int64>(m_bytes.size());
        return kResultTrue;
    }
    tresult PLUGIN_API setStreamSize(int64 size) override
    {
        m_bytes.resize(static_cast<size_t>(std::max<int64>(size, 0)));
        return kResultTrue;
    }

    const std::vector<char>& Bytes() const { return m_bytes; }

private:
    std::vector<char> m_bytes;
    int64 m_position = 0;
    uint32 m_refs = 1;
};

class HostApplication : public Vst::IHostApplication
{
public:
    virtual ~HostApplication() = default;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (SameIid(iid, Vst::IHostApplication_iid) || SameIid(iid, FUnknown_iid))
        {
            *obj = static_cast<Vst::IHostApplication*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++m_refs; }
    uint32 PLUGIN_API release() override { return --m_refs; }

    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char* text = "Unload test host";
        size_t i = 0;
        for (; text[i] != '\0'; ++i)
            name[i] = static_cast<Vst::TChar>(text[i]);
        name[i] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }

private:
    uint32 m_refs = 1;
};

std::set<std::string> Threads()
{
    std::set<std::string> threads;
    if (DIR* tasks = ::opendir("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.')
                threads.insert(entry->d_name);
        ::closedir(tasks);
    }
    return threads;
}

bool IsMapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// A joined thread leaves the process's task list a moment after the join
// returns (once the kernel has reaped it); a thread left running never
// does. Waits for the first within a bound meant for the second.
bool ThreadsComeBackTo(const std::set<std::string>& before)
{
    const auto giveUp = std::chrono::steady_clock::now() + kWaitBound;
    while (Threads() != before)
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <typename Interface>
Interface* Query(FUnknown* object, const TUID iid)
{
    void* found = nullptr;
    if (object == nullptr || object->queryInterface(iid, &found) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(found);
}

std::vector<char> SavedState(Vst::IComponent& component)
{
    MemoryStream stream;
    if (component.getState(&stream) != kResultOk)
        return {};
    return stream.Bytes();
}

// Until the instance has opened the idea the project names, it saves the
// project's own state back unchanged; then its own (the idea's name, the
// window as it is).
bool HasOpenedIdea(Vst::IComponent& component, const std::vector<char>& projectState)
{
    const auto state = SavedState(component);
    return !state.empty() && state != projectState;
}

int Fail(int round, const std::string& what)
{
    std::printf("round %d: %s\n", round, what.c_str());
    std::fflush(stdout);
    return 1;
}

// Which file stands at `path`: the atomic replacement puts a new file in
// its place, whose inode (a freed number may come back) or change time
// differs.
struct FileIdentity
{
    ino_t inode = 0;
    long long changed = 0; // ns

    bool operator==(const FileIdentity& other) const { return inode == other.inode && changed == other.changed; }
};

FileIdentity IdentityOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_ino, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

// Puts `bytes` in place of the file at `path` (a new file renamed over it).
bool ReplaceFile(const std::string& path, const std::vector<char>& bytes)
{
    const std::string temporary = path + ".host-restore";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            return false;
    }
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

int CountFiles(const std::string& folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    return count;
}

// The frame a host gives the plug-in's view, with the run loop that Linux
// hosts must offer: the plug-in registers its file descriptors (its X
// connection, its message queue) and the host calls their handlers on its
// own thread when they are readable. Without it the plug-in's window would
// be built on this thread while the plug-in's own message thread runs its
// timers on the same components.
class HostFrame : public IPlugFrame, public Linux::IRunLoop
{
public:
    HostFrame(Display* display, Window window) : m_display(display), m_window(window) {}
    virtual ~HostFrame() = default;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (SameIid(iid, IPlugFrame_iid) || SameIid(iid, FUnknown_iid))
            *obj = static_cast<IPlugFrame*>(this);
        else if (SameIid(iid, Linux::IRunLoop_iid))
            *obj = static_cast<Linux::IRunLoop*>(this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++m_refs; }
    uint32 PLUGIN_API release() override { return --m_refs; }

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;
        XResizeWindow(m_display, m_window, static_cast<unsigned>(std::max(1, static_cast<int>(newSize->getWidth()))),
                      static_cast<unsigned>(std::max(1, static_cast<int>(newSize->getHeight()))));
        XSync(m_display, False);
        return view->onSize(newSize);
    }

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        m_handlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        m_handlers.erase(std::remove_if(m_handlers.begin(), m_handlers.end(),
                                        [handler](const Registration& r) { return r.handler == handler; }),
                         m_handlers.end());
        return kResultOk;
    }
    // The plug-in's timers run through its message queue; none come here.
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler*, Linux::TimerInterval) override { return kNotImplemented; }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler*) override { return kNotImplemented; }

    // Waits up to `timeoutMs` for a registered descriptor to become readable
    // and runs the handlers of those that are. True when one ran.
    bool Pump(int timeoutMs)
    {
        if (m_handlers.empty())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return false;
        }
        std::vector<pollfd> fds;
        for (const auto& r : m_handlers)
            fds.push_back({r.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeoutMs) <= 0)
            return false;
        const auto registered = m_handlers;
        bool ran = false;
        for (const auto& p : fds)
        {
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            for (const auto& r : registered)
            {
                // A handler may unregister others (or itself) while it runs.
                const bool still = std::any_of(m_handlers.begin(), m_handlers.end(), [&](const Registration& now) {
                    return now.handler == r.handler && now.fd == r.fd;
                });
                if (r.fd == p.fd && still)
                {
                    r.handler->onFDIsSet(p.fd);
                    ran = true;
                }
            }
        }
        return ran;
    }

    // Runs handlers until no descriptor is readable: whatever the X server
    // had sent the plug-in when this was called has been handled.
    void PumpUntilIdle()
    {
        for (int i = 0; i < 10000 && Pump(0); ++i)
        {
        }
    }

    bool HasHandlers() const { return !m_handlers.empty(); }

private:
    struct Registration
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };

    Display* m_display;
    Window m_window;
    std::vector<Registration> m_handlers;
    uint32 m_refs = 1;
};

// Polls `done` until it holds or the bound passes; with a frame, the
// plug-in's descriptors are serviced meanwhile.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::steady_clock::duration bound = kWaitBound, HostFrame* frame = nullptr)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        if (frame != nullptr)
            frame->Pump(5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The host's audio thread: blocks of silence, one after the other, while
// the instance is active, with the host's transport playing on from 0 (no
// tempo or signature given, so the idea keeps its own).
class AudioThread
{
public:
    explicit AudioThread(Vst::IAudioProcessor& processor) : m_processor(processor)
    {
        m_processor.setProcessing(true);
        m_thread = std::thread([this] { Run(); });
    }
    ~AudioThread()
    {
        m_stop = true;
        m_thread.join();
        m_processor.setProcessing(false);
    }
    long Blocks() const { return m_blocks.load(); }

private:
    void Run()
    {
        std::vector<float> left(kBlockSize), right(kBlockSize);
        float* channels[] = {left.data(), right.data()};
        Vst::AudioBusBuffers input, output;
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = output.channelBuffers32 = channels;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = kBlockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        Vst::ProcessContext context{};
        context.state = Vst::ProcessContext::kPlaying;
        context.sampleRate = kSampleRate;
        data.processContext = &context;
        const auto period = std::chrono::microseconds(static_cast<long>(1.0e6 * kBlockSize / kSampleRate));
        auto next = std::chrono::steady_clock::now();
        while (!m_stop)
        {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            m_processor.process(data);
            context.projectTimeSamples += kBlockSize;
            ++m_blocks;
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    Vst::IAudioProcessor& m_processor;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_blocks{0};
    std::thread m_thread;
};

// Hosts keep an X error from ending the whole program; the plug-in's
// toolkit asks the server for things a bare X server (no window manager)
// does not have.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

bool Viewable(Display* display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The plug-in's own window inside the host's, once it shows.
bool PluginWindowShows(Display* display, Window parent)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool shows = false;
    if (XQueryTree(display, parent, &root, &up, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count && !shows; ++i)
            shows = Viewable(display, children[i]);
        if (children != nullptr)
            XFree(children);
    }
    return shows;
}

void ClickAt(Display* display, Window window, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    // The pointer arrives, moves once more within the button, then presses.
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeMotionEvent(display, -1, rootX + 1, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// The user's part: the instance's window is shown in a window of the host,
// and Record is pressed on the open idea (the second button from the right
// at the bottom of the idea page). The take's file appears in the idea's
// audio folder. Each click is handled to the end before the file is looked
// for (Record toggles: a click repeated while the first was still on its way
// would end the take again); one that lands before the window takes clicks
// starts nothing and is repeated. The window is closed again once the take
// has run for a while.
bool RecordInTheWindow(Vst::IEditController& controller, Display* display, const AudioThread& audio,
                       const std::string& audioFolder)
{
    IPlugView* view = controller.createView(Vst::ViewType::kEditor);
    if (view == nullptr)
        return false;
    ViewRect size{};
    view->getSize(&size);
    const int width = std::max(1, static_cast<int>(size.getWidth()));
    const int height = std::max(1, static_cast<int>(size.getHeight()));
    const auto window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    HostFrame frame(display, window);
    view->setFrame(&frame);
    bool recorded = view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID) == kResultOk;
    // The instance's window runs on this thread only once it has taken the
    // run loop.
    if (recorded && !frame.HasHandlers())
    {
        std::printf("the instance's window registered nothing with the host's run loop\n");
        recorded = false;
    }
    recorded = recorded
               && WaitFor([&] { return Viewable(display, window) && PluginWindowShows(display, window); }, kWaitBound,
                          &frame);
    if (recorded)
    {
        const int takesBefore = CountFiles(audioFolder);
        recorded = WaitFor(
            [&] {
                ViewRect now{};
                view->getSize(&now);
                ClickAt(display, window, static_cast<int>(now.getWidth()) - 95, static_cast<int>(now.getHeight()) - 30);
                frame.PumpUntilIdle();
                // Clicked again only once the plug-in has been serviced for a
                // while with no take started: the take is looked for after
                // every event it handled meanwhile.
                return WaitFor([&] { return CountFiles(audioFolder) > takesBefore; }, std::chrono::seconds(2), &frame);
            },
            kWaitBound, &frame);
        const long blocks = audio.Blocks();
        recorded = recorded && WaitFor([&] { return audio.Blocks() > blocks + 40; }, kWaitBound, &frame);
    }
    view->removed();
    view->setFrame(nullptr);
    view->release();
    XDestroyWindow(display, window);
    XSync(display, False);
    return recorded;
}

// One round: load, restore the project in a new instance (which opens the
// idea it names), start the host's audio thread, record in the instance's
// window, save the project, close everything and unload. 0 when each step
// did what a host expects.
int RunRound(int round, const std::string& library, const std::vector<char>& projectState, Display* display,
             const std::string& audioFolder)
{
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return Fail(round, std::string("dlopen: ") + ::dlerror());
    using ModuleEntryFunction = bool (*)(void*);
    using ModuleExitFunction = bool (*)();
    using GetFactoryFunction = IPluginFactory* (*)();
    const auto moduleEntry = reinterpret_cast<ModuleEntryFunction>(::dlsym(handle, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<ModuleExitFunction>(::dlsym(handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactoryFunction>(::dlsym(handle, "GetPluginFactory"));
    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr)
        return Fail(round, "the library lacks a VST3 entry point");
    if (!moduleEntry(handle))
        return Fail(round, "ModuleEntry failed");

    int result = 0;
    HostApplication host;
    IPluginFactory* factory = getFactory();
    PClassInfo audioClass{};
    bool found = false;
    for (int32 i = 0; factory != nullptr && i < factory->countClasses() && !found; ++i)
        found = factory->getClassInfo(i, &audioClass) == kResultOk
                && std::strcmp(audioClass.category, kVstAudioEffectClass) == 0;
    void* object = nullptr;
    if (!found || factory->createInstance(audioClass.cid, Vst::IComponent_iid, &object) != kResultOk)
        result = Fail(round, "no audio component");
    else
    {
        auto* component = static_cast<Vst::IComponent*>(object);
        auto* processor = Query<Vst::IAudioProcessor>(component, Vst::IAudioProcessor_iid);
        component->initialize(&host);

        // Its edit controller, connected to it as hosts do.
        Vst::IEditController* controller = nullptr;
        TUID controllerClass{};
        if (component->getControllerClassId(controllerClass) == kResultOk
            && factory->createInstance(controllerClass, Vst::IEditController_iid, &object) == kResultOk)
        {
            controller = static_cast<Vst::IEditController*>(object);
            controller->initialize(&host);
        }
        auto* componentPoint = Query<Vst::IConnectionPoint>(component, Vst::IConnectionPoint_iid);
        auto* controllerPoint = Query<Vst::IConnectionPoint>(controller, Vst::IConnectionPoint_iid);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect(controllerPoint);
            controllerPoint->connect(componentPoint);
        }

        MemoryStream stream(projectState);
        component->setState(&stream);
        if (controller != nullptr)
        {
            MemoryStream again(projectState);
            controller->setComponentState(&again);
        }
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlockSize, kSampleRate};
        if (processor != nullptr)
            processor->setupProcessing(setup);
        component->setActive(true);

        if (processor == nullptr || controller == nullptr)
            result = Fail(round, "the instance has no audio processor or no edit controller");
        else
        {
            AudioThread audio(*processor);
            // The instance makes its controller and opens the idea on its
            // own message thread.
            if (!WaitFor([&] { return HasOpenedIdea(*component, projectState); }))
                result = Fail(round, "the instance never opened the project's idea");
            else if (!RecordInTheWindow(*controller, display, audio, audioFolder))
                result = Fail(round, "Record in the instance's window started no take");
        }

        // What the host keeps in its project, then the close.
        SavedState(*component);
        component->setActive(false);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(componentPoint);
        }
        for (FUnknown* point : {static_cast<FUnknown*>(componentPoint), static_cast<FUnknown*>(controllerPoint)})
            if (point != nullptr)
                point->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        component->terminate();
        if (processor != nullptr)
            processor->release();
        component->release();
    }
    if (factory != nullptr)
        factory->release();

    moduleExit();
    if (::dlclose(handle) != 0)
        return Fail(round, std::string("dlclose: ") + ::dlerror());
    return result;
}
} // namespace

// The plug-in library this program loads is the release build, not built
// with the sanitizers: what it leaves allocated once unloaded (the framework's
// process-wide objects) is not this program's to report.
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: %s <library.so> <project state file> <rounds> <idea document>\n", argv[0]);
        return 2;
    }
    // /proc/self/maps names the library by its resolved path.
    char resolved[PATH_MAX];
    if (::realpath(argv[1], resolved) == nullptr)
        return 2;
    const std::string library = resolved;
    std::ifstream stateFile(argv[2], std::ios::binary);
    const std::vector<char> projectState((std::istreambuf_iterator<char>(stateFile)), std::istreambuf_iterator<char>());
    const int rounds = std::atoi(argv[3]);
    const std::string document = argv[4];
    const std::string audioFolder = document.substr(0, document.find_last_of('/') + 1) + "Audio";
    if (projectState.empty() || rounds <= 0)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    XSetErrorHandler(IgnoreXError);

    // Each round records onto an empty track of the idea as it was first
    // given: an idea holds four tracks, and with all four filled Record
    // starts nothing.
    std::ifstream documentFile(document, std::ios::binary);
    const std::vector<char> firstDocument((std::istreambuf_iterator<char>(documentFile)), std::istreambuf_iterator<char>());
    if (firstDocument.empty())
        return 2;

    const auto before = Threads();
    int status = 0;
    for (int round = 0; round < rounds && status == 0; ++round)
    {
        if (round > 0 && !ReplaceFile(document, firstDocument))
        {
            status = Fail(round, "could not put the idea back as it was first given");
            break;
        }
        const FileIdentity saved = IdentityOf(document);
        const int takesBefore = CountFiles(audioFolder);
        status = RunRound(round, library, projectState, display, audioFolder);
        if (status != 0)
            break;
        // The close saved the idea with its take: a new document in place,
        // and the take's file kept beside it.
        if (IdentityOf(document) == saved)
            status = Fail(round, "the instance did not save the idea");
        else if (CountFiles(audioFolder) <= takesBefore)
            status = Fail(round, "the take's file was not kept with the saved idea");
        else if (IsMapped(library))
            status = Fail(round, "the library stays mapped after dlclose");
        else if (!ThreadsComeBackTo(before))
            status = Fail(round, "a thread of the unloaded library is still running");
        else
            std::printf("round %d: saved, unloaded, no thread left\n", round);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return status;
}
