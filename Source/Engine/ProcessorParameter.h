#pragma once

// Processor parameters: one value of a graph node or of an effect block.
//
// The message thread writes a parameter (setValue) and the audio thread reads
// it (flushParameter, getInternalValue) without sharing a lock. Each side has
// a ring of three atomic slots with a published read index; two atomic flags
// tell the other side that something changed. A value reaches the audio side
// at the next flush and the views at the next tick of the owner's
// notification timer (td::ParameterNotificationTimer).

#include "Core/Result.h"
#include "Persist/KPSPersist.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace td
{
// Who owns a parameter: the processor itself or the effect block of that
// type. Also the block type of an effect block.
enum class ParamSource : std::int32_t
{
    Processor = 0,  // the node's own parameters (mixer, metronome)
    Reverb = 1,
    Distortion = 2,
    Compressor = 3, // track compressor
    EQ = 4,         // parametric equaliser
    Limiter = 5,    // master compressor/limiter
    Chain = 6,      // nested effect chain
    Unknown = 7     // placeholder for a stored block of an unknown type
};

// The address of one parameter.
struct UPID
{
    ParamSource m_source = ParamSource::Processor;
    std::int32_t m_id = 0;
    std::int32_t m_index = 0; // equaliser band, else 0

    friend bool operator==(const UPID& a, const UPID& b) noexcept
    {
        return a.m_source == b.m_source && a.m_id == b.m_id && a.m_index == b.m_index;
    }
    friend bool operator!=(const UPID& a, const UPID& b) noexcept { return !(a == b); }
};

// Description of a parameter. The interval is for the views; values are not
// rounded to it.
struct ParameterInfo
{
    std::string m_name;
    double m_minimum = 0.0;
    double m_maximum = 1.0;
    double m_defaultValue = 0.0;
    double m_interval = 0.0;
};

// The interface every parameter offers to its owner, the render code and the
// views.
class IProcessorParameter
{
public:
    // Told on the message thread (by the owner's notification timer).
    class UIListener
    {
    public:
        virtual ~UIListener() = default;
        virtual void parameterChangedAsync(UPID upid, double value) = 0;
    };

    // Told on the thread that flushes (the audio thread), and after a load on
    // the loading thread.
    class AudioThreadListener
    {
    public:
        virtual ~AudioThreadListener() = default;
        virtual void parameterChanged(UPID upid, double value) = 0;
    };

    virtual ~IProcessorParameter() = default;

    virtual void setValueNormalized(double normalized, bool notify) = 0;
    virtual double getValueNormalized() const = 0;
    virtual void setValue(double value, bool notify) = 0;
    virtual double getValue() const = 0;
    virtual void flushParameter() = 0;
    virtual bool notifyUIListeners() = 0;
    virtual void notifyAudioThreadListeners() = 0;
    virtual ParameterInfo getParamInfo() const = 0;
    virtual UPID getUPID() const = 0;
    virtual Result AddUIListener(UIListener* listener) = 0;
    virtual Result RemoveUIListener(UIListener* listener) = 0;
    virtual Result AddAudioThreadListener(AudioThreadListener* listener) = 0;
    virtual Result RemoveAudioThreadListener(AudioThreadListener* listener) = 0;
};

// Address, description and listener lists shared by the three value types,
// and the saved form (one normalised double).
class ProcessorParameterBase : public IProcessorParameter, public KPSPersistObject
{
public:
    ProcessorParameterBase(UPID upid, ParameterInfo info);
    ~ProcessorParameterBase() override;

    ParameterInfo getParamInfo() const override { return m_info; }
    UPID getUPID() const override { return m_upid; }

    // The description without copying it (safe on the audio thread).
    const ParameterInfo& GetInfo() const noexcept { return m_info; }

    Result AddUIListener(UIListener* listener) override;
    Result RemoveUIListener(UIListener* listener) override;
    Result AddAudioThreadListener(AudioThreadListener* listener) override;
    Result RemoveAudioThreadListener(AudioThreadListener* listener) override;

    // Schema 0: the normalised value as one double. Other schemas: 2.
    Result Persist(std::uint16_t schema, KPSPersistDDX& ddx) override;

    // The owner's change flag (see ParameterFlushGate), raised after every
    // value stored for the audio side. Set once, when the owner adds the
    // parameter and before the audio thread renders through it.
    void SetOwnerChangeFlag(std::atomic<std::uint8_t>* flag) noexcept { m_ownerChanged = flag; }

protected:
    // Listener loops run newest first and tolerate listeners that remove
    // themselves (or others) during the call.
    void TellUIListeners(double value);
    void TellAudioThreadListeners(double value);

    // Called after the parameter's own dirty flag was raised.
    void RaiseOwnerChangeFlag() noexcept
    {
        if (m_ownerChanged != nullptr)
            m_ownerChanged->store(1, std::memory_order_seq_cst);
    }

    UPID m_upid;
    ParameterInfo m_info;
    juce::Array<UIListener*> m_uiListeners;
    juce::Array<AudioThreadListener*> m_audioThreadListeners;

private:
    std::atomic<std::uint8_t>* m_ownerChanged = nullptr;
};

// One side's value ring: three atomic slots, the published read index and
// the next write index. One writer per ring; readers read the slot at the
// read index. The slots are atomics so that a reader never sees half a value.
template <typename T>
class ParameterValueRing
{
public:
    explicit ParameterValueRing(T initial) noexcept
    {
        for (auto& slot : m_slots)
            slot.store(initial, std::memory_order_relaxed);
    }

    T Read() const noexcept
    {
        const auto index = m_readIndex.load(std::memory_order_seq_cst);
        return m_slots[index].load(std::memory_order_acquire);
    }

    // Writes the value into the slot at the write index, publishes it and
    // advances the write index (2 wraps to 0).
    void Write(T value) noexcept
    {
        const auto index = m_writeIndex.load(std::memory_order_relaxed);
        m_slots[index].store(value, std::memory_order_release);
        m_readIndex.store(index, std::memory_order_seq_cst);
        m_writeIndex.store(index == 2 ? 0 : index + 1, std::memory_order_relaxed);
    }

private:
    static_assert(std::atomic<T>::is_always_lock_free, "parameter slots must be lock-free");
    std::atomic<std::int32_t> m_readIndex{0};
    std::atomic<std::int32_t> m_writeIndex{1};
    std::atomic<T> m_slots[3];
};

// The lock-free hand-over from the message side to the audio side for one
// value type (double, int or bool).
template <typename T>
class TemplatedProcessorParameter : public ProcessorParameterBase
{
public:
    TemplatedProcessorParameter(UPID upid, ParameterInfo info, T initial)
        : ProcessorParameterBase(upid, std::move(info)), m_messageSide(initial), m_audioSide(initial)
    {
    }

    // Copies a pending message-side value to the audio side and tells the
    // audio-thread listeners. When nothing changed it costs one atomic read.
    void flushParameter() override
    {
        if (m_audioDirty.load(std::memory_order_acquire) == 0)
            return;
        // Cleared before the value is read: a value stored meanwhile either is
        // read now or leaves the flag raised for the next flush.
        m_audioDirty.store(0, std::memory_order_seq_cst);
        const T value = m_messageSide.Read();
        m_audioSide.Write(value);
        TellAudioThreadListeners(ToDouble(value));
    }

    bool notifyUIListeners() override
    {
        if (m_uiNotify.load(std::memory_order_acquire) == 0)
            return false;
        // Cleared before reading so that a change made by a listener (or
        // stored meanwhile) is delivered at the next tick, not lost.
        m_uiNotify.store(0, std::memory_order_seq_cst);
        TellUIListeners(ToDouble(m_messageSide.Read()));
        return true;
    }

    void notifyAudioThreadListeners() override { TellAudioThreadListeners(ToDouble(m_audioSide.Read())); }

    // The audio-side value.
    T getInternalValue() const noexcept { return m_audioSide.Read(); }

    // True while a value waits for the next flush (for tests and diagnostics).
    bool IsAudioDirty() const noexcept { return m_audioDirty.load() != 0; }
    // True while a UI notification is pending.
    bool IsUINotifyPending() const noexcept { return m_uiNotify.load() != 0; }

protected:
    static double ToDouble(T value) noexcept
    {
        if constexpr (std::is_same_v<T, bool>)
            return value ? 1.0 : 0.0;
        else
            return static_cast<double>(value);
    }

    // Stores an already converted value on the message side.
    void Store(T value, bool notify) noexcept
    {
        m_messageSide.Write(value);
        m_audioDirty.store(1, std::memory_order_seq_cst);
        RaiseOwnerChangeFlag();
        if (notify)
            m_uiNotify.store(1, std::memory_order_release);
    }

    T ReadMessageSide() const noexcept { return m_messageSide.Read(); }

    // For an output (a meter) whose only writer is the audio thread: the
    // value goes to both sides at once, so no flush has to carry it over
    // and the owner's next prepare pass has nothing to do for it.
    void WriteFromAudioThread(T value) noexcept
    {
        m_messageSide.Write(value);
        m_audioSide.Write(value);
        TellAudioThreadListeners(ToDouble(value));
    }

private:
    std::atomic<std::uint8_t> m_uiNotify{0};
    std::atomic<std::uint8_t> m_audioDirty{0};
    ParameterValueRing<T> m_messageSide;
    ParameterValueRing<T> m_audioSide;
};

// A continuous parameter, clamped to [minimum, maximum].
class ProcessorParameterDouble : public TemplatedProcessorParameter<double>
{
public:
    static constexpr std::uint32_t kPersistID = kChunkIdParamDouble; // 'pdbl'

    ProcessorParameterDouble(UPID upid, ParameterInfo info);

    void setValueNormalized(double normalized, bool notify) override;
    double getValueNormalized() const override;
    void setValue(double value, bool notify) override;
    double getValue() const override;
    std::uint32_t GetPersistID() override { return kPersistID; }

    // The message-side value as float.
    float getFValue() const noexcept { return static_cast<float>(ReadMessageSide()); }

    // The value conversion applied before storing.
    double Convert(double value) const noexcept;

    const juce::NormalisableRange<double>& GetRange() const noexcept { return m_range; }

private:
    juce::NormalisableRange<double> m_range;
};

// A whole-number parameter: rounded to nearest (ties to even), then clamped.
class ProcessorParameterInt : public TemplatedProcessorParameter<int>
{
public:
    static constexpr std::uint32_t kPersistID = kChunkIdParamInt; // 'pint'

    ProcessorParameterInt(UPID upid, ParameterInfo info);

    void setValueNormalized(double normalized, bool notify) override;
    double getValueNormalized() const override;
    void setValue(double value, bool notify) override;
    double getValue() const override;
    std::uint32_t GetPersistID() override { return kPersistID; }

    // Like setValue with an integer argument (clamped the same way).
    void setValueInt(int value, bool notify);

    int Convert(double value) const noexcept;

    const juce::NormalisableRange<double>& GetRange() const noexcept { return m_range; }

private:
    juce::NormalisableRange<double> m_range;
};

// An on/off parameter: true when the value is above 0.5.
class ProcessorParameterBool : public TemplatedProcessorParameter<bool>
{
public:
    static constexpr std::uint32_t kPersistID = kChunkIdParamBool; // 'pbln'

    ProcessorParameterBool(UPID upid, ParameterInfo info);

    void setValueNormalized(double normalized, bool notify) override;
    double getValueNormalized() const override;
    void setValue(double value, bool notify) override;
    double getValue() const override;
    std::uint32_t GetPersistID() override { return kPersistID; }

    // The message-side value.
    bool getValueBool() const noexcept { return ReadMessageSide(); }

    static bool Convert(double value) noexcept { return value > 0.5; }
};

// The parameter list of a node or a block: plain pointers in the order the
// parameters were added; the node or block owns the objects.
using ProcessorParameterList = std::vector<ProcessorParameterBase*>;

// The prepare pass of a node or a block flushes its parameters through this.
// Every parameter the owner watches raises the flag when a value is stored
// for the audio side, so an owner none of whose parameters changed since
// its last flush costs one atomic read instead of a call (and the cache
// lines) per parameter. The flag starts raised: the first pass looks at
// every parameter.
class ParameterFlushGate
{
public:
    void Watch(ProcessorParameterBase& parameter) noexcept { parameter.SetOwnerChangeFlag(&m_changed); }

    // Audio thread, prepare pass.
    void Flush(const ProcessorParameterList& parameters) noexcept
    {
        if (m_changed.load(std::memory_order_acquire) == 0)
            return;
        // Lowered before the parameters are looked at: a value stored
        // meanwhile is either flushed now or raises the flag again.
        m_changed.exchange(0, std::memory_order_acq_rel);
        for (auto* parameter : parameters)
            parameter->flushParameter();
    }

    // True while a stored value may wait for the next flush (for tests).
    bool IsRaised() const noexcept { return m_changed.load() != 0; }

private:
    std::atomic<std::uint8_t> m_changed{1};
};

// Bytes of the smallest saved parameter entry: id, index, chunk header.
constexpr std::uint64_t kMinParameterEntryBytes = 4 + 4 + kChunkHeaderBytes;

// Loads the saved parameter entries of an owner ('proc' or 'dblk'): the
// count, then per entry the id, the index and the parameter's chunk. Each
// entry goes to the owner's parameter with the UPID (source, id, index); an
// entry whose parameter the owner lacks is read into a throwaway "dummy"
// parameter (of the stored kind) and dropped. The loop stops at the first failed transfer
// (printing the persistence error line) and refuses a
// count that the bytes left in the chunk cannot hold.
Result LoadParameterEntries(KPSPersistDDX& ddx, ParamSource source, const ProcessorParameterList& parameters);

// Loads the chunk at the stream's position into a throwaway object and
// leaves the stream after that chunk, whatever the load made of it (the
// result of the load itself is ignored). Fails when the chunk's size is below
// its header or beyond the bytes left in the enclosing chunk.
Result LoadIntoThrowaway(KPSPersistDDX& ddx, KPSPersistStream& throwaway);

// Saves the parameter entries in the same layout.
Result SaveParameterEntries(KPSPersistDDX& ddx, const ProcessorParameterList& parameters);

// Delivers the parameter changes of one processor to the views on the JUCE
// message thread. The owner gives a function that notifies its parameters
// (own parameters and its chain's) and answers whether anything was
// delivered; the timer calls it 10 times a second at first, every 20 ms
// after a change was delivered, and otherwise slows by 20 ms per tick from
// 50 ms up to 500 ms.
//
// Start, Halt and Stop may be called on any thread; the timer itself only
// ever runs on the message thread. The function is called without any of the
// timer's locks held, and Start and Halt never wait for it: an owner may call
// them while it holds a lock that the function's listeners take (the
// controller holds its model lock while it adds a track or swaps the idea,
// and a delivered change takes that lock). After Stop (or the destructor)
// returns, the function is not running and will not be called again until
// the next Start, so an owner built, used and destroyed on another thread
// (the preview renderer) leaves nothing behind that could fire on its
// destroyed parameters.
class ParameterNotificationTimer
{
public:
    static constexpr int kInitialIntervalMs = 100; // 10 Hz
    static constexpr int kActiveIntervalMs = 20;   // after a delivered change
    static constexpr int kQuietMinimumMs = 50;
    static constexpr int kQuietStepMs = 20;
    static constexpr int kQuietMaximumMs = 500;

    using NotifyFunction = std::function<bool()>;

    explicit ParameterNotificationTimer(NotifyFunction notify);
    ~ParameterNotificationTimer();

    ParameterNotificationTimer(const ParameterNotificationTimer&) = delete;
    ParameterNotificationTimer& operator=(const ParameterNotificationTimer&) = delete;

    // Starts (or restarts) at the initial interval. Off the message thread the
    // start is posted to it; a Stop before it arrives cancels it.
    void Start();

    // Stops the timer without waiting: no new tick begins, while a tick
    // already inside the function on another thread may still finish.
    void Halt();

    // Stops the timer and waits for a tick that is running on another
    // thread, before the owner destroys what the function touches. The
    // caller must not hold a lock that the function's listeners take.
    void Stop();

    bool IsRunning() const;

    // One tick: calls the function, computes, stores and returns the next
    // interval. The timer calls it on the message thread; tests call it
    // directly.
    int Tick();

    // The interval currently in use.
    int GetIntervalMs() const;

    // The interval after a tick that delivered (or did not deliver) a change.
    static int NextInterval(int currentMs, bool delivered) noexcept;

private:
    class Core;
    std::shared_ptr<Core> m_core;
};
} // namespace td
