#pragma once

// Tells the listeners of a juce::ListenerList from the most recently added
// to the first, skipping any that a listener removed meanwhile. It walks a
// copy of the list, so a listener may add or remove listeners (itself too).

#include <juce_core/juce_core.h>

namespace td::ui
{
template <typename ListenerClass, typename ArrayType, typename Callback>
void CallListeners(juce::ListenerList<ListenerClass, ArrayType>& list, Callback&& callback)
{
    const auto snapshot = list.getListeners();
    for (int i = snapshot.size(); --i >= 0;)
    {
        auto* listener = snapshot.getUnchecked(i);
        if (list.contains(listener))
            callback(*listener);
    }
}
} // namespace td::ui
