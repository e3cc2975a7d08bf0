#pragma once
// The input hook of key capture and macro recording. While installed, the program's own window
// holds the keyboard and mouse through the toolkit, and each key or mouse button event becomes the
// record a low-level hook reports on the desktop the macro format comes from: the keyboard record
// (virtual key, set-1 scan code, flags with the extended bit) with its keyboard message, or the
// mouse record (cursor position, X button number) with its mouse message. The hook mode decides
// which message the records are reported as, and so which handler receives them.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "shell/toolkit/input.h"

namespace quasar::ui {
class Toolkit;
class Window;
} // namespace quasar::ui

namespace quasar::inputhook {

// Hook modes (one bit each).
enum HookMode : unsigned {
    ModeSingleKey = 1,        // key capture for the key editor
    ModeHitKey = 2,           // key hit
    ModeMacro = 4,            // recording: appended
    ModeMacroPrevious = 8,    // recording: inserted before the selected step
    ModeMacroLater = 16,      // recording: inserted after the selected step
    ModeMacroSingle = 32,     // single event
    ModeMouseSingleKey = 256, // the mouse variants of the hook library
    ModeMouseHitKey = 512,
    ModeMouseMacro = 1024,
};

// Keyboard messages.
inline constexpr unsigned kKeyDown = 0x100;
inline constexpr unsigned kKeyUp = 0x101;
inline constexpr unsigned kSysKeyDown = 0x104;
inline constexpr unsigned kSysKeyUp = 0x105;
// Mouse messages.
inline constexpr unsigned kLeftDown = 0x201;
inline constexpr unsigned kLeftUp = 0x202;
inline constexpr unsigned kRightDown = 0x204;
inline constexpr unsigned kRightUp = 0x205;
inline constexpr unsigned kMiddleDown = 0x207;
inline constexpr unsigned kMiddleUp = 0x208;
inline constexpr unsigned kXDown = 0x20B;
inline constexpr unsigned kXUp = 0x20C;
// X button numbers (upper 16 bits of the mouse record's button field).
inline constexpr std::uint16_t kXButtonBack = 1;
inline constexpr std::uint16_t kXButtonForward = 2;

// Flags of the keyboard record.
inline constexpr std::uint32_t kFlagExtended = 0x01;
inline constexpr std::uint32_t kFlagUp = 0x80;

// Virtual keys the hook passes on instead of swallowing.
inline constexpr std::uint32_t kVkCapsLock = 0x14;
inline constexpr std::uint32_t kVkNumLock = 0x90;
inline constexpr std::uint32_t kVkScrollLock = 0x91;

// The keyboard record: 32-bit virtual key at byte 0, scan code at 4, flags at 8 (bit 0 extended,
// bit 7 released), time at 12, extra information (64 bits) at 16.
struct KeyboardRecord {
    std::uint32_t vkCode = 0;
    std::uint32_t scanCode = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    std::uint64_t extraInfo = 0;
    static constexpr std::size_t kSize = 24;
    std::array<std::uint8_t, kSize> bytes() const;
    static KeyboardRecord fromBytes(const std::array<std::uint8_t, kSize>& bytes);
    bool extended() const { return (flags & kFlagExtended) != 0; }
};

// The mouse record: cursor x at byte 0 and y at 4 (screen pixels, 32-bit signed), mouse data at
// 8 (X button number in the upper 16 bits, as at 20), flags at 12, time at 16, and the button
// field at 20 whose upper 16 bits hold the X button number of 0x20B and 0x20C.
struct MouseRecord {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t mouseData = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    std::uint32_t buttonField = 0;
    static constexpr std::size_t kSize = 24;
    std::array<std::uint8_t, kSize> bytes() const;
    static MouseRecord fromBytes(const std::array<std::uint8_t, kSize>& bytes);
    std::uint16_t xButton() const { return static_cast<std::uint16_t>(buttonField >> 16); }
};

// The message names each mode reports with ("" for a mode that reports nothing that way).
std::string_view keyboardMessageName(unsigned mode);
std::string_view mouseMessageName(unsigned mode);

// Whoever handles the messages of the hook (the main window's routing; an editor directly).
class HookReceiver {
public:
    virtual ~HookReceiver() = default;
    // keyMessage: 0x100/0x104 down, 0x101/0x105 up.
    virtual void hookKeyboard(unsigned mode, unsigned keyMessage, const KeyboardRecord& record) = 0;
    virtual void hookMouse(unsigned mode, unsigned mouseMessage, const MouseRecord& record) = 0;
};

// Turns raw events into records (no toolkit needed; the hook and the tests use it).
class RecordMaker {
public:
    // The record of a key event and its message; false for a key with no set-1 code (nothing is
    // reported for it).
    bool key(const ui::RawKeyEvent& event, unsigned& message, KeyboardRecord& record);
    // The record of a mouse button event and its message.
    static void mouse(const ui::RawMouseEvent& event, unsigned& message, MouseRecord& record);
    void reset() { altDown_ = ctrlDown_ = 0; }

private:
    int altDown_ = 0; // bits: left, right
    int ctrlDown_ = 0;
};

class CDeviceHook : public ui::RawInputReceiver {
public:
    explicit CDeviceHook(ui::Toolkit& toolkit);
    ~CDeviceHook() override;
    CDeviceHook(const CDeviceHook&) = delete;
    CDeviceHook& operator=(const CDeviceHook&) = delete;

    // Removes what a previous install set, then takes the window's input: keyboard records (when
    // keyboard) and mouse records (when mouse; never in key-capture mode 1, whose mouse messages
    // nobody handles) go to receiver. False, with nothing installed, when the toolkit cannot take
    // the input (no display, no window).
    [[nodiscard]] bool install(unsigned mode, ui::Window* window, HookReceiver* receiver,
                               bool keyboard = true, bool mouse = true);
    void uninstall();
    bool installed() const { return installed_; }
    unsigned mode() const { return mode_; }

    bool rawKey(const ui::RawKeyEvent& event) override;
    void rawMouse(const ui::RawMouseEvent& event) override;

private:
    ui::Toolkit& toolkit_;
    HookReceiver* receiver_ = nullptr;
    ui::Window* window_ = nullptr;
    unsigned mode_ = 0;
    bool keyboard_ = false;
    bool mouse_ = false;
    bool installed_ = false;
    RecordMaker maker_;
};

} // namespace quasar::inputhook
