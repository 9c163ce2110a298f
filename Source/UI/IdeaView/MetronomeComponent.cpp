/*
 * Builds the metronome panel's controls and captions, binds them to the metronome parameters the
 * controller hands out, and lays them out in one of three arrangements. OnModelLoaded must run
 * after m_controller is set. It binds each widget, pushes the bound tempo, pattern and count-in to
 * the controller, and registers the panel itself on the beats, note-value and count-in parameters.
 * Those parameters, the sliders and the engine's time signature all feed two checks that keep the
 * Drums item (id 2) selectable only in 4/4, falling back to Click (id 1) otherwise.
 * visibilityChanged records a snapshot each time the panel is shown, and CancelClicked writes it
 * back.
 */
#include "UI/IdeaView/MetronomeComponent.h"

#include "Engine/ITimeManager.h"
#include "UI/IdeaView/EffectPanels.h"
#include "UI/Main/UiResources.h"

#include <cmath>

namespace td
{
namespace
{
// Every inc/dec control steps by whole numbers between lo and hi. The wheel is off so that
// scrolling the viewport over a control does not change its value.
std::unique_ptr<ParameterSlider> MakeIncDec(double lo, double hi)
{
    auto s = std::make_unique<ParameterSlider>();
    s->setSliderStyle(juce::Slider::IncDecButtons);
    s->setIncDecButtonsMode(juce::Slider::incDecButtonsDraggable_Vertical);
    s->setTextBoxStyle(juce::Slider::TextBoxLeft, false, 60, 30);
    s->setRange(lo, hi, 1.0);
    s->setScrollWheelEnabled(false);
    return s;
}
} // namespace

// The returned reference stays valid for the panel's life: m_labels holds unique_ptrs, so a later
// push_back moves only the pointers, never the labels.
juce::Label& MetronomeComponent::AddLabel(const juce::String& text, bool fixedScale)
{
    auto label = std::make_unique<juce::Label>("MetronomeLabel", text);
    label->setJustificationType(juce::Justification::centredLeft);
    // Captions wrap onto a second line rather than being squeezed.
    juce::ignoreUnused(fixedScale);
    label->setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(*label);
    m_labels.push_back(std::move(label));
    return *m_labels.back();
}

MetronomeComponent::MetronomeComponent()
{
    // The switch shows different images for its on and off states; the drawables are used only
    // inside this block.
    m_enable = std::make_unique<ParameterToggleButton>("MetronomeButton", juce::DrawableButton::ImageFitted);
    {
        auto n = ui::GetResourceDrawable("on_off_normal_png");
        auto o = ui::GetResourceDrawable("on_off_hover_png");
        auto d = ui::GetResourceDrawable("on_off_down_png");
        auto on = ui::GetResourceDrawable("on_off_on_png");
        auto oo = ui::GetResourceDrawable("on_off_hover_on_png");
        m_enable->setImages(n.get(), o.get(), d.get(), nullptr, on.get(), oo.get(), d.get(), nullptr);
    }
    m_enable->setClickingTogglesState(true);
    m_enable->setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    m_enable->setColour(juce::DrawableButton::textColourOnId, juce::Colours::grey);
    // Item ids start at 1 because 0 means "nothing selected" in a juce::ComboBox.
    m_style = std::make_unique<ParameterComboBox>("MetronomeCombo");
    m_style->addItem("Click", 1);
    m_style->addItem("Drums", 2);
    m_note = std::make_unique<ParameterComboBox>("MetronomeCombo");
    m_note->addItem("1/2", 1);
    m_note->addItem("1/4", 2);
    m_note->addItem("1/8", 3);
    m_note->addItem("1/16", 4);
    for (auto* c : {m_style.get(), m_note.get()})
        c->setJustificationType(juce::Justification::centred);
    // Tempo runs 20–300, beats 1–16 and count-in 0–4. setParameter later replaces each range with
    // the bound parameter's own range.
    m_tempo = MakeIncDec(20, 300);
    m_beats = MakeIncDec(1, 16);
    m_countIn = MakeIncDec(0, 4);
    // Count-in takes no user input here; it still shows and reports its parameter's value.
    m_countIn->setEnabled(false);
    m_volume = ideaview::MakeHorizontalSlider({});
    m_snap = std::make_unique<ParameterCheckbox>("MetronomeButton");
    m_snap->setButtonText("");
    m_snap->setClickingTogglesState(true);
    m_snap->setWantsKeyboardFocus(false);

    // The captions are kept as raw pointers for layout; m_labels owns them.
    m_enableLabel = &AddLabel("Enable metronome", false);
    m_styleLabel = &AddLabel("Style", true);
    m_tempoLabel = &AddLabel("Tempo (BPM)", true);
    m_beatsLabel = &AddLabel("Beats per measure", true);
    m_noteLabel = &AddLabel("Note value", true);
    m_volumeLabel = &AddLabel("Volume", true);
    m_countInLabel = &AddLabel("Count-In Measures", false);
    m_snapLabel = &AddLabel("Snap To Beat", true);

    for (juce::Component* c : {static_cast<juce::Component*>(m_enable.get()), static_cast<juce::Component*>(m_style.get()),
                               static_cast<juce::Component*>(m_note.get()), static_cast<juce::Component*>(m_tempo.get()),
                               static_cast<juce::Component*>(m_beats.get()), static_cast<juce::Component*>(m_countIn.get()),
                               static_cast<juce::Component*>(m_volume.get()), static_cast<juce::Component*>(m_snap.get())})
        addAndMakeVisible(*c);
    // The panel listens as well as each widget's own binding, so that tempo, beats and count-in
    // changes also rerun the time-signature check.
    for (auto* s : {m_tempo.get(), m_beats.get(), m_countIn.get()})
        s->addListener(this);
    m_style->addListener(this);
    m_note->addListener(this);
    m_enable->addListener(this);
    m_snap->addListener(this);
    setOpaque(true);
}

MetronomeComponent::~MetronomeComponent()
{
    // Unregisters before the parameters can call back into a destroyed panel.
    Unregister();
}

void MetronomeComponent::Unregister()
{
    // Each pointer is cleared even when it was already null, so a second call does nothing.
    for (auto** p : {&m_beatsParam, &m_noteParam, &m_countInParam})
    {
        if (*p != nullptr)
            (*p)->RemoveUIListener(this);
        *p = nullptr;
    }
}

void MetronomeComponent::OnModelLoaded()
{
    // Without a controller there is nothing to bind. The previous bindings stay until UnloadModel.
    if (m_controller == nullptr)
        return;
    // Drops this panel's listeners from the old parameters before the pointers are overwritten;
    // otherwise the panel would stay registered twice or on stale parameters.
    Unregister();
    // Returns nullptr whenever the controller reports anything but Ok, so a failed lookup can
    // never leave a half-set pointer.
    auto get = [this](int id) {
        IProcessorParameter* p = nullptr;
        if (m_controller->GetMetronomeParameter({ParamSource::Processor, id, 0}, &p) != Ok)
            p = nullptr;
        return p;
    };
    if (auto* p = get(7))
        m_enable->setParameter(p);
    if (auto* p = get(8))
        m_style->setParameter(p);
    // Runs after the style box has taken its parameter's value, so the controller's pattern
    // matches what the box shows.
    m_controller->SetAccompaniment(Pattern(m_style->getSelectedId()));
    if (auto* p = get(9))
        m_tempo->setParameter(p);
    // The tempo and count-in are pushed in the same way, read back from the controls just bound.
    m_controller->SetTempo(m_tempo->getValue(), false);
    m_beatsParam = get(10);
    // Binding with nullptr is allowed; it only unbinds the slider.
    m_beats->setParameter(m_beatsParam);
    if (m_beatsParam != nullptr)
        m_beatsParam->AddUIListener(this);
    m_noteParam = get(11);
    m_note->setParameter(m_noteParam);
    if (m_noteParam != nullptr)
        m_noteParam->AddUIListener(this);
    m_volume->setParameter(get(12));
    m_countInParam = get(13);
    m_countIn->setParameter(m_countInParam);
    if (m_countInParam != nullptr)
        m_countInParam->AddUIListener(this);
    // Count-in is rounded to the nearest whole measure; for example 2.6 gives 3.
    m_controller->SetCountIn(short(std::lround(m_countIn->getValue())));
    // The snap mode is written back as it is read, and the check box mirrors it without notifying,
    // so buttonClicked does not fire.
    const auto mode = m_controller->GetSnapMode();
    m_controller->SetSnapMode(mode, false);
    m_snap->setToggleState(mode != SnapMode::None, juce::dontSendNotification);
}

void MetronomeComponent::UnloadModel()
{
    // The snap box has no parameter, so it is left as it is.
    Unregister();
    m_enable->setParameter(nullptr);
    m_style->setParameter(nullptr);
    m_tempo->setParameter(nullptr);
    m_beats->setParameter(nullptr);
    m_volume->setParameter(nullptr);
    m_note->setParameter(nullptr);
    m_countIn->setParameter(nullptr);
}

void MetronomeComponent::comboBoxChanged(juce::ComboBox* box)
{
    // ParameterComboBox writes the parameter itself. Here the controller only learns the new
    // pattern, and only for the style box.
    if (box == m_style.get() && m_controller != nullptr)
        m_controller->SetAccompaniment(Pattern(m_style->getSelectedId()));
}

void MetronomeComponent::sliderValueChanged(juce::Slider* slider)
{
    // The check rereads the engine's time signature rather than the slider's value.
    if (slider == m_tempo.get() || slider == m_beats.get() || slider == m_countIn.get())
        PatternCheckOfTimeManager();
}

// Leaves the style box untouched when there is no controller, engine or time manager.
void MetronomeComponent::PatternCheckOfTimeManager()
{
    if (m_controller == nullptr)
        return;
    auto* engine = m_controller->GetEngineController();
    auto* time = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (time == nullptr)
        return;
    const auto sig = time->GetTimeSignature();
    // Only four beats of quarter notes allow the drum pattern.
    if (sig.GetBeatsPerMeasure() == 4 && sig.GetBeatNote() == TimeSignature::Note4)
    {
        m_style->setItemEnabled(2, true);
        return;
    }
    // The box is set to Click without notification, so its listeners stay silent; the controller
    // is told directly on the next line instead.
    m_style->setSelectedId(1, juce::dontSendNotification);
    m_controller->SetAccompaniment(Pattern(m_style->getSelectedId()));
    m_style->setItemEnabled(2, false);
}

void MetronomeComponent::PatternCheckOfParameters(UPID upid, double value)
{
    // Both parameters must be bound; otherwise the drum item keeps its current state.
    if (m_noteParam != nullptr && m_beatsParam != nullptr)
    {
        // Exact comparison works because both parameters step by whole numbers. For example, a
        // note value of 2 and 4 beats keep Drums available, while 3 beats force Click.
        if (m_noteParam->getValue() == 2.0 && m_beatsParam->getValue() == 4.0)
        {
            m_style->setItemEnabled(2, true);
        }
        else
        {
            // A synchronous notification runs comboBoxChanged now, both this panel's and the box's
            // own, so the controller and the style parameter switch to Click before the item is
            // disabled.
            m_style->setSelectedId(1, juce::sendNotificationSync);
            m_style->setItemEnabled(2, false);
        }
    }
    // Count-in reaches the controller only when the change came from the count-in parameter
    // itself.
    if (m_countInParam != nullptr && upid == m_countInParam->getUPID() && m_controller != nullptr)
        m_controller->SetCountIn(short(std::lround(value)));
}

void MetronomeComponent::parameterChangedAsync(UPID upid, double value)
{
    // Each parameter change, whichever of the three it comes from, reruns the drum check first.
    PatternCheckOfParameters(upid, value);
}

void MetronomeComponent::buttonClicked(juce::Button* button)
{
    if (button == m_enable.get())
    {
        if (m_controller != nullptr)
            m_controller->ToggleMetronome();
        return;
    }
    if (button == m_snap.get())
    {
        if (m_controller != nullptr)
            m_controller->SetSnapMode(m_snap->getToggleState() ? SnapMode::Beat : SnapMode::None, true);
        return;
    }
    // Any other button goes to the base class, which handles the panel's Cancel and Save.
    ViewportChild::buttonClicked(button);
}

void MetronomeComponent::visibilityChanged()
{
    // The id -1 matches no bound parameter, so only the drum check runs. This happens on every
    // visibility change, hidden as well as shown.
    PatternCheckOfParameters({ParamSource::Processor, 0, -1}, 0.0);
    if (!isVisible())
        return;
    if (m_controller != nullptr)
    {
        // Tempo and time signature stay editable only while the idea holds no audio.
        const bool empty = m_controller->IsIdeaEmpty();
        m_tempo->setEnabled(empty);
        m_beats->setEnabled(empty);
        m_note->setEnabled(empty);
    }
    // Taken on each showing, this is the state that Cancel restores; beats and count-in are
    // rounded to whole numbers.
    m_snapshot = {m_enable->getToggleState(), m_volume->getValue(), m_style->getSelectedId(),
                  m_note->getSelectedId(),    int(std::lround(m_beats->getValue())), m_tempo->getValue(),
                  int(std::lround(m_countIn->getValue()))};
}

void MetronomeComponent::CancelClicked()
{
    // A copy is taken because the notifications below can run listeners that change the panel.
    const auto s = m_snapshot;
    // Each value goes out with a synchronous notification, so bound widgets write their parameters
    // back before CancelClicked returns.
    m_enable->setToggleState(s.on, juce::sendNotificationSync);
    m_volume->setValue(s.volume, juce::sendNotificationSync);
    m_style->setSelectedId(s.style, juce::sendNotificationSync);
    m_note->setSelectedId(s.note, juce::sendNotificationSync);
    m_beats->setValue(s.beats, juce::sendNotificationSync);
    m_tempo->setValue(s.tempo, juce::sendNotificationSync);
    m_countIn->setValue(s.countIn, juce::sendNotificationSync);
}

juce::Label* MetronomeComponent::RowLabel(const juce::String& text) const
{
    // Matches the caption exactly and returns the first match, or nullptr when none matches.
    for (const auto& l : m_labels)
        if (l->getText() == text)
            return l.get();
    return nullptr;
}

void MetronomeComponent::paint(juce::Graphics& g)
{
    ideaview::PaintPanel(g, getLocalBounds());
}

int MetronomeComponent::WidestCaption() const
{
    float widest = 0.0f;
    // The enable caption is left out because it sits in the bottom row beside the switch, not in a
    // caption column.
    for (auto* label : {m_styleLabel, m_tempoLabel, m_beatsLabel, m_noteLabel, m_volumeLabel, m_countInLabel, m_snapLabel})
        widest = std::max(widest, label->getFont().getStringWidthFloat(label->getText()));
    return (int) std::ceil(widest);
}

int MetronomeComponent::TwoLineCaptionWidth() const
{
    float need = 0.0f;
    // The same seven captions as WidestCaption, each measured at its own font.
    for (auto* label : {m_styleLabel, m_tempoLabel, m_beatsLabel, m_noteLabel, m_volumeLabel, m_countInLabel, m_snapLabel})
    {
        const auto font = label->getFont();
        juce::StringArray words;
        words.addTokens(label->getText(), " ", "");
        float best = font.getStringWidthFloat(label->getText());
        // Tries every break between words and keeps the split whose longer line is shortest. For
        // "Beats per measure", with made-up widths, "Beats" | "per measure" (40, 70) gives 70, and
        // "Beats per" | "measure" (65, 55) gives 65, so 65 is kept. A one-word caption keeps its
        // full width.
        for (int i = 1; i < words.size(); ++i)
            best = std::min(best, std::max(font.getStringWidthFloat(words.joinIntoString(" ", 0, i)),
                                           font.getStringWidthFloat(words.joinIntoString(" ", i))));
        need = std::max(need, best);
    }
    // For example, a best split of 58.2 px gives ceil 59 + 16 = 75, and anything narrower is
    // raised to 75 as well.
    return std::max(75, (int) std::ceil(need) + 16); // the label's 5-pixel borders and some air
}

int MetronomeComponent::LowLayoutWidth() const
{
    // Four cells, each a two-line caption column, the least control width and a 5 px gap. For
    // example, a caption column of 90 gives 4 × (90 + 70 + 5) = 660.
    return 4 * (TwoLineCaptionWidth() + kLeastControlWidth + 5);
}

void MetronomeComponent::resized()
{
    auto area = getLocalBounds();
    // The jmin calls keep every removal within the panel, so a panel lower than 55 px still yields
    // valid, possibly empty, rectangles.
    area.removeFromBottom(juce::jmin(5, area.getHeight()));
    auto bottom = area.removeFromBottom(juce::jmin(50, area.getHeight()));
    auto placeBottomRow = [this](juce::Rectangle<int> row) {
        const int right = row.getRight() - 5;
        // Cancel and Save narrow (down to 64) rather than break a word of
        // the switch's caption.
        float longestWord = 0.0f;
        juce::StringArray words;
        words.addTokens(m_enableLabel->getText(), " ", "");
        for (const auto& word : words)
            longestWord = std::max(longestWord, m_enableLabel->getFont().getStringWidthFloat(word));
        // Room is reserved for the longest word of the switch caption, plus the label's borders
        // and 4 px, so the caption can wrap between words but never inside one.
        const int caption = (int) std::ceil(longestWord) + m_enableLabel->getBorderSize().getLeftAndRight() + 4;
        // This is what is left for both buttons after the 50 px switch, the caption, 5 px and the
        // 10 px gap between the buttons.
        const int room = right - (row.getX() + 50 + caption + 5) - 10;
        // Each button gets half of that room, held between 64 and 88. For example, right = 395,
        // caption = 80 and row x = 0 give room = 395 − 135 − 10 = 250, then 125, then 88.
        const int w = juce::jlimit(64, 88, room / 2);
        m_save->setBounds(right - w, row.getY() + 6, w, juce::jmax(0, row.getHeight() - 6));
        // Cancel sits 10 px to the left of Save at the same width.
        m_cancel->setBounds(m_save->getX() - 10 - w, row.getY() + 6, w, juce::jmax(0, row.getHeight() - 6));
        m_enable->setBounds(row.getX(), row.getY(), 50, 50);
        // The caption fills the space from the switch to 5 px before Cancel. jmax keeps it from
        // getting a negative width when Cancel overlaps the switch.
        m_enableLabel->setBounds(juce::Rectangle<int>::leftTopRightBottom(
            m_enable->getRight(), row.getY(), juce::jmax(m_enable->getRight(), m_cancel->getX() - 5), row.getY() + 50));
    };
    auto placeRow = [](juce::Rectangle<int> row, juce::Label& label, juce::Component& control, int labelMax,
                       int controlMax) {
        label.setBounds(row.removeFromLeft(juce::jmin(labelMax, row.getWidth())));
        // A controlMax of 0 or less gives the control the rest of the row.
        control.setBounds(controlMax > 0 ? row.removeFromLeft(juce::jmin(controlMax, row.getWidth())) : row);
    };
    // Captions read on one line where the column has room for them; a
    // narrow column keeps room for each caption on two lines.
    const int caption = WidestCaption() + 16; // the label's 5-pixel borders and some air
    const int twoLines = TwoLineCaptionWidth();
    auto captionWidth = [caption, twoLines](int columnWidth) {
        // The larger of two widths wins: the two-line width (capped at the column), or the
        // one-line width that still leaves 70 px for the control. For example, twoLines 90,
        // caption 130 and a 180 px column give max(90, 110) = 110; a 300 px column gives 130; a
        // 120 px column gives 90.
        return juce::jmax(juce::jmin(twoLines, columnWidth), juce::jmin(caption, columnWidth - kLeastControlWidth));
    };

    // The low arrangement needs a panel wide enough for four cells of a
    // caption and a control; a narrower low panel (a small window's) keeps
    // the columns, packed closer.
    if (UsesLowLayout(area.getHeight()) && area.getWidth() >= LowLayoutWidth())
    {
        // Two rows of four cells, each as wide as a caption on one line and
        // a control need (or what the panel has), in the middle; the switch,
        // Cancel and Save right under them across the same width.
        area = area.withSizeKeepingCentre(juce::jmin(area.getWidth(), 4 * (caption + kLowControlWidth + 5)),
                                          area.getHeight());
        // The block's full width is kept before the top margin is removed, so the bottom row spans
        // the same width as the cells.
        const auto block = area;
        area.removeFromTop(juce::jmin(5, area.getHeight()));
        // Every cell is a quarter minus a 5 px gap, 40 px high, with rows 45 px apart. Cells are
        // clipped to the area, so a low panel can cut the second row short.
        const int q = area.getWidth() / 4;
        auto quarter = [&](int i, int row) {
            return juce::Rectangle<int>(area.getX() + i * q, area.getY() + row * 45, q - 5, 40)
                .getIntersection(area);
        };
        const int labelWidth = captionWidth(q - 5);
        // Volume takes the first two quarters of the top row.
        placeRow(juce::Rectangle<int>(area.getX(), area.getY(), 2 * q - 5, 40).getIntersection(area), *m_volumeLabel,
                 *m_volume, labelWidth, 0);
        placeRow(quarter(0, 1), *m_styleLabel, *m_style, labelWidth, 0);
        placeRow(quarter(1, 1), *m_countInLabel, *m_countIn, labelWidth, 0);
        // The snap check box is held to 40 px; every other control takes the rest of its cell.
        placeRow(quarter(2, 0), *m_snapLabel, *m_snap, labelWidth, 40);
        placeRow(quarter(2, 1), *m_tempoLabel, *m_tempo, labelWidth, 0);
        placeRow(quarter(3, 0), *m_beatsLabel, *m_beats, labelWidth, 0);
        placeRow(quarter(3, 1), *m_noteLabel, *m_note, labelWidth, 0);
        int contentBottom = area.getY();
        for (auto* c : {(juce::Component*) m_style.get(), (juce::Component*) m_countIn.get(),
                        (juce::Component*) m_tempo.get(), (juce::Component*) m_note.get()})
            contentBottom = std::max(contentBottom, c->getBottom());
        // The bottom row follows the lowest second-row control by 10 px, but never sits lower than
        // the strip kept at the panel's foot.
        const int rowTop = juce::jmin(bottom.getY(), contentBottom + 10);
        placeBottomRow(juce::Rectangle<int>(block.getX(), rowTop, block.getWidth(), bottom.getHeight()));
        return;
    }

    // The rows, and under them the switch with Cancel and Save, form one
    // block of at most kBlockWidth in the middle of the panel, so that a
    // large panel does not leave its buttons far from what they confirm.
    area = area.withSizeKeepingCentre(juce::jmin(area.getWidth(), kBlockWidth), area.getHeight());
    // The block is kept at full height before the 5 px top margin, so the bottom row later spans
    // its width.
    const auto block = area;
    area.removeFromTop(juce::jmin(5, area.getHeight()));
    const int top = area.getY();
    const std::pair<juce::Label*, juce::Component*> rows[] = {
        {m_styleLabel, m_style.get()},   {m_snapLabel, m_snap.get()},       {m_beatsLabel, m_beats.get()},
        {m_noteLabel, m_note.get()},     {m_countInLabel, m_countIn.get()}, {m_tempoLabel, m_tempo.get()}};
    // One column needs the volume row plus six rows of 50 px, that is 340 px; anything lower
    // splits the rows into two columns.
    const bool oneColumn = area.getHeight() >= 40 + 6 * 50;
    placeRow(area.removeFromTop(juce::jmin(40, area.getHeight())).withTrimmedRight(5), *m_volumeLabel, *m_volume,
             captionWidth(area.getWidth() - 5), 0);
    int contentBottom = m_volume->getBottom();
    // Three rows a column; closer together when the panel is low.
    const int gap = area.getHeight() >= 3 * 50 + 20 ? 10 : 5;
    // Each row costs a gap and then 40 px, clipped to what the column still has.
    auto next = [gap](juce::Rectangle<int>& col) {
        col.removeFromTop(juce::jmin(gap, col.getHeight()));
        return col.removeFromTop(juce::jmin(40, col.getHeight()));
    };
    if (oneColumn)
    {
        auto column = area.withTrimmedRight(juce::jmin(5, area.getWidth()));
        const int labelWidth = captionWidth(column.getWidth());
        for (const auto& [label, control] : rows)
        {
            // In one column every control stops at kControlWidth except snap at 40 px; the bottom
            // tracks the last row placed.
            placeRow(next(column), *label, *control, labelWidth, control == m_snap.get() ? 40 : kControlWidth);
            contentBottom = control->getBottom();
        }
    }
    else
    {
        const int w = area.getWidth();
        // The left column gets the odd pixel; for example, 301 px splits as 151 left and 150
        // right.
        auto left = area.removeFromLeft(w - w / 2);
        auto rightCol = area.withTrimmedRight(juce::jmin(5, area.getWidth()));
        const int leftLabel = captionWidth(left.getWidth());
        const int rightLabel = captionWidth(rightCol.getWidth());
        bool useRight = false;
        for (const auto& [label, control] : rows)
        {
            // Style, snap and beats always stay on the left. Any later row moves to the right, for
            // good, once the left column lacks room for a gap and a row.
            if (!useRight && control != m_style.get() && control != m_snap.get() && control != m_beats.get()
                && left.getHeight() < gap + 40)
                useRight = true;
            placeRow(next(useRight ? rightCol : left), *label, *control, useRight ? rightLabel : leftLabel,
                     control == m_snap.get() ? 40 : 0);
            contentBottom = std::max(contentBottom, control->getBottom());
        }
    }
    // The switch, Cancel and Save follow the rows (or stay at the panel's
    // foot when the rows fill it).
    const int rowTop = juce::jmin(bottom.getY(), juce::jmax(top, contentBottom + 2 * gap));
    placeBottomRow(juce::Rectangle<int>(block.getX(), rowTop, block.getWidth(), bottom.getHeight()));
}
} // namespace td
