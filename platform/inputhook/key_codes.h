#pragma once
// Linux key codes (evdev, as the kernel's input layer numbers keys) -> the PC set-1 make code with
// its 0xE0 prefix flag and the Windows virtual-key code: what a low-level keyboard hook on the
// desktop the macro format comes from reports for the same key. The toolkit hands us the native
// key code of a key event; on X11 and Wayland (xkb) that is the evdev code + 8.

#include <array>
#include <cstdint>
#include <optional>

namespace quasar::inputhook {

struct EvdevKey {
    std::uint16_t evdev;
    std::uint8_t scan;     // set-1 make code
    std::uint8_t extended; // 1 when the make code carries the 0xE0 prefix
    std::uint16_t vk;      // Windows virtual-key code
};

// xkb key codes are the evdev codes shifted by 8.
inline constexpr std::uint32_t kXkbKeycodeOffset = 8;

// Rows in evdev order. Keypad keys give the digit virtual keys (Num Lock on), keypad Enter gives
// Return with the extended flag, Pause gives 0x45 without the flag while Num Lock has it, and
// Right Shift carries the flag, as the hook reports them. Keys the key tables know without a
// usable virtual key (0xFF) keep that.
inline constexpr std::array<EvdevKey, 128> kEvdevKeys{{
    {1, 0x01, 0, 0x1B},   // Esc
    {2, 0x02, 0, 0x31},   // 1
    {3, 0x03, 0, 0x32},   // 2
    {4, 0x04, 0, 0x33},   // 3
    {5, 0x05, 0, 0x34},   // 4
    {6, 0x06, 0, 0x35},   // 5
    {7, 0x07, 0, 0x36},   // 6
    {8, 0x08, 0, 0x37},   // 7
    {9, 0x09, 0, 0x38},   // 8
    {10, 0x0A, 0, 0x39},  // 9
    {11, 0x0B, 0, 0x30},  // 0
    {12, 0x0C, 0, 0xBD},  // -
    {13, 0x0D, 0, 0xBB},  // =
    {14, 0x0E, 0, 0x08},  // Backspace
    {15, 0x0F, 0, 0x09},  // Tab
    {16, 0x10, 0, 0x51},  // Q
    {17, 0x11, 0, 0x57},  // W
    {18, 0x12, 0, 0x45},  // E
    {19, 0x13, 0, 0x52},  // R
    {20, 0x14, 0, 0x54},  // T
    {21, 0x15, 0, 0x59},  // Y
    {22, 0x16, 0, 0x55},  // U
    {23, 0x17, 0, 0x49},  // I
    {24, 0x18, 0, 0x4F},  // O
    {25, 0x19, 0, 0x50},  // P
    {26, 0x1A, 0, 0xDB},  // [
    {27, 0x1B, 0, 0xDD},  // ]
    {28, 0x1C, 0, 0x0D},  // Enter
    {29, 0x1D, 0, 0xA2},  // Left Ctrl
    {30, 0x1E, 0, 0x41},  // A
    {31, 0x1F, 0, 0x53},  // S
    {32, 0x20, 0, 0x44},  // D
    {33, 0x21, 0, 0x46},  // F
    {34, 0x22, 0, 0x47},  // G
    {35, 0x23, 0, 0x48},  // H
    {36, 0x24, 0, 0x4A},  // J
    {37, 0x25, 0, 0x4B},  // K
    {38, 0x26, 0, 0x4C},  // L
    {39, 0x27, 0, 0xBA},  // ;
    {40, 0x28, 0, 0xDE},  // '
    {41, 0x29, 0, 0xC0},  // `
    {42, 0x2A, 0, 0xA0},  // Left Shift
    {43, 0x2B, 0, 0xDC},  // backslash
    {44, 0x2C, 0, 0x5A},  // Z
    {45, 0x2D, 0, 0x58},  // X
    {46, 0x2E, 0, 0x43},  // C
    {47, 0x2F, 0, 0x56},  // V
    {48, 0x30, 0, 0x42},  // B
    {49, 0x31, 0, 0x4E},  // N
    {50, 0x32, 0, 0x4D},  // M
    {51, 0x33, 0, 0xBC},  // ,
    {52, 0x34, 0, 0xBE},  // .
    {53, 0x35, 0, 0xBF},  // /
    {54, 0x36, 1, 0xA1},  // Right Shift
    {55, 0x37, 0, 0x6A},  // keypad *
    {56, 0x38, 0, 0xA4},  // Left Alt
    {57, 0x39, 0, 0x20},  // Space
    {58, 0x3A, 0, 0x14},  // Caps Lock
    {59, 0x3B, 0, 0x70},  // F1
    {60, 0x3C, 0, 0x71},  // F2
    {61, 0x3D, 0, 0x72},  // F3
    {62, 0x3E, 0, 0x73},  // F4
    {63, 0x3F, 0, 0x74},  // F5
    {64, 0x40, 0, 0x75},  // F6
    {65, 0x41, 0, 0x76},  // F7
    {66, 0x42, 0, 0x77},  // F8
    {67, 0x43, 0, 0x78},  // F9
    {68, 0x44, 0, 0x79},  // F10
    {69, 0x45, 1, 0x90},  // Num Lock
    {70, 0x46, 0, 0x91},  // Scroll Lock
    {71, 0x47, 0, 0x67},  // keypad 7
    {72, 0x48, 0, 0x68},  // keypad 8
    {73, 0x49, 0, 0x69},  // keypad 9
    {74, 0x4A, 0, 0x6D},  // keypad -
    {75, 0x4B, 0, 0x64},  // keypad 4
    {76, 0x4C, 0, 0x65},  // keypad 5
    {77, 0x4D, 0, 0x66},  // keypad 6
    {78, 0x4E, 0, 0x6B},  // keypad +
    {79, 0x4F, 0, 0x61},  // keypad 1
    {80, 0x50, 0, 0x62},  // keypad 2
    {81, 0x51, 0, 0x63},  // keypad 3
    {82, 0x52, 0, 0x60},  // keypad 0
    {83, 0x53, 0, 0x6E},  // keypad .
    {85, 0x76, 0, 0xF3},  // Zenkaku/Hankaku
    {86, 0x56, 0, 0xE2},  // the key between Left Shift and Z
    {87, 0x57, 0, 0x7A},  // F11
    {88, 0x58, 0, 0x7B},  // F12
    {89, 0x73, 0, 0xC1},  // Ro
    {90, 0x78, 0, 0xF1},  // Katakana
    {91, 0x77, 0, 0xF2},  // Hiragana
    {92, 0x79, 0, 0xFF},  // Henkan
    {93, 0x70, 0, 0xFF},  // Katakana/Hiragana
    {94, 0x7B, 0, 0xEB},  // Muhenkan
    {95, 0x5C, 0, 0xC2},  // keypad Japanese comma
    {96, 0x1C, 1, 0x0D},  // keypad Enter
    {97, 0x1D, 1, 0xA3},  // Right Ctrl
    {98, 0x35, 1, 0x6F},  // keypad /
    {99, 0x37, 1, 0x2C},  // Print Screen
    {100, 0x38, 1, 0xA5}, // Right Alt
    {102, 0x47, 1, 0x24}, // Home
    {103, 0x48, 1, 0x26}, // Up
    {104, 0x49, 1, 0x21}, // Page Up
    {105, 0x4B, 1, 0x25}, // Left
    {106, 0x4D, 1, 0x27}, // Right
    {107, 0x4F, 1, 0x23}, // End
    {108, 0x50, 1, 0x28}, // Down
    {109, 0x51, 1, 0x22}, // Page Down
    {110, 0x52, 1, 0x2D}, // Insert
    {111, 0x53, 1, 0x2E}, // Delete
    {113, 0x20, 1, 0xAD}, // Mute
    {114, 0x2E, 1, 0xAE}, // Volume Down
    {115, 0x30, 1, 0xAF}, // Volume Up
    {116, 0x5E, 1, 0x00}, // Power
    {117, 0x59, 0, 0x0C}, // keypad =
    {119, 0x45, 0, 0x13}, // Pause
    {121, 0x7E, 0, 0xC2}, // keypad comma (Brazilian keypad .)
    {122, 0x72, 0, 0xFF}, // Hangeul
    {123, 0x71, 0, 0xE9}, // Hanja
    {124, 0x7D, 0, 0xFF}, // Yen
    {125, 0x5B, 1, 0x5B}, // Left Meta (Windows)
    {126, 0x5C, 1, 0x5C}, // Right Meta
    {127, 0x5D, 1, 0x5D}, // Menu
    {142, 0x5F, 1, 0x5F}, // Sleep
    {143, 0x63, 1, 0x00}, // Wake up
    {163, 0x19, 1, 0xB0}, // Next track
    {164, 0x22, 1, 0xB3}, // Play/Pause
    {165, 0x10, 1, 0xB1}, // Previous track
    {166, 0x24, 1, 0xB2}, // Stop
}};

constexpr bool evdevRowsAscend() {
    for (std::size_t i = 1; i < kEvdevKeys.size(); ++i)
        if (kEvdevKeys[i - 1].evdev >= kEvdevKeys[i].evdev) return false;
    return true;
}
static_assert(evdevRowsAscend(), "evdev rows are looked up by binary search");

// The row of an evdev code, or nothing for a key the table does not know.
constexpr std::optional<EvdevKey> keyOfEvdev(std::uint32_t evdev) {
    std::size_t lo = 0, hi = kEvdevKeys.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (kEvdevKeys[mid].evdev == evdev) return kEvdevKeys[mid];
        if (kEvdevKeys[mid].evdev < evdev)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

// The row of a native (xkb) key code; nothing for codes below the offset or unknown keys.
constexpr std::optional<EvdevKey> keyOfNativeCode(std::uint32_t nativeCode) {
    if (nativeCode < kXkbKeycodeOffset) return std::nullopt;
    return keyOfEvdev(nativeCode - kXkbKeycodeOffset);
}

} // namespace quasar::inputhook
