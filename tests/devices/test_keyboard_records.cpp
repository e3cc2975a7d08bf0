// The keyboard's payloads as bytes: settings record, macro image, key maps, key table with
// renumbered macros, per-key colours. Fixed byte vectors from the worked examples.

#include <gtest/gtest.h>

#include <numeric>

#include "devices/keyboard_records.h"
#include "keymodel/factory_tables.h"

namespace quasar {
namespace {

std::vector<int> identityModes() {
    std::vector<int> modes(31);
    std::iota(modes.begin(), modes.end(), 0);
    return modes;
}

struct RecordCase {
    const char* name;
    LightInfoValues light;
    KeyboardSystemValues system;
    std::uint8_t firstByte;
    SettingsRecord expected;
};

TEST(KeyboardRecords, SettingsRecordBytes) {
    LightInfoValues light;
    light.selectItem = 3;
    light.light = 4;
    light.speed = 1;
    light.fx = 1;
    light.multiColor = 1;
    light.red = 10;
    light.green = 20;
    light.blue = 30;
    light.zzccLedMode = 2;
    KeyboardSystemValues system;
    system.repeat = 31;
    system.repeatDelay = 2;
    system.wFlag = 1;
    system.key6Flag = 0;
    system.winFlag = 1;
    system.pollingRate = 2;

    LightInfoValues host = light;
    host.selectItem = 29;
    LightInfoValues audio = light;
    audio.selectItem = 30;
    LightInfoValues user = light; // a user effect beyond the device's table
    user.selectItem = 40;
    LightInfoValues wild = light; // values from a hand-edited file
    wild.light = 9;
    wild.speed = 7;
    KeyboardSystemValues badRate = system;
    badRate.pollingRate = 7;

    // clang-format off
    const std::vector<RecordCase> cases{
        {"plain", light, system, 0,
         {0, 3, 4, 2, 1, 1, 10, 20, 30, 0,0,0,0,0,0,0,0,0, 2, 1, 0, 1, 2, 0, 0, 0}},
        {"first byte", light, system, 5,
         {5, 3, 4, 2, 1, 1, 10, 20, 30, 0,0,0,0,0,0,0,0,0, 2, 1, 0, 1, 2, 0, 0, 0}},
        {"effect 29 is the host's", host, system, 0,
         {0, 0xFE, 4, 2, 1, 1, 10, 20, 30, 0,0,0,0,0,0,0,0,0, 2, 1, 0, 1, 2, 0, 0, 0}},
        {"effect 30 is the host's", audio, system, 0,
         {0, 0xFE, 4, 2, 1, 1, 10, 20, 30, 0,0,0,0,0,0,0,0,0, 2, 1, 0, 1, 2, 0, 0, 0}},
        {"user effect beyond the table", user, system, 0,
         {0, 0xFE, 4, 2, 1, 1, 10, 20, 30, 0,0,0,0,0,0,0,0,0, 2, 1, 0, 1, 2, 0, 0, 0}},
        {"brightness and speed bounded", wild, system, 0,
         {0, 3, 4, 0, 1, 1, 10, 20, 30, 0,0,0,0,0,0,0,0,0, 2, 1, 0, 1, 2, 0, 0, 0}},
        {"polling rate outside 0-3", light, badRate, 0,
         {0, 3, 4, 2, 1, 1, 10, 20, 30, 0,0,0,0,0,0,0,0,0, 2, 1, 0, 1, 0, 0, 0, 0}},
    };
    // clang-format on
    const std::vector<int> modes = identityModes();
    for (const auto& c : cases)
        EXPECT_EQ(buildSettingsRecord(c.light, c.system, modes, c.firstByte), c.expected) << c.name;
}

TEST(KeyboardRecords, SettingsRecordReadBack) {
    const std::vector<int> modes = identityModes();
    SettingsRecord r{0, 7, 3, 0, 1, 1, 9, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 1, 0, 2};
    ActiveSettings s = decodeSettingsRecord(r, modes);
    ASSERT_TRUE(s.effect);
    EXPECT_EQ(*s.effect, 7);
    EXPECT_EQ(s.brightness, 3);
    EXPECT_EQ(s.speed, 3); // 3 - 0
    EXPECT_EQ(s.direction, 1);
    EXPECT_EQ(s.multiColor, 1);
    EXPECT_EQ((std::array{s.red, s.green, s.blue}), (std::array<std::uint8_t, 3>{9, 8, 7}));
    EXPECT_EQ(s.extraEffect, 4);
    EXPECT_EQ(s.wFlag, 1);
    EXPECT_EQ(s.sixKey, 1);
    EXPECT_EQ(s.winLock, 0);

    r[1] = 0xFE; // host-computed: the host keeps its effect
    EXPECT_FALSE(decodeSettingsRecord(r, modes).effect);
    r[1] = 0x77; // matches no entry: the effect stays as it is
    EXPECT_FALSE(decodeSettingsRecord(r, modes).effect);
    r[2] = 200; // out-of-range values are bounded before they index tables
    r[3] = 9;
    s = decodeSettingsRecord(r, modes);
    EXPECT_EQ(s.brightness, 4);
    EXPECT_EQ(s.speed, 0);
}

MacroEvents events(int count) {
    MacroEvents out;
    for (int i = 0; i < count; ++i)
        out.push_back({i % 2 == 0, 4 + i, 1, static_cast<std::uint32_t>(10 * i)});
    return out;
}

TEST(KeyboardRecords, MacroImageBytes) {
    // Two macros of one and two events.
    const std::vector<MacroEvents> macros{
        {{true, 0x04, 1, 300}},
        {{true, 0x05, 2, 0x10000 + 5}, {false, 0x05, 2, 70}},
    };
    const auto image = buildMacroImage(macros);
    ASSERT_TRUE(image);
    // T = 16 + 6 * 2 + 4 * 3 = 40.
    ASSERT_EQ(image->size(), 40u);
    const std::vector<std::uint8_t> want{
        0xAA, 0x55, 40,   0,    2,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, // header
        20,   0,    28,   0,                            // offsets of the two blocks
        1,    0,    0,    0,    0x2C, 0x01, 0x81, 0x04, // 1 event: 300 ms, type 1 down, 04
        2,    0,    0,    0,    0xFF, 0xFF, 0x82, 0x05, // delay above 65535 held at 65535
        70,   0,    0x02, 0x05,                         // up: bit 7 clear
    };
    EXPECT_EQ(*image, want);

    // The worked example: 10 and 20 events make 148 bytes; 128 bytes of memory are 6 short.
    const std::vector<MacroEvents> big{events(10), events(20)};
    EXPECT_EQ(macroImageLength(big), 148u);
    EXPECT_EQ(macroOverflowCount(148, 128), 6);
    EXPECT_EQ(macroOverflowCount(148, 148), 0);
    // An image beyond its 16-bit length word is not built.
    EXPECT_FALSE(buildMacroImage(std::vector<MacroEvents>{events(17000)}));
}

// A key table of entries: key j's factory action at entry (e - 1 - j) for keys below `keys`.
std::vector<std::uint8_t> reversedTable(int entries, int keys) {
    std::vector<std::uint8_t> table(kKeyBlockBytes, 0);
    for (int j = 0; j < keys; ++j) {
        const int k = entries - 1 - j;
        table[3 * k] = KeyPositionTable[j].kind;
        table[3 * k + 1] = KeyPositionTable[j].p1;
        table[3 * k + 2] = KeyPositionTable[j].p2;
    }
    return table;
}

TEST(KeyboardRecords, KeyMapsFollowTheKeyboardsOrder) {
    const int e = 130;
    std::vector<std::uint8_t> table = reversedTable(e, kKeyTableKeys);
    std::vector<std::uint8_t> leds(kKeyBlockBytes, 0xFF);
    for (int k = 0; k < e; ++k)
        leds[k] = static_cast<std::uint8_t>(k / 2);
    // Key 30's factory action is missing from what the keyboard reports.
    table[3 * (e - 1 - 30) + 2] = 0xEE;

    const KeyMaps maps = buildKeyMapsFrom(table, e, leds);
    EXPECT_EQ(maps.position[0], e - 1);
    EXPECT_EQ(maps.led[0], (e - 1) / 2);
    EXPECT_EQ(maps.position[125], e - 1 - 125);
    EXPECT_EQ(maps.position[30], kNoPosition);
    EXPECT_EQ(maps.led[30], kNoPosition);
    // Keys 18, 19, 20 and 104 share 20.00.00: all get the first entry holding it.
    const int first = e - 1 - 104;
    for (int key : {18, 19, 20, 104})
        EXPECT_EQ(maps.position[key], first) << key;
    // Only key indexes 0-125 are placed.
    for (int key = kKeyTableKeys; key < kMaxKeyTableEntries; ++key)
        EXPECT_EQ(maps.position[key], kNoPosition);

    // Entry counts beyond the table are bounded: nothing past 170 entries is looked at.
    const KeyMaps bounded = buildKeyMapsFrom(table, 500, leds);
    EXPECT_EQ(bounded.position[0], maps.position[0]);
    const KeyMaps none = buildKeyMapsFrom(table, 0, leds);
    EXPECT_EQ(none.position[0], kNoPosition);
}

KeyList factoryKeys() {
    KeyList keys;
    for (int i = 0; i < 170; ++i) {
        const KeyAction a = toKeyAction(KeyPositionTable[i]);
        keys.push_back(makeKeyAssignment(static_cast<std::uint16_t>(i), a, a));
    }
    return keys;
}

TEST(KeyboardRecords, KeyTableRenumbersMacrosByFirstUse) {
    const int e = 128;
    const std::vector<std::uint8_t> table = reversedTable(e, kKeyTableKeys);
    const KeyMaps maps = buildKeyMapsFrom(table, e, std::vector<std::uint8_t>(512, 0));
    KeyList keys = factoryKeys();
    keys[5].current.action = {KindMacro, 3, 2};
    keys[8].current.action = {KindMacroCount, 3, 9};
    keys[2].current.action = {KindMacro, 7, 0};
    keys[40].current.action = {KindMacro, 12, 0}; // beyond the 10 macros of the store
    keys[9].current.action = {0x20, 0x01, 0x04};

    EXPECT_EQ(usedMacroList(keys, maps, 10), (std::vector<int>{7, 3}));
    const std::vector<std::uint8_t> out = buildKeyTableImage(table, e, keys, maps, 10);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(e * 3));
    auto at = [&](int key) {
        const int k = maps.position[key];
        return std::array<std::uint8_t, 3>{out[3 * k], out[3 * k + 1], out[3 * k + 2]};
    };
    EXPECT_EQ(at(2), (std::array<std::uint8_t, 3>{0x70, 0, 0}));
    EXPECT_EQ(at(5), (std::array<std::uint8_t, 3>{0x70, 1, 2}));
    EXPECT_EQ(at(8), (std::array<std::uint8_t, 3>{0x71, 1, 9}));
    EXPECT_EQ(at(9), (std::array<std::uint8_t, 3>{0x20, 0x01, 0x04}));
    // A macro index out of range goes out as the key's default action.
    const FactoryAction f40 = KeyPositionTable[40];
    EXPECT_EQ(at(40), (std::array<std::uint8_t, 3>{f40.kind, f40.p1, f40.p2}));
    // Entries that are no key of ours stay as read.
    EXPECT_EQ(out[0], table[0]);
    EXPECT_EQ(out[1], table[1]);

    // A short key list writes what it has.
    KeyList few(keys.begin(), keys.begin() + 10);
    EXPECT_EQ(buildKeyTableImage(table, e, few, maps, 10).size(), static_cast<std::size_t>(e * 3));
}

TEST(KeyboardRecords, KeyColourBufferByLed) {
    KeyMaps maps;
    maps.led[0] = 2;
    maps.led[1] = 169;
    maps.led[2] = 170; // past the buffer's last whole LED: not written
    maps.led[126] = 5; // a light that is no key: not sent
    std::vector<LightEntry> colours(170, LightEntry{});
    colours[0] = {200, 100, 50, 128};
    colours[1] = {10, 20, 30, 255};
    colours[2] = {1, 1, 1, 255};
    colours[126] = {9, 9, 9, 255};
    const auto raw = buildKeyColourBuffer(colours, maps, false);
    EXPECT_EQ((std::array{raw[6], raw[7], raw[8]}), (std::array<std::uint8_t, 3>{200, 100, 50}));
    EXPECT_EQ((std::array{raw[507], raw[508], raw[509]}),
              (std::array<std::uint8_t, 3>{10, 20, 30}));
    EXPECT_EQ(raw[510], 0);
    EXPECT_EQ(raw[511], 0);
    EXPECT_EQ(raw[15], 0);
    const auto scaled = buildKeyColourBuffer(colours, maps, true);
    EXPECT_EQ((std::array{scaled[6], scaled[7], scaled[8]}),
              (std::array<std::uint8_t, 3>{100, 50, 25}));
}

} // namespace
} // namespace quasar
