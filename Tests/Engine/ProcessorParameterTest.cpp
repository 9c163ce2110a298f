/*
 * Unit tests for the three processor parameter kinds (double, int and bool): their value
 * conversions, listener lists, owner flush gate, saved chunk form and notification timer. Each
 * parameter keeps two values. setValue stores the message-side value and marks the parameter
 * audio-dirty. flushParameter copies the pending value into the internal, audio-side value and
 * tells the audio-thread listeners. UI listeners hear of a change only when a store asked for it
 * and notifyUIListeners is then called. A ParameterFlushGate watches a list of parameters and runs
 * their flushes only after one of them has stored a value.
 */
#include "Engine/ProcessorParameter.h"
#include "Persist/KPSPersist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using td::ParameterInfo;
using td::ParamSource;
using td::ProcessorParameterBase;
using td::ProcessorParameterBool;
using td::ProcessorParameterDouble;
using td::ProcessorParameterInt;
using td::UPID;

// Chooses which concrete parameter class MakeParameter builds, so one table row can drive the
// double, int or bool variant.
enum class Kind
{
    Double,
    Int,
    Bool
};

// Builds a parameter with source Processor, the given id, third UPID field 0, name "p", and the
// given range and default; it returns nullptr only for a Kind outside the three enumerators.
std::unique_ptr<ProcessorParameterBase> MakeParameter(Kind kind, double minimum, double maximum, double def,
                                                      std::int32_t id = 1)
{
    const UPID upid{ParamSource::Processor, id, 0};
    const ParameterInfo info{"p", minimum, maximum, def, 0.0};
    switch (kind)
    {
    case Kind::Double: return std::make_unique<ProcessorParameterDouble>(upid, info);
    case Kind::Int: return std::make_unique<ProcessorParameterInt>(upid, info);
    case Kind::Bool: return std::make_unique<ProcessorParameterBool>(upid, info);
    }
    return nullptr;
}

// Reads the audio-side value whatever the concrete type, by trying each downcast in turn; bool
// maps to 1.0 or 0.0, and the final reference cast throws std::bad_cast if p is none of the three.
double InternalValue(ProcessorParameterBase& p)
{
    if (auto* d = dynamic_cast<ProcessorParameterDouble*>(&p))
        return d->getInternalValue();
    if (auto* i = dynamic_cast<ProcessorParameterInt*>(&p))
        return i->getInternalValue();
    return dynamic_cast<ProcessorParameterBool&>(p).getInternalValue() ? 1.0 : 0.0;
}

// Listens on both sides at once: it counts calls per side and keeps the last value per side, but
// lastUpid is shared, so it holds whichever side was told last. The optional shared log records
// (tag, value) so that several recorders reveal their calling order.
struct Recorder : td::IProcessorParameter::UIListener, td::IProcessorParameter::AudioThreadListener
{
    explicit Recorder(std::vector<std::pair<int, double>>* log = nullptr, int tag = 0) : m_log(log), m_tag(tag) {}
    void parameterChangedAsync(UPID upid, double value) override
    {
        ++uiCalls;
        lastUpid = upid;
        lastUiValue = value;
        if (m_log)
            m_log->push_back({m_tag, value});
    }
    void parameterChanged(UPID upid, double value) override
    {
        ++audioCalls;
        lastUpid = upid;
        lastAudioValue = value;
        if (m_log)
            m_log->push_back({m_tag, value});
    }
    int uiCalls = 0;
    int audioCalls = 0;
    double lastUiValue = -1.0;
    double lastAudioValue = -1.0;
    UPID lastUpid;
    // Not owned; null turns logging off.
    std::vector<std::pair<int, double>>* m_log;
    int m_tag;
};

// One table for every value conversion: what each operation stores and what
// the normalised form then reads.
TEST(ProcessorParameter, ConversionsFollowTheValueType)
{
    // Selects which setter a row drives: setValue, setValueNormalized, or setValueInt, which
    // exists only on the int parameter.
    enum class Op
    {
        Set,
        SetNormalized,
        SetInt
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // value is the expected getValue after the store and normalized the expected
    // getValueNormalized. Example: -26 in [-64, 12] gives (-26 + 64) / 76 = 0.5. Int ties round to
    // the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2). A normalized 0.3125 on [0, 8] is 2.5,
    // which ties to 2, and 0.5 on [20, 20000] is 20 + 0.5 * 19980 = 10010. Bool is on only above
    // 0.5, and NaN lands on the minimum for every kind.
    const struct
    {
        const char* what;
        Kind kind;
        double minimum;
        double maximum;
        Op op;
        double input;
        double value;
        double normalized;
    } cases[] = {
        {"double inside", Kind::Double, 0, 2, Op::Set, 1.25, 1.25, 0.625},
        {"double above max", Kind::Double, 0, 2, Op::Set, 5, 2, 1},
        {"double below min", Kind::Double, 0, 2, Op::Set, -1, 0, 0},
        {"double NaN becomes min", Kind::Double, -36, 36, Op::Set, nan, -36, 0},
        {"double negative range", Kind::Double, -64, 12, Op::Set, -26, -26, 0.5},
        {"int 2.5 ties to 2", Kind::Int, 0, 8, Op::Set, 2.5, 2, 0.25},
        {"int 3.5 ties to 4", Kind::Int, 0, 8, Op::Set, 3.5, 4, 0.5},
        {"int 4.4 rounds down", Kind::Int, 0, 8, Op::Set, 4.4, 4, 0.5},
        {"int 4.6 rounds up", Kind::Int, 0, 8, Op::Set, 4.6, 5, 0.625},
        {"int -2.5 ties to -2", Kind::Int, -10, 10, Op::Set, -2.5, -2, 0.4},
        {"int -3.5 ties to -4", Kind::Int, -10, 10, Op::Set, -3.5, -4, 0.3},
        {"int 8.5 ties to 8", Kind::Int, 0, 10, Op::Set, 8.5, 8, 0.8},
        {"int above max", Kind::Int, 0, 8, Op::Set, 100, 8, 1},
        {"int below min", Kind::Int, 0, 8, Op::Set, -3, 0, 0},
        {"int huge", Kind::Int, 0, 8, Op::Set, 1e300, 8, 1},
        {"int NaN becomes min", Kind::Int, 0, 8, Op::Set, nan, 0, 0},
        {"setValueInt above", Kind::Int, 0, 8, Op::SetInt, 12, 8, 1},
        {"setValueInt below", Kind::Int, 0, 8, Op::SetInt, -3, 0, 0},
        {"setValueInt inside", Kind::Int, 0, 8, Op::SetInt, 6, 6, 0.75},
        {"bool 0.5 is off", Kind::Bool, 0, 1, Op::Set, 0.5, 0, 0},
        {"bool 0.51 is on", Kind::Bool, 0, 1, Op::Set, 0.51, 1, 1},
        {"bool 7 is on", Kind::Bool, 0, 1, Op::Set, 7, 1, 1},
        {"bool -1 is off", Kind::Bool, 0, 1, Op::Set, -1, 0, 0},
        {"bool NaN is off", Kind::Bool, 0, 1, Op::Set, nan, 0, 0},
        {"normalized double inside", Kind::Double, 0, 2, Op::SetNormalized, 0.25, 0.5, 0.25},
        {"normalized 1.5 is max", Kind::Double, 0, 2, Op::SetNormalized, 1.5, 2, 1},
        {"normalized -1 is min", Kind::Double, 0, 2, Op::SetNormalized, -1, 0, 0},
        {"normalized NaN is min", Kind::Double, 0, 2, Op::SetNormalized, nan, 0, 0},
        {"normalized double offset range", Kind::Double, 20, 20000, Op::SetNormalized, 0.5, 10010, 0.5},
        {"normalized int tie to 2", Kind::Int, 0, 8, Op::SetNormalized, 0.3125, 2, 0.25},
        {"normalized int tie to 4", Kind::Int, 0, 8, Op::SetNormalized, 0.4375, 4, 0.5},
        {"normalized int above", Kind::Int, 0, 8, Op::SetNormalized, 3, 8, 1},
        {"normalized bool 0.5 is off", Kind::Bool, 0, 1, Op::SetNormalized, 0.5, 0, 0},
        {"normalized bool 0.51 is on", Kind::Bool, 0, 1, Op::SetNormalized, 0.51, 1, 1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Start away from the expected value so that a no-op cannot pass.
        const double start = c.value == c.minimum ? c.maximum : c.minimum;
        auto p = MakeParameter(c.kind, c.minimum, c.maximum, start);
        // Guards the start choice: a row whose expected value equals the default would pass even
        // if the setter did nothing.
        ASSERT_NE(p->getValue(), c.value);
        switch (c.op)
        {
        case Op::Set: p->setValue(c.input, false); break;
        case Op::SetNormalized: p->setValueNormalized(c.input, false); break;
        // The input is cast to int, so SetInt rows must hold whole numbers.
        case Op::SetInt: dynamic_cast<ProcessorParameterInt&>(*p).setValueInt(static_cast<int>(c.input), false); break;
        }
        EXPECT_EQ(p->getValue(), c.value);
        // Exact equality for the value, since clamping and rounding yield exact numbers; DOUBLE_EQ
        // for the normalized form, which comes from a division.
        EXPECT_DOUBLE_EQ(p->getValueNormalized(), c.normalized);
        p->flushParameter();
        // After one flush the audio side must hold exactly what the message side reads.
        EXPECT_EQ(InternalValue(*p), c.value);
    }
}

TEST(ProcessorParameter, NewParameterReadsItsDefaultOnBothSides)
{
    const struct
    {
        const char* what;
        Kind kind;
        double def;
        double expected;
    } cases[] = {
        {"double", Kind::Double, 0.7071067690849304, 0.7071067690849304},
        {"int truncates 0.7", Kind::Int, 0.7, 0},
        {"int truncates -0.7 toward zero", Kind::Int, -0.7, 0},
        {"int truncates 4.9", Kind::Int, 4.9, 4},
        {"bool any nonzero is on", Kind::Bool, 0.3, 1},
        {"bool zero is off", Kind::Bool, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto p = MakeParameter(c.kind, -10, 10, c.def);
        EXPECT_EQ(p->getValue(), c.expected);
        EXPECT_EQ(InternalValue(*p), c.expected);
        Recorder r;
        p->AddAudioThreadListener(&r);
        p->flushParameter(); // nothing pending
        // A fresh parameter starts with both sides equal and nothing dirty, so a flush tells no
        // one.
        EXPECT_EQ(r.audioCalls, 0);
    }
}

TEST(ProcessorParameter, TypedReadsOutsideTheInterface)
{
    // ParameterInfo fields in order: name, minimum, maximum, default, then a fifth field these
    // tests never read.
    ProcessorParameterDouble d({ParamSource::EQ, 6, 0}, {"Postgain", -36, 36, 0, 0});
    d.setValue(1.5, false);
    EXPECT_EQ(d.getFValue(), 1.5f);
    // Without a flush the internal value keeps the default 0 while getFValue already gives the
    // stored 1.5.
    EXPECT_EQ(d.getInternalValue(), 0.0);

    ProcessorParameterBool b({ParamSource::EQ, 35, 0}, {"Active", 0, 1, 0, 1});
    b.setValue(1, false);
    EXPECT_TRUE(b.getValueBool());
    EXPECT_FALSE(b.getInternalValue());

    const auto info = d.getParamInfo();
    EXPECT_EQ(info.m_name, "Postgain");
    EXPECT_EQ(info.m_minimum, -36);
    EXPECT_EQ(info.m_maximum, 36);
    // UPID equality compares all three fields; changing either the source or the last field makes
    // it differ.
    EXPECT_EQ(d.getUPID(), (UPID{ParamSource::EQ, 6, 0}));
    EXPECT_NE(d.getUPID(), (UPID{ParamSource::EQ, 6, 1}));
    EXPECT_NE(d.getUPID(), (UPID{ParamSource::Reverb, 6, 0}));
}

TEST(ProcessorParameter, FlushCopiesThePendingValueOnceAndTellsAudioListeners)
{
    ProcessorParameterDouble p({ParamSource::Reverb, 30, 0}, {"Wet", -64, 12, 0, 0});
    std::vector<std::pair<int, double>> log;
    // Tags 1 and 2 let the shared log show that the listener added later is told first.
    Recorder first(&log, 1), second(&log, 2);
    p.AddAudioThreadListener(&first);
    p.AddAudioThreadListener(&second);

    p.setValue(-10, false);
    EXPECT_EQ(p.getValue(), -10);
    EXPECT_EQ(p.getInternalValue(), 0);
    // A store touches only the message side and raises the audio-dirty flag.
    EXPECT_TRUE(p.IsAudioDirty());

    p.flushParameter();
    EXPECT_EQ(p.getInternalValue(), -10);
    EXPECT_FALSE(p.IsAudioDirty());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], std::make_pair(2, -10.0)); // newest first
    EXPECT_EQ(log[1], std::make_pair(1, -10.0));
    EXPECT_EQ(first.lastUpid, (UPID{ParamSource::Reverb, 30, 0}));

    // Three values between two flushes: only the last arrives, once.
    log.clear();
    p.setValue(1, false);
    p.setValue(2, false);
    p.setValue(3, false);
    // The second flush finds the flag cleared and tells no one, so the log holds one entry per
    // listener, both carrying 3.
    p.flushParameter();
    p.flushParameter();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].second, 3.0);
    EXPECT_EQ(p.getInternalValue(), 3);

    // notifyAudioThreadListeners tells the audio-side value unconditionally.
    log.clear();
    p.setValue(7, false);
    // No flush has run, so listeners get the internal value 3, not the pending 7.
    p.notifyAudioThreadListeners();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].second, 3.0);
}

// A parameter that counts how often its owner's prepare pass looks at it.
class CountedParameter : public ProcessorParameterDouble
{
public:
    explicit CountedParameter(std::int32_t id) : ProcessorParameterDouble({ParamSource::Processor, id, 0}, {"p", 0, 10, 0, 0}) {}
    // Counts every flush call, so a test can see which parameters a gate pass visited.
    void flushParameter() override
    {
        ++looks;
        ProcessorParameterDouble::flushParameter();
    }
    int looks = 0;
};

// Stores a value into another parameter once, when told of a flushed value:
// a store that lands while the owner's flush is under way.
struct StoreDuringFlush : td::IProcessorParameter::AudioThreadListener
{
    // std::exchange clears target before the store, so later flushes of the same parameter store
    // nothing more.
    void parameterChanged(UPID, double) override
    {
        if (target != nullptr)
            std::exchange(target, nullptr)->setValue(value, false);
    }
    ProcessorParameterBase* target = nullptr;
    double value = 0;
};

// The gate passes over its whole list only when a watched parameter stored a value since the last
// pass. A store made during a pass raises the gate again instead of being lost.
TEST(ProcessorParameter, OwnersFlushLooksAtItsParametersOnlyAfterAStoreAndLosesNoValue)
{
    CountedParameter a(1), b(2), c(3);
    const td::ProcessorParameterList list{&a, &b, &c};
    td::ParameterFlushGate gate;
    for (auto* p : list)
        gate.Watch(*p);
    // Snapshots the three counters in list order for comparison.
    const auto looks = [&] { return std::vector<int>{a.looks, b.looks, c.looks}; };

    // The first pass looks at every parameter; a pass after no store at none.
    gate.Flush(list);
    // The first pass visits every parameter even though none is dirty.
    EXPECT_EQ(looks(), (std::vector<int>{1, 1, 1}));
    gate.Flush(list);
    gate.Flush(list);
    EXPECT_EQ(looks(), (std::vector<int>{1, 1, 1}));
    EXPECT_FALSE(gate.IsRaised());

    // One store: the next pass delivers it (in list order with the others).
    b.setValue(5, false);
    EXPECT_TRUE(gate.IsRaised());
    gate.Flush(list);
    EXPECT_EQ(b.getInternalValue(), 5.0);
    // One store in b makes the pass visit all three, not only b.
    EXPECT_EQ(looks(), (std::vector<int>{2, 2, 2}));
    gate.Flush(list);
    EXPECT_EQ(looks(), (std::vector<int>{2, 2, 2}));

    // A value stored while the pass runs, into a parameter the pass has
    // already looked at, waits for the next pass instead of being lost.
    StoreDuringFlush store;
    // When c is flushed the listener stores 7 into a, which this pass has already visited, so a
    // stays dirty and the gate stays raised until the next pass.
    store.target = &a;
    store.value = 7;
    c.AddAudioThreadListener(&store);
    c.setValue(3, false);
    gate.Flush(list);
    EXPECT_EQ(c.getInternalValue(), 3.0);
    EXPECT_EQ(a.getInternalValue(), 0.0);
    EXPECT_TRUE(a.IsAudioDirty());
    EXPECT_TRUE(gate.IsRaised());
    gate.Flush(list);
    EXPECT_EQ(a.getInternalValue(), 7.0);
    EXPECT_FALSE(gate.IsRaised());
    c.RemoveAudioThreadListener(&store);

    // Each kind of value raises its owner's flag.
    for (const Kind kind : {Kind::Double, Kind::Int, Kind::Bool})
    {
        // Range [0, 8] with default 0 makes setValue(1) a real change for every kind, including
        // bool, since 1 is above 0.5.
        auto p = MakeParameter(kind, 0, 8, 0);
        td::ParameterFlushGate own;
        own.Watch(*p);
        const td::ProcessorParameterList one{p.get()};
        own.Flush(one);
        EXPECT_FALSE(own.IsRaised());
        p->setValue(1, false);
        EXPECT_TRUE(own.IsRaised());
        own.Flush(one);
        EXPECT_EQ(InternalValue(*p), 1.0);
    }
}

// setValue(v, true) leaves a UI request that a later silent store does not clear.
// notifyUIListeners delivers the newest message-side value once, returns true only when it
// delivered, and clears the request.
TEST(ProcessorParameter, UINotificationOnlyWhenAsked)
{
    ProcessorParameterInt p({ParamSource::EQ, 41, 2}, {"Type2", 0, 8, 4, 1});
    Recorder r;
    p.AddUIListener(&r);

    p.setValue(6, false);
    EXPECT_FALSE(p.notifyUIListeners());
    EXPECT_EQ(r.uiCalls, 0);

    p.setValue(7, true);
    p.setValue(5, false); // a later silent change still shows the newest value
    EXPECT_TRUE(p.notifyUIListeners());
    EXPECT_EQ(r.uiCalls, 1);
    EXPECT_EQ(r.lastUiValue, 5.0);
    EXPECT_EQ(r.lastUpid, (UPID{ParamSource::EQ, 41, 2}));
    EXPECT_FALSE(p.notifyUIListeners());
    EXPECT_EQ(r.uiCalls, 1);
}

TEST(ProcessorParameter, ListenerListsIgnoreDuplicatesAndNullAndToleranceRemovalDuringCalls)
{
    ProcessorParameterBool p({ParamSource::Processor, 3, 0}, {"Mute", 0, 1, 0, 1});
    std::vector<std::pair<int, double>> log;
    Recorder a(&log, 1), b(&log, 2);
    // Adding a duplicate or null returns Ok yet adds no call: the later log holds one entry each
    // for b and a, newest first.
    EXPECT_EQ(p.AddUIListener(&a), td::Ok);
    EXPECT_EQ(p.AddUIListener(&a), td::Ok);
    EXPECT_EQ(p.AddUIListener(nullptr), td::Ok);
    EXPECT_EQ(p.AddUIListener(&b), td::Ok);
    EXPECT_EQ(p.RemoveUIListener(nullptr), td::Ok);
    p.setValue(1, true);
    p.notifyUIListeners();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, 2);
    EXPECT_EQ(log[1].first, 1);

    // A listener that removes itself and the one after it while being told.
    struct Remover : td::IProcessorParameter::UIListener
    {
        td::IProcessorParameter* param = nullptr;
        td::IProcessorParameter::UIListener* other = nullptr;
        int calls = 0;
        // Called first because it was added last; it removes itself and a mid-call, and the walk
        // must still reach b and skip a.
        void parameterChangedAsync(UPID, double) override
        {
            ++calls;
            param->RemoveUIListener(this);
            param->RemoveUIListener(other);
        }
    } remover;
    remover.param = &p;
    remover.other = &a;
    p.AddUIListener(&remover);
    log.clear();
    p.setValue(0, true);
    p.notifyUIListeners();
    EXPECT_EQ(remover.calls, 1);
    // b (before remover) is still told; a was removed before its turn.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, 2);

    EXPECT_EQ(p.RemoveAudioThreadListener(&a), td::Ok); // absent: nothing
    EXPECT_EQ(p.AddAudioThreadListener(nullptr), td::Ok);
    p.setValue(1, false);
    // The null added to the audio list must not be called, so this flush completes with nothing
    // told.
    p.flushParameter();
}

// --- saved form ------------------------------------------------------------

std::uint64_t ReadU64(const std::vector<std::uint8_t>& d, size_t at)
{
    // Copies eight raw bytes at the offset in host byte order; the caller keeps at + 8 within the
    // data.
    std::uint64_t v = 0;
    std::memcpy(&v, d.data() + at, 8);
    return v;
}
std::uint32_t ReadU32(const std::vector<std::uint8_t>& d, size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}
std::uint16_t ReadU16(const std::vector<std::uint8_t>& d, size_t at)
{
    std::uint16_t v = 0;
    std::memcpy(&v, d.data() + at, 2);
    return v;
}
double ReadF64(const std::vector<std::uint8_t>& d, size_t at)
{
    double v = 0;
    std::memcpy(&v, d.data() + at, 8);
    return v;
}

// The saved chunk is 22 bytes: an 8-byte size counting the whole chunk, the 4-byte persist ID, a
// 2-byte schema number 0, and an 8-byte double holding the normalized value. Example: 5015 on [20,
// 20000] is (5015 - 20) / 19980 = 0.25, and 6 on [0, 8] is 0.75.
TEST(ProcessorParameter, ChunksRoundTripWithTheGoldenLayout)
{
    const struct
    {
        const char* what;
        Kind kind;
        std::uint32_t id;
        double minimum;
        double maximum;
        double value;
        double normalized;
    } cases[] = {
        {"pdbl", Kind::Double, 0x7064626C, 20, 20000, 5015, 0.25},
        {"pint", Kind::Int, 0x70696E74, 0, 8, 6, 0.75},
        {"pbln", Kind::Bool, 0x70626C6E, 0, 1, 1, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starting at the minimum makes the later setValue a change that the chunk must carry.
        auto saved = MakeParameter(c.kind, c.minimum, c.maximum, c.minimum);
        saved->setValue(c.value, false);
        EXPECT_EQ(saved->GetPersistID(), c.id);
        EXPECT_EQ(saved->GetSchemaNumber(), 0);

        td::KPSMemoryStream stream;
        ASSERT_EQ(saved->Save(&stream, true), td::Ok);
        const auto& bytes = stream.GetData();
        ASSERT_EQ(bytes.size(), 22u);
        EXPECT_EQ(ReadU64(bytes, 0), 22u);
        EXPECT_EQ(ReadU32(bytes, 8), c.id);
        EXPECT_EQ(ReadU16(bytes, 12), 0);
        EXPECT_EQ(ReadF64(bytes, 14), c.normalized);

        auto loaded = MakeParameter(c.kind, c.minimum, c.maximum, c.minimum);
        Recorder r;
        loaded->AddUIListener(&r);
        loaded->AddAudioThreadListener(&r);
        td::KPSMemoryStream in(bytes);
        ASSERT_EQ(loaded->Load(&in), td::Ok);
        // Loading the normalized form restores the plain value through the range, e.g. 0.25 back
        // to 5015.
        EXPECT_EQ(loaded->getValueNormalized(), c.normalized);
        EXPECT_EQ(loaded->getValue(), c.value);
        // Loads do not notify the views; the audio side learns at the next flush.
        EXPECT_FALSE(loaded->notifyUIListeners());
        EXPECT_EQ(r.audioCalls, 0);
        loaded->flushParameter();
        // The load left the parameter audio-dirty, so exactly one flush delivers the loaded value.
        EXPECT_EQ(r.audioCalls, 1);
        EXPECT_EQ(r.lastAudioValue, c.value);
    }
}

// Every strict prefix of a saved chunk, from 0 to 21 bytes, must fail to load and leave the
// default 1 with nothing dirty.
TEST(ProcessorParameter, TruncatedChunkOrOtherSchemaChangesNothing)
{
    ProcessorParameterDouble saved({ParamSource::Processor, 1, 0}, {"Gain", 0, 2, 1, 0});
    saved.setValue(2, false);
    td::KPSMemoryStream stream;
    ASSERT_EQ(saved.Save(&stream, true), td::Ok);
    const auto bytes = stream.GetData();

    for (size_t length = 0; length < bytes.size(); ++length)
    {
        SCOPED_TRACE(length);
        ProcessorParameterDouble loaded({ParamSource::Processor, 1, 0}, {"Gain", 0, 2, 1, 0});
        td::KPSMemoryStream in(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length));
        EXPECT_NE(loaded.Load(&in), td::Ok);
        EXPECT_EQ(loaded.getValue(), 1.0);
        EXPECT_FALSE(loaded.IsAudioDirty());
    }

    // A chunk whose size field says it ends before the value: the load
    // answers Ok (its owner reads on), reports the failure, applies nothing,
    // reads nothing past the chunk and leaves the stream at its end.
    for (std::uint64_t size = 14; size < bytes.size(); ++size)
    {
        SCOPED_TRACE(size);
        auto shortened = bytes;
        // Writes the claimed size into the first eight bytes, least significant byte first. Sizes
        // 14 to 21 cover the header but end before the double is complete.
        for (int i = 0; i < 8; ++i)
            shortened[static_cast<size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
        ProcessorParameterDouble loaded({ParamSource::Processor, 1, 0}, {"Gain", 0, 2, 1, 0});
        td::KPSMemoryStream in(shortened);
        td::KPSPersistDDX ddx(&in, false, true);
        testing::internal::CaptureStdout();
        // The stdout capture expects a diagnostic naming the parameter source file, while Xfer
        // still answers Ok.
        EXPECT_EQ(ddx.Xfer(static_cast<td::KPSPersistStream*>(&loaded)), td::Ok);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("ProcessorParameter.cpp("), std::string::npos) << printed;
        // The stream must sit exactly at the claimed chunk end, not at the real data end.
        EXPECT_EQ(in.Tell(), static_cast<std::int64_t>(size));
        EXPECT_EQ(loaded.getValue(), 1.0);
        EXPECT_FALSE(loaded.IsAudioDirty());
    }

    ProcessorParameterDouble p({ParamSource::Processor, 1, 0}, {"Gain", 0, 2, 1, 0});
    td::KPSMemoryStream empty;
    td::KPSPersistDDX ddx(&empty, true, false);
    // Persist with argument 1 answers NotImplemented and must write nothing to the stream.
    EXPECT_EQ(p.Persist(1, ddx), td::NotImplemented);
    EXPECT_EQ(empty.GetSize(), 0u);
}

// --- notification timer ----------------------------------------------------

TEST(ParameterNotificationTimer, IntervalSlowsAfterAChangeAndSettlesAt500)
{
    // The callback reports a delivery only while pending is set and then clears it, so only the
    // first tick delivers.
    int pending = 1;
    int calls = 0;
    td::ParameterNotificationTimer timer([&] {
        ++calls;
        const bool delivered = pending > 0;
        pending = 0;
        return delivered;
    });
    // Before any tick the interval is 100 ms, and the timer is not running until started.
    EXPECT_EQ(timer.GetIntervalMs(), 100); // 10 Hz at start
    EXPECT_FALSE(timer.IsRunning());

    // After the delivering tick, 20 ms; each quiet tick then takes max(current + 20, 50) capped at
    // 500: 50, 70, ... 490, then 500 repeatedly.
    std::vector<int> expected{20};
    for (int ms = 50; ms < 500; ms += 20)
        expected.push_back(ms);
    expected.push_back(500);
    expected.push_back(500);
    expected.push_back(500);

    std::vector<int> seen;
    for (size_t i = 0; i < expected.size(); ++i)
        seen.push_back(timer.Tick());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen[1], 50);
    EXPECT_EQ(seen[seen.size() - 4], 490);
    // Tick calls the callback exactly once per call.
    EXPECT_EQ(calls, static_cast<int>(expected.size()));

    // A change delivered while slow brings it back to 20 ms at once.
    pending = 1;
    EXPECT_EQ(timer.Tick(), 20);
    // Back at 20, the next quiet tick goes to 50, the floor, rather than 40.
    EXPECT_EQ(timer.Tick(), 50);
    EXPECT_EQ(timer.GetIntervalMs(), 50);
}

TEST(ParameterNotificationTimer, NextIntervalTable)
{
    const struct
    {
        int current;
        bool delivered;
        int next;
    } cases[] = {{100, false, 120}, {100, true, 20}, {20, false, 50}, {29, false, 50}, {30, false, 50},
                 {31, false, 51}, {480, false, 500}, {490, false, 500}, {500, false, 500}, {500, true, 20}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(td::ParameterNotificationTimer::NextInterval(c.current, c.delivered), c.next);
    }
}
} // namespace
