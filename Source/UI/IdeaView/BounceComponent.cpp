/*
 * Runs the panel's bounce and merge work on a juce::Thread and brings the outcome back to the
 * message thread. Each Worker holds a shared_ptr to Shared, which forwards engine progress to the
 * panel under panelLock, stores a bounce's outcome under resultLock and then calls PostUpdate,
 * which sets workDone and triggers the panel's async update. handleAsyncUpdate reads m_state and
 * the stored outcome and swaps the progress bar back for the buttons, drag icon and hint. The
 * destructor clears Shared::panel under panelLock before the panel's members go, and a worker
 * still running after kCloseWaitMs is moved into OrphanedWorkers, which StartWorker sweeps of
 * finished threads.
 */
#include "UI/IdeaView/BounceComponent.h"

#include "UI/Main/Palette.h"
#include "UI/Main/UiResources.h"

namespace td
{
// ---- Shared state of a worker and its panel ---------------------------------
struct BounceComponent::Shared : IEngine::BounceProgressListener
{
    // The panel while it lives; cleared (on the message thread) before the
    // panel goes. Guarded by `panelLock`.
    std::mutex panelLock;
    // Read and written only under panelLock; non-null exactly while the panel lives, so the
    // progress callbacks and PostUpdate never reach a destroyed panel.
    BounceComponent* panel = nullptr;

    // Copied from the panel in StartWorker just before each worker starts; the worker reads it
    // without a lock.
    ITDController* controller = nullptr;
    std::mutex bounceLock;                 // held while a bounce renders
    // 1 when the model may have changed since the last successful bounce: it starts at 1 so the
    // first bounce runs, ModelChanged sets it, and only a bounce returning Ok clears it.
    std::atomic<std::uint8_t> ideaChanged{1};

    // The last worker's outcome, read on the message thread after the
    // worker has posted its update.
    std::mutex resultLock;
    bool bounced = false;                  // false: the worker returned early
    Result result = Ok;
    std::vector<juce::File> files;
    std::atomic<bool> workDone{true};  // the last worker has posted its update

    // Called on the worker while this object is registered as a bounce listener; holding panelLock
    // keeps the panel alive for the whole call.
    void BounceStarted() override
    {
        std::lock_guard<std::mutex> l(panelLock);
        if (panel != nullptr)
            panel->BounceStarted();
    }
    void BounceProgress(float fraction) override
    {
        std::lock_guard<std::mutex> l(panelLock);
        if (panel != nullptr)
            panel->BounceProgress(fraction);
    }
    // workDone is stored before the update is triggered, so the update posted by a finished worker
    // never finds workDone still false.
    void PostUpdate()
    {
        workDone.store(true);
        std::lock_guard<std::mutex> l(panelLock);
        if (panel != nullptr)
            panel->triggerAsyncUpdate();
    }

    void DoBounceTracks()
    {
        // try_to_lock: a bounce started while another holds bounceLock returns early instead of
        // waiting for it.
        std::unique_lock<std::mutex> held(bounceLock, std::try_to_lock);
        {
            // Reset first, so an early return is reported as such and not as the previous bounce's
            // outcome.
            std::lock_guard<std::mutex> l(resultLock);
            bounced = false;
        }
        // Also returns early when ideaChanged is 0, meaning nothing changed since the last
        // successful bounce; the panel then shows the bounce button again with the hint hidden.
        if (!held.owns_lock() || controller == nullptr || ideaChanged.load() == 0)
        {
            PostUpdate(); // back to idle rather than stuck on the progress bar
            return;
        }
        auto* engine = controller->GetEngineController();
        if (engine != nullptr)
            engine->AddBounceProgressListener(this);
        // Only tracks whose length query succeeds with a positive length are bounced; e.g. three
        // tracks of lengths 0, 48000 and 96000 give tracks {1, 2}.
        std::vector<int> tracks;
        for (int i = 0; i < controller->GetTrackCount(); ++i)
        {
            juce::int64 length = 0;
            if (controller->GetTrackLength(i, length) == Ok && length > 0)
                tracks.push_back(i);
        }
        std::vector<juce::File> rendered;
        const auto r = controller->BounceTracksToFiles(tracks, rendered);
        // Only success clears the flag, so after a failure the next bounce renders again.
        if (r == Ok)
            ideaChanged.store(0);
        if (engine != nullptr)
            engine->RemoveBounceProgressListener(this);
        {
            std::lock_guard<std::mutex> l(resultLock);
            bounced = true;
            result = r;
            files = std::move(rendered);
        }
        // bounceLock is released before the update is posted, so a bounce started after the panel
        // sees the update finds the lock free.
        held.unlock();
        PostUpdate();
    }

    void DoMergeTracks()
    {
        if (controller != nullptr)
        {
            auto* engine = controller->GetEngineController();
            if (engine != nullptr)
                engine->AddBounceProgressListener(this);
            // The merge's result is not stored; PostUpdate follows in every case, so the panel
            // returns to idle whatever happens.
            controller->BounceTracksToTrack({}, 0);
            if (engine != nullptr)
                engine->RemoveBounceProgressListener(this);
        }
        PostUpdate();
    }
};

namespace
{
// Runs one DoMergeTracks or DoBounceTracks; its shared_ptr keeps Shared alive after the panel that
// started it is gone.
class Worker : public juce::Thread
{
public:
    Worker(const juce::String& name, std::shared_ptr<BounceComponent::Shared> shared, bool merge)
        : juce::Thread(name), m_shared(std::move(shared)), m_merge(merge)
    {
    }
    // stopThread with -1 waits without a time limit, so deleting a Worker blocks until run
    // returns.
    ~Worker() override { stopThread(-1); }
    void run() override
    {
        if (m_merge)
            m_shared->DoMergeTracks();
        else
            m_shared->DoBounceTracks();
    }

private:
    std::shared_ptr<BounceComponent::Shared> m_shared;
    bool m_merge;
};

// Workers whose panel closed before they finished. They hold everything they
// use, so they run to the end on their own and are deleted later.
struct OrphanedWorkers
{
    std::mutex lock;
    std::vector<std::unique_ptr<juce::Thread>> threads;

    void Add(std::unique_ptr<juce::Thread> t)
    {
        std::lock_guard<std::mutex> l(lock);
        threads.push_back(std::move(t));
    }
    // Deletes only threads that have stopped running, so a sweep never waits on a live worker.
    void Sweep()
    {
        std::lock_guard<std::mutex> l(lock);
        threads.erase(std::remove_if(threads.begin(), threads.end(),
                                     [](const auto& t) { return !t->isThreadRunning(); }),
                      threads.end());
    }
    static OrphanedWorkers& Get()
    {
        // A function-local static, created on first use and shared by every panel.
        static OrphanedWorkers instance;
        return instance;
    }
};

constexpr int kCloseWaitMs = 1000;
} // namespace

// ---- ProgressBar ---------------------------------------------------------------
BounceComponent::ProgressBar::ProgressBar() = default;

void BounceComponent::ProgressBar::SetFraction(float fraction)
{
    // Clamped to 0..1 and stored atomically, so the worker thread may call this; the repaint
    // itself happens on the message thread through the async update.
    m_fraction.store(juce::jlimit(0.0f, 1.0f, fraction));
    triggerAsyncUpdate();
}

void BounceComponent::ProgressBar::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(m_background);
    g.fillRoundedRectangle(bounds, 5.0f);
    auto trough = getLocalBounds().reduced(5);
    trough.setSize(juce::jmax(0, trough.getWidth()), juce::jmax(0, trough.getHeight()));
    g.setColour(m_trough);
    g.fillRoundedRectangle(trough.toFloat(), 2.0f);
    // Example: a 200 by 20 bar has a 190 by 10 trough at x 5; at fraction 0.5 the bar fills 95
    // pixels from the trough's left edge.
    const float w = juce::jmin(float(trough.getWidth()), m_fraction.load() * float(trough.getWidth()));
    g.setColour(m_bar);
    g.fillRect(juce::Rectangle<float>(float(trough.getX()), float(trough.getY()), w, float(trough.getHeight())));
}

// ---- FileDragSource ---------------------------------------------------------------
BounceComponent::FileDragSource::FileDragSource(const juce::String& name)
    : juce::DrawableButton(name, juce::DrawableButton::ImageFitted)
{
    auto image = ui::GetResourceDrawable("export_bounce_on_png");
    // The same drawable for every button state, so the icon looks alike toggled on or off.
    setImages(image.get(), image.get(), image.get(), image.get(), image.get(), image.get(), image.get(), image.get());
    m_startDrag = [](const juce::StringArray& paths) {
        return juce::DragAndDropContainer::performExternalDragDropOfFiles(paths, false, nullptr);
    };
}

void BounceComponent::FileDragSource::mouseDrag(const juce::MouseEvent& e)
{
    juce::DrawableButton::mouseDrag(e);
    // m_dragStarted lets one gesture start at most one external drag.
    if (m_dragStarted || m_files.empty())
        return;
    // Only files that are really there are offered; a missing file is never
    // handed to the host.
    juce::StringArray paths;
    for (const auto& f : m_files)
    {
        // One missing file abandons the drag for this event with m_dragStarted still false, so the
        // next drag event checks the files again.
        if (!f.existsAsFile())
            return;
        paths.add(f.getFullPathName());
    }
    m_dragStarted = true; // once per gesture
    if (m_startDrag)
        m_startDrag(paths);
}

void BounceComponent::FileDragSource::mouseUp(const juce::MouseEvent& e)
{
    // Cleared before the base class handles the release, so the next press can start a new drag.
    m_dragStarted = false;
    juce::DrawableButton::mouseUp(e);
}

void BounceComponent::FileDragSource::resized()
{
    juce::DrawableButton::resized();
    // Reapplied on every resize, keeping the toggled-on background transparent.
    setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentWhite);
}

// ---- BounceComponent ---------------------------------------------------------------
BounceComponent::BounceComponent() : m_shared(std::make_shared<Shared>())
{
    // Set before any worker can exist; the destructor clears it under panelLock.
    m_shared->panel = this;
    // The progress bar, drag icon and hint start hidden; StartWorker and handleAsyncUpdate show
    // and hide them.
    addChildComponent(m_progress);
    m_bounceButton.setButtonText("Bounce to Files");
    addAndMakeVisible(m_bounceButton);
    addChildComponent(m_dragIcon);
    m_dragHint.setText(kDragHintText, juce::dontSendNotification);
    m_dragHint.setJustificationType(juce::Justification::centred);
    addChildComponent(m_dragHint);
    m_mergeButton.setButtonText("Merge Tracks");
    addAndMakeVisible(m_mergeButton);
    addAndMakeVisible(m_close);
    for (juce::Button* b : {static_cast<juce::Button*>(&m_bounceButton), static_cast<juce::Button*>(&m_mergeButton),
                            static_cast<juce::Button*>(&m_close), static_cast<juce::Button*>(&m_dragIcon)})
        b->addListener(this);
    m_dragIcon.setClickingTogglesState(true);
}

BounceComponent::~BounceComponent()
{
    // Removes this panel as the controller's model-changed listener before anything else is torn
    // down.
    SetController(nullptr);
    {
        // From here on a worker reports to nobody.
        std::lock_guard<std::mutex> l(m_shared->panelLock);
        m_shared->panel = nullptr;
    }
    // Drops an update already posted by a worker or by ModelChanged.
    cancelPendingUpdate();
    if (m_worker != nullptr)
    {
        m_worker->signalThreadShouldExit();
        // Waits up to kCloseWaitMs (1000 ms); a worker still running is handed to OrphanedWorkers,
        // its Shared copy keeping its state alive, and reset then only clears the moved-from
        // pointer.
        if (!m_worker->waitForThreadToExit(kCloseWaitMs))
            OrphanedWorkers::Get().Add(std::move(m_worker));
        m_worker.reset();
    }
}

void BounceComponent::SetController(ITDController* controller)
{
    // Nothing is re-registered when the controller is the same one, so calling this twice with one
    // controller registers once; nullptr only unregisters.
    if (m_registeredWith != nullptr && m_registeredWith != controller)
        m_registeredWith->RemoveModelChangedListener(this);
    if (controller != nullptr && controller != m_registeredWith)
        controller->AddModelChangedListener(this);
    m_registeredWith = controller;
    m_controller = controller;
}

bool BounceComponent::IsWorkerRunning() const
{
    return m_worker != nullptr && m_worker->isThreadRunning();
}

bool BounceComponent::WaitForWorker(int timeoutMs) const
{
    return m_worker == nullptr || m_worker->waitForThreadToExit(timeoutMs);
}

void BounceComponent::buttonClicked(juce::Button* button)
{
    if (button == &m_mergeButton || button == &m_bounceButton)
    {
        // Clicks while work is under way, or without a controller, are ignored.
        if (m_controller == nullptr || m_state.load() != 0 || IsWorkerRunning())
            return;
        if (button == &m_bounceButton)
        {
            StartWorker(1);
            return;
        }
        // A merge replaces the tracks with their mix: the user says yes to
        // exactly that first.
        juce::Component::SafePointer<BounceComponent> self(this);
        // The SafePointer covers a panel deleted before the answer comes; the state is checked
        // again because other work may have started while the question was open. Answer 0 means
        // no.
        auto answered = [self](int answer) {
            if (answer == 0 || self == nullptr)
                return;
            if (self->m_controller != nullptr && self->m_state.load() == 0 && !self->IsWorkerRunning())
                self->StartWorker(2);
        };
        if (m_askUser)
            m_askUser(kMergeTitle, kMergeConfirmText, std::move(answered));
        else
            m_controller->ShowMessageBox(ITDController::YesNo, juce::MessageBoxIconType::WarningIcon, kMergeTitle,
                                         kMergeConfirmText, std::move(answered));
    }
    else if (button == &m_close)
    {
        m_listeners.call([this](Listener& l) { l.ViewClosed(this); });
    }
}

void BounceComponent::StartWorker(int state)
{
    // The progress bar takes the place of the button that started the work.
    auto& replaced = state == 2 ? m_mergeButton : m_bounceButton;
    m_state.exchange(state);
    m_progress.SetFraction(0.0f);
    m_progress.setBounds(replaced.getBounds());
    replaced.setVisible(false);
    m_dragHint.setVisible(false);
    m_progress.setVisible(true);
    m_shared->controller = m_controller;
    // Cleared before the thread starts, so updates triggered by ModelChanged during the work are
    // held back in handleAsyncUpdate.
    m_shared->workDone.store(false);
    // Finished orphans are deleted here, on the message thread.
    OrphanedWorkers::Get().Sweep();
    // The previous worker has stopped (IsWorkerRunning was false), so deleting it does not wait on
    // live work.
    m_worker.reset();
    m_worker = std::make_unique<Worker>(state == 2 ? "Merge" : "Bounce", m_shared, state == 2);
    m_worker->startThread();
}

void BounceComponent::BounceStarted()
{
    m_progress.SetFraction(0.0f);
}

void BounceComponent::BounceProgress(float fraction)
{
    m_progress.SetFraction(fraction);
}

void BounceComponent::ModelChanged()
{
    // May run on any thread; it only sets the atomic flag and triggers the async update.
    m_shared->ideaChanged.store(1);
    triggerAsyncUpdate();
}

void BounceComponent::handleAsyncUpdate()
{
    const int state = m_state.load();
    if (state != 0 && !m_shared->workDone.load())
        return; // a model change during the work; the worker posts again
    // A merge leaves nothing to offer: the progress bar goes and the merge button comes back.
    if (state == 2)
    {
        m_progress.setVisible(false);
        m_mergeButton.setVisible(true);
        m_state.exchange(0);
    }
    else if (state == 1)
    {
        bool bounced = false;
        Result result = Ok;
        std::vector<juce::File> files;
        {
            std::lock_guard<std::mutex> l(m_shared->resultLock);
            bounced = m_shared->bounced;
            result = m_shared->result;
            // Copied under resultLock, so the worker never writes the vector while it is read
            // here.
            files = m_shared->files;
        }
        m_progress.setVisible(false);
        // No files counts as nothing to offer: allThere starts false for an empty list.
        bool allThere = !files.empty();
        for (const auto& f : files)
            allThere = allThere && f.existsAsFile();
        // Example: bounced true, result Ok and two files both on disk show the drag icon and hint
        // and hide the bounce button.
        if (bounced && result == Ok && allThere)
        {
            m_dragIcon.m_files = files;
            m_dragIcon.setVisible(true);
            m_dragHint.setText(kDragHintText, juce::dontSendNotification);
            m_dragHint.setVisible(true);
            m_bounceButton.setVisible(false);
        }
        else
        {
            // Nothing to offer: the button comes back, and a failure says so.
            m_dragIcon.m_files.clear();
            m_dragIcon.setVisible(false);
            m_bounceButton.setVisible(true);
            // After an early return (bounced false) the hint is hidden; after a bounce that failed
            // or left a file missing it shows kFailedText.
            m_dragHint.setText(bounced ? kFailedText : kDragHintText, juce::dontSendNotification);
            m_dragHint.setVisible(bounced);
        }
        m_state.exchange(0);
        return;
    }
    // Idle with the drag icon shown: after a model change the bounce button replaces the icon and
    // hint.
    if (!m_bounceButton.isVisible() && m_shared->ideaChanged.load() != 0 && m_state.load() == 0)
    {
        m_bounceButton.setVisible(true);
        m_dragIcon.setVisible(false);
        m_dragHint.setVisible(false);
    }
}

void BounceComponent::paint(juce::Graphics& g)
{
    g.fillAll(OpaqueOverBackground(kColorWindowBackground));
    g.setColour(kColorText);
    g.drawRect(getLocalBounds(), 1);
}

void BounceComponent::resized()
{
    auto area = getLocalBounds();
    // Each margin is clamped to what is left, so a tiny panel gets empty rectangles rather than
    // negative sizes.
    area.removeFromLeft(juce::jmin(10, area.getWidth()));
    area.removeFromRight(juce::jmin(10, area.getWidth()));
    area.removeFromTop(juce::jmin(10, area.getHeight()));
    area.removeFromBottom(juce::jmin(10, area.getHeight()));
    const int side = juce::jmin(44, area.getHeight());
    m_close.setBounds(area.getX(), area.getY(), side, side);
    area.removeFromTop(side);
    area.removeFromTop(juce::jmin(20, area.getHeight()));
    // Wider than 450 pixels the column is a centred 450; e.g. a 700-wide panel, 680 after margins,
    // gets the column from x 125 to 575.
    if (area.getWidth() > 450)
        area = area.withSizeKeepingCentre(450, area.getHeight());
    m_mergeButton.setBounds(area.removeFromTop(juce::jmin(40, area.getHeight())));
    area.removeFromTop(juce::jmin(40, area.getHeight()));
    const auto bounceArea = area.removeFromTop(juce::jmin(40, area.getHeight()));
    m_bounceButton.setBounds(bounceArea);
    // The 50 by 50 drag icon sits centred on where the bounce button is.
    m_dragIcon.setBounds(juce::Rectangle<int>(50, 50).withCentre(bounceArea.getCentre()));
    m_dragHint.setBounds(area.removeFromTop(juce::jmin(50, area.getHeight())));
    // Keeps the progress bar over the button it replaced when the panel is resized during work.
    if (m_state.load() == 1)
        m_progress.setBounds(bounceArea);
    else if (m_state.load() == 2)
        m_progress.setBounds(m_mergeButton.getBounds());
}
} // namespace td
