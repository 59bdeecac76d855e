// SPDX-License-Identifier: MIT
// The X window behind a GTK widget. Kept apart: the X11 backend's header brings Xlib's
// macros (None, Bool, Status), which other files of a unity batch must not see.
#include "platform/linux/shell/gtk_web_window.h"

#include <gdk/gdkx.h>

namespace velmarin::platform::shell {

std::uint64_t x11_window_of(GtkWidget* widget)
{
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window || !GDK_IS_X11_WINDOW(window))
        return 0;
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
}

}
