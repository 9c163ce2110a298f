#pragma once

// Controls bound to one processor parameter of the open idea. A user change
// is written to the parameter (with a request to tell its views); a change
// from elsewhere arrives on the message thread through parameterChangedAsync
// and is shown with notification. setParameter(nullptr) unbinds; a widget
// also unbinds itself when destroyed, so a parameter that outlives the
// window never calls a freed widget.

#include "Engine/ProcessorParameter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace td
{
class ParameterSlider : public juce::Slider, public IProcessorParameter::UIListener
{
public:
    ParameterSlider();
    ~ParameterSlider() override;

    // Takes the parameter's range, interval, default and value; registers.
    void setParameter(IProcessorParameter* parameter);
    IProcessorParameter* getParameter() const noexcept { return m_parameter; }

    void valueChanged() override;
    void parameterChangedAsync(UPID upid, double value) override;

private:
    IProcessorParameter* m_parameter = nullptr;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterSlider)
};

class ParameterComboBox : public juce::ComboBox, public juce::ComboBox::Listener, public IProcessorParameter::UIListener
{
public:
    explicit ParameterComboBox(const juce::String& name);
    ~ParameterComboBox() override;

    // Item i (from 0) stands for minimum + i * interval; its id is that value.
    void setParameter(IProcessorParameter* parameter);
    IProcessorParameter* getParameter() const noexcept { return m_parameter; }

    void comboBoxChanged(juce::ComboBox* box) override;
    void parameterChangedAsync(UPID upid, double value) override;

private:
    IProcessorParameter* m_parameter = nullptr;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterComboBox)
};

class ParameterToggleButton : public juce::DrawableButton, public IProcessorParameter::UIListener
{
public:
    ParameterToggleButton(const juce::String& name, juce::DrawableButton::ButtonStyle style);
    ~ParameterToggleButton() override;

    void setParameter(IProcessorParameter* parameter);
    IProcessorParameter* getParameter() const noexcept { return m_parameter; }

    void clicked() override;
    void parameterChangedAsync(UPID upid, double value) override;

private:
    IProcessorParameter* m_parameter = nullptr;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterToggleButton)
};

// A plain check box of the same family; it is never bound and writes nothing.
class ParameterCheckbox : public juce::ToggleButton, public IProcessorParameter::UIListener
{
public:
    explicit ParameterCheckbox(const juce::String& name);
    ~ParameterCheckbox() override = default;

    void clicked() override;
    void parameterChangedAsync(UPID upid, double value) override;

private:
    IProcessorParameter* m_parameter = nullptr;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterCheckbox)
};
} // namespace td
