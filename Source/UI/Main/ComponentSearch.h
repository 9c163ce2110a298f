#pragma once

// Finding a component by its type inside another one.

#include <juce_gui_basics/juce_gui_basics.h>

namespace td
{
// The first component of a type under `root` (depth first, not `root`
// itself); null when there is none.
template <typename Type>
Type* FindChildOfType(juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* found = dynamic_cast<Type*>(child))
            return found;
        if (auto* found = FindChildOfType<Type>(*child))
            return found;
    }
    return nullptr;
}
} // namespace td
