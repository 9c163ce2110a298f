// What the main window does when the user acts: ideas, page tabs, transport
// buttons, the properties panel, sign-in and sign-out, account creation, the
// information pages, onboarding and the keyboard.

#include "UI/Main/MainContentComponent.h"

#include "Core/FileHelpers.h"
#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"

namespace td
{
namespace
{
// Deletes a panel once the call that is reporting from it has returned: a
// panel may close itself from inside its own listener call.
template <typename Panel>
void RetireLater(juce::Component& parent, std::unique_ptr<Panel> panel)
{
    if (panel == nullptr)
        return;
    parent.removeChildComponent(panel.get());
    std::shared_ptr<Panel> holder(std::move(panel));
    juce::MessageManager::callAsync([holder] {});
}

// Where an arrow key moves the playhead from `here` (samples) while a snap
// mode is on: to the next grid line in the direction of travel, never to the
// one it stands on, so that every press moves by at least one beat (one
// measure with `measure`). The grid is the idea's own beats and measures.
double StepOnGrid(ITimeManager& tm, double here, bool forward, bool measure)
{
    const TimeSignature signature = tm.GetTimeSignature();
    const unsigned ppq = tm.GetCurrentPPQ();
    const long long unit = (long long) signature.GetTicksPerBeat(ppq)
                           * (measure ? (long long) std::max(1u, (unsigned) signature.GetBeatsPerMeasure()) : 1LL);
    if (unit <= 0)
        return here;
    auto lineAt = [&](long long index) {
        MeasureBeatTick m;
        m.SetCombinedTickCount(index * unit, signature, ppq);
        return tm.ToSamples(Time(m)).GetValue();
    };
    const long long ticks = tm.ToMBT(Time::SamplesValue(here)).GetMeasureBeatTick().GetCombinedTickCount(signature, ppq);
    long long index = std::max(0LL, ticks / unit);
    // A position a hair off a line (rounding of samples and ticks) counts as
    // standing on it.
    const double tolerance = std::max(1.0, (lineAt(1) - lineAt(0)) / 64.0);
    if (forward)
    {
        for (int guard = 0; guard < 4 && lineAt(index) <= here + tolerance; ++guard)
            ++index;
        return lineAt(index);
    }
    for (int guard = 0; guard < 4 && index > 0 && lineAt(index) >= here - tolerance; ++guard)
        --index;
    return std::max(0.0, std::min(lineAt(index), here));
}
} // namespace

bool MainContentComponent::GetIdeaDocument(const TDDatabase::IdeaProperties& record, juce::File& document) const
{
    if (m_config == nullptr)
        return false;
    // The file name comes from the library, which takes it from idea
    // summaries (also downloaded ones): only a plain name inside the ideas
    // folder is used.
    const auto fileName = juce::String::fromUTF8(record.filename.c_str());
    const juce::File ideas(juce::String::fromUTF8(m_config->GetIdeasFolder().c_str()));
    const auto stem = fileName.containsChar('.') ? fileName.upToLastOccurrenceOf(".", false, false) : fileName;
    juce::File folder;
    if (fileName.isEmpty() || ResolveChildFile(ideas, stem, folder) != Ok)
        return false;
    return ResolveChildFile(folder, fileName, document) == Ok;
}

bool MainContentComponent::IsInOwnIdeaFolder(const juce::String& documentPath) const
{
    if (m_config == nullptr || documentPath.isEmpty() || !juce::File::isAbsolutePath(documentPath))
        return false;
    const juce::File document(documentPath);
    const juce::File own(juce::String::fromUTF8(
        m_config->GetIdeaFolder(document.getFileNameWithoutExtension().toStdString()).c_str()));
    return document.getParentDirectory() == own;
}

void MainContentComponent::AddFourTracks()
{
    const int missing = 4 - m_controller->GetTrackCount();
    for (int i = 0; i < missing; ++i)
        m_controller->AddTrack(nullptr);
}

//==============================================================================
void MainContentComponent::NewIdea()
{
    if (m_controller == nullptr || m_controller->NewModel(true) != Ok)
        return;
    AddFourTracks();
    m_controller->SetViewDisplayMode(1);
}

void MainContentComponent::IdeaSelected(std::string name)
{
    m_transport.SetCurrentIdea(name);
    m_header.EnableIdeaPageButton(true);
    m_transport.GetPropertiesButton().setEnabled(!name.empty());
}

void MainContentComponent::IdeaLoaded()
{
    IdeaClicked();
}

void MainContentComponent::PropertyPageInvoked(const juce::Uuid& uuid)
{
    ToggleProperties(uuid);
}

void MainContentComponent::IdeaSpaceSearchFocusChanged(bool focused)
{
    m_searchFocused = focused;
    resized();
}

void MainContentComponent::IdeaClicked()
{
    if (m_controller == nullptr)
        return;
    const juce::Uuid selected = m_ideaSpace->GetSelectedIdea();
    if (selected.isNull())
        return;
    // The idea itself is open only from its own folder: a tile whose preview
    // plays has the idea's uuid too, and tapping it again opens the idea.
    juce::Uuid open;
    if (m_controller->GetIdeaUuid(open) != Ok || open != selected || !IsInOwnIdeaFolder(m_controller->GetModelPath()))
    {
        TDDatabase::IdeaProperties record;
        if (!m_ideaSpace->GetIdea(selected, record))
            return;
        if (!record.isLocal)
            if (auto* cloud = m_controller->GetCloudSyncController(); cloud != nullptr && cloud->IsSyncing(juce::Uuid::null()))
                return;
        juce::File document;
        if (!GetIdeaDocument(record, document))
            return;
        const Result r = m_controller->CreateOrLoadModel(document.getFullPathName(), true, selected, true);
        if (r == InUse)
        {
            m_controller->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon,
                                         "Idea In Use",
                                         "Cannot open idea '" + juce::String::fromUTF8(record.name.c_str())
                                             + "' because it is already in use by another Tidemark instance.",
                                         nullptr);
            return;
        }
        if (r != Ok)
            return;
    }
    if (IsInOwnIdeaFolder(m_controller->GetModelPath()))
        m_controller->SetViewDisplayMode(1);
}

void MainContentComponent::IdeaSpaceClicked()
{
    if (m_controller == nullptr)
        return;
    m_controller->SetViewDisplayMode(0);
    m_controller->DoIdleProcessing();
}

void MainContentComponent::SettingsClicked()
{
    if (m_controller != nullptr)
        m_controller->SetViewDisplayMode(2);
}

void MainContentComponent::AccountClicked()
{
    if (m_controller != nullptr)
        m_controller->SetViewDisplayMode(3);
}

void MainContentComponent::PlayClicked()
{
    if (m_controller == nullptr)
        return;
    // A bounce or merge renders through the transport: Play waits for it.
    if (auto* engine = m_controller->GetEngineController(); engine != nullptr && engine->IsBouncingAudio())
        return;
    const bool noticeWasUp = m_blurbShown.load();
    const int focus = m_controller->GetFocusTrack();
    if (focus >= 0 && m_controller->IsRecording())
        m_controller->StopRecording(focus);
    auto* transport = GetTransport();
    if (transport == nullptr)
        return;
    if (transport->IsRunning())
    {
        if (m_blurbShown.load())
            m_controller->HideBlurbMessage();
    }
    else if (!noticeWasUp && !m_controller->IsGettingBuffers())
    {
        m_controller->ShowBlurbMessage(kHostNotStreaming, ITDController::PlayButton);
    }
    transport->Pause();
}

void MainContentComponent::RtzClicked()
{
    if (auto* transport = GetTransport())
        transport->Seek(Time::Samples(0LL), true, false);
}

void MainContentComponent::TrackFocusedByRec(int newTrack, int oldFocus)
{
    // Setting the focus on the controller already told this window about
    // the change: the idea page hears it once.
    if (m_lastFocusChange == std::make_pair(newTrack, oldFocus))
        return;
    FocusTrackChanged(newTrack, oldFocus);
}

void MainContentComponent::PropsClicked()
{
    ToggleProperties(m_ideaSpace->GetSelectedIdea());
}

void MainContentComponent::ToggleProperties(const juce::Uuid& uuid)
{
    if (m_properties->isVisible())
    {
        m_properties->setVisible(false);
        return;
    }
    if (m_controller == nullptr)
        return;
    juce::Uuid open;
    const bool isOpen = m_controller->GetIdeaUuid(open) == Ok && open == uuid
                        && IsInOwnIdeaFolder(m_controller->GetModelPath());
    if (!isOpen)
    {
        TDDatabase::IdeaProperties record;
        if (!m_ideaSpace->GetIdea(uuid, record))
            return;
        juce::File document;
        // Another idea's properties are not shown over an idea that could
        // not be saved, which stays open (the controller said why).
        if (record.isLocal && GetIdeaDocument(record, document)
            && m_controller->CreateOrLoadModel(document.getFullPathName(), true, uuid, true) == WriteFailed)
            return;
    }
    m_properties->SetIdea(uuid.toString().toStdString());
    m_properties->setVisible(true);
    m_properties->toFront(false);
    m_blurb->toFront(false);
}

void MainContentComponent::IdeaPropertiesChanged(TDDatabase::IdeaProperties record)
{
    m_ideaSpace->UpdateIdea(record);
    m_transport.SetCurrentIdea(record.name);
}

void MainContentComponent::IdeaDuplicate(juce::Uuid uuid)
{
    if (m_controller == nullptr)
        return;
    auto* db = m_controller->GetDatabaseController();
    if (db == nullptr)
        return;
    TDDatabase::IdeaProperties record;
    if (db->GetIdea(uuid.toString().toStdString(), record) != Ok)
        return;
    juce::File document;
    if (!GetIdeaDocument(record, document))
        return;
    juce::File copy;
    if (m_controller->DuplicateIdeaAsAsked(document.withFileExtension(".td"), juce::String::fromUTF8(record.name.c_str()),
                                           copy)
            == Ok
        && m_displayMode == 1)
        m_controller->SetViewDisplayMode(0);
}

void MainContentComponent::IdeaDeleted(juce::Uuid uuid, bool deviceOnly)
{
    if (m_controller != nullptr)
        m_controller->DeleteIdea(uuid, deviceOnly, true);
}

bool MainContentComponent::LogOut()
{
    // An idea whose changes cannot be saved stays open, and the user signed
    // in with it (the controller says why).
    if (m_controller != nullptr && m_controller->UnloadModel() != Ok)
        return false;
    m_ideaSpace->SetSelectedIdea(juce::Uuid::null());
    if (m_config != nullptr)
        m_config->SetApiSessionKey({});
    if (m_controller != nullptr)
        if (auto* cloud = m_controller->GetCloudSyncController())
            m_controller->OnJsonCloudSyncComplete(cloud->EnumerateLatestIdeasJsonFiles());
    return true;
}

void MainContentComponent::ShowAccountCreate()
{
    if (m_accountCreation != nullptr)
    {
        m_accountCreation->removeListener(this);
        RetireLater(*this, std::move(m_accountCreation));
    }
    m_accountCreation = MainWindowParts::Get().MakeAccountCreation(m_controller);
    addAndMakeVisible(*m_accountCreation);
    m_accountCreation->addListener(this);
    if (m_tutorialOverlay != nullptr)
        m_accountCreation->toBehind(m_tutorialOverlay.get());
    m_blurb->toFront(false);
    m_account->AccountCreateOpened();
    resized();
}

void MainContentComponent::AccountCreatedSuccessfully(const std::string& user, const std::string& password)
{
    m_account->AccountCreateClosed();
    m_account->SetUsername(user);
    m_account->SetPassword(password);
    if (m_accountCreation != nullptr)
    {
        m_accountCreation->removeListener(this);
        RetireLater(*this, std::move(m_accountCreation));
    }
    m_account->DoLogin(false);
}

void MainContentComponent::AccountCreateCanceled()
{
    m_account->AccountCreateClosed();
    if (m_accountCreation != nullptr)
    {
        m_accountCreation->removeListener(this);
        RetireLater(*this, std::move(m_accountCreation));
    }
}

void MainContentComponent::WalkthroughClicked()
{
    RetireWalkthrough();
    m_walkthrough = std::make_unique<WalkthroughManager>();
    m_walkthrough->addListener(this);

    // The tutorial records into a fresh four-track idea on the idea page.
    if (m_controller != nullptr)
    {
        if (m_controller->NewModel(true) != Ok)
        {
            RetireWalkthrough();
            return;
        }
        AddFourTracks();
        m_controller->SetViewDisplayMode(1);
    }

    // The overlay stays above every page, panel and notice opened during
    // the tour.
    m_tutorialOverlay = std::make_unique<OverlayComponent>();
    m_tutorialOverlay->setAlwaysOnTop(true);
    addAndMakeVisible(*m_tutorialOverlay);
    resized();

    GiveWalkthroughControls();

    if (m_onboarding != nullptr)
    {
        m_onboarding->removeListener(this);
        RetireLater(*this, std::move(m_onboarding));
    }
    m_walkthrough->StartWalkthorugh();
}

void MainContentComponent::GiveWalkthroughControls()
{
    auto& tour = *m_walkthrough;
    tour.SetOverlayComponent(m_tutorialOverlay.get());
    tour.SetMainComponent(this, this);
    tour.SetTransportControls(&m_transport.GetPlayButton(), &m_transport.GetRecordButton(),
                              &m_transport.GetRtzButton(), &m_transport.GetPropertiesButton());
    tour.SetViewControls(&m_header.GetIdeaSpaceTab(), &m_header.GetAccountTab());
    GiveWalkthroughTrackHandles();

    const auto props = m_properties->GetTutorialControls();
    juce::Component::SafePointer<PropertiesPanel> panel(m_properties.get());
    tour.SetIdeaPropsControls(
        m_properties.get(), [panel]() -> juce::Component* { return panel != nullptr ? panel->CreateIconPicker() : nullptr; },
        props.icon, props.notes, props.save, props.cancel);

    const auto account = m_account->GetTutorialControls();
    tour.SetAccountControls(account.panel, account.password, account.signIn, account.forgotLink);
}

void MainContentComponent::GiveWalkthroughTrackHandles()
{
    if (m_walkthrough != nullptr)
        m_walkthrough->SetTrackWheelControls(m_idea->GetTrackHandle(0), m_idea->GetTrackHandle(1));
}

void MainContentComponent::TrackDisplayChanged()
{
    if (m_walkthrough == nullptr)
        return;
    GiveWalkthroughTrackHandles();
    m_walkthrough->Resize();
}

void MainContentComponent::TrackControlResized()
{
    if (m_walkthrough != nullptr)
        m_walkthrough->Resize();
}

WalkthroughAccountForm MainContentComponent::ShowAccountCreateForWalkthrough()
{
    ShowAccountCreate();
    if (m_accountCreation == nullptr)
        return {};
    const auto controls = m_accountCreation->GetTutorialControls();
    return { m_accountCreation.get(), controls.language, controls.submit, controls.close, controls.newsletter };
}

void MainContentComponent::WalkthroughFinished()
{
    RetireWalkthrough();
    StopTakeAndTransport();
}

void MainContentComponent::StopTakeAndTransport()
{
    // Leaving the tour (or ending it) while a take runs ends the take, as
    // releasing Record does: what was recorded is kept, and the transport
    // stops where it is.
    if (m_controller == nullptr)
        return;
    if (m_controller->IsRecording())
    {
        m_controller->StopRecording(m_controller->GetFocusTrack());
        m_transport.SetRecord(false);
        m_idea->SetIsRecording(false);
    }
    auto* transport = GetTransport();
    if (transport != nullptr && transport->IsRunning())
        transport->Pause();
}

void MainContentComponent::RetireWalkthrough()
{
    if (m_walkthrough != nullptr)
    {
        m_walkthrough->removeListener(this);
        // The manager is reporting from inside its own call (a button press,
        // "Exit Tutorial"): it goes once that call has returned.
        std::shared_ptr<WalkthroughManager> holder(std::move(m_walkthrough));
        juce::MessageManager::callAsync([holder] {});
    }
    RetireLater(*this, std::move(m_tutorialOverlay));
}

void MainContentComponent::OnboardingLoginClicked()
{
    if (m_controller != nullptr)
        m_controller->SetViewDisplayMode(3);
    m_account->setVisible(true);
    if (m_onboarding != nullptr)
    {
        m_onboarding->removeListener(this);
        RetireLater(*this, std::move(m_onboarding));
    }
}

//==============================================================================
bool MainContentComponent::keyPressed(const juce::KeyPress& key)
{
    // Keys would move the transport under the tutorial's feet.
    if (m_walkthrough != nullptr)
        return false;
    const auto mods = key.getModifiers();
    const long long step = mods.isShiftDown() ? 3500 : 2000;
    const int code = key.getKeyCode();

    if (code == juce::KeyPress::spaceKey)
    {
        PlayClicked();
        return true;
    }
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        auto* transport = GetTransport();
        auto* tm = GetTimeManager();
        if (transport == nullptr || tm == nullptr)
            return mods.isAltDown();
        // The idea's end: the playhead never goes past it.
        const double end = std::max(0.0, tm->ToSamples(transport->GetAutoStop()).GetValue());
        if (mods.isAltDown())
        {
            // Alt+Left goes to the start, Alt+Right to the end itself (a
            // snap to the nearest beat could land after it).
            if (code == juce::KeyPress::leftKey)
                transport->Seek(Time::Samples(0LL), true, false);
            else
                transport->Seek(Time::SamplesValue(end), false, false);
            return true;
        }
        const bool forward = code == juce::KeyPress::rightKey;
        const double p = tm->ToSamples(tm->GetTimelineClockTime()).GetValue();
        // The idea's own setting ("Snap To Beat" on the metronome panel).
        const SnapMode snap = m_controller != nullptr ? m_controller->GetSnapMode() : tm->GetSnapMode();
        if (snap != SnapMode::None)
        {
            // Snapping the plain step to the nearest beat would land on the
            // beat the playhead stands on: step along the grid instead.
            const bool measure = mods.isShiftDown() || snap == SnapMode::Measure;
            const double target = StepOnGrid(*tm, p, forward, measure);
            transport->Seek(Time::SamplesValue(forward ? std::min(target, end) : target), false, false);
        }
        else if (!forward)
        {
            transport->Seek(Time::SamplesValue(std::max(0.0, p - double(step))), false, false);
        }
        else
        {
            transport->Seek(Time::SamplesValue(std::min(p + double(step), end)), false, false);
        }
        // Passed on as well: the host may use plain arrows too.
        return false;
    }
    if (code == juce::KeyPress::deleteKey)
    {
        const juce::Uuid selected = m_ideaSpace->GetSelectedIdea();
        if (!selected.isNull() && m_config != nullptr && !m_config->GetApiSessionKey().empty())
            IdeaDeleted(selected, false);
        return true;
    }
    return false;
}
} // namespace td
