/*
 * A processor parameter double for widget tests. It stores a plain value, logs every write with
 * its notify flag, and calls its UI listeners only when notifyUIListeners finds a notify pending,
 * or directly through SetFromElsewhere or Deliver. Normalized values map linearly onto the info's
 * minimum-to-maximum range.
 */
#pragma once

// A processor parameter for widget tests: keeps its value, records every
// write, and tells its UI listeners when the test calls Deliver() (as the
// owner's notification timer would).

#include "Engine/ProcessorParameter.h"

#include <vector>

namespace td::test::ui
{
class FakeParameter : public td::IProcessorParameter
{
public:
    FakeParameter(td::UPID upid, td::ParameterInfo info, double value)
        : m_upid(upid), m_info(std::move(info)), m_value(value)
    {
    }

    struct Write
    {
        double value;
        bool notify;
    };
    std::vector<Write> writes;
    // Set by any write with notify true and cleared by notifyUIListeners. Several notifying writes
    // therefore collapse into one delivery carrying the latest value.
    bool notifyPending = false;

    void setValueNormalized(double normalized, bool notify) override
    {
        // Converts to a plain value and logs that. With minimum -1 and maximum 1, an input of 0.75
        // is stored as 0.5.
        setValue(m_info.m_minimum + normalized * (m_info.m_maximum - m_info.m_minimum), notify);
    }
    double getValueNormalized() const override
    {
        const double span = m_info.m_maximum - m_info.m_minimum;
        // A zero or negative span reads as 0 instead of dividing by it.
        return span > 0 ? (m_value - m_info.m_minimum) / span : 0.0;
    }
    void setValue(double value, bool notify) override
    {
        writes.push_back({value, notify});
        m_value = value;
        notifyPending = notifyPending || notify;
    }
    double getValue() const override { return m_value; }
    void flushParameter() override {}
    bool notifyUIListeners() override
    {
        if (!notifyPending)
            return false;
        notifyPending = false;
        Deliver(m_value);
        return true;
    }
    void notifyAudioThreadListeners() override {}
    td::ParameterInfo getParamInfo() const override { return m_info; }
    td::UPID getUPID() const override { return m_upid; }
    td::Result AddUIListener(UIListener* l) override
    {
        // Adding the same listener twice keeps a single entry.
        listeners.addIfNotAlreadyThere(l);
        return td::Ok;
    }
    td::Result RemoveUIListener(UIListener* l) override
    {
        listeners.removeAllInstancesOf(l);
        return td::Ok;
    }
    td::Result AddAudioThreadListener(AudioThreadListener*) override { return td::Ok; }
    td::Result RemoveAudioThreadListener(AudioThreadListener*) override { return td::Ok; }

    // A change from elsewhere: store it and tell the views.
    void SetFromElsewhere(double value)
    {
        // Neither logs a write nor touches notifyPending, so the change is not mistaken for a
        // view's write.
        m_value = value;
        Deliver(value);
    }
    void Deliver(double value)
    {
        // Walks from the last listener down, so one that removes itself during its callback does
        // not make the loop skip the ones below it.
        for (int i = listeners.size(); --i >= 0;)
            listeners[i]->parameterChangedAsync(m_upid, value);
    }

    juce::Array<UIListener*> listeners;

private:
    td::UPID m_upid;
    td::ParameterInfo m_info;
    double m_value;
};
} // namespace td::test::ui
