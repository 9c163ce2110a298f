#pragma once

// The panel in which the user looks at and edits one idea's library record:
// name, notes, colour, icon and tags, with its statistics; from here the
// idea is duplicated or deleted. Editing is possible only for the idea open
// in this window, when it is on this device.

#include "Database/IdeaProperties.h"
#include "UI/Browser/IdeaIconCache.h"
#include "UI/Browser/IdeaStatsComponent.h"
#include "UI/Main/KitButtons.h"
#include "UI/Main/KitPickers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace td
{
class ITDController;

class IdeaPropertiesComponent : public juce::Component,
                                public juce::Button::Listener,
                                public SimpleColorPicker::Listener,
                                public IdeaIconPicker::Listener,
                                public juce::TextEditor::Listener,
                                public TagPickerComponent::Listener,
                                public IdeaStatsComponent::Listener
{
public:
    static constexpr int kMaxNameLength = 50;
    static constexpr int kMaxNotesLength = 1024;

    class Listener
    {
    public:
        virtual void IdeaPropertiesChanged(TDDatabase::IdeaProperties record) = 0;
        virtual void IdeaPropertiesCanceled() = 0;
        virtual void IdeaDuplicate(juce::Uuid uuid) = 0;
        virtual void IdeaDeleted(juce::Uuid uuid, bool deviceOnly) = 0;
        virtual void IconSelected() {}

    protected:
        ~Listener() = default;
    };

    IdeaPropertiesComponent();
    ~IdeaPropertiesComponent() override;

    void SetController(ITDController* controller) { m_pController = controller; }
    void SetIdea(std::string uuid);
    void SetImage(std::string iconFileName);
    void RefreshImage();
    IdeaIconPicker* CreateIconPicker();
    void SaveChanges();

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    const TDDatabase::IdeaProperties& GetRecord() const noexcept { return m_record; }
    juce::Colour GetColour() const noexcept { return m_colour; }
    SimpleColorPicker* GetColourPicker() const noexcept { return m_pColourPicker.get(); }
    IdeaIconPicker* GetIconPicker() const noexcept { return m_pIconPicker.get(); }
    bool IsIconPickerShown() const { return m_pIconPicker != nullptr && m_pIconPicker->isVisible() && !m_bIconPickerPrepared; }
    IdeaStatsComponent* GetStatsPopup() const noexcept { return m_pStatsPopup.get(); }

    // ---- listeners ----
    void buttonClicked(juce::Button*) override;
    void ColorClicked(const juce::Colour& colour) override;
    void IconClicked(const std::string& iconFileName) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void TagsChanged() override;
    void StatsClicked() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    juce::ImageButton m_iconButton { juce::String() };
    juce::DrawableButton m_colourButton { "Color", juce::DrawableButton::ImageFitted };
    juce::DrawablePath m_colourSwatch;
    juce::TextEditor m_nameEditor;
    juce::TextButton m_tagsButton { "Tags" };
    TagsComponent m_tagsPanel;
    juce::TextEditor m_notesEditor;
    LozengeButton m_saveButton { "Save Changes" };
    CancelButton m_cancelButton { "Cancel" };
    juce::TextButton m_deleteFromDeviceButton { "Delete From Device" };
    juce::TextButton m_duplicateButton { "Duplicate" };
    juce::TextButton m_deleteButton { "Delete" };
    IdeaStatsComponent m_stats;
    juce::ImageButton m_infoButton { "Info" };

private:
    // What the three action buttons want side by side at their font.
    int ActionRowWidth() const;
    // Lays Duplicate, Delete and Delete From Device out along a row.
    void PlaceActionRow(juce::Rectangle<int> row);
    template <typename Fn>
    void CallListeners(Fn&& fn);

    void UpdateSaveButton();
    // The editable attributes of the open idea as it is open (its model),
    // into its record; the record is left as it is when they cannot be read.
    void TakeOpenIdeaAttributes(TDDatabase::IdeaProperties& record) const;
    void ShowColour();
    void CloseColourPicker();
    void CloseIconPicker();
    void CloseStatsPopup();
    void Retire(std::unique_ptr<juce::Component> component);
    void ClearRecord();

    std::unique_ptr<SimpleColorPicker> m_pColourPicker;
    std::unique_ptr<IdeaIconPicker> m_pIconPicker;
    std::unique_ptr<IdeaStatsComponent> m_pStatsPopup;
    // Pop-ups closed from inside their own click; deleted on the next turn.
    std::vector<std::unique_ptr<juce::Component>> m_retired;
    TDDatabase::IdeaProperties m_record;
    juce::Colour m_colour { juce::Colours::black };
    juce::Image* m_pIconImage = nullptr;
    std::vector<juce::Colour> m_vColours;
    bool m_bIconPickerPrepared = false;
    ITDController* m_pController = nullptr;
    juce::ListenerList<Listener> m_listeners;
};
} // namespace td
