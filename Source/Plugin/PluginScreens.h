#pragma once

// Fills the main window's page slots with the screens built so far; the
// editor calls it before it makes its first window. Slots whose screens are
// not there yet keep their placeholders (see UI/Main/MainPages.h).

namespace td
{
void InstallScreens();
}
