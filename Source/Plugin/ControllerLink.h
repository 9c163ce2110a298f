#pragma once

#include "Controller/TDController.h"
#include "Plugin/PluginController.h"

#include <atomic>
#include <memory>

namespace td
{
// The plug-in processor's view of the instance's controller. What the audio
// thread reads (the page, the idea's length, whether a take runs) is kept in
// atomics that the message thread refreshes; what the audio thread asks for
// (hiding the notice) is carried out on the message thread.
class ControllerLink : public IPluginController
{
public:
    // A controller with its engine and (when the process has one) a cloud
    // client, no document and no window.
    ControllerLink();
    // Takes an existing controller (tests give one with a stand-in cloud client).
    explicit ControllerLink(std::unique_ptr<TDController> controller);
    ~ControllerLink() override;

    TDController& GetController() noexcept { return *m_controller; }

    IEngine* GetEngine() override;
    void WriteProjectState(ProjectState& state) override;
    Result RestoreProjectState(const ProjectState& state, const juce::File& ideaFile) override;
    juce::Uuid GetOpenIdea() override;
    bool HasOpenIdea() override;
    bool HasUnsavedWork() override { return m_controller->HasUnsavedWork(); }
    void SaveOpenIdea() override { m_controller->SaveInBackground(); }
    bool IsIdeaOpenElsewhere(const juce::Uuid& uuid) override;
    void FinishRecording() override;
    bool AskToAdoptHostTempo(std::function<void(bool yes)> answer) override;
    void AdoptHostTempo(const TempoSignature& tempoSignature) override;
    void ServiceMessageThread() override;
    void SetRunsOwnTransport(bool own) override { m_controller->SetRunsOwnTransport(own); }
    void Quit() override;

    bool IsRecording() override;
    bool IsIdeaPageShown() override;
    double GetIdeaDurationSeconds() override;
    void HideBlurbMessage() override;

    // Why the idea the host's project names did not open.
    static constexpr const char* kIdeaMissingNotice =
        "The idea saved with this project is not on this computer yet. It opens here as soon as it arrives "
        "(after a sync).";
    static constexpr const char* kIdeaInUseNotice =
        "The idea saved with this project is open in another Tidemark window. It opens here once it is closed "
        "there.";
    static constexpr const char* kIdeaFailedNotice = "The idea saved with this project could not be opened.";

    static constexpr const char* kTempoQuestionTitle = "Change Tempo/Time Signature";
    static constexpr const char* kTempoQuestionText =
        "This Idea's tempo/time signature is different than that of the current project.  Would you like to "
        "change the Idea's tempo/time signature to match the host's project?";

private:
    void Refresh();
    void ShowPendingNotice();

    std::unique_ptr<TDController> m_controller;
    IEngine* m_engine = nullptr;
    std::atomic<bool> m_ideaPageShown{false};
    std::atomic<double> m_ideaSeconds{0.0};
    std::atomic<bool> m_hideRequested{false};
    bool m_quit = false;
    // A notice about the project's idea, shown once a window is there; and
    // the idea and reason last told, so that retries do not repeat it.
    juce::String m_pendingNotice;
    juce::Uuid m_toldIdea = juce::Uuid::null();
    Result m_toldReason = Ok;
};
} // namespace td
