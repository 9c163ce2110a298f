// A bare X server (Xvfb without a window manager) knows none of the window
// manager's atoms; JUCE looks some of them up without creating them and then
// reads or sets a property named by atom 0, which the server refuses. Creating
// the atoms, as any window manager would, avoids that; errors that still come
// are printed instead of ending the process (Xlib's default).

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace
{
int PrintXError(Display* display, XErrorEvent* error)
{
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, (int) sizeof(text));
    std::fprintf(stderr, "X error (window manager missing?): %s, request %d\n", text, (int) error->request_code);
    return 0;
}
} // namespace

void InternWindowManagerAtoms()
{
    XSetErrorHandler(PrintXError);
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        return;
    Display* x = XOpenDisplay(display);
    if (x == nullptr)
        return;
    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                            "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                            "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                            "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_FRAME_EXTENTS",
                            "_NET_WORKAREA", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE",
                            "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE",
                            "_MOTIF_WM_HINTS" };
    for (const char* name : names)
        XInternAtom(x, name, False);
    XSync(x, False);
    XCloseDisplay(x);
}
