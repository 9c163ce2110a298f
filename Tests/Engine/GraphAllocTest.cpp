// Rendering an idea-shaped graph allocates nothing on the audio thread once
// the format is set: an idea sink with its master effects, four track-like
// nodes with effect chains (one soloed), a solo-safe metronome-like source,
// parameter changes flushed in the prepare pass, buffers split at the loop
// end, host blocks smaller than announced and host blocks larger than
// announced (rendered in slices).

#include "GraphTestNodes.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <vector>

// Audio buffers take their storage with malloc (juce::HeapBlock), which the
// counting operator new does not see. Under AddressSanitizer every malloc
// and operator new passes the allocator's hooks, so the test counts those
// too.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TD_GRAPH_ALLOC_MALLOC_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TD_GRAPH_ALLOC_MALLOC_HOOKS)
#define TD_GRAPH_ALLOC_MALLOC_HOOKS 1
#endif

#if TD_GRAPH_ALLOC_MALLOC_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace
{
using namespace td;
using namespace td::test;

#if TD_GRAPH_ALLOC_MALLOC_HOOKS
thread_local bool t_countMallocs = false;
thread_local std::size_t t_mallocs = 0;

void OnMalloc(const volatile void*, std::size_t)
{
    if (t_countMallocs)
        ++t_mallocs;
}
void OnFree(const volatile void*) {}

// Installed while the process starts, before any other thread runs.
const int g_mallocHooks = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
#endif

// Counts every heap allocation of the current thread (malloc included) while
// alive; without AddressSanitizer only operator new is counted.
class ScopedHeapCounter
{
public:
    ScopedHeapCounter()
    {
#if TD_GRAPH_ALLOC_MALLOC_HOOKS
        m_start = t_mallocs;
        t_countMallocs = true;
#endif
    }
    ~ScopedHeapCounter()
    {
#if TD_GRAPH_ALLOC_MALLOC_HOOKS
        t_countMallocs = false;
#endif
    }
    ScopedHeapCounter(const ScopedHeapCounter&) = delete;
    ScopedHeapCounter& operator=(const ScopedHeapCounter&) = delete;

    // Allocations through malloc or operator new since construction.
    std::size_t GetMallocCount() const
    {
#if TD_GRAPH_ALLOC_MALLOC_HOOKS
        return t_mallocs - m_start;
#else
        return 0;
#endif
    }
    static bool SeesMalloc()
    {
#if TD_GRAPH_ALLOC_MALLOC_HOOKS
        return g_mallocHooks > 0;
#else
        return false;
#endif
    }

private:
    std::size_t m_start = 0;
};

DSPBlockFactory::Pointer MakeEq() { return DSPBlockFactory::Pointer(new PassThroughBlock(ParamSource::EQ)); }
DSPBlockFactory::Pointer MakeReverb() { return DSPBlockFactory::Pointer(new PassThroughBlock(ParamSource::Reverb)); }
DSPBlockFactory::Pointer MakeLimiter() { return DSPBlockFactory::Pointer(new PassThroughBlock(ParamSource::Limiter)); }

TEST(GraphAlloc, TheHeapCounterSeesMallocUnderAddressSanitizer)
{
    if (!ScopedHeapCounter::SeesMalloc())
        GTEST_SKIP() << "malloc is only counted under AddressSanitizer";
    ScopedHeapCounter heap;
    juce::AudioBuffer<float> buffer(2, 1000); // juce::HeapBlock: malloc
    EXPECT_GE(heap.GetMallocCount(), 1u);
}

TEST(GraphAlloc, RenderingAGraphOfSeveralNodesAndChainsAllocatesNothing)
{
    const ScopedDSPBlockRegistration eq(ParamSource::EQ, &MakeEq);
    const ScopedDSPBlockRegistration reverb(ParamSource::Reverb, &MakeReverb);
    const ScopedDSPBlockRegistration limiter(ParamSource::Limiter, &MakeLimiter);

    for (const int block : {1, 64, 512, 4096})
    {
        std::ostringstream trace;
        trace << "block " << block;
        SCOPED_TRACE(trace.str());

        GraphRig rig(48000.0, block);
        std::vector<TestSource*> sources;
        std::vector<TestMixer*> tracks;
        for (int t = 0; t < 4; ++t)
        {
            // A track: its source feeds a node whose chain runs four blocks,
            // one of them a nested chain.
            auto* track = rig.AddSource(new TestMixer());
            const long long trackId = rig.lastAddedId;
            for (int b = 0; b < 3; ++b)
                track->AddDspBlock(new PassThroughBlock());
            auto nested = std::make_unique<DSPChain>();
            nested->AddDSPBlock(new PassThroughBlock());
            track->AddDspBlock(nested.release());
            auto* source = new TestSource(&rig.engine, 0.1f * float(t + 1));
            source->m_sine = t == 2;
            const long long sourceId = rig.graph->GetNextId();
            rig.graph->AddProcessor(sourceId, source);
            ASSERT_EQ(rig.graph->AddConnection(sourceId, trackId, 0, 0), Ok);
            sources.push_back(source);
            tracks.push_back(track);
        }
        auto* click = rig.AddSource(new TestSource(&rig.engine, 0.05f), 1);
        click->m_soloSafe = true;
        sources[1]->m_solo = true;

        ASSERT_EQ(rig.Start(), Ok);
        rig.Transport().SetLoopStartTime(Time::Samples(0));
        rig.Transport().SetLoopEndTime(Time::Samples(3LL * block + block / 2 + 1));
        rig.Transport().SetIsLooping(true);
        rig.Transport().Start(false);

        const int smaller = block > 1 ? block / 2 + 1 : 1;
        const int larger = block * 2 + 3;
        // Warm-up at the announced size and below. The first host block
        // larger than announced comes only in the measured part.
        for (int i = 0; i < 8; ++i)
            rig.Pull(block);
        rig.Pull(smaller);

        const int audiosBefore = rig.probe->m_audios;
        {
            ScopedHeapCounter heap;
            ScopedAllocationCounter counter;
            for (int i = 0; i < 16; ++i)
            {
                // Parameter changes cross to the audio side in the next
                // prepare pass.
                sources[static_cast<size_t>(i % 4)]->m_level.setValue(0.5 + 0.1 * (i % 3), true);
                rig.sink->GetMasterGain().setValue(i % 2 == 0 ? 0.8 : 1.0, true);
                sources[0]->m_muted = (i % 5) == 0;
                rig.Pull(block);
            }
            rig.Pull(smaller);
            rig.Pull(larger);
            rig.Pull(block);
            const std::size_t news = counter.GetCount();
            const std::size_t mallocs = heap.GetMallocCount();
            EXPECT_EQ(news, 0u);
            EXPECT_EQ(mallocs, 0u) << "buffers took storage on the audio thread";
        }
        EXPECT_GT(rig.probe->m_audios, audiosBefore + 18) << "buffers were rendered, some in parts";
        // Something was heard: the soloed track and the click.
        EXPECT_NE(rig.out.getSample(0, 0), 0.0f);
        EXPECT_GT(sources[1]->m_audioPasses, 0);
    }
}
} // namespace
