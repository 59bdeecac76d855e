// SPDX-License-Identifier: MIT
// The system-wide shortcut under X11: a passive key grab on the root window through a
// private XCB connection, one grab per Caps Lock / Num Lock combination, the grab checked
// synchronously (another client's grab answers BadAccess), and a poll over the
// connection and an eventfd for the wake.
#include "platform/global_hotkey.h"

#include "platform/linux/fd.h"

#include <xcb/xcb.h>

#include <sys/eventfd.h>

#include <poll.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Registers one keyboard shortcut with the X server and reports its presses to a waiting caller.
// grab() turns the portable key and modifiers into a keycode and mask, and asks for the key once
// per lock state. wait() then blocks on the X connection and an eventfd together, so a press, a
// wake from elsewhere or a broken connection can each end it. The grab state set by grab() decides
// which events count, and release() clears it.
static_assert(__linux__, "the X11 shortcut is built for Linux");

namespace velmarin::platform {

namespace {

// X11 keysyms of the keys a shortcut may use.
constexpr std::uint32_t keysym_a = 0x61;
// The function key keysyms are consecutive, so F5 is this value plus 4.
constexpr std::uint32_t keysym_f1 = 0xFFBE;
constexpr std::uint8_t bad_access = 10;

// The modifier masks whose state must not change what the shortcut does.
constexpr std::array<std::uint16_t, 4> lock_variants {
    0,
    XCB_MOD_MASK_LOCK,
    XCB_MOD_MASK_2, // Num Lock on common keyboard maps
    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2,
};

// Letters map to their lower-case keysyms, so 'C' becomes 0x61 + 2 = 0x63. Digits have keysyms
// equal to their character codes. Other keys outside F1 to F24 give nullopt.
std::optional<std::uint32_t> keysym_of(std::uint32_t key)
{
    if (key >= 'A' && key <= 'Z')
        return keysym_a + (key - 'A');
    if (key >= '0' && key <= '9')
        return key;
    if (key >= key_f1 && key < key_f1 + 24)
        return keysym_f1 + (key - key_f1);
    return std::nullopt;
}

// Alt and the Windows key have no fixed bits in X; Mod1 and Mod4 are where common keyboard maps
// put them.
std::uint16_t x_modifiers(std::uint32_t modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & hotkey_modifier::alt)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & hotkey_modifier::control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & hotkey_modifier::shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & hotkey_modifier::win)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Held by shared_ptr, so a waker handed out by waker() keeps its descriptor open even after the
// hotkey is gone.
class EventFdWake final : public HotkeyWake {
public:
    explicit EventFdWake(int fd)
        : m_fd(fd)
    {
    }
    void wake() override
    {
        std::uint64_t one = 1;
        // A full counter already wakes the waiter; nothing else can fail here.
        [[maybe_unused]] auto written = ::write(m_fd.get(), &one, sizeof one);
    }
    int fd() const { return m_fd.get(); }
    // One read sets the counter back to zero, so several wakes before it count as one.
    void drain()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(m_fd.get(), &count, sizeof count);
    }

private:
    Fd m_fd;
};

class XcbHotkey final : public GlobalHotkey {
public:
    XcbHotkey(std::unique_ptr<xcb_connection_t, ConnectionCloser> connection, xcb_window_t root, std::shared_ptr<EventFdWake> wake)
        : m_connection(std::move(connection))
        , m_root(root)
        , m_wake(std::move(wake))
    {
    }
    // Runs before the members are destroyed, so the connection is still open for the ungrab
    // requests.
    ~XcbHotkey() override { release(); }

    Result<void> grab(std::uint32_t modifiers, std::uint32_t key) override
    {
        // The old shortcut goes first, so after a failed grab no shortcut is active.
        release();
        auto keysym = keysym_of(key);
        if (!keysym)
            return fail(std::string("キーの番号が正しくありません"));
        auto keycode = keycode_of(*keysym);
        if (!keycode)
            return fail(std::string("キーボードにそのキーがありません"));
        auto const mask = x_modifiers(modifiers);
        // The requests are all sent before the first check, so the server's answers are not
        // awaited one by one.
        std::vector<xcb_void_cookie_t> cookies;
        for (auto variant : lock_variants)
            cookies.push_back(xcb_grab_key_checked(m_connection.get(), 1, m_root, mask | variant, *keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::optional<std::uint8_t> refused;
        // Checking goes on after a refusal, so each cookie's error is collected and freed. If
        // several fail, the last code is the one reported.
        for (auto cookie : cookies) {
            if (auto* error = xcb_request_check(m_connection.get(), cookie)) {
                refused = error->error_code;
                std::free(error);
            }
        }
        // Set even when a variant was refused, because release() does nothing without it and the
        // variants that did succeed must be given back.
        m_grabbed = Grab { mask, *keycode };
        if (refused) {
            release();
            if (*refused == bad_access)
                return fail(std::string("ほかのアプリがそのキーを使っています"));
            return fail("X11 がキーの登録を断りました（エラー " + std::to_string(*refused) + "）");
        }
        return {};
    }

    void release() override
    {
        if (!m_grabbed)
            return;
        for (auto variant : lock_variants)
            xcb_ungrab_key(m_connection.get(), m_grabbed->keycode, m_root, m_grabbed->mask | variant);
        // XCB buffers requests; without the flush the key could stay grabbed until something else
        // is sent.
        xcb_flush(m_connection.get());
        m_grabbed.reset();
        m_held = false;
    }

    HotkeyEvent wait() override
    {
        for (;;) {
            // Events that XCB has already read from the socket would not make poll return, so the
            // queue is emptied before sleeping. A press returns at once and leaves later events
            // for the next call.
            while (auto* event = xcb_poll_for_event(m_connection.get())) {
                bool pressed = take(event);
                std::free(event);
                if (pressed)
                    return HotkeyEvent::Pressed;
            }
            // A null event means either an empty queue or a broken connection; this tells them
            // apart.
            if (xcb_connection_has_error(m_connection.get()))
                return HotkeyEvent::Closed;
            // There is no timeout, so the thread sleeps until the X connection or the eventfd has
            // something. An interrupted poll just goes round again.
            std::array<pollfd, 2> fds { pollfd { xcb_get_file_descriptor(m_connection.get()), POLLIN, 0 }, pollfd { m_wake->fd(), POLLIN, 0 } };
            int ready = ::poll(fds.data(), fds.size(), -1);
            if (ready < 0 && errno != EINTR)
                return HotkeyEvent::Closed;
            // If both are ready the wake wins, and the X events stay for the next call.
            if (fds[1].revents & POLLIN) {
                m_wake->drain();
                return HotkeyEvent::Woken;
            }
        }
    }

    std::shared_ptr<HotkeyWake> waker() override { return m_wake; }

private:
    struct Grab {
        std::uint16_t mask;
        xcb_keycode_t keycode;
    };

    // A press of the grabbed key counts once until the key is let go; a held key's
    // repeats (release and press again at the same instant) do not count.
    bool take(xcb_generic_event_t const* event)
    {
        // The top bit only marks events sent by another client; the type is in the lower seven.
        auto type = event->response_type & 0x7F;
        if (!m_grabbed)
            return false;
        if (type == XCB_KEY_PRESS) {
            auto const* press = reinterpret_cast<xcb_key_press_event_t const*>(event);
            if (press->detail != m_grabbed->keycode)
                return false;
            // Auto-repeat sends a release and a press with the same time, so m_held is already
            // false by then. A release at 5000 and a press at 5000 are a repeat; a press at 5120
            // is a new one.
            bool repeat = m_held || (m_last_release && *m_last_release == press->time);
            m_held = true;
            return !repeat;
        }
        if (type == XCB_KEY_RELEASE) {
            auto const* release = reinterpret_cast<xcb_key_release_event_t const*>(event);
            if (release->detail == m_grabbed->keycode) {
                m_held = false;
                m_last_release = release->time;
            }
        }
        return false;
    }

    // Searches the server's keyboard table and gives the first, and so lowest, keycode that
    // carries the keysym at any position.
    std::optional<xcb_keycode_t> keycode_of(std::uint32_t keysym)
    {
        auto const* setup = xcb_get_setup(m_connection.get());
        auto const first = setup->min_keycode;
        // The usual range of 8 to 255 gives 248, which fits the byte the request takes.
        auto const count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
        auto cookie = xcb_get_keyboard_mapping(m_connection.get(), first, count);
        auto* reply = xcb_get_keyboard_mapping_reply(m_connection.get(), cookie, nullptr);
        if (!reply)
            return std::nullopt;
        std::optional<xcb_keycode_t> found;
        auto const per_code = reply->keysyms_per_keycode;
        auto const* syms = xcb_get_keyboard_mapping_keysyms(reply);
        auto const total = xcb_get_keyboard_mapping_keysyms_length(reply);
        for (int i = 0; i < total && per_code > 0; ++i) {
            if (syms[i] == keysym) {
                // The table is flat, with per_code entries for each keycode. With first 8 and 7
                // entries each, index 213 belongs to keycode 8 + 30 = 38.
                found = static_cast<xcb_keycode_t>(first + i / per_code);
                break;
            }
        }
        std::free(reply);
        return found;
    }

    std::unique_ptr<xcb_connection_t, ConnectionCloser> m_connection;
    xcb_window_t m_root;
    std::shared_ptr<EventFdWake> m_wake;
    // Empty when no shortcut is active; release() and take() then do nothing.
    std::optional<Grab> m_grabbed;
    bool m_held { false };
    std::optional<xcb_timestamp_t> m_last_release;
};

}

Result<std::unique_ptr<GlobalHotkey>> open_global_hotkey()
{
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(nullptr, &screen_number));
    // xcb_connect returns an object even when it fails, so the pointer alone proves nothing.
    if (!connection || xcb_connection_has_error(connection.get()))
        return fail(std::string("X のディスプレイを開けません"));
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Steps to the default screen of the display; running out of screens leaves rem at 0.
    for (int i = 0; i < screen_number && iterator.rem > 0; ++i)
        xcb_screen_next(&iterator);
    if (iterator.rem == 0)
        return fail(std::string("X のスクリーンがありません"));
    xcb_window_t root = iterator.data->root;
    // Non-blocking, so neither a wake on a full counter nor a drain of an empty one can hang.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return fail(Error::from_errno(errno, "eventfd"));
    auto wake = std::make_shared<EventFdWake>(fd);
    return std::unique_ptr<GlobalHotkey>(std::make_unique<XcbHotkey>(std::move(connection), root, std::move(wake)));
}

}
