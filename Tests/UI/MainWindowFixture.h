/*
 * Builds a MainContentComponent bound to a fake controller, engine, library, cloud client and
 * configuration held as members, so each test drives the window on the message thread through OnUi
 * and then reads the fakes. SetUp builds a 320 x 480 window, and Build can rebuild it at any time,
 * unbinding the old window first. Message boxes are not shown: the presenter records each one in
 * boxes and answers at once with nextAnswer, or, with holdBoxes set, keeps the answer callback in
 * pendingAnswers for the test to call. AddIdea lists an idea in both the library page and the fake
 * library, and DocumentOf gives the path the window should open for it.
 */
#pragma once

// A main window bound to a fake controller, engine, library, cloud client and
// configuration, with a scripted message-box presenter.

#include "UI/Main/MainContentComponent.h"
#include "UI/Main/MainPagePlaceholders.h"
#include "UI/Support/UiFakeController.h"
#include "UI/Support/UiFakes.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace td::test::ui
{
// One message box as the presenter saw it; type is the MessageBoxType as an int, so tests can
// compare it with plain numbers.
struct ShownBox
{
    int type;
    juce::MessageBoxIconType icon;
    juce::String title, text;
};

class MainWindowTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        OnUi([this] { Build(320, 480); });
    }

    void TearDown() override
    {
        // The controller is unbound before the window is destroyed, which detaches the window's
        // transport listener and clears the pages' controller pointers while the fakes still
        // exist; window may already be null if a test reset it.
        OnUi([this] {
            if (window != nullptr)
                window->SetController(nullptr);
            window.reset();
        });
        UiTest::TearDown();
    }

    // Makes the window again (message thread).
    void Build(int width, int height)
    {
        if (window != nullptr)
            window->SetController(nullptr);
        window.reset();
        // The fakes are linked before the window is bound, so SetController finds the engine whose
        // transport takes the window's listener.
        controller.engine = &engine;
        controller.database = &database;
        controller.cloud = &cloud;
        window = std::make_unique<td::MainContentComponent>(&config);
        window->SetMessageBoxPresenter([this](juce::Component&, td::ITDController::MessageBoxType type,
                                              juce::MessageBoxIconType icon, const juce::String& title,
                                              const juce::String& text, std::function<void(int)> done) {
            boxes.push_back({ (int) type, icon, title, text });
            // A held answer lets a test inspect the window while the box is open and answer later
            // by calling the stored callback.
            if (holdBoxes)
                pendingAnswers.push_back(std::move(done));
            else
                done(nextAnswer);
        });
        window->setSize(width, height);
        // The controller learns its view before the binding, so calls it makes back while being
        // bound reach this window.
        controller.view = window.get();
        window->SetController(&controller);
    }

    // Unchecked casts: they rely on the window holding the placeholder pages.
    td::PlaceholderIdeaSpacePage& Space() { return static_cast<td::PlaceholderIdeaSpacePage&>(window->GetIdeaSpacePage()); }
    td::PlaceholderIdeaPage& Idea() { return static_cast<td::PlaceholderIdeaPage&>(window->GetIdeaPage()); }
    td::PlaceholderAccountPage& Account() { return static_cast<td::PlaceholderAccountPage&>(window->GetAccountPage()); }
    td::PlaceholderPropertiesPanel& Properties()
    {
        return static_cast<td::PlaceholderPropertiesPanel&>(window->GetPropertiesPanel());
    }

    // A listed idea whose document lies in its own folder under the ideas folder.
    td::TDDatabase::IdeaProperties AddIdea(const std::string& name, bool local = true)
    {
        // A default-constructed juce::Uuid is fresh and random, so each call lists a new idea; the
        // record is returned by value, so later edits must be written back to both listings.
        td::TDDatabase::IdeaProperties r;
        const juce::Uuid uuid;
        r.uuid = uuid.toString().toStdString();
        r.name = name;
        r.filename = r.uuid + ".td";
        r.isLocal = local;
        Space().records[uuid] = r;
        database.records[r.uuid] = r;
        return r;
    }

    juce::File DocumentOf(const td::TDDatabase::IdeaProperties& r) const
    {
        // Example: ideas folder F, uuid U and file name U.td give F/U/U.td.
        return juce::File(juce::String(config.ideasFolder)).getChildFile(juce::String(r.uuid)).getChildFile(juce::String(r.filename));
    }

    FakeEngine engine;
    FakeWindowController controller;
    FakeWindowLibrary database;
    FakeCloudSync cloud;
    FakeWindowConfig config;
    std::unique_ptr<td::MainContentComponent> window;
    std::vector<ShownBox> boxes;
    // holdBoxes, nextAnswer and pendingAnswers are read by the presenter installed in Build, at
    // the moment a box is raised.
    bool holdBoxes = false;
    int nextAnswer = 0;
    std::vector<std::function<void(int)>> pendingAnswers;
};
} // namespace td::test::ui
