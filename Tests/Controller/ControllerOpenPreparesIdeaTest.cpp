// Opening an idea whose clips are at another rate than the stream: the
// controller prepares the idea's graph before it takes the stream lock, so
// that when the engine's Initialize starts (under the lock, while the host's
// audio callback plays silence) every clip already reads at the stream's
// rate; the idea's clips share one table. (That Initialize then builds and
// allocates nothing is shown by the engine's GraphPreparation test, where no
// other thread of the process can build a table meanwhile.)

#include "ControllerFixture.h"

#include "DSP/AudResampler.h"
#include "Engine/AudioClipVector.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/Track.h"

#include <memory>
#include <set>
#include <vector>

namespace td::test
{
namespace
{
using OpenIdea = ControllerTest;

constexpr int kClips = 12;

// The clips of the open idea, and how many of them do not read at `rate`.
int CountClipsNotAt(TDController& controller, double rate, int& clipsSeen)
{
    int notAtRate = 0;
    clipsSeen = 0;
    Idea* idea = controller.GetIdea();
    if (idea == nullptr)
        return -1;
    for (int t = 0; t < 4; ++t)
    {
        Track* track = idea->GetTrack(t);
        if (track == nullptr)
            continue;
        AudioClipVector& clips = track->GetAudioClips();
        for (int k = 0; k < clips.GetNumClips(); ++k)
        {
            AudioClip* clip = clips.GetClip(static_cast<unsigned>(k));
            std::lock_guard<std::recursive_mutex> lock(clip->GetClipLock());
            ++clipsSeen;
            if (clip->GetResamplingReader().GetTargetRate() != rate)
                ++notAtRate;
        }
    }
    return notAtRate;
}

TEST_F(OpenIdea, ClipsAtAnotherRateArePreparedBeforeTheStreamLockAndShareOneTable)
{
    auto controller = MakeWithIdea(nullptr, false);
    const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), 4410, 44100.0);
    juce::String path;
    juce::Uuid uuid;
    OnMessageThread([&] {
        controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 64));
        controller->GetEngineController()->StartStreaming();
        for (int i = 0; i < kClips; ++i)
            ASSERT_EQ(Ok, controller->AddTrackAudioClip(i % 4, tone.getFullPathName(), false, -1));
        ASSERT_EQ(Ok, controller->SaveModel());
        ASSERT_EQ(Ok, controller->GetIdeaUuid(uuid));
        path = controller->GetModelPath();
        ASSERT_EQ(Ok, controller->UnloadModel());
    });

    auto* engine = dynamic_cast<Engine*>(controller->GetEngineController());
    ASSERT_NE(nullptr, engine);
    int initializations = 0;
    int unpreparedAtLock = -1;
    int clipsAtLock = 0;
    engine->SetInitializeHook([&](bool begins) {
        if (begins)
        {
            ++initializations;
            unpreparedAtLock = CountClipsNotAt(*controller, 48000.0, clipsAtLock);
        }
    });

    Result opened = -1;
    OnMessageThread([&] { opened = controller->CreateOrLoadModel(path, true, uuid, false); });
    engine->SetInitializeHook(nullptr);
    ASSERT_EQ(Ok, opened);
    EXPECT_EQ(1, initializations);
    EXPECT_EQ(kClips, clipsAtLock);
    EXPECT_EQ(0, unpreparedAtLock);

    // The idea's clips, all alive: one table object for the one rate pair.
    std::set<const AudResampler::Table*> tables;
    std::vector<std::shared_ptr<const AudResampler::Table>> held;
    OnMessageThread([&] {
        Idea* idea = controller->GetIdea();
        ASSERT_NE(nullptr, idea);
        for (int t = 0; t < 4; ++t)
        {
            Track* track = idea->GetTrack(t);
            ASSERT_NE(nullptr, track);
            AudioClipVector& clips = track->GetAudioClips();
            for (int k = 0; k < clips.GetNumClips(); ++k)
            {
                AudioClip* clip = clips.GetClip(static_cast<unsigned>(k));
                std::lock_guard<std::recursive_mutex> lock(clip->GetClipLock());
                EXPECT_EQ(48000.0, clip->GetResamplingReader().GetTargetRate());
                held.push_back(clip->GetResamplingReader().GetConverter().GetTable());
                tables.insert(held.back().get());
            }
        }
    });
    EXPECT_EQ(static_cast<size_t>(kClips), held.size());
    EXPECT_EQ(1u, tables.size());
    EXPECT_EQ(0u, tables.count(nullptr));
    OnMessageThread([&] { controller->GetEngineController()->StopStreaming(); });
}
} // namespace
} // namespace td::test
