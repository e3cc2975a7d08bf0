/*
 * Converts the host's key, macro, lighting and system state into the byte layouts the keyboard
 * stores, and decodes the settings record read back. buildKeyMapsFrom finds where each key sits in
 * a key table read from the keyboard. Its KeyMaps then drives usedMacroList, buildKeyTableImage
 * and buildKeyColourBuffer, so all three need maps built from that same read. usedMacroList and
 * buildKeyTableImage walk keys in the same ascending order with the same macro filter. So when
 * every position is below entries, the renumbered macros in the key table follow the upload list's
 * order.
 */
#include "devices/keyboard_records.h"

#include <algorithm>

#include "keymodel/factory_tables.h"

namespace quasar {

namespace {

constexpr std::uint8_t kBrightnessCount = 5; // levels 0-4
constexpr std::uint8_t kSpeedLevels = 4;     // 0-3
constexpr std::uint16_t kPollingRates = 4;   // 0-3

// Each entry takes 3 bytes, so the count is clamped to 0..min(tableBytes / 3, 170): a negative
// count gives 0 and a short table is never read past its end. For example, 512 bytes allow 170
// entries and 100 bytes allow 33.
int boundedEntries(int entries, std::size_t tableBytes) {
    const int fit = static_cast<int>(tableBytes / 3);
    return std::clamp(entries, 0, std::min(fit, kMaxKeyTableEntries));
}

} // namespace

KeyMaps buildKeyMapsFrom(std::span<const std::uint8_t> keyTable, int entries,
                         std::span<const std::uint8_t> keyLedMap) {
    KeyMaps maps;
    const int e = boundedEntries(entries, keyTable.size());
    for (int key = 0; key < kKeyTableKeys; ++key) {
        const FactoryAction f = KeyPositionTable[static_cast<std::size_t>(key)];
        // A linear search over the entries read: the first match wins, so a duplicated action maps
        // only its earliest entry, and a key with no match keeps position 255.
        for (int k = 0; k < e; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * 3;
            if (keyTable[at] == f.kind && keyTable[at + 1] == f.p1 && keyTable[at + 2] == f.p2) {
                maps.position[static_cast<std::size_t>(key)] = static_cast<std::uint8_t>(k);
                break;
            }
        }
        const std::uint8_t pos = maps.position[static_cast<std::size_t>(key)];
        // The LED is looked up only for a found position the key-LED map covers; otherwise led
        // stays 255.
        if (pos != kNoPosition && pos < keyLedMap.size())
            maps.led[static_cast<std::size_t>(key)] = keyLedMap[pos];
    }
    return maps;
}

std::vector<int> usedMacroList(const KeyList& keys, const KeyMaps& maps, int macroCount) {
    std::vector<int> list;
    // Only keys 0-125 have a key-table place, and n also keeps the index inside both KeyMaps
    // arrays.
    const std::size_t n = std::min<std::size_t>(keys.size(), kKeyTableKeys);
    for (std::size_t key = 0; key < n; ++key) {
        if (maps.position[key] == kNoPosition) continue;
        const KeyAction a = keys[key].current.action;
        // Macros at or beyond macroCount are left out because buildKeyTableImage writes the key's
        // default action for them instead.
        if (!isMacroAction(a) || a.p1 >= macroCount) continue;
        // Deduplication keeps first-seen order: keys using macros 5, 2, 5 give {5, 2}.
        if (std::find(list.begin(), list.end(), a.p1) == list.end()) list.push_back(a.p1);
    }
    return list;
}

std::vector<std::uint8_t> buildKeyTableImage(std::span<const std::uint8_t> image, int entries,
                                             const KeyList& keys, const KeyMaps& maps,
                                             int macroCount) {
    const int e = boundedEntries(entries, image.size());
    // Starts from the bytes read, so entries that no key is written to keep their current
    // contents.
    std::vector<std::uint8_t> out(image.begin(), image.begin() + e * 3);
    std::vector<int> used;
    const std::size_t n = std::min<std::size_t>(keys.size(), kKeyTableKeys);
    for (std::size_t key = 0; key < n; ++key) {
        const std::uint8_t pos = maps.position[key];
        // A position beyond the entries read cannot be written (the maps came from another read).
        if (pos == kNoPosition || pos >= e) continue;
        KeyAction a = keys[key].current.action;
        if (isMacroAction(a)) {
            if (a.p1 < macroCount) {
                auto it = std::find(used.begin(), used.end(), a.p1);
                // Builds the same first-seen list as usedMacroList, so the macro number becomes
                // its upload slot: with {5, 2}, macro 5 is written as 0 and macro 2 as 1.
                if (it == used.end()) it = used.insert(used.end(), a.p1);
                a.p1 = static_cast<std::uint8_t>(it - used.begin());
            } else {
                a = keys[key].defaultEntry.action;
            }
        }
        // pos < e, so at + 2 stays inside the e * 3 bytes of out.
        const std::size_t at = static_cast<std::size_t>(pos) * 3;
        out[at] = a.kind;
        out[at + 1] = a.p1;
        out[at + 2] = a.p2;
    }
    return out;
}

SettingsRecord buildSettingsRecord(const LightInfoValues& light, const KeyboardSystemValues& system,
                                   std::span<const int> modeTable, std::uint8_t firstByte) {
    // Value-initialised, so bytes 9-17 and 23-25 are sent as zero.
    SettingsRecord r{};
    r[0] = firstByte;
    std::uint8_t code = kHostEffectCode;
    if (light.selectItem < modeTable.size()) {
        const int value = modeTable[light.selectItem];
        // A table value outside a byte, or the host-computed codes 29 and 30, keeps 0xFE, as does
        // an index past the table.
        if (value >= 0 && value <= 0xFF && value != 29 && value != 30)
            code = static_cast<std::uint8_t>(value);
    }
    r[1] = code;
    r[2] = std::min<std::uint8_t>(light.light, kBrightnessCount - 1);
    // Speed is stored inverted: host speed 0 is sent as 3, and 3 as 0; a speed above 3 is first
    // clamped to 3, so it is sent as 0.
    r[3] = static_cast<std::uint8_t>(kSpeedLevels - 1 -
                                     std::min<std::uint8_t>(light.speed, kSpeedLevels - 1));
    r[4] = light.fx;
    r[5] = light.multiColor ? 1 : 0;
    r[6] = light.red;
    r[7] = light.green;
    r[8] = light.blue;
    r[18] = light.zzccLedMode;
    r[19] = system.wFlag ? 1 : 0;
    r[20] = system.key6Flag ? 1 : 0;
    r[21] = system.winFlag ? 1 : 0;
    r[22] = static_cast<std::uint8_t>(system.pollingRate < kPollingRates ? system.pollingRate : 0);
    return r;
}

ActiveSettings decodeSettingsRecord(const SettingsRecord& record, std::span<const int> modeTable) {
    ActiveSettings s;
    // The first table index whose code equals byte 1 becomes the effect; 0xFE or an unmatched code
    // leaves effect empty. i stops at 255 so it fits the byte.
    if (record[1] != kHostEffectCode) {
        for (std::size_t i = 0; i < modeTable.size() && i <= 0xFF; ++i) {
            if (modeTable[i] == record[1]) {
                s.effect = static_cast<std::uint8_t>(i);
                break;
            }
        }
    }
    s.brightness = std::min<std::uint8_t>(record[2], kBrightnessCount - 1);
    // Undoes the inversion: byte 0 gives speed 3, and a byte above 3 gives 0.
    s.speed =
        record[3] < kSpeedLevels ? static_cast<std::uint8_t>(kSpeedLevels - 1 - record[3]) : 0;
    s.direction = record[4];
    s.multiColor = record[5] ? 1 : 0;
    s.red = record[6];
    s.green = record[7];
    s.blue = record[8];
    s.extraEffect = record[18];
    // Bytes 19-21 are copied as read, while multiColor is reduced to 0 or 1.
    s.wFlag = record[19];
    s.sixKey = record[20];
    s.winLock = record[21];
    return s;
}

std::size_t macroImageLength(std::span<const MacroEvents> macros) {
    std::size_t events = 0;
    for (const MacroEvents& m : macros)
        events += m.size();
    // 16 header bytes, a 2-byte offset plus a 4-byte block header per macro, and 4 bytes per
    // event: two macros with 3 and 1 events give 16 + 12 + 16 = 44.
    return 16 + 6 * macros.size() + 4 * events;
}

int macroOverflowCount(std::size_t imageLength, std::size_t memoryBytes) {
    if (imageLength <= memoryBytes) return 0;
    // An excess of 1-3 bytes gives 1 and 4-7 gives 2; the result is capped to fit an int.
    const std::size_t over = (imageLength - memoryBytes) / 4 + 1;
    return static_cast<int>(std::min<std::size_t>(over, 0x7FFFFFFF));
}

std::optional<std::vector<std::uint8_t>> buildMacroImage(std::span<const MacroEvents> macros) {
    const std::size_t total = macroImageLength(macros);
    // The length and every offset are 16-bit words, so a larger image cannot be described.
    if (total > 0xFFFF || macros.size() > 0xFFFF) return std::nullopt;
    std::vector<std::uint8_t> image(total, 0);
    // Writes v as a little-endian 16-bit word; higher bits are dropped.
    auto put16 = [&](std::size_t at, std::size_t v) {
        image[at] = static_cast<std::uint8_t>(v & 0xFF);
        image[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    };
    put16(0, 0x55AA);
    put16(2, total);
    put16(4, macros.size());
    // The first block follows the offset table. With two macros, offsets sit at 16 and 18 and
    // macro 0 starts at 20; with 3 events it ends at 36, where macro 1 starts.
    std::size_t block = 16 + 2 * macros.size();
    for (std::size_t m = 0; m < macros.size(); ++m) {
        put16(16 + 2 * m, block);
        put16(block, macros[m].size());
        // Skips the count word and the two zero bytes after it.
        std::size_t at = block + 4;
        for (const MacroEventRecord& ev : macros[m]) {
            const std::uint32_t delay = std::min<std::uint32_t>(ev.delay, 0xFFFF);
            image[at] = static_cast<std::uint8_t>(delay & 0xFF);
            image[at + 1] = static_cast<std::uint8_t>(delay >> 8);
            image[at + 2] = static_cast<std::uint8_t>((ev.type & 0xFF) | (ev.down ? 0x80 : 0));
            image[at + 3] = static_cast<std::uint8_t>(ev.button & 0xFF);
            at += 4;
        }
        block = at;
    }
    return image;
}

std::array<std::uint8_t, kKeyBlockBytes> buildKeyColourBuffer(std::span<const LightEntry> colours,
                                                              const KeyMaps& maps, bool scaled) {
    // Zeroed, so keys without a usable LED leave black bytes.
    std::array<std::uint8_t, kKeyBlockBytes> buffer{};
    const std::size_t n = std::min<std::size_t>(colours.size(), kKeyTableKeys);
    for (std::size_t key = 0; key < n; ++key) {
        const std::uint8_t led = maps.led[key];
        // LED 170 would need bytes 510-512 of the 512-byte buffer: only 0-169 fit.
        if (led >= kMaxKeyTableEntries) continue;
        const LightEntry& c = colours[key];
        const std::uint8_t rgb[3] = {c.red, c.green, c.blue};
        for (std::size_t k = 0; k < 3; ++k)
            buffer[3u * led + k] = scaled ? scaleComponent(rgb[k], c.brightness) : rgb[k];
    }
    return buffer;
}

} // namespace quasar
