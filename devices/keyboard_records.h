#pragma once
// The keyboard's configuration payloads as bytes, without any I/O: where each key sits in the
// keyboard's key table, the key table written back with renumbered macros, the 26-byte settings
// record and its read-back, the macro image, and the per-key colour buffer. The keyboard object
// moves them; the tests and fuzz targets check them directly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devices/light_canvas.h"
#include "keymodel/key_action.h"
#include "profiles/profile_document.h"
#include "profiles/side_stores.h"

namespace quasar {

// Key indexes that have a place in the key table (0-125); the rest of the 170 positions are
// lights only.
inline constexpr int kKeyTableKeys = 126;
// The keyboard's key-table image and key-LED map are one 512-byte block each.
inline constexpr std::size_t kKeyBlockBytes = 512;
// At most this many key-table entries fit the 512-byte block (3 bytes each).
inline constexpr int kMaxKeyTableEntries = 170;
// A key (or LED) that was not found.
inline constexpr std::uint8_t kNoPosition = 255;
inline constexpr std::size_t kSettingsRecordSize = 26;
// Settings records overlap: record p starts at p * 25.
inline constexpr std::size_t kSettingsRecordStride = 25;
// Effect code of the effects the host computes (sent for the effect indexes without a code of
// their own on the keyboard).
inline constexpr std::uint8_t kHostEffectCode = 0xFE;

using SettingsRecord = std::array<std::uint8_t, kSettingsRecordSize>;

// Key index -> position in the keyboard's key table, and key index -> LED index, 255 when none.
struct KeyMaps {
    std::array<std::uint8_t, kMaxKeyTableEntries> position;
    std::array<std::uint8_t, kMaxKeyTableEntries> led;
    KeyMaps() {
        position.fill(kNoPosition);
        led.fill(kNoPosition);
    }
};

// Positions of keys 0-125 found by matching their factory actions against the first `entries`
// entries of keyTable (the first matching entry wins); LEDs from the key-LED map at the found
// position. entries is bounded by the table's size and by 170.
KeyMaps buildKeyMapsFrom(std::span<const std::uint8_t> keyTable, int entries,
                         std::span<const std::uint8_t> keyLedMap);

// True for KindMacro and KindMacroCount.
constexpr bool isMacroAction(KeyAction a) {
    return a.kind == KindMacro || a.kind == KindMacroCount;
}

// The macro indexes the keys use, in upload order: keys in ascending index order with a position,
// macro actions naming a macro below macroCount, each macro once.
std::vector<int> usedMacroList(const KeyList& keys, const KeyMaps& maps, int macroCount);

// The key table to write: a copy of the first entries * 3 bytes of image, each key with a
// position set to its action, macro numbers replaced by the macro's place in the upload list, and
// a macro action naming a macro at or beyond macroCount replaced by the key's default action.
std::vector<std::uint8_t> buildKeyTableImage(std::span<const std::uint8_t> image, int entries,
                                             const KeyList& keys, const KeyMaps& maps,
                                             int macroCount);

// The record written for the profile's lighting and system values. modeTable maps an effect index
// to the keyboard's effect code; an index beyond it (a user effect) and the host-computed codes
// 29 and 30 are sent as 0xFE. Brightness, speed and polling rate outside their ranges are brought
// into them (brightness up to 4, speed up to 3, a polling rate above 3 is sent as 0).
SettingsRecord buildSettingsRecord(const LightInfoValues& light, const KeyboardSystemValues& system,
                                   std::span<const int> modeTable, std::uint8_t firstByte);

// What a record read back from the keyboard says, in the host's terms.
struct ActiveSettings {
    // Effect index, or nothing when the code is 0xFE (host effect) or matches no table entry:
    // the host keeps the effect it has.
    std::optional<std::uint8_t> effect;
    std::uint8_t brightness = 0; // 0-4
    std::uint8_t speed = 0;      // 0-3
    std::uint8_t direction = 0;
    std::uint8_t multiColor = 0;
    std::uint8_t red = 0, green = 0, blue = 0;
    std::uint8_t extraEffect = 0; // byte 18
    std::uint8_t wFlag = 0, sixKey = 0, winLock = 0;
};
ActiveSettings decodeSettingsRecord(const SettingsRecord& record, std::span<const int> modeTable);

// One macro's events as the image holds them.
using MacroEvents = std::vector<MacroEventRecord>;

// 16 + 6N + 4 * (all events): the image length.
std::size_t macroImageLength(std::span<const MacroEvents> macros);
// The number the keyboard object reports when the image does not fit: (T - memory) / 4 + 1.
int macroOverflowCount(std::size_t imageLength, std::size_t memoryBytes);
// The image: 0x55AA, T, N, ten zeros, N offsets, then per macro its event count, two zeros and
// four bytes per event (delay low, delay high, type with bit 7 for "down", button). A delay above
// 65535 ms is sent as 65535 (the longest the keyboard can hold) rather than wrapped. Nothing when
// the image would not fit its 16-bit length word.
std::optional<std::vector<std::uint8_t>> buildMacroImage(std::span<const MacroEvents> macros);

// The per-key colour payload: for each key index below lightCount and 126 whose LED index is below
// 170, its red, green, blue at 3 * LED (scaled by the entry's brightness / 256 when `scaled`).
// colours is the colour table, one entry per light (key index).
std::array<std::uint8_t, kKeyBlockBytes> buildKeyColourBuffer(std::span<const LightEntry> colours,
                                                              const KeyMaps& maps, bool scaled);

} // namespace quasar
