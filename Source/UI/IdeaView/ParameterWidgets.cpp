/*
 * Binds JUCE controls to IProcessorParameter objects in both directions. setParameter unregisters
 * from any previous parameter, copies what the control needs from the new one and registers. A
 * user edit then flows through valueChanged, comboBoxChanged or clicked into setValue, and a
 * parameter change comes back through parameterChangedAsync.
 */
#include "UI/IdeaView/ParameterWidgets.h"

#include <cmath>

namespace td
{
namespace
{
int NearestId(double value)
{
    // Rounds to the nearest id; for example, 2.4 gives 2 and 2.5 gives 3.
    return int(std::lround(value));
}
} // namespace

// ---- ParameterSlider ----------------------------------------------------------
ParameterSlider::ParameterSlider() = default;

ParameterSlider::~ParameterSlider()
{
    // Unregistering here means a parameter that outlives the slider no longer holds it as a
    // listener.
    setParameter(nullptr);
}

void ParameterSlider::setParameter(IProcessorParameter* parameter)
{
    if (m_parameter != nullptr)
        m_parameter->RemoveUIListener(this);
    m_parameter = parameter;
    if (m_parameter == nullptr)
        return;
    const auto info = m_parameter->getParamInfo();
    // Cleared first so that the new range cannot write a clamped value back.
    auto* bound = m_parameter;
    m_parameter = nullptr;
    setRange(info.m_minimum, info.m_maximum, info.m_interval);
    setDoubleClickReturnValue(true, info.m_defaultValue);
    setValue(bound->getValue(), juce::dontSendNotification);
    m_parameter = bound;
    m_parameter->AddUIListener(this);
}

void ParameterSlider::valueChanged()
{
    // Writes only while bound, which is what the cleared pointer in setParameter relies on.
    if (m_parameter != nullptr)
        m_parameter->setValue(getValue(), true);
}

void ParameterSlider::parameterChangedAsync(UPID, double value)
{
    // Notifies asynchronously, so the slider's own listeners hear of the change later on the
    // message thread.
    setValue(value, juce::sendNotificationAsync);
}

// ---- ParameterComboBox ----------------------------------------------------------
ParameterComboBox::ParameterComboBox(const juce::String& name) : juce::ComboBox(name)
{
    addListener(this);
}

ParameterComboBox::~ParameterComboBox()
{
    setParameter(nullptr);
    removeListener(this);
}

void ParameterComboBox::setParameter(IProcessorParameter* parameter)
{
    if (m_parameter != nullptr)
        m_parameter->RemoveUIListener(this);
    m_parameter = parameter;
    if (m_parameter == nullptr)
        return;
    const auto info = m_parameter->getParamInfo();
    setName(juce::String::fromUTF8(info.m_name.c_str()));
    // The id chosen is the parameter's value rounded, so item ids must equal the values they stand
    // for.
    setSelectedId(NearestId(m_parameter->getValue()), juce::dontSendNotification);
    m_parameter->AddUIListener(this);
}

void ParameterComboBox::comboBoxChanged(juce::ComboBox*)
{
    const int index = getSelectedItemIndex();
    if (m_parameter == nullptr || index < 0)
        return;
    const auto info = m_parameter->getParamInfo();
    // Maps position to value. For example, minimum 1, interval 1 and the third item (index 2) give
    // 3. A box with no selection (index −1) writes nothing.
    m_parameter->setValue(info.m_minimum + double(index) * info.m_interval, true);
}

void ParameterComboBox::parameterChangedAsync(UPID, double value)
{
    setSelectedId(NearestId(value), juce::sendNotification);
}

// ---- ParameterToggleButton ----------------------------------------------------------
ParameterToggleButton::ParameterToggleButton(const juce::String& name, juce::DrawableButton::ButtonStyle style)
    : juce::DrawableButton(name, style)
{
}

ParameterToggleButton::~ParameterToggleButton()
{
    setParameter(nullptr);
}

void ParameterToggleButton::setParameter(IProcessorParameter* parameter)
{
    if (m_parameter != nullptr)
        m_parameter->RemoveUIListener(this);
    m_parameter = parameter;
    if (m_parameter == nullptr)
        return;
    setName(juce::String::fromUTF8(m_parameter->getParamInfo().m_name.c_str()));
    // Values above 0.5 count as on, so 1.0 is on and 0.0 is off.
    setToggleState(m_parameter->getValue() > 0.5, juce::dontSendNotification);
    m_parameter->AddUIListener(this);
}

void ParameterToggleButton::clicked()
{
    // Clicking has already flipped the toggle state by the time clicked runs, so the new state is
    // what gets written.
    if (m_parameter != nullptr)
        m_parameter->setValue(getToggleState() ? 1.0 : 0.0, true);
}

void ParameterToggleButton::parameterChangedAsync(UPID, double value)
{
    setToggleState(value > 0.5, juce::sendNotification);
}

// ---- ParameterCheckbox ----------------------------------------------------------
ParameterCheckbox::ParameterCheckbox(const juce::String& name) : juce::ToggleButton(name) {}

void ParameterCheckbox::clicked()
{
    if (m_parameter != nullptr)
        m_parameter->setValue(getToggleState() ? 1.0 : 0.0, true);
}

void ParameterCheckbox::parameterChangedAsync(UPID, double value)
{
    setToggleState(value > 0.5, juce::sendNotification);
}
} // namespace td
