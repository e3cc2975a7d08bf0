/*
 * Turns raw toolkit key and mouse-button events into 24-byte keyboard and mouse records with
 * message numbers, and hands them to a HookReceiver while the hook is installed.
 * CDeviceHook::install grabs input through the toolkit and resets the RecordMaker's modifier
 * state. rawKey and rawMouse then run each event through RecordMaker and forward it only when the
 * mode has a message name for that kind of record. RecordMaker looks up the virtual key, scan code
 * and extended flag in the evdev table, and it keeps Alt and Ctrl held-bits between calls to
 * choose the system key messages. bytes and fromBytes convert records to and from little-endian
 * bytes.
 */
#include "platform/inputhook/input_hook.h"

#include <cstring>

#include "platform/inputhook/key_codes.h"
#include "shell/toolkit/toolkit.h"

namespace quasar::inputhook {

namespace {

// Little-endian regardless of host: put32(at, 0x12345678) writes 78 56 34 12.
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t{at[i]} << (8 * i);
    return v;
}

constexpr std::uint16_t kVkLeftCtrl = 0xA2, kVkRightCtrl = 0xA3;
constexpr std::uint16_t kVkLeftAlt = 0xA4, kVkRightAlt = 0xA5;

} // namespace

std::array<std::uint8_t, KeyboardRecord::kSize> KeyboardRecord::bytes() const {
    std::array<std::uint8_t, kSize> b{};
    put32(&b[0], vkCode);
    put32(&b[4], scanCode);
    put32(&b[8], flags);
    put32(&b[12], time);
    // The 64-bit extra information is split, with the low half at byte 16 and the high half at
    // byte 20; fromBytes joins them back.
    put32(&b[16], static_cast<std::uint32_t>(extraInfo));
    put32(&b[20], static_cast<std::uint32_t>(extraInfo >> 32));
    return b;
}

KeyboardRecord KeyboardRecord::fromBytes(const std::array<std::uint8_t, kSize>& b) {
    KeyboardRecord r;
    r.vkCode = get32(&b[0]);
    r.scanCode = get32(&b[4]);
    r.flags = get32(&b[8]);
    r.time = get32(&b[12]);
    r.extraInfo = get32(&b[16]) | (std::uint64_t{get32(&b[20])} << 32);
    return r;
}

std::array<std::uint8_t, MouseRecord::kSize> MouseRecord::bytes() const {
    std::array<std::uint8_t, kSize> b{};
    // Signed coordinates are stored as their two's-complement bits: x = -1 becomes FF FF FF FF,
    // and fromBytes casts it back to -1.
    put32(&b[0], static_cast<std::uint32_t>(x));
    put32(&b[4], static_cast<std::uint32_t>(y));
    put32(&b[8], mouseData);
    put32(&b[12], flags);
    put32(&b[16], time);
    put32(&b[20], buttonField);
    return b;
}

MouseRecord MouseRecord::fromBytes(const std::array<std::uint8_t, kSize>& b) {
    MouseRecord r;
    r.x = static_cast<std::int32_t>(get32(&b[0]));
    r.y = static_cast<std::int32_t>(get32(&b[4]));
    r.mouseData = get32(&b[8]);
    r.flags = get32(&b[12]);
    r.time = get32(&b[16]);
    r.buttonField = get32(&b[20]);
    return r;
}

// The mode is matched as a whole value, so a combination such as 4|1024 matches no case and gives
// "", and nothing is reported for it.
std::string_view keyboardMessageName(unsigned mode) {
    switch (mode) {
    case ModeSingleKey:
        return "WM_HOOK_KEY_SINGLEKEY_MSG";
    case ModeHitKey:
        return "WM_HOOK_KEY_HITKEY_MSG";
    case ModeMacro:
        return "WM_HOOK_KEY_KBMACRO_MSG";
    case ModeMacroPrevious:
        return "WM_HOOK_KEY_KBMACROPREVIOUS_MSG";
    case ModeMacroLater:
        return "WM_HOOK_KEY_KBMACROLATER_MSG";
    case ModeMacroSingle:
        return "WM_HOOK_KEY_KBMACROSINGLE_MSG";
    case ModeMouseSingleKey:
        return "WM_HOOK_MOU_SINGLEKEY_MSG";
    case ModeMouseHitKey:
        return "WM_HOOK_MOU_HITKEY_MSG";
    case ModeMouseMacro:
        return "WM_HOOK_MOU_KBMACRO_MSG";
    default:
        return {};
    }
}

// Only the recording modes have mouse names; key capture, the hit modes and ModeMouseSingleKey
// report no mouse messages.
std::string_view mouseMessageName(unsigned mode) {
    switch (mode) {
    case ModeMacro:
        return "WM_HOOK_KEY_MSMACRO_MSG";
    case ModeMacroPrevious:
        return "WM_HOOK_KEY_MSMACROPREVIOUS_MSG";
    case ModeMacroLater:
        return "WM_HOOK_KEY_MSMACROLATER_MSG";
    case ModeMacroSingle:
        return "WM_HOOK_KEY_MSMACROSINGLE_MSG";
    case ModeMouseMacro:
        return "WM_HOOK_MOU_MSMACRO_MSG";
    default:
        return {};
    }
}

// Each press sets the key's bit (1 left, 2 right) and each release clears it. Alt's state is taken
// before the update, so an Alt release is still a system message. Example: Left Alt down gives
// 0x104, F down while Alt is held gives 0x104, and Left Alt up gives 0x105. With Ctrl held, the
// plain messages are used instead.
bool RecordMaker::key(const ui::RawKeyEvent& event, unsigned& message, KeyboardRecord& record) {
    const auto row = keyOfNativeCode(event.nativeScanCode);
    // An unknown native code returns before the modifier bits, message or record are touched.
    if (!row) return false;
    // Alt held (without Ctrl) makes the "system" key messages, Alt itself included.
    auto track = [&](int& bits, std::uint16_t left, std::uint16_t right) {
        const int bit = row->vk == left ? 1 : row->vk == right ? 2 : 0;
        if (bit) bits = event.down ? (bits | bit) : (bits & ~bit);
    };
    const bool altBefore = altDown_ != 0;
    track(altDown_, kVkLeftAlt, kVkRightAlt);
    track(ctrlDown_, kVkLeftCtrl, kVkRightCtrl);
    const bool isAlt = row->vk == kVkLeftAlt || row->vk == kVkRightAlt;
    const bool system = (altBefore || (isAlt && event.down)) && ctrlDown_ == 0;
    message = event.down ? (system ? kSysKeyDown : kKeyDown) : (system ? kSysKeyUp : kKeyUp);
    record = KeyboardRecord{};
    record.vkCode = row->vk;
    record.scanCode = row->scan;
    // Right Ctrl released gives 0x01 | 0x80 = 0x81.
    record.flags = (row->extended ? kFlagExtended : 0) | (event.down ? 0 : kFlagUp);
    record.time = static_cast<std::uint32_t>(event.timeMs);
    return true;
}

void RecordMaker::mouse(const ui::RawMouseEvent& event, unsigned& message, MouseRecord& record) {
    record = MouseRecord{};
    record.x = event.screenX;
    record.y = event.screenY;
    record.time = static_cast<std::uint32_t>(event.timeMs);
    std::uint16_t xButton = 0;
    switch (event.button) {
    case ui::RawMouseButton::Left:
        message = event.down ? kLeftDown : kLeftUp;
        break;
    case ui::RawMouseButton::Right:
        message = event.down ? kRightDown : kRightUp;
        break;
    case ui::RawMouseButton::Middle:
        message = event.down ? kMiddleDown : kMiddleUp;
        break;
    case ui::RawMouseButton::Back:
        message = event.down ? kXDown : kXUp;
        xButton = kXButtonBack;
        break;
    case ui::RawMouseButton::Forward:
        message = event.down ? kXDown : kXUp;
        xButton = kXButtonForward;
        break;
    }
    // Back gives 0x00010000 in both fields; left, right and middle leave both fields 0.
    record.mouseData = std::uint32_t{xButton} << 16;
    record.buttonField = std::uint32_t{xButton} << 16;
}

CDeviceHook::CDeviceHook(ui::Toolkit& toolkit) : toolkit_(toolkit) {}

CDeviceHook::~CDeviceHook() {
    uninstall();
}

bool CDeviceHook::install(unsigned mode, ui::Window* window, HookReceiver* receiver, bool keyboard,
                          bool mouse) {
    // Uninstalling first means a failed install leaves nothing installed.
    uninstall();
    if (!receiver || (!keyboard && !mouse)) return false;
    if (!toolkit_.grabInput(window, this)) return false;
    receiver_ = receiver;
    window_ = window;
    mode_ = mode;
    keyboard_ = keyboard;
    mouse_ = mouse && mode != ModeSingleKey;
    installed_ = true;
    // Clears modifiers held during a previous session so they do not turn the first keys into
    // system messages.
    maker_.reset();
    return true;
}

// Input is released only once; the mode stays as it was.
void CDeviceHook::uninstall() {
    if (!installed_) return;
    toolkit_.releaseInput(this);
    installed_ = false;
    receiver_ = nullptr;
    window_ = nullptr;
}

bool CDeviceHook::rawKey(const ui::RawKeyEvent& event) {
    if (!installed_) return false;
    // A held key repeats its press only; the release the toolkit adds to each repeat is no
    // release of the key.
    const bool repeatRelease = event.autoRepeat && !event.down;
    unsigned message = 0;
    KeyboardRecord record;
    const bool known = maker_.key(event, message, record);
    // Handlers may uninstall the hook (a recording that ends): keep what decides the pass-on.
    const std::uint32_t vk = known ? record.vkCode : 0;
    if (known && !repeatRelease && keyboard_ && !keyboardMessageName(mode_).empty())
        receiver_->hookKeyboard(mode_, message, record);
    // The lock keys keep working (their lights follow); every other key stays with the hook.
    return !(vk == kVkCapsLock || vk == kVkNumLock || vk == kVkScrollLock);
}

void CDeviceHook::rawMouse(const ui::RawMouseEvent& event) {
    // Nothing is reported when the hook is not installed, mouse records are off, or the mode has
    // no mouse name.
    if (!installed_ || !mouse_ || mouseMessageName(mode_).empty()) return;
    unsigned message = 0;
    MouseRecord record;
    RecordMaker::mouse(event, message, record);
    receiver_->hookMouse(mode_, message, record);
}

} // namespace quasar::inputhook
