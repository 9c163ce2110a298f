/*
 * Prepares each browser test with a temporary library, the fake controller wired to that library
 * and to the recording cloud, and a browser built on the message thread. SetUp saves the
 * configured sort and sets it to 5 before the library is created. TearDown destroys the browser on
 * the message thread and drains posted messages. Only then does it restore the sort and drop the
 * library. MakeBrowser attaches the controller and the log and reloads at once, so ideas added
 * beforehand show up without another reload.
 */
#pragma once

// The fixture of the browser tests: a library in a temporary folder, the
// fake controller and cloud double, and a browser made on the message thread.

#include "UI/Browser/BrowserFakes.h"
#include "UI/Browser/IdeaSpaceComponent.h"

#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace td::test::browser
{
struct BrowserLog : IdeaSpaceComponent::Listener
{
    // Each listener callback appends one string, so tests check the last entry or count entries.
    std::vector<std::string> calls;
    void NewIdea() override { calls.push_back("NewIdea"); }
    void IdeaSelected(std::string name) override { calls.push_back("IdeaSelected " + name); }
    void IdeaLoaded() override { calls.push_back("IdeaLoaded"); }
    void PropertyPageInvoked(const juce::Uuid& uuid) override { calls.push_back("Props " + uuid.toString().toStdString()); }
    void IdeaSpaceSearchFocusChanged(bool f) override { calls.push_back(f ? "Focus 1" : "Focus 0"); }
};

class BrowserFixture : public td::test::ui::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        auto* config = IAppConfig::GetInstance();
        config->Initialise();
        m_previousSort = config->GetIdeaSpaceSort();
        config->SetIdeaSpaceSort(5);
        library = std::make_unique<TempLibrary>();
        controller.database = &library->Database();
        controller.cloud = &cloud;
    }

    void TearDown() override
    {
        // The browser goes and posted messages are drained while the library still exists, so
        // queued work never meets a destroyed database.
        td::test::ui::OnUi([this] { browser.reset(); });
        td::test::ui::FlushMessages();
        IAppConfig::GetInstance()->SetIdeaSpaceSort(m_previousSort);
        library.reset();
        UiTest::TearDown();
    }

    void MakeBrowser(int width, int height)
    {
        td::test::ui::OnUi([&] {
            browser = std::make_unique<IdeaSpaceComponent>();
            browser->SetController(&controller);
            browser->addListener(&log);
            browser->setSize(width, height);
            browser->UpdateIdeaSpace(IdeaSpaceComponent::Refresh::Reload);
        });
    }

    std::vector<std::string> TileNames()
    {
        return td::test::ui::OnUi([this] {
            std::vector<std::string> names;
            // Names are collected in the browser's tile order, which follows the current sort.
            for (const auto& tile : browser->GetTiles())
                names.push_back(tile->m_strName);
            return names;
        });
    }

    std::unique_ptr<TempLibrary> library;
    RecordingCloud cloud;
    FakeBrowserController controller;
    BrowserLog log;
    std::unique_ptr<IdeaSpaceComponent> browser;

private:
    int m_previousSort = 2;
};
} // namespace td::test::browser
