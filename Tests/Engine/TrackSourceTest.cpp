// The track node: the pan law, gain once per part, mono and many-channel
// buffers left unpanned, mute over solo, default restore, the embedded clip
// player and the saved loop range.

#include "RecorderRig.h"

#include "Engine/TrackProcessorSource.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace td;
using namespace td::test;

namespace
{
using TrackRig = SourceRig<TrackSource>;

// Builds the rig's factory for a track node with identifier `id`. The rig supplies its engine.
// Tests that check identifiers or persistence build TrackSource directly instead.
TrackRig::Factory MakeTrack(long long id = 3)
{
    return [id](IEngine* e) { return std::make_unique<TrackSource>(e, id); };
}

// Another upstream of the track's input pin (as the recorder is while the
// track records): writes the test signal, or constants, in the audio pass.
class SignalSource : public Processor
{
public:
    SignalSource() : Processor(0, 1) {}

    // Only the audio pass writes samples. Other passes return right after the base call, so a
    // prepare pass leaves the buffer untouched.
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override
    {
        Processor::Process(time, flags, buffer);
        if ((flags & RenderAudio) == 0)
            return Ok;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, m_constant != 0.0f ? m_constant : InputSample(m_frame + i, ch));
        m_frame += buffer.getNumSamples();
        // Clearing RenderSilent marks the buffer as carrying signal for whatever reads these flags
        // next.
        flags &= ~RenderSilent;
        return Ok;
    }

    // Zero selects the test signal, so this source cannot produce a constant of exactly zero.
    float m_constant = 1.0f; // 0: the test signal
    long long m_frame = 0;
};

// Attaches `source` to input pin 0 of the rig's track.
void Feed(TrackRig& rig, SignalSource& source)
{
    // Links both sides: the track's input pin 0 takes the source as an upstream, and the source
    // records the track on its own pin 0. Unfeed undoes only the track's side.
    rig.node().Attach(&source, 0, true, 0);
    source.Attach(&rig.node(), 0, false, 0);
}

void Unfeed(TrackRig& rig, SignalSource& source) { rig.node().Detach(&source, 0, true, 0); }

// Writes a file of `frames` frames holding `value` on every channel.
juce::File WriteConstantWav(const juce::File& file, int channels, int frames, float value)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 44100, unsigned(channels), 16, {}, 0));
    juce::AudioBuffer<float> audio(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill(audio.getWritePointer(ch), value, frames);
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    return file;
}
} // namespace

//==============================================================================
TEST(TrackSource, PanLawTableAndGainOncePerPart)
{
    struct Case
    {
        double pan;
        double gain;
        float left;
        float right;
    };
    // At unity gain the rows follow left = 1.414214·cos((pan+1)·π/4) and right =
    // 1.414214·sin((pan+1)·π/4). Pan 0 gives 1 on both sides; pan 0.5 gives 1.414214·0.382683 =
    // 0.541196 on the left. The gained rows apply the gain once: pan 0.5 at gain 0.5 gives
    // 0.270598, where applying it twice would give 0.135299.
    const Case cases[] = {
        {-1.0, 1.0, 1.414214f, 0.0f},
        {-0.5, 1.0, 1.306563f, 0.541196f},
        {0.0, 1.0, 1.0f, 1.0f},
        {0.5, 1.0, 0.541196f, 1.306563f},
        {1.0, 1.0, 0.0f, 1.414214f},
        // The gain acts once per part (not again in the finishing pass).
        {0.0, 0.5, 0.5f, 0.5f},
        {0.5, 0.5, 0.270598f, 0.6532815f},
        {0.0, 2.0, 2.0f, 2.0f},
        {-0.5, 0.0, 0.0f, 0.0f},
    };
    // A host pull of 441 matches the rig's block size, while 1000 is not a multiple of it, so the
    // values must hold across part boundaries. Frames 0, 440 and host-1 cover the first frame, a
    // block end and the last frame.
    for (int host : {441, 1000})
    {
        SignalSource source;
        // One rig and one source serve every case of a host size. Each case sets new values just
        // before its pull, so frame 0 must already show them, with nothing left over from the
        // previous case.
        TrackRig rig(MakeFormat(44100, 441, {}, 2), 0, MakeTrack());
        Feed(rig, source);
        for (const auto& c : cases)
        {
            SCOPED_TRACE("pan " + std::to_string(c.pan) + ", gain " + std::to_string(c.gain) + ", host "
                         + std::to_string(host));
            float left = 0, right = 0;
            // The static pan law is compared to the table only at unity gain, since the other rows
            // fold the gain into left and right.
            TrackSource::PanGains(c.pan, left, right);
            if (c.gain == 1.0)
            {
                EXPECT_NEAR(left, c.left, 1e-6f);
                EXPECT_NEAR(right, c.right, 1e-6f);
            }
            rig.node().GetPanParameter().setValue(c.pan, false);
            rig.node().GetGainParameter().setValue(c.gain, false);
            rig.Pull(host);
            for (int i : {0, 440, host - 1})
            {
                EXPECT_NEAR(rig.out.getSample(0, i), c.left, 1e-6f) << "frame " << i;
                EXPECT_NEAR(rig.out.getSample(1, i), c.right, 1e-6f) << "frame " << i;
            }
        }
        Unfeed(rig, source);
    }
}

TEST(TrackSource, CentreAndUnityLeaveStereoBitIdentical)
{
    SignalSource source;
    source.m_constant = 0.0f;
    TrackRig rig(MakeFormat(44100, 441, {}, 2), 0, MakeTrack());
    Feed(rig, source);
    rig.Pull(441);
    // This is exact equality, not a tolerance. At centre pan and unity gain the samples must pass
    // through unchanged, so both centre pan gains have to be exactly 1.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 441; ++i)
            ASSERT_EQ(rig.out.getSample(ch, i), InputSample(i, ch)) << "channel " << ch << " frame " << i;
    Unfeed(rig, source);
}

TEST(TrackSource, BuffersThatAreNotStereoAreNotPanned)
{
    for (int outputs : {1, 3, 4})
    {
        SCOPED_TRACE(std::to_string(outputs) + " channels");
        SignalSource source;
        TrackRig rig(MakeFormat(44100, 441, {}, outputs), 0, MakeTrack());
        Feed(rig, source);
        rig.node().GetPanParameter().setValue(1.0, false);
        rig.node().GetGainParameter().setValue(0.5, false);
        rig.Pull(441);
        for (int ch = 0; ch < outputs; ++ch)
            EXPECT_EQ(rig.out.getSample(ch, 100), 0.5f) << "only gained, channel " << ch;
        Unfeed(rig, source);
    }
}

TEST(TrackSource, MuteBeatsSoloAndSoloMarksThePass)
{
    struct Case
    {
        bool solo;
        bool mute;
        bool audible;
    };
    // All four solo/mute combinations are covered. Audible is simply not muted, so solo never
    // overrides mute.
    for (const auto& c : {Case{false, false, true}, Case{true, false, true}, Case{false, true, false},
                          Case{true, true, false}})
    {
        SCOPED_TRACE(std::string("solo ") + (c.solo ? "on" : "off") + ", mute " + (c.mute ? "on" : "off"));
        SignalSource source;
        TrackRig rig(MakeFormat(44100, 441, {}, 2), 0, MakeTrack());
        Feed(rig, source);
        rig.node().GetSoloParameter().setValue(c.solo ? 1.0 : 0.0, false);
        rig.node().GetMuteParameter().setValue(c.mute ? 1.0 : 0.0, false);
        rig.Pull(441); // brings the values to the audio side
        EXPECT_EQ(rig.out.getMagnitude(0, 441) > 0.0f, c.audible);

        // The passes one by one, as the render driver runs them.
        juce::AudioBuffer<float> buffer(2, 441);
        // Fresh flags are passed for each pass. The prepare pass must already raise RenderSolo for
        // a soloed track, and the audio pass must raise it again.
        int flags = RenderPrepare;
        rig.node().Process(Time::Samples(0), flags, buffer);
        EXPECT_EQ((flags & RenderSolo) != 0, c.solo) << "prepare pass";
        // The audio pass starts marked silent. The track must clear RenderSilent when audible and
        // leave it set when muted.
        flags = RenderAudio | RenderSilent;
        rig.node().Process(Time::Samples(0), flags, buffer);
        EXPECT_EQ((flags & RenderSolo) != 0, c.solo) << "audio pass";
        EXPECT_EQ((flags & RenderSilent) != 0, !c.audible) << "audio pass";
        EXPECT_EQ(buffer.getMagnitude(0, 441) > 0.0f, c.audible);
        if (!c.audible)
        {
            // A newly constructed JUCE buffer is not marked as cleared, so this holds only if the
            // muted track cleared it.
            EXPECT_TRUE(buffer.hasBeenCleared());
        }
        Unfeed(rig, source);
    }
}

TEST(TrackSource, RestoreDefaultsKeepsSolo)
{
    TrackSource track(nullptr, 1);
    track.GetGainParameter().setValue(0.3, false);
    track.GetPanParameter().setValue(-0.7, false);
    track.GetMuteParameter().setValue(1.0, false);
    track.GetSoloParameter().setValue(1.0, false);
    // Gain, pan and mute return to their defaults while solo stays on, and the gain parameter is
    // left with a UI notification pending.
    ASSERT_EQ(track.RestoreDefaultSettings(), Ok);
    EXPECT_EQ(track.GetGainParameter().getValue(), 1.0);
    EXPECT_EQ(track.GetPanParameter().getValue(), 0.0);
    EXPECT_EQ(track.GetMuteParameter().getValue(), 0.0);
    EXPECT_EQ(track.GetSoloParameter().getValue(), 1.0);
    EXPECT_TRUE(track.GetGainParameter().IsUINotifyPending()) << "the views are told";
}

TEST(TrackSource, NodeShapeParametersAndEffects)
{
    TrackSource track(nullptr, 42);
    long long id = 0;
    // The identifier given at construction is reported both through GetID's out-parameter and by
    // GetTrackID.
    track.GetID(&id);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(track.GetTrackID(), 42);
    EXPECT_EQ(track.GetNumPins(true), 1);
    EXPECT_EQ(track.GetNumPins(false), 1);
    // At construction, the track's single input pin is fed by its embedded clip source, and that
    // output pin has no other attachment.
    EXPECT_TRUE(track.GetInputPin(0)->HasUpstream(track.GetClipSource()->GetOutputPin(0)));
    EXPECT_EQ(track.GetClipSource()->GetOutputPin(0)->GetAttachmentCount(), 1);

    struct Param
    {
        std::int32_t id;
        const char* name;
        double minimum, maximum, defaultValue, interval;
    };
    // Expected descriptors, with UPID indices 0 to 3 in this order. Interval 1 makes mute and solo
    // on/off steps; interval 0 leaves gain (0 to 2, default 1) and pan (-1 to 1) continuous.
    const Param params[] = {{0, "Track Gain", 0, 2, 1, 0},
                            {1, "Track Pan", -1, 1, 0, 0},
                            {2, "Track Mute", 0, 1, 0, 1},
                            {3, "Track Solo", 0, 1, 0, 1}};
    ASSERT_EQ(track.GetProcessorParameters().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        const auto info = track.GetProcessorParameters()[i]->getParamInfo();
        SCOPED_TRACE(params[i].name);
        EXPECT_EQ(track.GetProcessorParameters()[i]->getUPID(), (UPID{ParamSource::Processor, params[i].id, 0}));
        EXPECT_EQ(info.m_name, params[i].name);
        EXPECT_EQ(info.m_minimum, params[i].minimum);
        EXPECT_EQ(info.m_maximum, params[i].maximum);
        EXPECT_EQ(info.m_defaultValue, params[i].defaultValue);
        EXPECT_EQ(info.m_interval, params[i].interval);
    }

    const ParamSource order[] = {ParamSource::Distortion, ParamSource::Compressor, ParamSource::EQ,
                                 ParamSource::Reverb};
    // Each effect is found by type and must read from input pin 0. The loop does not check the
    // order of blocks in the chain.
    for (auto type : order)
    {
        DSPBlock* block = nullptr;
        ASSERT_EQ(track.GetChain().GetDSPBlockOfType(type, &block), Ok) << int(type);
        EXPECT_EQ(block->GetInputPin(), 0);
    }

    // Muting the track's audio is forwarded to the embedded clip source, and unmuting clears it
    // there as well.
    track.SetMuteAudio(true);
    EXPECT_TRUE(track.GetMuteAudio());
    EXPECT_TRUE(track.GetClipSource()->GetMute());
    track.SetMuteAudio(false);
    EXPECT_FALSE(track.GetClipSource()->GetMute());
}

TEST(TrackSource, PlaysItsClipsThroughTheEmbeddedPlayer)
{
    TempFolder folder;
    TrackRig rig(MakeFormat(44100, 441, {}, 2), 0, MakeTrack());
    const juce::File file = WriteConstantWav(folder.GetChild("take.wav"), 1, 44100, 0.25f);

    AudioClipVector clips(&rig.engine);
    clips.SetAudioFolder(folder.GetFolder().getFullPathName().toStdString());
    AudioClip clip(&rig.engine);
    clip.SetFileName(file.getFullPathName().toStdString());
    clip.SetReader(AudioClip::FileReader(rig.engine.GetAudioFormatManager().createReaderFor(file)), false);
    ASSERT_EQ(clip.AddRegion(Time::Samples(0), Time::Samples(0), Time::Unknown()), 0);
    clips.AddAudioClip(clip, false);
    rig.node().SetAudioClips(&clips);
    rig.node().GetPanParameter().setValue(-1.0, false);

    rig.transport().Start(false);
    rig.Pull(441);
    rig.Pull(441);
    // A mono file on both channels, then panned hard left.
    EXPECT_NEAR(rig.out.getSample(0, 200), 0.25f * 1.414214f, 1e-4f);
    // Hard left gives 1.414214 on the left and exactly 0 on the right. So 0.25 × 1.414214 ≈
    // 0.353553, and the 1e-4 tolerance absorbs the 16-bit rounding of 0.25.
    EXPECT_EQ(rig.out.getSample(1, 200), 0.0f);

    rig.node().SetMuteAudio(true); // the track records: its clips are silent
    rig.Pull(441);
    // With the clip source muted and nothing else feeding the track, the whole pull is silent.
    // Unmuting restores sound on the next pull.
    EXPECT_EQ(rig.out.getMagnitude(0, 441), 0.0f);
    rig.node().SetMuteAudio(false);
    rig.Pull(441);
    EXPECT_GT(rig.out.getMagnitude(0, 441), 0.0f);

    rig.transport().Stop(false);
    // Stops the transport, then clears the node's reference to `clips`, a local destroyed before
    // the rig.
    rig.node().SetAudioClips(nullptr);
}

TEST(TrackSource, LoopRangeAndParametersRoundTrip)
{
    TrackSource saved(nullptr, 1);
    saved.GetGainParameter().setValue(0.7, false);
    saved.GetPanParameter().setValue(-0.25, false);
    saved.GetSoloParameter().setValue(1.0, false);
    // The loop end is in samples and the start in measure/beat/tick, so the round trip must keep
    // each value's own format.
    saved.GetClipSource()->SetLoopEnd(Time::Samples(200000));
    saved.GetClipSource()->SetLoopStart(Time(MeasureBeatTick(2, 1, 0)));
    saved.GetClipSource()->SetIsLoop(true);

    KPSMemoryStream stream;
    ASSERT_EQ(saved.Save(&stream, true), Ok);
    const std::vector<std::uint8_t> bytes = stream.GetData();

    TrackSource loaded(nullptr, 2);
    KPSMemoryStream in(bytes);
    ASSERT_EQ(loaded.Load(&in), Ok);
    EXPECT_TRUE(loaded.GetClipSource()->GetIsLoop());
    const Time start = loaded.GetClipSource()->GetLoopStart();
    const Time end = loaded.GetClipSource()->GetLoopEnd();
    EXPECT_TRUE(start.IsMBT());
    EXPECT_EQ(start.GetMeasureBeatTick(), MeasureBeatTick(2, 1, 0));
    EXPECT_TRUE(end.IsSamples());
    EXPECT_EQ(end.GetValue(), 200000.0);
    EXPECT_DOUBLE_EQ(loaded.GetGainParameter().getValue(), 0.7);
    EXPECT_DOUBLE_EQ(loaded.GetPanParameter().getValue(), -0.25);
    EXPECT_EQ(loaded.GetSoloParameter().getValue(), 1.0);

    // The processor body is followed by the loop flag and two nested 'time'
    // chunks of 23 bytes each: header, format byte, 64-bit value.
    ASSERT_GT(bytes.size(), 47u);
    // One flag byte plus two 23-byte time chunks gives 47. Each chunk has a 14-byte header (an
    // 8-byte size, then a 4-byte identifier), a format byte at offset 14 and an 8-byte value. The
    // start chunk begins at flagAt+1 and the end chunk at flagAt+24.
    const size_t flagAt = bytes.size() - 47;
    // A flag byte of 1 records the loop as on.
    EXPECT_EQ(bytes[flagAt], 1);
    for (size_t at : {flagAt + 1, flagAt + 24})
    {
        std::uint64_t chunkSize = 0;
        std::uint32_t id = 0;
        std::memcpy(&chunkSize, &bytes[at], 8);
        std::memcpy(&id, &bytes[at + 8], 4);
        EXPECT_EQ(chunkSize, 23u);
        EXPECT_EQ(id, kChunkIdTime);
    }
    // Offset 14 of each time chunk is its format byte: MBT for the start and samples for the end.
    EXPECT_EQ(bytes[flagAt + 1 + 14], std::uint8_t(Time::TimeFormat::MBT));
    EXPECT_EQ(bytes[flagAt + 24 + 14], std::uint8_t(Time::TimeFormat::Samples));

    // A chunk cut inside the loop end (its size field patched to match) still
    // loads: the flag and the loop start are applied, the loop end that no
    // longer fits is reported and left as it was, and the stream ends up
    // after the chunk.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 10);
    // Dropping the last 10 bytes leaves only 13 of the end chunk's 23 bytes, which stops inside
    // its 14-byte header. The outer size field at offset 0 is rewritten to the shorter length, so
    // the outer chunk still looks complete.
    const std::uint64_t size = cut.size();
    std::memcpy(cut.data(), &size, sizeof(size)); // the chunk header's size field
    TrackSource broken(nullptr, 4);
    // A fresh node's loop end, compared later to show that the damaged value was never applied.
    const Time endBefore = broken.GetClipSource()->GetLoopEnd();
    KPSMemoryStream cutStream(cut);
    // The error goes to stdout, naming the source file and "PersistDDX error 1", while Load still
    // returns Ok.
    testing::internal::CaptureStdout();
    EXPECT_EQ(broken.Load(&cutStream), Ok);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("TrackProcessorSource.cpp("), std::string::npos) << printed;
    EXPECT_NE(printed.find(") PersistDDX error 1"), std::string::npos) << printed;
    // After the error the reader sits at the end of the outer chunk, which here is also the end of
    // the stream.
    EXPECT_EQ(cutStream.Tell(), static_cast<std::int64_t>(cut.size()));
    EXPECT_TRUE(broken.GetClipSource()->GetIsLoop());
    EXPECT_EQ(broken.GetClipSource()->GetLoopStart().GetMeasureBeatTick(), MeasureBeatTick(2, 1, 0));
    EXPECT_EQ(broken.GetClipSource()->GetLoopEnd().GetValue(), endBefore.GetValue());
    EXPECT_DOUBLE_EQ(broken.GetGainParameter().getValue(), 0.7);
}

namespace
{
// Offset of the first chunk with identifier `id` at or after `from`: the
// identifier sits 8 bytes into a chunk and is stored little-endian.
size_t FindChunk(const std::vector<std::uint8_t>& bytes, std::uint32_t id, size_t from)
{
    // Scans byte by byte, so any four bytes equal to `id` match, value bytes included. The
    // condition `at + 12 <= size` keeps the read inside the vector. A miss returns bytes.size(),
    // which callers reject with ASSERT_LT.
    for (size_t at = from; at + 12 <= bytes.size(); ++at)
    {
        std::uint32_t value = 0;
        std::memcpy(&value, &bytes[at + 8], 4);
        if (value == id)
            return at;
    }
    return bytes.size();
}

std::uint64_t ChunkSizeAt(const std::vector<std::uint8_t>& bytes, size_t at)
{
    std::uint64_t size = 0;
    // The first 8 bytes of a chunk hold its size including its own header, as the 23-byte time
    // chunks show.
    std::memcpy(&size, &bytes[at], 8);
    return size;
}
} // namespace

TEST(TrackSource, ADamagedParameterInsideAnEffectCostsOnlyThatEffectsRemainingValues)
{
    constexpr std::uint32_t kBlockId = 0x64626C6B;  // 'dblk'
    constexpr std::uint32_t kDoubleId = 0x7064626C; // 'pdbl'

    TrackSource saved(nullptr, 1);
    ASSERT_EQ(saved.GetChain().GetNumBlocks(), 4);
    saved.GetGainParameter().setValue(0.7, false);
    saved.GetPanParameter().setValue(0.5, false);
    saved.GetClipSource()->SetLoopEnd(Time::Samples(96000));
    saved.GetClipSource()->SetLoopStart(Time::Samples(48000));
    saved.GetClipSource()->SetIsLoop(true);
    // Every parameter of every block gets a value away from its default, so
    // that what loads and what does not shows.
    std::vector<std::vector<double>> savedValues;
    for (int b = 0; b < 4; ++b)
    {
        std::vector<IProcessorParameter*> parameters;
        saved.GetChain().GetBlock(b)->GetParameters(parameters);
        ASSERT_FALSE(parameters.empty());
        savedValues.emplace_back();
        for (auto* p : parameters)
        {
            // Each normalized value goes to the far end: above 0.5 becomes 0, anything else
            // becomes 1, so each value moves away from its default (for example 0.3 → 1 and 0.8 →
            // 0). The value is read back rather than assumed, so any snapping by the parameter is
            // what gets compared.
            p->setValueNormalized(p->getValueNormalized() > 0.5 ? 0.0 : 1.0, false);
            savedValues.back().push_back(p->getValueNormalized());
        }
    }

    KPSMemoryStream stream;
    ASSERT_EQ(saved.Save(&stream, true), Ok);
    std::vector<std::uint8_t> bytes = stream.GetData();

    // Damage the first 'pdbl' inside the first 'dblk': a wrong identifier.
    const size_t block = FindChunk(bytes, kBlockId, 14);
    ASSERT_LT(block, bytes.size());
    const size_t blockEnd = block + ChunkSizeAt(bytes, block);
    const size_t damaged = FindChunk(bytes, kDoubleId, block);
    // The damaged chunk must lie inside this block, not in a later one.
    ASSERT_LT(damaged, blockEnd);
    // Which entry of the block it is: entries are id, index, 22-byte chunk,
    // after the block header, the generation header and the count.
    const size_t entry = (damaged - (block + 14 + 14 + 4 + 8)) / 30;
    // The exact-position check rejects a match that does not fall on an entry boundary.
    ASSERT_EQ(block + 14 + 14 + 4 + 8 + entry * 30, damaged);
    // Overwrites the identifier's first byte, the low byte of the little-endian value. The chunk
    // then no longer reads as 'pdbl', while its size field stays intact.
    bytes[damaged + 8] = 'x';

    // The damaged chunk inside a longer stream: what follows it must still
    // read correctly.
    const std::int32_t kSentinel = 0x5A5A1234;
    std::vector<std::uint8_t> withTail = bytes;
    withTail.resize(bytes.size() + 4);
    // A 4-byte sentinel after the saved data shows whether the reader consumed exactly the saved
    // bytes and no more.
    std::memcpy(&withTail[bytes.size()], &kSentinel, 4);

    TrackSource loaded(nullptr, 2);
    KPSMemoryStream in(withTail);
    // The node is read through a DDX reader directly rather than through Load, so the same reader
    // can then read the sentinel.
    KPSPersistDDX ddx(&in, false, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ddx.Xfer(static_cast<KPSPersistStream*>(&loaded)), Ok);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(") PersistDDX error"), std::string::npos) << printed;

    // Despite the damage, the position lands exactly at the end of the saved data.
    EXPECT_EQ(in.Tell(), static_cast<std::int64_t>(bytes.size()));
    std::int32_t tail = 0;
    ASSERT_EQ(ddx.Xfer(&tail), Ok);
    EXPECT_EQ(tail, kSentinel);

    // The node's own values, its whole chain and its loop range are there.
    EXPECT_DOUBLE_EQ(loaded.GetGainParameter().getValue(), 0.7);
    EXPECT_DOUBLE_EQ(loaded.GetPanParameter().getValue(), 0.5);
    EXPECT_TRUE(loaded.GetClipSource()->GetIsLoop());
    EXPECT_EQ(loaded.GetClipSource()->GetLoopStart().GetValue(), 48000.0);
    EXPECT_EQ(loaded.GetClipSource()->GetLoopEnd().GetValue(), 96000.0);
    ASSERT_EQ(loaded.GetChain().GetNumBlocks(), 4);
    for (int b = 0; b < 4; ++b)
    {
        SCOPED_TRACE(b);
        EXPECT_EQ(loaded.GetChain().GetBlock(b)->GetBlockType(), saved.GetChain().GetBlock(b)->GetBlockType());
        std::vector<IProcessorParameter*> parameters;
        std::vector<IProcessorParameter*> defaults;
        loaded.GetChain().GetBlock(b)->GetParameters(parameters);
        // A new node for each block supplies the defaults that the lost entries must keep.
        TrackSource fresh(nullptr, 5);
        fresh.GetChain().GetBlock(b)->GetParameters(defaults);
        ASSERT_EQ(parameters.size(), savedValues[static_cast<size_t>(b)].size());
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            SCOPED_TRACE(i);
            // The first block's entries load up to the damaged one; from it
            // on they keep their defaults. Every other block loads whole.
            const bool lost = b == 0 && i >= entry;
            // If the damage falls on entry 1, for example, entry 0 of block 0 keeps its flipped
            // value and entries 1 onward expect defaults.
            const double expected = lost ? defaults[i]->getValueNormalized() : savedValues[static_cast<size_t>(b)][i];
            EXPECT_DOUBLE_EQ(parameters[i]->getValueNormalized(), expected);
        }
    }
}
