/*
 * Edits one idea's library record: name, notes, colour, icon and tags, with duplicate and delete
 * actions and creation stats. SetIdea loads the record from the controller's database into
 * m_record and the editors. When the idea is the one open in this window, the open idea's live
 * attributes are laid over the record. Editing is enabled only for the open idea when it is local.
 * Edits go into m_record when an editor loses focus or a picker reports a choice, and Save sends
 * that record to the controller and then tells the listeners. The colour, icon and stats pop-ups
 * are owned unique_ptrs; opening one closes another, and a closed pop-up is destroyed on a later
 * message-loop turn, because closing often happens inside that pop-up's own callback.
 */
#include "UI/Browser/IdeaPropertiesComponent.h"

#include "Controller/ITDController.h"
#include "Core/IAppConfig.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Main/Palette.h"
#include "UI/Main/TidemarkLookAndFeel.h"
#include "UI/Main/UiResources.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
void StyleEditor(juce::TextEditor& editor, const juce::String& hint)
{
    editor.setColour(juce::TextEditor::backgroundColourId, kColorBackground);
    editor.setColour(juce::TextEditor::highlightColourId, kColorText);
    editor.setColour(juce::TextEditor::highlightedTextColourId, kColorBackground);
    // The hint is drawn in a half-darkened text colour while the editor is empty.
    editor.setTextToShowWhenEmpty(hint, kColorText.darker(0.5f));
}

bool HasNonBlank(const juce::String& text)
{
    // Text made only of whitespace counts as blank.
    return text.trim().isNotEmpty();
}
} // namespace

// The colour list is fetched once, and every colour picker this panel creates gets it.
IdeaPropertiesComponent::IdeaPropertiesComponent() : m_vColours(browser::GetIdeaColours())
{
    // The panel shows the default icon until SetIdea loads a record.
    SetImage(IdeaIconCache::kDefaultIcon);
    setWantsKeyboardFocus(true);
    setOpaque(true);

    juce::Path swatch;
    swatch.addRoundedRectangle(0.0f, 0.0f, 20.0f, 20.0f, 1.5f);
    m_colourSwatch.setPath(swatch);
    ShowColour();

    m_nameEditor.setMultiLine(false);
    m_nameEditor.setInputRestrictions(kMaxNameLength);
    m_nameEditor.setSelectAllWhenFocused(true);
    StyleEditor(m_nameEditor, "Name");
    // This runs before the panel registers as the editor's listener below, so the change
    // notification does not reach UpdateSaveButton.
    m_nameEditor.setText("Default", true);

    m_notesEditor.setMultiLine(true, true);
    m_notesEditor.setReturnKeyStartsNewLine(true);
    m_notesEditor.setInputRestrictions(kMaxNotesLength);
    StyleEditor(m_notesEditor, "Notes");

    const auto info = ui::GetResourceImage("info_png");
    m_infoButton.setImages(true, true, true, info, 1.0f, kColorText, info, 1.0f, kColorText, info, 1.0f, kColorText);

    // The effect is applied only when the look-and-feel supplies one; the destructor detaches it
    // from the same six components.
    if (auto* effect = TidemarkLookAndFeel::GetImageEffectFor(*this))
    {
        for (juce::Component* c : std::initializer_list<juce::Component*> { &m_infoButton, &m_tagsButton, &m_duplicateButton,
                                                                             &m_deleteButton, &m_deleteFromDeviceButton, &m_stats })
            c->setComponentEffect(effect);
    }
    for (juce::Component* c : std::initializer_list<juce::Component*> { &m_iconButton, &m_colourButton, &m_infoButton, &m_tagsButton,
                                                                         &m_duplicateButton, &m_deleteButton, &m_deleteFromDeviceButton })
        c->setBufferedToImage(true);

    m_nameEditor.addListener(this);
    m_notesEditor.addListener(this);
    for (juce::Button* b : std::initializer_list<juce::Button*> { &m_iconButton, &m_colourButton, &m_tagsButton, &m_saveButton,
                                                                   &m_cancelButton, &m_deleteFromDeviceButton, &m_duplicateButton,
                                                                   &m_deleteButton, &m_infoButton })
        b->addListener(this);
    m_tagsPanel.GetTagPicker().addListener(this);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &m_iconButton, &m_colourButton, &m_saveButton, &m_cancelButton,
                                                                         &m_duplicateButton, &m_deleteButton, &m_deleteFromDeviceButton,
                                                                         &m_nameEditor, &m_notesEditor, &m_tagsButton })
        addAndMakeVisible(c);
    // These start hidden: resized chooses between the stats and the info button, and the tags
    // button reveals the tags panel.
    addChildComponent(m_stats);
    addChildComponent(m_infoButton);
    addChildComponent(m_tagsPanel);
    // Save starts disabled, and only UpdateSaveButton enables it.
    m_saveButton.setEnabled(false);
}

IdeaPropertiesComponent::~IdeaPropertiesComponent()
{
    for (juce::Component* c : std::initializer_list<juce::Component*> { &m_infoButton, &m_tagsButton, &m_duplicateButton,
                                                                         &m_deleteButton, &m_deleteFromDeviceButton, &m_stats })
        c->setComponentEffect(nullptr);
    m_tagsPanel.GetTagPicker().removeListener(this);
    m_nameEditor.removeListener(this);
    m_notesEditor.removeListener(this);
}

void IdeaPropertiesComponent::addListener(Listener* listener)
{
    // Null and duplicate listeners are ignored, so each listener is called at most once per event.
    if (listener != nullptr && !m_listeners.contains(listener))
        m_listeners.add(listener);
}

void IdeaPropertiesComponent::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

template <typename Fn>
void IdeaPropertiesComponent::CallListeners(Fn&& fn)
{
    // A snapshot is walked newest-first, and each entry is checked against the live list, so a
    // listener removed during an earlier call is skipped.
    const auto& array = m_listeners.getListeners();
    const auto copy = array;
    for (int i = copy.size(); --i >= 0;)
        if (array.contains(copy[i]))
            fn(copy[i]);
}

void IdeaPropertiesComponent::SetImage(std::string iconFileName)
{
    m_pIconImage = IdeaIconCache::GetIcon(std::move(iconFileName));
    RefreshImage();
}

void IdeaPropertiesComponent::RefreshImage()
{
    // Without a valid image, the button keeps its previous images.
    if (m_pIconImage == nullptr || !m_pIconImage->isValid())
        return;
    const auto& image = *m_pIconImage;
    // All three button states use the image tinted with m_colour, which is why a colour change
    // must call this again.
    m_iconButton.setImages(false, true, true, image, 1.0f, m_colour, image, 1.0f, m_colour, image, 1.0f, m_colour);
    m_iconButton.repaint();
}

void IdeaPropertiesComponent::ShowColour()
{
    m_colourSwatch.setFill(m_colour);
    m_colourButton.setImages(&m_colourSwatch);
}

void IdeaPropertiesComponent::ClearRecord()
{
    m_record = TDDatabase::IdeaProperties();
}

void IdeaPropertiesComponent::TakeOpenIdeaAttributes(TDDatabase::IdeaProperties& record) const
{
    juce::String text;
    // The record is left untouched when there is no controller or the controller call fails.
    if (m_pController == nullptr || m_pController->GetIdeaAttributesJSONString(text) != Ok)
        return;
    const auto json = juce::JSON::parse(text);
    // Attributes are taken only when the JSON is an object whose UUID parses equal to the
    // record's. Each field falls back to the record's current value when it is missing.
    if (!json.isObject() || browser::ParseIdeaUuid(json.getProperty("UUID", "").toString().toStdString())
                                != browser::ParseIdeaUuid(record.uuid))
        return;
    record.name = json.getProperty("Name", juce::String::fromUTF8(record.name.c_str())).toString().toStdString();
    record.notes = json.getProperty("Notes", juce::String::fromUTF8(record.notes.c_str())).toString().toStdString();
    record.color = static_cast<int32_t>(static_cast<int>(json.getProperty("Color", record.color)));
    record.icon =
        json.getProperty("IconFileName", juce::String::fromUTF8(record.icon.c_str())).toString().toStdString();
    // Tags are replaced only when "Tags" is an array; otherwise the database's tags stay.
    if (const auto* tags = json.getProperty("Tags", juce::var()).getArray())
    {
        record.tags.clear();
        for (const auto& tag : *tags)
            record.tags.insert(tag.toString().toStdString());
    }
}

void IdeaPropertiesComponent::SetIdea(std::string uuid)
{
    // Nothing left up by an earlier showing (the panel may have been hidden
    // with a pop-up open) stays to act on this idea.
    m_tagsPanel.setVisible(false);
    CloseColourPicker();
    CloseIconPicker();
    CloseStatsPopup();
    m_record.tags.clear();
    // Without a controller or database, the panel keeps the editors' previous contents.
    if (m_pController == nullptr)
        return;
    auto* database = m_pController->GetDatabaseController();
    if (database == nullptr)
        return;

    // Editable in place: the idea open in this window, at its own document
    // in its own folder of the ideas folder.
    bool editableInPlace = false;
    juce::Uuid open;
    auto* config = IAppConfig::GetInstance();
    // The idea is editable only when a config exists, the controller reports a non-null open uuid,
    // and that uuid equals the requested one after parsing.
    if (config != nullptr && m_pController->GetIdeaUuid(open) == Ok && !open.isNull()
        && open == browser::ParseIdeaUuid(uuid))
    {
        const auto files = browser::GetIdeaFiles(open, juce::File(juce::String::fromUTF8(config->GetIdeasFolder().c_str())));
        const auto modelPath = m_pController->GetModelPath();
        // The controller's model path must name the idea's own document file, so an idea opened
        // from elsewhere stays read-only.
        editableInPlace = files.valid && modelPath.isNotEmpty() && juce::File(modelPath) == files.document;
    }

    TDDatabase::IdeaProperties record;
    if (database->GetIdea(uuid, record) == Ok)
    {
        // The open idea is shown as it is open: a pass rewrites the library's
        // record from what was last saved, and a change not saved yet (the
        // idle save waits while a take runs or the idea syncs) would be
        // shown as gone, and written over by the next Save Changes.
        if (editableInPlace)
            TakeOpenIdeaAttributes(record);
        m_record = record;
        m_colour = browser::ColourFromRecord(m_record.color);
        ShowColour();
        m_nameEditor.setText(juce::String::fromUTF8(m_record.name.c_str()), false);
        m_notesEditor.setText(juce::String::fromUTF8(m_record.notes.c_str()), false);
        SetImage(m_record.icon);
        m_tagsPanel.SetTags(m_record.tags);

        // Editing needs both conditions: the idea is open in place, and the record is local.
        const bool editing = editableInPlace && m_record.isLocal;
        for (juce::Component* c : std::initializer_list<juce::Component*> { &m_nameEditor, &m_notesEditor, &m_colourButton,
                                                                             &m_iconButton, &m_tagsButton, &m_duplicateButton })
            c->setEnabled(editing);
        // Delete From Device also needs a non-empty API session key, while Delete is enabled for
        // any record found.
        const bool signedIn = config != nullptr && !config->GetApiSessionKey().empty();
        m_deleteFromDeviceButton.setEnabled(editing && signedIn);
        m_deleteButton.setEnabled(true);
    }
    else
    {
        // The idea has left the library: nothing here may act on the idea
        // shown before.
        ClearRecord();
        for (juce::Component* c : std::initializer_list<juce::Component*> { &m_nameEditor, &m_notesEditor, &m_colourButton,
                                                                             &m_iconButton, &m_tagsButton, &m_duplicateButton,
                                                                             &m_deleteButton, &m_deleteFromDeviceButton })
            c->setEnabled(false);
        m_tagsPanel.SetTags({});
    }

    // The tag menu is refreshed even when the idea was not found.
    std::set<std::string> allTags;
    database->GetTags(allTags);
    m_tagsPanel.SetTagsMenu(allTags);
    // Every load leaves Save disabled until an edit enables it again.
    m_saveButton.setEnabled(false);
    // The stats come from m_record, which was reset when the idea was missing.
    m_stats.SetIdea(m_record.creation_time, m_record.mod_time, m_record.duration, m_record.tempo, m_record.times_saved);
    m_stats.repaint();
}

// Runs after every text change and tag change, and after colour and icon choices.
void IdeaPropertiesComponent::UpdateSaveButton()
{
    // Offered only while the record can be edited here: its editors are
    // enabled just then (the idea open in this window, on this device).
    m_saveButton.setEnabled(m_record.isLocal && m_nameEditor.isEnabled() && HasNonBlank(m_nameEditor.getText()));
}

void IdeaPropertiesComponent::textEditorTextChanged(juce::TextEditor&)
{
    UpdateSaveButton();
}

void IdeaPropertiesComponent::TagsChanged()
{
    UpdateSaveButton();
}

void IdeaPropertiesComponent::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    // Return commits the text the same way losing focus does.
    textEditorFocusLost(editor);
}

void IdeaPropertiesComponent::textEditorFocusLost(juce::TextEditor& editor)
{
    if (&editor == &m_nameEditor)
    {
        // The name is stored even when blank, but UpdateSaveButton keeps Save disabled for a blank
        // name.
        m_record.name = m_nameEditor.getText().toStdString();
        m_nameEditor.setHighlightedRegion({});
    }
    else if (&editor == &m_notesEditor)
    {
        m_record.notes = m_notesEditor.getText().toStdString();
    }
    // Removing focus from whichever child holds it ends the edit.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (isParentOf(focused))
            focused->giveAwayKeyboardFocus();
}

void IdeaPropertiesComponent::textEditorEscapeKeyPressed(juce::TextEditor& editor)
{
    // Escape restores the editor from m_record and drops any text not yet committed; the
    // notification reruns UpdateSaveButton.
    if (&editor == &m_nameEditor)
        m_nameEditor.setText(juce::String::fromUTF8(m_record.name.c_str()), true);
    else if (&editor == &m_notesEditor)
        m_notesEditor.setText(juce::String::fromUTF8(m_record.notes.c_str()), true);
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (isParentOf(focused))
            focused->giveAwayKeyboardFocus();
}

void IdeaPropertiesComponent::Retire(std::unique_ptr<juce::Component> component)
{
    if (component == nullptr)
        return;
    // The component is hidden and detached at once but kept alive until the next message-loop
    // turn. The SafePointer skips the clear if the panel is gone by then, and one clear frees
    // everything retired before it.
    component->setVisible(false);
    removeChildComponent(component.get());
    m_retired.push_back(std::move(component));
    juce::Component::SafePointer<IdeaPropertiesComponent> self(this);
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            self->m_retired.clear();
    });
}

void IdeaPropertiesComponent::CloseColourPicker()
{
    // The panel stops listening before retiring the picker, so it gets no further callbacks.
    if (m_pColourPicker != nullptr)
        m_pColourPicker->removeListener(this);
    Retire(std::move(m_pColourPicker));
}

void IdeaPropertiesComponent::CloseIconPicker()
{
    if (m_pIconPicker != nullptr)
        m_pIconPicker->removeListener(this);
    Retire(std::move(m_pIconPicker));
    m_bIconPickerPrepared = false;
}

void IdeaPropertiesComponent::CloseStatsPopup()
{
    if (m_pStatsPopup != nullptr)
        m_pStatsPopup->removeListener(this);
    Retire(std::move(m_pStatsPopup));
}

void IdeaPropertiesComponent::ColorClicked(const juce::Colour& colour)
{
    m_colour = colour;
    // The colour is also stored in record form, and the icon is redrawn because its tint follows
    // m_colour.
    m_record.color = browser::RecordFromColour(colour);
    ShowColour();
    RefreshImage();
    UpdateSaveButton();
    // This runs last because it executes inside the picker's own callback; Retire delays the
    // picker's destruction.
    CloseColourPicker();
}

void IdeaPropertiesComponent::IconClicked(const std::string& iconFileName)
{
    m_record.icon = iconFileName;
    SetImage(iconFileName);
    // Listeners hear about the choice now, before any save.
    CallListeners([](Listener* l) { l->IconSelected(); });
    UpdateSaveButton();
    CloseIconPicker();
}

IdeaIconPicker* IdeaPropertiesComponent::CreateIconPicker()
{
    // This creates the picker without showing it, since it is not added as a child. The prepared
    // flag makes the next icon-button click show this picker instead of closing it.
    if (m_pIconPicker == nullptr)
    {
        m_pIconPicker = std::make_unique<IdeaIconPicker>();
        m_bIconPickerPrepared = true;
        resized();
    }
    return m_pIconPicker.get();
}

void IdeaPropertiesComponent::StatsClicked()
{
    CloseStatsPopup();
}

void IdeaPropertiesComponent::buttonClicked(juce::Button* button)
{
    const auto uuid = browser::ParseIdeaUuid(m_record.uuid);
    if (button == &m_colourButton)
    {
        // The colour button toggles its picker; opening it closes the icon picker if one exists,
        // or otherwise the stats pop-up.
        if (m_pColourPicker != nullptr)
        {
            CloseColourPicker();
            return;
        }
        if (m_pIconPicker != nullptr)
            CloseIconPicker();
        else
            CloseStatsPopup();
        m_pColourPicker = std::make_unique<SimpleColorPicker>(m_vColours);
        addAndMakeVisible(*m_pColourPicker);
        m_pColourPicker->addListener(this);
        resized();
    }
    else if (button == &m_iconButton)
    {
        // The icon button toggles its picker, except that a prepared picker is shown on the first
        // click.
        if (m_pIconPicker != nullptr && !m_bIconPickerPrepared)
        {
            CloseIconPicker();
            return;
        }
        m_bIconPickerPrepared = false;
        if (m_pColourPicker != nullptr)
            CloseColourPicker();
        else
            CloseStatsPopup();
        // A prepared picker is reused rather than replaced.
        if (m_pIconPicker == nullptr)
            m_pIconPicker = std::make_unique<IdeaIconPicker>();
        addAndMakeVisible(*m_pIconPicker);
        m_pIconPicker->addListener(this);
        resized();
    }
    else if (button == &m_infoButton)
    {
        if (m_pStatsPopup != nullptr)
        {
            CloseStatsPopup();
            return;
        }
        if (m_pColourPicker != nullptr)
            CloseColourPicker();
        else
            CloseIconPicker();
        m_pStatsPopup = std::make_unique<IdeaStatsComponent>();
        m_pStatsPopup->SetIdea(m_record.creation_time, m_record.mod_time, m_record.duration, m_record.tempo, m_record.times_saved);
        m_pStatsPopup->m_bFilled = true;
        m_pStatsPopup->addListener(this);
        addAndMakeVisible(*m_pStatsPopup);
        resized();
    }
    else if (button == &m_tagsButton)
    {
        // The tags panel covers the whole panel, as sized in resized, and is brought to the front
        // without taking focus.
        m_tagsPanel.setVisible(true);
        m_tagsPanel.toFront(false);
    }
    else if (button == &m_saveButton)
    {
        // The panel hides even when SaveChanges did nothing.
        SaveChanges();
        setVisible(false);
    }
    else if (button == &m_cancelButton)
    {
        CallListeners([](Listener* l) { l->IdeaPropertiesCanceled(); });
        setVisible(false);
    }
    else if (button == &m_duplicateButton || button == &m_deleteButton || button == &m_deleteFromDeviceButton)
    {
        // Never acts without a shown idea (the record is cleared when the idea
        // left the library).
        if (uuid.isNull())
            return;
        if (button == &m_duplicateButton)
            CallListeners([&uuid](Listener* l) { l->IdeaDuplicate(uuid); });
        else
        {
            const bool deviceOnly = button == &m_deleteFromDeviceButton;
            CallListeners([&uuid, deviceOnly](Listener* l) { l->IdeaDeleted(uuid, deviceOnly); });
        }
        setVisible(false);
    }
}

void IdeaPropertiesComponent::SaveChanges()
{
    // Only a local record with a controller can be saved.
    if (m_pController == nullptr || !m_record.isLocal)
        return;
    // Whether the idea shown is still the open one (another idea may have
    // been opened since) is the controller's to decide, under its idea gate,
    // and to tell when it is not: a look from here would be stale, and a
    // change dropped on it would be lost without a word.
    m_record.tags = m_tagsPanel.GetTags();
    // A copy is sent and handed to the listeners, so later edits to m_record cannot change what
    // they saw.
    const auto record = m_record;
    if (m_pController->UpdateIdeaAttributes(record) == Ok)
        CallListeners([&record](Listener* l) { l->IdeaPropertiesChanged(record); });
}

int IdeaPropertiesComponent::ActionRowWidth() const
{
    // Uses the same width rule as PlaceActionRow: caption width in the 16-point font, rounded up,
    // plus 22.
    const juce::Font font(16.0f);
    int wanted = 0;
    for (auto* button : { &m_duplicateButton, &m_deleteButton, &m_deleteFromDeviceButton })
        wanted += (int) std::ceil(font.getStringWidthFloat(button->getButtonText())) + 22;
    return wanted;
}

void IdeaPropertiesComponent::PlaceActionRow(juce::Rectangle<int> row)
{
    // Each button as wide as its caption needs (plus room for the outline),
    // the spare width shared out evenly; all shrink alike when the row is short.
    juce::TextButton* const buttons[] = { &m_duplicateButton, &m_deleteButton, &m_deleteFromDeviceButton };
    const juce::Font font(16.0f);
    int widths[3];
    int wanted = 0;
    for (int i = 0; i < 3; ++i)
    {
        widths[i] = (int) std::ceil(font.getStringWidthFloat(buttons[i]->getButtonText())) + 22;
        wanted += widths[i];
    }
    // The room is the row less two 5-pixel gaps. For example, a 400-pixel row with widths 100, 80
    // and 150 has 390 of room and 60 spare, giving 120, 100 and 170. With a 300-pixel row, the
    // room is 290 and each width is scaled by 290/330, giving 87, 70 and 131.
    const int room = std::max(0, row.getWidth() - 10);
    const int spare = room - wanted;
    int x = row.getX();
    for (int i = 0; i < 3; ++i)
    {
        const int w = spare >= 0 ? widths[i] + spare / 3 : (int) ((double) widths[i] * room / std::max(1, wanted));
        // Each width is clamped so no button runs past the row's right edge.
        buttons[i]->setBounds(x, row.getY(), std::max(0, std::min(w, row.getRight() - x)), row.getHeight());
        x += w + 5;
    }
}

void IdeaPropertiesComponent::paint(juce::Graphics& g)
{
    // Opaque: nothing of the page under the panel shows through it.
    const auto r = getLocalBounds().toFloat().reduced(1.0f);
    g.fillAll(OpaqueOverBackground(kColorWindowBackground));
    g.setColour(kColorText);
    // Two outlines: a 2-pixel one in the text colour and a faint 5-pixel halo.
    g.drawRoundedRectangle(r, 1.5f, 2.0f);
    g.setColour(kColorText.withAlpha(0.1f));
    g.drawRoundedRectangle(r, 1.5f, 5.0f);
}

void IdeaPropertiesComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    // The icon side is 38.8% of the width, capped at 175; for example, a width of 300 gives 116,
    // and 600 gives 175.
    const int s = std::min((int) (W * 0.388), 175);
    m_cancelButton.setBounds(5, 5, 44, 44);

    auto placeNotesAndStats = [this](juce::Rectangle<int> area, bool portrait, juce::Rectangle<int> iconBounds) {
        area = area.withTrimmedLeft(2).withTrimmedRight(2);
        // An unsized stats component is taken as 125 pixels tall.
        const int statsHeight = m_stats.getHeight() > 0 ? m_stats.getHeight() : 125;
        // The stats appear in the panel only when the area holds them plus 85 pixels for notes;
        // otherwise the notes take the whole area and the info button opens the stats as a pop-up.
        if (area.getHeight() >= statsHeight + 85)
        {
            m_stats.setBounds(area.getX(), area.getBottom() - statsHeight, area.getWidth(), statsHeight);
            m_stats.setVisible(true);
            m_notesEditor.setBounds(area.withBottom(m_stats.getY() - 10));
            m_infoButton.setVisible(false);
        }
        else
        {
            m_stats.setVisible(false);
            m_notesEditor.setBounds(area);
            m_infoButton.setVisible(true);
            // In portrait the info button sits 59 pixels left of the icon, level with its bottom;
            // in landscape it was already placed at the top right.
            if (portrait)
                m_infoButton.setBounds(iconBounds.getX() - 59, iconBounds.getBottom() - 44, 44, 44);
        }
    };

    // Landscape is used when the panel is wider than tall: the icon and colour button go on the
    // right, and the name, tags and notes go in a left column starting at x = 59, clear of the
    // Cancel button.
    if (H < W)
    {
        m_infoButton.setBounds(W - 54, 10, 44, 44);
        m_colourButton.setBounds(W - 54, s - 34, 44, 44);
        const int iconRight = W - 54 - 15;
        // The icon is right-aligned against the colour column but never starts left of x = 59.
        const int iconX = std::max(59, iconRight - s);
        m_iconButton.setBounds(iconX, 10, std::max(0, iconRight - iconX), s);
        // C is the width of the left column, between x = 59 and 15 pixels short of the icon.
        const int C = std::max(0, m_iconButton.getX() - 15 - 59);
        m_nameEditor.setBounds(61, 10, std::max(0, C - 4), 25);
        m_tagsButton.setBounds(59, 45, C, 25);
        // The row reaches to Save, so "Delete From Device" fits on one line;
        // a panel too narrow for the three beside Save (a small window's)
        // has them in a row of their own above it.
        const bool besideSave = std::max(C, W - 140 - 59) >= ActionRowWidth() + 10;
        // When the actions fit beside Save they share its row; otherwise they take a row of their
        // own 10 pixels above Save.
        const int rowTop = besideSave ? H - 54 : H - 50 - 10 - 44;
        PlaceActionRow({ 59, rowTop, besideSave ? std::max(C, W - 140 - 59) : std::max(0, W - 10 - 59), 44 });
        placeNotesAndStats(juce::Rectangle<int>(59, 90, C, std::max(0, rowTop - 20 - 90)), false, m_iconButton.getBounds());
        m_saveButton.setBounds(W - 130, H - 50, 120, 40);
    }
    else
    {
        // In portrait everything stacks under a centred icon.
        m_iconButton.setBounds(W / 2 - s / 2, 10, s, s);
        // The colour button is up to 44 pixels square and shrinks to the room right of the icon.
        const int c = std::max(0, std::min(44, W - m_iconButton.getRight()));
        m_colourButton.setBounds(m_iconButton.getRight() + 15, m_iconButton.getBottom() - c, c, c);
        m_nameEditor.setBounds(12, s + 20, std::max(0, W - 24), 25);
        m_tagsButton.setBounds(10, s + 55, std::max(0, W - 20), 25);
        // Save is centred 15 pixels above the bottom edge, and the action row sits 10 pixels above
        // it.
        m_saveButton.setBounds(10 + (W - 20) / 2 - 60, H - 15 - 40, 120, 40);
        const int rowTop = m_saveButton.getY() - 10 - 44;
        PlaceActionRow({ 10, rowTop, std::max(0, W - 20), 44 });
        const int top = m_tagsButton.getBottom() + 20;
        placeNotesAndStats(juce::Rectangle<int>(10, top, std::max(0, W - 20), std::max(0, rowTop - 20 - top)), true,
                           m_iconButton.getBounds());
    }

    const auto name = m_nameEditor.getBounds();
    // Pop-ups are centred over the name editor with their tops aligned to it. The colour and icon
    // pickers keep their own size, while the stats pop-up takes 85% of the editor's width.
    auto placePopup = [&name](juce::Component& popup, int width, int height) {
        popup.setBounds(name.getCentreX() - width / 2, name.getY(), width, height);
    };
    if (m_pColourPicker != nullptr)
        placePopup(*m_pColourPicker, m_pColourPicker->getWidth(), m_pColourPicker->getHeight());
    if (m_pIconPicker != nullptr)
        placePopup(*m_pIconPicker, m_pIconPicker->getWidth(), m_pIconPicker->getHeight());
    if (m_pStatsPopup != nullptr)
        placePopup(*m_pStatsPopup, (int) (0.85 * name.getWidth()), m_pStatsPopup->getHeight());
    // The tags panel fills the panel inset by 5 pixels, whether or not it is visible.
    m_tagsPanel.setBounds(5, 5, std::max(0, W - 10), std::max(0, H - 10));
}
} // namespace td
