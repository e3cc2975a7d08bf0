#pragma once
// Raw keyboard and mouse input of the program's own window, for key capture and macro recording.
//
// A desktop program must not listen to the input of the whole session (Wayland forbids it): while
// a receiver holds the grab, the window takes the keyboard (where the desktop allows, also while
// the pointer is elsewhere) and hands every key and mouse button event of the window to the
// receiver, with the platform's native key code, before any control sees it.

#include <cstdint>

namespace quasar::ui {

struct RawKeyEvent {
    bool down = false;
    bool autoRepeat = false;
    // The platform's key code: on X11 and Wayland the xkb key code (the Linux evdev code + 8).
    std::uint32_t nativeScanCode = 0;
    // The platform's key symbol (an X keysym); informational.
    std::uint32_t nativeVirtualKey = 0;
    // Event time in milliseconds as the platform gives it (0 when it gives none).
    std::uint64_t timeMs = 0;
};

enum class RawMouseButton { Left, Right, Middle, Back, Forward };

struct RawMouseEvent {
    bool down = false;
    RawMouseButton button = RawMouseButton::Left;
    // The pointer in screen pixels.
    int screenX = 0;
    int screenY = 0;
    std::uint64_t timeMs = 0;
};

class RawInputReceiver {
public:
    virtual ~RawInputReceiver() = default;
    // Return true to swallow the key: no control of the window receives it.
    virtual bool rawKey(const RawKeyEvent& event) = 0;
    // Mouse buttons always reach the controls afterwards (the user must be able to click).
    virtual void rawMouse(const RawMouseEvent& event) = 0;
};

// A control's rectangle in screen pixels (right and bottom exclusive).
struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

} // namespace quasar::ui
