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
    void RestoreProjectState(const ProjectState& state, const juce::File& ideaFile) override;
    void FinishRecording() override;
    bool AskToAdoptHostTempo(std::function<void(bool yes)> answer) override;
    void AdoptHostTempo(const TempoSignature& tempoSignature) override;
    void ServiceMessageThread() override;
    void Quit() override;

    bool IsRecording() override;
    bool IsIdeaPageShown() override;
    double GetIdeaDurationSeconds() override;
    void HideBlurbMessage() override;

    static constexpr const char* kTempoQuestionTitle = "Change Tempo/Time Signature";
    static constexpr const char* kTempoQuestionText =
        "This Idea's tempo/time signature is different than that of the current project.  Would you like to "
        "change the Idea's tempo/time signature to match the host's project?";

private:
    void Refresh();

    std::unique_ptr<TDController> m_controller;
    IEngine* m_engine = nullptr;
    std::atomic<bool> m_ideaPageShown{false};
    std::atomic<double> m_ideaSeconds{0.0};
    std::atomic<bool> m_hideRequested{false};
    bool m_quit = false;
};
} // namespace td
