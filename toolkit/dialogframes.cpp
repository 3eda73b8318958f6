#include "dialogframes.h"

#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

// The X11 part is built when the toolkit and libxcb's headers are there.
#if defined(QUORVEL_HAVE_XCB) && QT_CONFIG(xcb)
#define QUORVEL_X11 1
#include <xcb/xcb.h>
#else
#define QUORVEL_X11 0
#endif

namespace ui {

namespace {

#if QUORVEL_X11

// The program's own connection to the X server, or null on other platforms.
xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The child of the root window that holds the window: the window manager's
// frame around it, or the window itself when nothing reparented it (popups,
// no window manager). 0 when the window is gone.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window)
{
    // Window managers nest a client one or two levels deep; the bound only
    // guards against a tree that changes under the walk.
    for (int depth = 0; depth < 8; ++depth) {
        xcb_generic_error_t* error = nullptr;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), &error);
        free(error);
        if (!tree)
            return 0;
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            return window;
        window = parent;
    }
    return 0;
}

// Whether the window is mapped and all its ancestors too; a destroyed window
// is not.
bool isViewable(xcb_connection_t* c, xcb_window_t window)
{
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error);
    free(error);
    if (!attributes)
        return false;
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    return viewable;
}

// Returns once the X server has carried out every request made before.
void roundTrip(xcb_connection_t* c)
{
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The dialog and its own top-level windows (the completion list of its
// file name field) that are shown now.
QList<QWidget*> shownWindowsOf(const QWidget& dialog)
{
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        for (const QWidget* up = w; up; up = up->parentWidget()) {
            if (up == &dialog) {
                windows << w;
                break;
            }
        }
    }
    return windows;
}

#endif

}  // namespace

void DialogFrames::note(const QWidget& dialog)
{
#if QUORVEL_X11
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    for (QWidget* w : shownWindowsOf(dialog)) {
        if (QWindow* handle = w->windowHandle(); handle && handle->handle()) {
            if (const xcb_window_t top = topLevelOf(c, static_cast<xcb_window_t>(handle->winId())))
                m_windows << top;
        }
    }
#else
    Q_UNUSED(dialog);
#endif
}

void DialogFrames::waitUntilGone(int timeoutMs) const
{
#if QUORVEL_X11
    xcb_connection_t* c = x11Connection();
    if (!c || m_windows.isEmpty())
        return;
    // The window manager takes the frame away when it has seen the dialog's
    // window go; a few milliseconds as a rule. The poll asks the server and
    // leaves every event where it is, for the event loop.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const bool shown = std::any_of(m_windows.cbegin(), m_windows.cend(),
                                       [c](xcb_window_t w) { return isViewable(c, w); });
        if (!shown || clock.elapsed() >= timeoutMs)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
#else
    Q_UNUSED(timeoutMs);
#endif
}

void paintNow(QWidget& window)
{
    window.repaint();
#if QUORVEL_X11
    xcb_connection_t* c = x11Connection();
    QWindow* handle = window.windowHandle();
    if (!c || !handle || !handle->isExposed())
        return;
    // repaint() paints the widgets that are due and sends only what it
    // painted; the rest of the window's picture is whole in the backing
    // store, but the X server keeps whatever covered that area (the window
    // has no background of its own) until an expose in the event loop sends
    // it anew. So the whole picture goes now, and the round trip returns
    // when the server has drawn it: the connection's output buffer is
    // otherwise emptied by the event loop too.
    if (QBackingStore* store = window.backingStore())
        store->flush(QRegion(window.rect()), handle);
    roundTrip(c);
#endif
}

}  // namespace ui
