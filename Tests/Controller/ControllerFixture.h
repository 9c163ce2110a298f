/*
 * Declares the test doubles and the fixture the controller tests share. FakeMainView answers the
 * controller's window queries from public fields a test sets, and turns each command into a text
 * entry in a mutex-guarded log that tests read through Calls, Count and Has; MessageKeepingView
 * also keeps the full text of each message box. ScriptedCloudClient forwards almost every cloud
 * call to a ScriptedCloudSync the test owns, so every client a factory makes answers from one
 * script, keeping only its pending-sync set to itself.
 */
#pragma once

// Shared pieces of the controller tests: a main window that records what the
// controller asks of it, a cloud client driven by a script, the
// configuration pointed at a fresh ideas folder, and controllers made and
// used on the message thread as the screens use them.

#include "Controller/ICloudSyncClient.h"
#include "Controller/IMainView.h"
#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Support/ScriptedCloudSync.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace td::test
{
// The main window as a recorder of calls. Used on the message thread only,
// except the call log, which tests read from their own thread.
class FakeMainView : public IMainView
{
public:
    // Set by SetController; the view only keeps the pointer.
    ITDController* controller = nullptr;
    // Returned by GetDisplayMode; tests also set it directly to change what the controller sees.
    int displayMode = 0;
    // Fixed answers to the controller's layout questions; a change affects only later queries.
    juce::Rectangle<int> bounds{0, 0, 800, 600};
    bool landscape = true;
    // Both colours are returned on every GetIdeaColours call.
    std::vector<juce::Colour> colours{juce::Colour(1, 2, 3), juce::Colour(40, 50, 60)};
    // Any of the three ShowBlurbMessage overloads sets this and blurbVisible; HideBlurbMessage
    // clears only the flag, so the last location survives a hide.
    ITDController::BlurbMessageLocation blurbLocation = ITDController::PlayButton;
    bool blurbVisible = false;
    // Null until SelectIdea; tests compare it with the open idea to see what the controller
    // selected.
    juce::Uuid selectedIdea = juce::Uuid::null();
    // Message boxes waiting for an answer.
    std::vector<std::function<void(int)>> openBoxes;

    // Each command logs a fixed text, with varying arguments appended, e.g. SetDisplayMode(2) logs
    // "SetDisplayMode 2"; tests match these strings exactly.
    void SetController(ITDController* c) override { controller = c; Log("SetController"); }
    void SetDisplayMode(int mode) override { displayMode = mode; Log("SetDisplayMode " + std::to_string(mode)); }
    int GetDisplayMode() const override { return displayMode; }
    juce::Rectangle<int> GetViewBounds() const override { return bounds; }
    bool IsLandscape() const override { return landscape; }
    std::vector<juce::Colour> GetIdeaColours() const override { return colours; }
    void OnModelLoaded() override { Log("OnModelLoaded"); }
    void UnloadModel() override { Log("UnloadModel"); }
    void SelectIdea(const juce::Uuid& uuid, bool open) override
    {
        selectedIdea = uuid;
        // The two texts let Count("SelectIdea") and Count("SelectIdea open") tell a plain
        // selection from one that opens.
        Log(open ? "SelectIdea open" : "SelectIdea");
    }
    void FocusTrackChanged(int n, int o) override
    {
        Log("FocusTrackChanged " + std::to_string(n) + " " + std::to_string(o));
    }
    void RecClicked(bool on) override { Log(on ? "RecClicked 1" : "RecClicked 0"); }
    void SetRecordButton(bool on) override { Log(on ? "SetRecordButton 1" : "SetRecordButton 0"); }
    // Counted in an atomic instead of the log, so a test thread reads it without the mutex.
    void DurationUpdated() override { ++durationUpdates; }
    void SetTimelineSliderPos(const Time&) override { Log("SetTimelineSliderPos"); }
    void UpdateSampleWindow(int n) override { Log("UpdateSampleWindow " + std::to_string(n)); }
    void StartIdeaSync(const juce::Uuid&) override { Log("StartIdeaSync"); }
    void OnDownloadIdeaEnd(const juce::Uuid&) override { Log("OnDownloadIdeaEnd"); }
    void OnUploadIdeaEnd(const juce::Uuid&) override { Log("OnUploadIdeaEnd"); }
    void ShowIdeaSyncWait(bool show) override { Log(show ? "ShowIdeaSyncWait 1" : "ShowIdeaSyncWait 0"); }
    void TranscodeStarted() override { Log("TranscodeStarted"); }
    void TranscodeEnded() override { Log("TranscodeEnded"); }
    void OnSetInputEcho(bool on) override { Log(on ? "OnSetInputEcho 1" : "OnSetInputEcho 0"); }
    void ShowMessageBox(ITDController::MessageBoxType, juce::MessageBoxIconType, const juce::String& title,
                        const juce::String&, std::function<void(int)> callback) override
    {
        Log("ShowMessageBox " + title.toStdString());
        // The callback waits unanswered; a test answers by calling it, e.g. with 1, and removes it
        // itself, as the view never does. openBoxes is not locked, so only the message thread
        // should touch it.
        openBoxes.push_back(std::move(callback));
    }
    void ShowBlurbMessage(const std::string& text, ITDController::BlurbMessageLocation location) override
    {
        blurbLocation = location;
        blurbVisible = true;
        Log("Blurb " + text);
    }
    void ShowBlurbMessage(const std::string& text, const std::string&, const std::string&,
                          ITDController::BlurbMessageLocation location) override
    {
        blurbLocation = location;
        blurbVisible = true;
        Log("BlurbLink " + text);
    }
    void ShowBlurbMessage(const std::string& text, const std::string&,
                          ITDController::BlurbMessageLocation location) override
    {
        blurbLocation = location;
        blurbVisible = true;
        Log("BlurbButton " + text);
    }
    void HideBlurbMessage() override
    {
        blurbVisible = false;
        Log("HideBlurb");
    }
    ITDController::BlurbMessageLocation GetBlurbLocation() const override { return blurbLocation; }
    void OnAccountCreated(AccountStatus status) override
    {
        Log("OnAccountCreated " + std::to_string(int(status)));
    }
    void OnLogIn(bool ok) override { Log(ok ? "OnLogIn 1" : "OnLogIn 0"); }
    void UpdateLanguagesAndCountries(const std::map<int, std::string>&,
                                     const std::map<std::string, std::string>&) override
    {
        Log("UpdateLanguagesAndCountries");
    }
    void UpdateIdeaSpace(int refresh) override { Log("UpdateIdeaSpace " + std::to_string(refresh)); }
    juce::Uuid GetSelectedIdea() const override { return selectedIdea; }
    void SetTrackFxVisible(bool visible) override { Log(visible ? "TrackFx 1" : "TrackFx 0"); }
    void RepaintIdeaView() override { Log("RepaintIdeaView"); }
    Result DefaultsRestored() override
    {
        Log("DefaultsRestored");
        return Ok;
    }

    // A copy taken under the lock, so a test may walk it while the message thread keeps logging.
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    int Count(const std::string& call) const;
    // True once the exact text has been logged at least once.
    bool Has(const std::string& call) const { return Count(call) > 0; }
    // Empties only the log; selectedIdea, openBoxes, durationUpdates and the other fields keep
    // their values.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

    std::atomic<int> durationUpdates{0};

private:
    // Every logged call passes here; the log is the one part read across threads, hence the lock.
    void Log(std::string call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Mutable so the const readers Calls and Count can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// A window that also keeps the title and text of every message box, for
// tests that read what the user was told.
class MessageKeepingView : public FakeMainView
{
public:
    // Keeps the text under its own mutex, then passes everything on, so the box is both logged and
    // answered through openBoxes as usual.
    void ShowMessageBox(ITDController::MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& message, std::function<void(int)> callback) override
    {
        {
            std::lock_guard<std::mutex> lock(m_textMutex);
            // Stored as "title: message", e.g. title Error and message Disk full give "Error: Disk
            // full".
            m_texts.push_back(title + ": " + message);
        }
        FakeMainView::ShowMessageBox(type, icon, title, message, std::move(callback));
    }
    // A copy, readable from any thread.
    std::vector<juce::String> Texts() const
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        return m_texts;
    }

private:
    mutable std::mutex m_textMutex;
    std::vector<juce::String> m_texts;
};

// The controller's cloud client, answering from a script the test owns.
class ScriptedCloudClient : public ICloudSyncClient
{
public:
    // Holds a reference, so the script must outlive the client; detaches, when given, counts the
    // times the controller lets go of this client.
    explicit ScriptedCloudClient(ScriptedCloudSync& script, std::atomic<int>* detaches = nullptr)
        : m_script(script), m_detaches(detaches)
    {
    }

    // Only a null controller counts as a detach; binding a controller does nothing, and the bool
    // is ignored.
    void SetController(ITDController* controller, bool) override
    {
        if (controller == nullptr && m_detaches != nullptr)
            ++*m_detaches;
    }
    // Answered from this client's own set, not the script, so each client the factory makes has
    // its own pending ideas.
    Result SetIdeaPendingSync(const juce::Uuid& uuid, bool pending) override;
    bool IsIdeaPendingSync(const juce::Uuid& uuid) override;

    // The remaining calls forward unchanged, so the script's answers and records are shared by
    // every client built on it.
    bool IsCloudServerOnline() const override { return m_script.IsCloudServerOnline(); }
    bool AllowAutoCloudSync() const override { return m_script.AllowAutoCloudSync(); }
    std::string UpdateApiSessionKey(std::string u, std::string p) override
    {
        return m_script.UpdateApiSessionKey(std::move(u), std::move(p));
    }
    Result PromptSyncIdeasWithCloud(juce::Uuid u, bool f, juce::int64 t, bool c) override
    {
        return m_script.PromptSyncIdeasWithCloud(u, f, t, c);
    }
    Result SyncIdeasWithCloud(juce::Uuid u, bool f, bool a, juce::int64 t) override
    {
        return m_script.SyncIdeasWithCloud(u, f, a, t);
    }
    Result CancelIdeaSync(juce::Uuid u) override { return m_script.CancelIdeaSync(u); }
    bool IsIdeaSyncCancelled(juce::Uuid u) override { return m_script.IsIdeaSyncCancelled(u); }
    Result DeleteIdeaOnCloud(juce::Uuid u, bool a) override { return m_script.DeleteIdeaOnCloud(u, a); }
    bool IsSyncing(juce::Uuid u) override { return m_script.IsSyncing(u); }
    bool WaitForSyncCompletion(juce::Uuid u, int t) override { return m_script.WaitForSyncCompletion(u, t); }
    // Begin answers land in the script, where a test reads them back, e.g. through
    // GetSyncBeginAnswers.
    void SignalSyncBegin(juce::uint64 token) override { m_script.SignalSyncBegin(token); }
    bool IsAwaitingSyncBegin(juce::uint64 token) override { return m_script.IsAwaitingSyncBegin(token); }
    bool IsCloudIdeaStateComplete(const juce::Uuid& u, bool* n) const override
    {
        return m_script.IsCloudIdeaStateComplete(u, n);
    }
    Result GetIdeaRevision(const juce::File& f, bool c, int& r, bool* m) const override
    {
        return m_script.GetIdeaRevision(f, c, r, m);
    }
    Result SetIdeaRevision(const HeldIdeaLock& f, bool c, int r, bool m) const override
    {
        return m_script.SetIdeaRevision(f, c, r, m);
    }
    SyncAction GetSyncAction(const juce::File& f, const juce::var* j, bool s, bool m) const override
    {
        return m_script.GetSyncAction(f, j, s, m);
    }
    Result GetIdeasModifiedAfter(juce::int64 t, std::set<juce::String>& u) const override
    {
        return m_script.GetIdeasModifiedAfter(t, u);
    }
    void DeleteCloudJsonFiles() override { m_script.DeleteCloudJsonFiles(); }
    std::set<juce::File> EnumerateLatestIdeasJsonFiles() override { return m_script.EnumerateLatestIdeasJsonFiles(); }
    std::map<std::string, std::string> GetCountriesForAccountCreation() override
    {
        return m_script.GetCountriesForAccountCreation();
    }
    std::map<int, std::string> GetLanguagesForAccountCreation() override
    {
        return m_script.GetLanguagesForAccountCreation();
    }
    Result FetchCountriesAndLanguagesForAccountCreation() override
    {
        return m_script.FetchCountriesAndLanguagesForAccountCreation();
    }
    Result CreateAccount(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                         const std::string& e, const std::string& f, signed char g, bool h) override
    {
        return m_script.CreateAccount(a, b, c, d, e, f, g, h);
    }
    Result LogIn(const std::string& u, const std::string& p, bool c) override { return m_script.LogIn(u, p, c); }
    Result GetAccountStatus(juce::var& s, bool r) const override { return m_script.GetAccountStatus(s, r); }
    Result GetProductUpdateInfo(juce::String& u, juce::String& v) override
    {
        return m_script.GetProductUpdateInfo(u, v);
    }

    // Public so a test can read or seed it; the two methods above guard it with m_mutex.
    std::set<juce::Uuid> pending;

private:
    ScriptedCloudSync& m_script;
    // Null when no counter was given; SetController then counts nothing.
    std::atomic<int>* m_detaches;
    // Guards only pending.
    std::mutex m_mutex;
};

// A stream format with `inputs` input channels and two outputs.
AudioFormat MakeFormat(double rate, int block, int inputs = 1);

// A WAV file of `frames` frames of a sine at the given level.
juce::File WriteToneWav(const juce::File& file, int frames, double rate, float level = 0.25f);

// The uuid of the idea `controller` has open (null when none).
juce::Uuid OpenUuid(TDController& controller);

// The configuration opened, the ideas folder a fresh temporary folder, a
// window and a cloud script; controllers are made and destroyed on the
// message thread.
class ControllerTest : public ::testing::Test
{
protected:
    // Saves the ideas folder, then points the configuration at this test's temporary folder with a
    // session key, host-timeline following and input echo off, and the last sync time reset to 0.
    void SetUp() override;
    // Drains, then clears the session key, restores the saved folder and shuts the configuration
    // down.
    void TearDown() override;

    // A controller bound to `view` (may be none), with the scripted cloud
    // when `withCloud`; made on the message thread.
    std::unique_ptr<TDController> Make(IMainView* view, bool withCloud = true);
    // Resets on the message thread, then drains.
    void Destroy(std::unique_ptr<TDController>& controller);
    // Runs on the message thread and waits.
    static void OnMessageThread(const std::function<void()>& fn) { RunOnMessageThread(fn); }
    // Lets the message thread deliver everything posted so far.
    static void Drain();

    // A started controller with a new idea of four tracks.
    std::unique_ptr<TDController> MakeWithIdea(IMainView* view = nullptr, bool withCloud = false);

    juce::File IdeasFolder() const { return m_ideas.GetFolder(); }

    // Fresh per test: m_ideas becomes the ideas folder in SetUp, and m_scratch holds helper files
    // such as tones.
    TempFolder m_ideas;
    TempFolder m_scratch;
    // The script behind every client Make's factory builds; a test may build its own script and
    // factory instead, as StartedWithIdea does.
    ScriptedCloudSync m_cloud;
    // Lives for the whole test, so a test looping over cases calls Clear between them.
    FakeMainView m_view;
    // Counts detaches from every client Make's factory creates.
    std::atomic<int> m_detaches{0};
    // Filled in SetUp and written back by TearDown.
    std::string m_previousIdeasFolder;
};
} // namespace td::test
