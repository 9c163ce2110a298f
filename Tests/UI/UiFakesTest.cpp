// The stand-ins screen tests use answer from their fields and count calls.

#include "UI/Support/UiFakes.h"

#include <gtest/gtest.h>

namespace
{
// It overrides nothing; it serves only as a pointer to add and remove.
struct TransportListener : td::ITransport::Listener
{
};

TEST(UiFakes, EngineHandsOutItsTransportAndTimeManagerAndCountsListeners)
{
    td::test::ui::FakeEngine engine;
    EXPECT_EQ(engine.GetTransport(), &engine.transport);
    EXPECT_EQ(engine.GetTimeManager(), &engine.timeManager);
    TransportListener listener;
    engine.GetTransport()->AddListener(&listener);
    engine.GetTransport()->RemoveListener(&listener);
    // Each add and each remove is counted, and the remove leaves the listener list empty.
    EXPECT_EQ(engine.transport.listenerAdds, 1);
    EXPECT_EQ(engine.transport.listenerRemoves, 1);
    EXPECT_TRUE(engine.transport.listeners.empty());

    EXPECT_FALSE(engine.GetTransport()->IsRunning());
    engine.GetTransport()->Pause();
    EXPECT_TRUE(engine.GetTransport()->IsRunning());
    // GetPosition reports whatever positionSamples holds.
    engine.transport.positionSamples = 4800;
    long long position = 0;
    EXPECT_EQ(engine.GetTransport()->GetPosition(&position), td::Ok);
    EXPECT_EQ(position, 4800);

    double secondsPerBeat = 0.0;
    engine.timeManager.tempo = 90.0;
    EXPECT_EQ(engine.GetTimeManager()->GetSecondsPerBeat(secondsPerBeat), td::Ok);
    // Seconds per beat is 60 / tempo, so 90 gives 0.666...
    EXPECT_DOUBLE_EQ(secondsPerBeat, 60.0 / 90.0);
}

TEST(UiFakes, CloudSyncAnswersIsSyncingFromItsField)
{
    td::test::ui::FakeCloudSync cloud;
    td::ICloudSyncController& client = cloud;
    EXPECT_FALSE(client.IsSyncing(juce::Uuid::null()));
    cloud.syncing = true;
    EXPECT_TRUE(client.IsSyncing(juce::Uuid::null()));
    // Both IsSyncing calls are counted, the false answer as well as the true one.
    EXPECT_EQ(cloud.isSyncingCalls.load(), 2);
}
} // namespace
