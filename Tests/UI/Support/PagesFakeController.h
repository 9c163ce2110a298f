#pragma once

// A controller for the main window with its real pages (the tutorial test,
// the gallery): the idea view's fake controller, also answering what the
// main window and the panels ask (a library, the open idea's document in its
// own folder, its length, pages forwarded to the window, the recording
// state) and writing each action the window takes into `calls`. Set
// `engine`, `config` and `view` first. Message thread only.

#include "Core/IAppConfig.h"
#include "IdeaViewFakeController.h"
#include "UiFakeController.h"
#include "UiFakes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace td::test::ui
{
class PagesController : public FakeController
{
public:
    PagesController()
    {
        AddStandardParameters();
    }

    td::Result NewModel(bool) override
    {
        calls.push_back("NewModel");
        if (newModelResult != td::Ok)
            return newModelResult;
        OpenIdea("First Idea", 0.0);
        return td::Ok;
    }

    // Makes a listed idea of its own folder the open one, as loading it does,
    // and tells the view.
    void OpenIdea(const std::string& name, double seconds)
    {
        uuid = juce::Uuid();
        ideaName = name;
        duration = td::Time::Seconds(seconds);
        const auto text = uuid.toString();
        modelPath = juce::File(juce::String(config->GetIdeaFolder(text.toStdString()))).getChildFile(text + ".td")
                        .getFullPathName();
        td::TDDatabase::IdeaProperties record;
        record.uuid = text.toStdString();
        record.name = name;
        record.filename = (text + ".td").toStdString();
        record.isLocal = true;
        // An icon and a colour, as a new idea gets them: the music icon in
        // the kit's teal (red in bits 0-7, green 8-15, blue 16-23).
        record.icon = "01-music.png";
        record.color = 0 | (187 << 8) | (204 << 16);
        library.records[record.uuid] = record;
        loaded = true;
        if (view != nullptr)
            view->OnModelLoaded();
    }
    td::Result GetIdeaUuid(juce::Uuid& out) override
    {
        out = uuid;
        return loaded ? td::Ok : td::NotFound;
    }
    td::Result GetIdeaName(std::string& name) override
    {
        name = ideaName;
        return loaded ? td::Ok : td::NotFound;
    }
    td::Time GetIdeaDuration() override { return duration; }
    // The null uuid asks whether any idea is open, as with the controller.
    bool IsIdeaLoaded(const juce::Uuid& u) const override { return loaded && (u.isNull() || u == uuid); }
    juce::String GetModelPath() const override { return modelPath; }
    td::Result UpdateIdeaAttributes(const td::TDDatabase::IdeaProperties& record) override
    {
        calls.push_back("UpdateIdeaAttributes " + record.icon);
        library.records[record.uuid] = record;
        return td::Ok;
    }
    td::Result SetFocusTrack(int track) override
    {
        const int old = focus;
        FakeController::SetFocusTrack(track);
        calls.push_back("SetFocusTrack " + std::to_string(track));
        if (view != nullptr)
            view->FocusTrackChanged(track, old);
        return td::Ok;
    }
    td::Result StartRecording(int track) override
    {
        calls.push_back("StartRecording " + std::to_string(track));
        recording = true;
        return td::Ok;
    }
    td::Result StopRecording(int track) override
    {
        calls.push_back("StopRecording " + std::to_string(track));
        recording = false;
        return td::Ok;
    }
    td::Result StartCountIn() override
    {
        calls.push_back("StartCountIn");
        return td::Ok;
    }
    td::IDatabaseController* GetDatabaseController() override { return &library; }
    td::ICloudSyncController* GetCloudSyncController() override { return &cloud; }
    void SetViewDisplayMode(int mode) override
    {
        calls.push_back("SetViewDisplayMode " + std::to_string(mode));
        if (view != nullptr)
            view->SetDisplayMode(mode);
    }
    int GetViewDisplayMode() const override { return view != nullptr ? view->GetDisplayMode() : 0; }
    bool IsGettingBuffers() override { return true; }
    td::IMainView* GetView() const override { return view; }

    bool Called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    td::IMainView* view = nullptr;
    td::IAppConfig* config = nullptr;
    FakeWindowLibrary library;
    FakeCloudSync cloud;
    td::Result newModelResult = td::Ok;
    juce::Uuid uuid;
    std::string ideaName;
    td::Time duration;
    juce::String modelPath;
    bool loaded = false;
    std::vector<std::string> calls;
};
} // namespace td::test::ui
