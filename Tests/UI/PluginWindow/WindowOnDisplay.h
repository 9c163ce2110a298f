// For tests that put real windows on a display (run under xvfb-run): whether
// there is one, and the controls a test clicks found by name. Link
// BareXServer.cpp with them.

#pragma once

#include "UI/Support/UiTestSupport.h"

// Interns the window-manager atoms a window on a bare X server needs
// (BareXServer.cpp).
void InternWindowManagerAtoms();

namespace td::test::ui
{
inline bool HasDisplay()
{
    InternWindowManagerAtoms();
    return OnUi([] { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; });
}

// A visible button under `root` whose name or text is `name`.
inline juce::Button* FindButton(juce::Component& root, const char* name)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->isShowing())
            if (button->getName() == name || button->getButtonText() == name)
                return button;
        if (auto* found = FindButton(*child, name))
            return found;
    }
    return nullptr;
}
} // namespace td::test::ui
