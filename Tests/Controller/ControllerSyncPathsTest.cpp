// The controller's side of cloud sync: which waiting idea the idle pass
// hands over and what it answers, and a save that meets a newer cloud copy.

#include "ControllerFixture.h"

#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"

namespace td
{
// Runs the idle pass's sync step on its own.
class TDControllerTestAccess
{
public:
    static Result AutoSync(TDController& controller) { return controller.AutoSyncIdeasWithCloud(); }
};
} // namespace td

namespace td::test
{
namespace
{
class SyncPaths : public ControllerTest
{
};

TEST_F(SyncPaths, TheIdlePassHandsOverWaitingIdeasInOrderAndSaysWhyItCannot)
{
    // Two ideas wait for upload (made while automatic sync was off).
    m_cloud.allowAutoSync = false;
    auto controller = MakeWithIdea(&m_view, true);
    std::vector<juce::Uuid> waiting;
    OnMessageThread([&] {
        for (int i = 0; i < 2; ++i)
        {
            if (i > 0)
                ASSERT_EQ(Ok, controller->NewModel(true));
            controller->ModelChanged(true);
            ASSERT_EQ(Ok, controller->SaveModel());
            waiting.push_back(OpenUuid(*controller));
        }
    });
    for (const auto& uuid : waiting)
        ASSERT_TRUE(controller->IsIdeaPendingSync(uuid));
    std::sort(waiting.begin(), waiting.end());

    struct Case
    {
        const char* what;
        bool allow;
        std::string key;
        Result askResult;
        bool cloudChanged;
        Result expected;
        // The idea handed over: none (null), the library (a pass of all), or
        // the next waiting one.
        enum Handed { Nothing, Library, NextWaiting } handed;
    };
    const Case cases[] = {
        {"sync not allowed", false, "session", Ok, false, Refused, Case::Nothing},
        {"no session", true, "", Ok, false, Refused, Case::Nothing},
        {"service unavailable", true, "session", Unavailable, false, Unavailable, Case::Nothing},
        {"logged out", true, "session", NotLoggedIn, false, NotLoggedIn, Case::Nothing},
        {"first waiting idea", true, "session", Ok, false, Ok, Case::NextWaiting},
        // A pass of the whole library carries the next waiting idea with it.
        {"the cloud changed", true, "session", Ok, true, Ok, Case::Library},
        {"none left", true, "session", Ok, false, Ok, Case::Nothing},
    };
    size_t next = 0;
    for (const Case& c : cases)
    {
        m_cloud.allowAutoSync = c.allow;
        IAppConfig::GetInstance()->SetApiSessionKey(c.key);
        m_cloud.modifiedAfterResult = c.askResult;
        m_cloud.modifiedUuids.clear();
        if (c.cloudChanged)
            m_cloud.modifiedUuids.insert(juce::Uuid().toString());
        const size_t before = m_cloud.GetSyncCalls().size();

        EXPECT_EQ(c.expected, TDControllerTestAccess::AutoSync(*controller)) << c.what;
        Drain();
        const auto calls = m_cloud.GetSyncCalls();
        if (c.handed == Case::Nothing)
        {
            EXPECT_EQ(before, calls.size()) << c.what;
            continue;
        }
        ASSERT_EQ(before + 1, calls.size()) << c.what;
        if (c.handed == Case::Library)
        {
            EXPECT_TRUE(calls.back().uuid.isNull()) << c.what;
            continue;
        }
        ASSERT_LT(next, waiting.size());
        EXPECT_EQ(waiting[next], calls.back().uuid) << c.what;
        EXPECT_TRUE(calls.back().includeFiles) << c.what;
        EXPECT_TRUE(m_view.Has("StartIdeaSync")) << c.what;
        ++next;
    }
    IAppConfig::GetInstance()->SetApiSessionKey("session");
    Destroy(controller);
}

TEST_F(SyncPaths, ASaveThatMeetsANewerCloudCopyKeepsItsEditsAsACopy)
{
    auto controller = MakeWithIdea(&m_view, true);
    const juce::Uuid original = OpenUuid(*controller);
    const juce::File file(controller->GetModelPath());
    OnMessageThread([&] {
        controller->ModelChanged(true);
        ASSERT_EQ(Ok, controller->SaveModel());
    });
    const juce::MemoryBlock saved = ReadBytes(file);

    // Edited here while the cloud got a newer version.
    OnMessageThread([&] {
        IIdeaAttributes* attributes = nullptr;
        ASSERT_EQ(Ok, controller->GetIdeaAttributes(&attributes));
        attributes->SetName("Edited here");
        controller->ModelChanged(true);
    });
    m_cloud.modifiedUuids = {original.toString()};
    m_cloud.syncAction = Conflict;
    Result r = -1;
    OnMessageThread([&] { r = controller->SaveModel(); });
    Drain();
    EXPECT_EQ(Ok, r);

    // The file was left for the cloud's version; the edits live on as a new
    // idea, which is open and selected.
    EXPECT_TRUE(saved == ReadBytes(file));
    const juce::Uuid copy = OpenUuid(*controller);
    EXPECT_FALSE(copy.isNull());
    EXPECT_NE(original, copy);
    EXPECT_EQ(copy, m_view.selectedIdea);
    EXPECT_NE(file.getFullPathName(), controller->GetModelPath());
    std::string name;
    controller->GetIdeaName(name);
    EXPECT_TRUE(juce::String(name).startsWith("Edited here (")) << name;
    EXPECT_TRUE(controller->IsIdeaPendingSync(copy));
    Destroy(controller);
}
} // namespace
} // namespace td::test
