#pragma once

// The bounce and merge panel of the idea page. "Bounce to Files" renders each
// track that holds audio into a file of its own on a "Bounce" worker and then
// offers an icon to drag the files out of the window; "Merge Tracks" renders
// all tracks into one new recording on the first track on a "Merge" worker.
//
// The workers never touch a component and never wait for the message thread:
// they report through a shared state object, and the panel (while it lives)
// picks the result up in its asynchronous update on the message thread. A
// panel destroyed during a bounce waits a bounded time and then leaves the
// worker to finish on its own.

#include "Controller/ITDController.h"
#include "Engine/IEngine.h"
#include "UI/Main/KitButtons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace td
{
class BounceComponent : public juce::Component,
                        public juce::Button::Listener,
                        public IEngine::BounceProgressListener,
                        private ITDController::ModelChangedListener,
                        public juce::AsyncUpdater
{
public:
    class Listener
    {
    public:
        virtual void ViewClosed(BounceComponent* panel) = 0;

    protected:
        ~Listener() = default;
    };

    class ProgressBar : public juce::Component, public juce::AsyncUpdater
    {
    public:
        ProgressBar();
        void SetFraction(float fraction);
        float GetFraction() const noexcept { return m_fraction.load(); }
        void paint(juce::Graphics& g) override;
        void handleAsyncUpdate() override { repaint(); }

        juce::Colour m_background = juce::Colours::whitesmoke;
        juce::Colour m_trough = juce::Colours::darkgrey;
        juce::Colour m_bar = juce::Colours::lime;

    private:
        std::atomic<float> m_fraction{0.0f};
    };

    class FileDragSource : public juce::DrawableButton
    {
    public:
        explicit FileDragSource(const juce::String& name);
        // Starts the external drag; the default uses JUCE's drag of files
        // (copy only, no source component).
        std::function<bool(const juce::StringArray&)> m_startDrag;
        std::vector<juce::File> m_files;
        void mouseDrag(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent& e) override;
        void resized() override;

    private:
        bool m_dragStarted = false;
    };

    BounceComponent();
    ~BounceComponent() override;

    // Set directly by the idea page; see SetController.
    ITDController* m_controller = nullptr;
    // Moves the model-changed registration to another controller.
    void SetController(ITDController* controller);

    void addListener(Listener* listener) { m_listeners.add(listener); }
    void removeListener(Listener* listener) { m_listeners.remove(listener); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override {}
    void buttonClicked(juce::Button* button) override;

    // Engine progress (on the worker), model changes (any thread).
    void BounceStarted() override;
    void BounceStopped() override {}
    void BounceProgress(float fraction) override;
    void ModelChanged() override;
    void handleAsyncUpdate() override;

    // 0 idle, 1 bouncing, 2 merging.
    int GetState() const noexcept { return m_state.load(); }
    bool IsWorkerRunning() const;
    // Waits for the running worker (tests); true when it has finished.
    bool WaitForWorker(int timeoutMs) const;

    juce::TextButton& GetBounceButton() noexcept { return m_bounceButton; }
    juce::TextButton& GetMergeButton() noexcept { return m_mergeButton; }
    FileDragSource& GetDragIcon() noexcept { return m_dragIcon; }
    juce::Label& GetDragHint() noexcept { return m_dragHint; }
    ProgressBar& GetProgressBar() noexcept { return m_progress; }
    CancelButton& GetCloseButton() noexcept { return m_close; }

    static constexpr const char* kDragHintText = "Drag the icon to export audio";
    static constexpr const char* kFailedText = "Nothing could be bounced";
    // The question "Merge Tracks" asks before it merges.
    static constexpr const char* kMergeTitle = "Merge Tracks";
    static constexpr const char* kMergeConfirmText =
        "Merge all tracks into one recording on track 1? The other tracks are emptied, and their separate "
        "recordings cannot be brought back.";

    // Asks the yes/no question before a merge and calls back with the answer
    // (0: no); empty uses the controller's message box (tests answer here).
    std::function<void(const juce::String& title, const juce::String& text, std::function<void(int)> answered)>
        m_askUser;

    // What a worker shares with the panel; outlives a panel that closes
    // during a bounce.
    struct Shared;

private:
    void StartWorker(int state);

    ProgressBar m_progress;
    juce::TextButton m_bounceButton{"Bounce to Files"};
    FileDragSource m_dragIcon{"Drag Bounced Files"};
    juce::Label m_dragHint;
    juce::TextButton m_mergeButton{"Merge Tracks"};
    CancelButton m_close{"Cancel"};
    ITDController* m_registeredWith = nullptr;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<juce::Thread> m_worker;
    std::atomic<int> m_state{0};
    juce::ListenerList<Listener> m_listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BounceComponent)
};
} // namespace td
