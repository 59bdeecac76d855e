// SPDX-License-Identifier: MIT
#include "support/close_request.h"

#include <X11/Xlib.h>

namespace velmarin::testing {

// Opens its own display connection and sends the window a WM_PROTOCOLS client message; the empty
// event mask directs it to the client that created the window. True means the request went out,
// not that the window has closed.
bool ask_window_to_close(std::uint64_t window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return true;
}

}
