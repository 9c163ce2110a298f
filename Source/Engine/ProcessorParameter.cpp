#include "Engine/ProcessorParameter.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace td
{
namespace
{
// Clamps to [minimum, maximum]; a value that is not at least the minimum
// (NaN included) becomes the minimum, so nothing unordered reaches the
// audio thread.
double ClampToRange(double value, double minimum, double maximum) noexcept
{
    if (value > maximum)
        return maximum;
    if (!(value >= minimum))
        return minimum;
    return value;
}

// Nearest integer, ties to even, whatever the floating-point rounding mode.
double RoundHalfEven(double value) noexcept
{
    if (!std::isfinite(value))
        return value;
    return value - std::remainder(value, 1.0);
}

int ToInt32(double value) noexcept
{
    constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
    return static_cast<int>(ClampToRange(value, lo, hi));
}

double ClampNormalized(double normalized) noexcept { return ClampToRange(normalized, 0.0, 1.0); }

template <typename List, typename Call>
void TellNewestFirst(List& list, Call&& call)
{
    // From the current count down, re-reading the count after each call, so
    // a listener may remove itself (or another) while it is told.
    for (int i = list.size(); --i >= 0;)
    {
        call(list.getUnchecked(i));
        i = std::min(i, list.size());
    }
}

juce::NormalisableRange<double> MakeLinearRange(const ParameterInfo& info)
{
    // A straight line from minimum to maximum; the parameter's interval is for
    // the views only. NormalisableRange insists on end > start; parameters
    // with an empty range are not made by this system.
    juce::NormalisableRange<double> range;
    range.start = info.m_minimum;
    range.end = info.m_maximum;
    range.interval = 0.0;
    range.skew = 1.0;
    return range;
}
} // namespace

// ----------------------------------------------------------------------------
// ProcessorParameterBase

ProcessorParameterBase::ProcessorParameterBase(UPID upid, ParameterInfo info)
    : KPSPersistObject(0), m_upid(upid), m_info(std::move(info))
{
}

ProcessorParameterBase::~ProcessorParameterBase() = default;

Result ProcessorParameterBase::AddUIListener(UIListener* listener)
{
    if (listener != nullptr)
        m_uiListeners.addIfNotAlreadyThere(listener);
    return Ok;
}

Result ProcessorParameterBase::RemoveUIListener(UIListener* listener)
{
    m_uiListeners.removeFirstMatchingValue(listener);
    return Ok;
}

Result ProcessorParameterBase::AddAudioThreadListener(AudioThreadListener* listener)
{
    if (listener != nullptr)
        m_audioThreadListeners.addIfNotAlreadyThere(listener);
    return Ok;
}

Result ProcessorParameterBase::RemoveAudioThreadListener(AudioThreadListener* listener)
{
    m_audioThreadListeners.removeFirstMatchingValue(listener);
    return Ok;
}

void ProcessorParameterBase::TellUIListeners(double value)
{
    const UPID upid = m_upid;
    TellNewestFirst(m_uiListeners, [&](UIListener* l) { l->parameterChangedAsync(upid, value); });
}

void ProcessorParameterBase::TellAudioThreadListeners(double value)
{
    const UPID upid = m_upid;
    TellNewestFirst(m_audioThreadListeners, [&](AudioThreadListener* l) { l->parameterChanged(upid, value); });
}

Result ProcessorParameterBase::Persist(std::uint16_t schema, KPSPersistDDX& ddx)
{
    if (schema != 0)
        return NotImplemented;

    if (ddx.IsStoring())
    {
        // A value that could not be written is a failed save.
        double normalized = getValueNormalized();
        TD_PERSIST_XFER(ddx.Xfer(&normalized));
        return Ok;
    }

    // Loading answers Ok whatever the transfer reported: a damaged value costs
    // this parameter only, and its owner reads on after the chunk. The value
    // is read only when the chunk holds it.
    double normalized = 0.0;
    Result r = ddx.CheckCount(1, sizeof normalized);
    if (r == Ok)
        r = ddx.Xfer(&normalized);
    if (r != Ok)
    {
        // A value that failed to read is not applied.
        KPSReportPersistError(__FILE__, __LINE__, r);
        ddx.SkipToChunkEnd();
        return Ok;
    }
    setValueNormalized(normalized, false);
    return Ok;
}

// ----------------------------------------------------------------------------
// ProcessorParameterDouble

ProcessorParameterDouble::ProcessorParameterDouble(UPID upid, ParameterInfo info)
    : TemplatedProcessorParameter<double>(upid, info, info.m_defaultValue), m_range(MakeLinearRange(info))
{
}

double ProcessorParameterDouble::Convert(double value) const noexcept
{
    return ClampToRange(value, m_info.m_minimum, m_info.m_maximum);
}

void ProcessorParameterDouble::setValue(double value, bool notify) { Store(Convert(value), notify); }

double ProcessorParameterDouble::getValue() const { return ReadMessageSide(); }

void ProcessorParameterDouble::setValueNormalized(double normalized, bool notify)
{
    const double n = ClampNormalized(normalized);
    setValue(m_info.m_minimum + n * (m_info.m_maximum - m_info.m_minimum), notify);
}

double ProcessorParameterDouble::getValueNormalized() const
{
    return (getValue() - m_info.m_minimum) / (m_info.m_maximum - m_info.m_minimum);
}

// ----------------------------------------------------------------------------
// ProcessorParameterInt

ProcessorParameterInt::ProcessorParameterInt(UPID upid, ParameterInfo info)
    // The default is truncated toward zero.
    : TemplatedProcessorParameter<int>(upid, info, ToInt32(std::trunc(info.m_defaultValue))),
      m_range(MakeLinearRange(info))
{
}

int ProcessorParameterInt::Convert(double value) const noexcept
{
    return ToInt32(ClampToRange(RoundHalfEven(value), m_info.m_minimum, m_info.m_maximum));
}

void ProcessorParameterInt::setValue(double value, bool notify) { Store(Convert(value), notify); }

void ProcessorParameterInt::setValueInt(int value, bool notify) { Store(Convert(static_cast<double>(value)), notify); }

double ProcessorParameterInt::getValue() const { return static_cast<double>(ReadMessageSide()); }

void ProcessorParameterInt::setValueNormalized(double normalized, bool notify)
{
    const double n = ClampNormalized(normalized);
    setValue(RoundHalfEven(m_info.m_minimum + n * (m_info.m_maximum - m_info.m_minimum)), notify);
}

double ProcessorParameterInt::getValueNormalized() const
{
    return (getValue() - m_info.m_minimum) / (m_info.m_maximum - m_info.m_minimum);
}

// ----------------------------------------------------------------------------
// ProcessorParameterBool

ProcessorParameterBool::ProcessorParameterBool(UPID upid, ParameterInfo info)
    : TemplatedProcessorParameter<bool>(upid, info, info.m_defaultValue != 0.0)
{
}

void ProcessorParameterBool::setValue(double value, bool notify) { Store(Convert(value), notify); }

double ProcessorParameterBool::getValue() const { return ReadMessageSide() ? 1.0 : 0.0; }

void ProcessorParameterBool::setValueNormalized(double normalized, bool notify)
{
    setValue(normalized > 0.5 ? 1.0 : 0.0, notify);
}

double ProcessorParameterBool::getValueNormalized() const { return getValue(); }

// ----------------------------------------------------------------------------
// Parameter entries of a node or block

Result SaveParameterEntries(KPSPersistDDX& ddx, const ProcessorParameterList& parameters)
{
    std::int32_t count = static_cast<std::int32_t>(parameters.size());
    TD_PERSIST_XFER(ddx.Xfer(&count));
    for (auto* parameter : parameters)
    {
        const UPID upid = parameter->getUPID();
        std::int32_t id = upid.m_id;
        std::int32_t index = upid.m_index;
        TD_PERSIST_XFER(ddx.Xfer(&id));
        TD_PERSIST_XFER(ddx.Xfer(&index));
        TD_PERSIST_XFER(ddx.Xfer(static_cast<KPSPersistStream*>(parameter)));
    }
    return Ok;
}

Result LoadIntoThrowaway(KPSPersistDDX& ddx, KPSPersistStream& throwaway)
{
    IBasicStream* stream = ddx.GetStream();
    if (stream == nullptr)
        return Failed;
    std::int64_t start = 0;
    std::uint64_t size = 0;
    Result r = stream->GetPosition(&start);
    if (r == Ok)
        r = KPSReadU64(stream, &size);
    if (r == Ok)
        r = stream->SetPosition(start);
    if (r != Ok)
        return r;
    if (size < kChunkHeaderBytes || size > ddx.GetBytesLeft())
        return Failed;

    (void) ddx.Xfer(&throwaway);
    return stream->SetPosition(start + static_cast<std::int64_t>(size));
}

namespace
{
// The chunk identifier at the stream's position, without moving it.
std::uint32_t PeekChunkID(KPSPersistDDX& ddx)
{
    IBasicStream* stream = ddx.GetStream();
    std::int64_t start = 0;
    std::uint32_t id = 0;
    if (stream == nullptr || stream->GetPosition(&start) != Ok)
        return 0;
    if (stream->SetPosition(start + 8) != Ok || KPSReadU32(stream, &id) != Ok)
        id = 0;
    stream->SetPosition(start);
    return id;
}

Result SkipParameterEntry(KPSPersistDDX& ddx, UPID upid)
{
    // The throwaway parameter is of the stored kind, so that its chunk reads
    // without complaint; its value range does not matter.
    const ParameterInfo info{"dummy", 0.0, 100.0, 0.0, 0.0};
    switch (PeekChunkID(ddx))
    {
    case ProcessorParameterInt::kPersistID:
    {
        ProcessorParameterInt dummy(upid, info);
        return LoadIntoThrowaway(ddx, dummy);
    }
    case ProcessorParameterBool::kPersistID:
    {
        ProcessorParameterBool dummy(upid, info);
        return LoadIntoThrowaway(ddx, dummy);
    }
    default:
    {
        ProcessorParameterDouble dummy(upid, info);
        return LoadIntoThrowaway(ddx, dummy);
    }
    }
}
} // namespace

Result LoadParameterEntries(KPSPersistDDX& ddx, ParamSource source, const ProcessorParameterList& parameters)
{
    std::int32_t count = 0;
    // The count itself must lie inside the chunk.
    TD_PERSIST_XFER(ddx.CheckCount(1, sizeof count));
    TD_PERSIST_XFER(ddx.Xfer(&count));
    // Every entry holds at least its id, its index and a chunk header; a
    // count the chunk cannot hold is refused before looping over it.
    if (count < 0 || ddx.CheckCount(static_cast<std::uint64_t>(count), kMinParameterEntryBytes) != Ok)
    {
        KPSReportPersistError(__FILE__, __LINE__, Failed);
        return Failed;
    }

    for (std::int32_t i = 0; i < count; ++i)
    {
        std::int32_t id = 0;
        std::int32_t index = 0;
        // Earlier entries may have been longer than the least an entry
        // takes: this one must still fit in what is left of the chunk.
        TD_PERSIST_XFER(ddx.CheckCount(1, kMinParameterEntryBytes));
        TD_PERSIST_XFER(ddx.Xfer(&id));
        TD_PERSIST_XFER(ddx.Xfer(&index));

        const UPID wanted{source, id, index};
        ProcessorParameterBase* target = nullptr;
        for (auto* parameter : parameters)
        {
            if (parameter->getUPID() == wanted)
            {
                target = parameter;
                break;
            }
        }

        if (target != nullptr)
        {
            TD_PERSIST_XFER(ddx.Xfer(static_cast<KPSPersistStream*>(target)));
        }
        else
        {
            // Stored by a build that had this parameter: read it into a
            // throwaway parameter and drop it.
            TD_PERSIST_XFER(SkipParameterEntry(ddx, wanted));
        }
    }
    return Ok;
}

// ----------------------------------------------------------------------------
// ParameterNotificationTimer

namespace
{
bool IsMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

class ParameterNotificationTimer::Core final : public juce::Timer, public std::enable_shared_from_this<Core>
{
public:
    explicit Core(NotifyFunction notify) : m_notify(std::move(notify)) {}

    // Destroyed on the message thread (or where no message manager exists).
    ~Core() override { stopTimer(); }

    void timerCallback() override
    {
        // Keeps the core alive should its owner go away inside the call.
        const auto self = shared_from_this();
        bool delivered = false;
        if (!RunTick(true, delivered))
        {
            stopTimer();
            return;
        }
        int next = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                next = -1;
            else
                next = m_intervalMs;
        }
        if (next < 0)
            stopTimer();
        else
            startTimer(next);
    }

    // Calls the notify function without holding the state lock, so that
    // Start and Stop never wait on what the function's listeners lock (the
    // controller's model lock among them). While the call runs this thread
    // is listed as ticking; Wait() lets an owner that is about to destroy
    // what the function touches wait for it. Returns false (calling
    // nothing) when `onlyWhileRunning` and the timer is stopped.
    bool RunTick(bool onlyWhileRunning, bool& delivered)
    {
        NotifyFunction notify;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if ((onlyWhileRunning && !m_running) || !m_notify)
                return false;
            notify = m_notify;
            m_ticking.push_back(std::this_thread::get_id());
        }
        struct Done
        {
            Core& core;
            ~Done()
            {
                {
                    std::lock_guard<std::mutex> lock(core.m_mutex);
                    const auto it = std::find(core.m_ticking.begin(), core.m_ticking.end(), std::this_thread::get_id());
                    if (it != core.m_ticking.end())
                        core.m_ticking.erase(it);
                }
                core.m_tickEnded.notify_all();
            }
        } done{*this};
        delivered = notify();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_intervalMs = NextInterval(m_intervalMs, delivered);
        return true;
    }

    // Waits until no tick runs on another thread. A tick on this thread (the
    // owner stopped from inside its own notification) is not waited for.
    void WaitForOtherTicks()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_tickEnded.wait(lock, [&] {
            return std::all_of(m_ticking.begin(), m_ticking.end(), [&](std::thread::id id) { return id == self; });
        });
    }

    // Guards the state below; never held while the notify function runs.
    std::mutex m_mutex;
    std::condition_variable m_tickEnded;
    NotifyFunction m_notify;
    std::vector<std::thread::id> m_ticking; // threads inside the notify function
    bool m_running = false;
    std::uint64_t m_generation = 0;
    int m_intervalMs = kInitialIntervalMs;
};

ParameterNotificationTimer::ParameterNotificationTimer(NotifyFunction notify)
    : m_core(std::make_shared<Core>(std::move(notify)))
{
}

ParameterNotificationTimer::~ParameterNotificationTimer()
{
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_core->m_mutex);
        m_core->m_notify = nullptr;
    }
    // A juce::Timer may only die where its callback cannot be running: hand
    // the core to the message thread unless this is it.
    if (!IsMessageThread() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        auto core = std::move(m_core);
        juce::MessageManager::callAsync([core]() mutable {
            core->stopTimer();
            core.reset();
        });
    }
}

void ParameterNotificationTimer::Start()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_core->m_mutex);
        m_core->m_running = true;
        m_core->m_intervalMs = kInitialIntervalMs;
        generation = ++m_core->m_generation;
    }

    if (IsMessageThread())
    {
        m_core->startTimer(kInitialIntervalMs);
        return;
    }
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return; // no message loop, nothing to show

    std::weak_ptr<Core> weak = m_core;
    juce::MessageManager::callAsync([weak, generation] {
        if (const auto core = weak.lock())
        {
            int interval = -1;
            {
                std::lock_guard<std::mutex> lock(core->m_mutex);
                if (core->m_running && core->m_generation == generation)
                    interval = core->m_intervalMs;
            }
            // A Stop that comes between is seen by the next callback.
            if (interval >= 0)
                core->startTimer(interval);
        }
    });
}

void ParameterNotificationTimer::Halt()
{
    {
        std::lock_guard<std::mutex> lock(m_core->m_mutex);
        m_core->m_running = false;
        ++m_core->m_generation;
    }
    // Elsewhere the next callback sees the flag and stops the juce timer.
    if (IsMessageThread())
        m_core->stopTimer();
}

void ParameterNotificationTimer::Stop()
{
    Halt();
    m_core->WaitForOtherTicks();
}

bool ParameterNotificationTimer::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_core->m_mutex);
    return m_core->m_running;
}

int ParameterNotificationTimer::Tick()
{
    bool delivered = false;
    (void) m_core->RunTick(false, delivered);
    return GetIntervalMs();
}

int ParameterNotificationTimer::GetIntervalMs() const
{
    std::lock_guard<std::mutex> lock(m_core->m_mutex);
    return m_core->m_intervalMs;
}

int ParameterNotificationTimer::NextInterval(int currentMs, bool delivered) noexcept
{
    if (delivered)
        return kActiveIntervalMs;
    const int next = std::min(currentMs + kQuietStepMs, kQuietMaximumMs);
    return next < kQuietMinimumMs ? kQuietMinimumMs : next;
}
} // namespace td
