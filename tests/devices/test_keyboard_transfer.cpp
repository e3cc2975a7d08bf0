// Configuration between a keyboard object and the virtual keyboard, through the real hidraw code:
// key positions, key table, macros, settings record and its read-back, the apply and save
// sequences, and the device's and the files' bad input.

#include <functional>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "devices/keyboard_fixture.h"
#include "profiles/jsonfileio.h"

namespace quasar::testing {
namespace {

// The bytes a chunked write command put at each offset, assembled from its reports.
std::vector<std::uint8_t> assembled(const std::vector<std::vector<std::uint8_t>>& reports) {
    std::vector<std::uint8_t> out;
    for (const auto& r : reports) {
        // Each report carries its payload length in byte 4 and its target offset, little-endian,
        // in bytes 5 and 6, with the data from byte 8 on. For example, r[4] = 56, r[5] = 0x38 and
        // r[6] = 0 place 56 bytes at offsets 56 to 111.
        const std::size_t length = r[4];
        const std::size_t offset = r[5] | (r[6] << 8);
        // The buffer only grows and is zero-filled, so a chunk that was never sent reads as zeros,
        // and a later report to the same offset overwrites an earlier one.
        if (out.size() < offset + length) out.resize(offset + length, 0);
        std::copy(r.begin() + 8, r.begin() + 8 + length, out.begin() + offset);
    }
    return out;
}

Json::Value readProfileFile(const std::string& path) {
    // Profile files keep a keyboard's settings in the first element of the "Device" array, and the
    // profile checks below read that object back from disk.
    return JsonFileIo().readJsonFile(path)["Device"][0];
}

// Adds nothing to KeyboardTest; the tests use its plugKeyboard, makeKeyboard, host and
// received-report helpers directly.
class KeyboardTransfer : public KeyboardTest {};

TEST_F(KeyboardTransfer, ReadDeviceConfigFindsEachKeyByItsFactoryAction) {
    plugKeyboard();
    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    // A copy of the device memory taken after the read, so the expectations compare against what
    // the virtual keyboard holds.
    const vdev::DeviceMemory m = host().memory(cableId_);
    // The keyboard object's entry count must equal byte 5 of the device's info block.
    EXPECT_EQ(kb->keyTableEntries(), m.info[5]);
    for (int key = 0; key < kKeyTableKeys; ++key) {
        // entryOfKey finds the key's factory action in the device's factory table. Every key below
        // kKeyTableKeys must be found, and the keyboard object must place the key on that same
        // entry and take its LED from keyLedMap at that entry.
        const int entry = entryOfKey(m, key);
        ASSERT_GE(entry, 0) << key;
        EXPECT_EQ(kb->keyPosition(key), entry) << key;
        EXPECT_EQ(kb->keyLed(key), m.keyLedMap[entry]) << key;
    }
    for (int key : {19, 20, 104})
        EXPECT_EQ(kb->keyPosition(key), kb->keyPosition(18));
    // keyOfPosition inverts keyPosition for key 42, and position 255 maps to no key, which gives
    // -1.
    EXPECT_EQ(kb->keyOfPosition(kb->keyPosition(42)), 42);
    EXPECT_EQ(kb->keyOfPosition(255), -1);
    // The read is bracketed.
    EXPECT_EQ(host().memory(cableId_).configBegins, host().memory(cableId_).configEnds);
}

TEST_F(KeyboardTransfer, AKeyWhoseFactoryActionIsMissingIsNeverWritten) {
    plugKeyboard();
    int entry = -1;
    host().updateMemory(cableId_, [&](vdev::DeviceMemory& m) {
        // Key 30's entry is found before the change. Overwriting the third byte of its factory
        // action means a fresh read can no longer place key 30 on that entry.
        entry = entryOfKey(m, 30);
        m.factoryKeyTable[3 * entry + 2] = 0xEE; // key 30's entry holds something else
    });
    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    // A key that cannot be placed gets kNoPosition for both its table position and its LED.
    EXPECT_EQ(kb->keyPosition(30), kNoPosition);
    EXPECT_EQ(kb->keyLed(30), kNoPosition);
    kb->loadProfile();
    KeyList keys = kb->keyList();
    // The user still gives key 30 a new action, yet the entry the key used to own must keep its
    // 0xEE byte in the written table.
    keys[30].current.action = {0x20, 0x00, 0x04};
    kb->replaceKeyList(keys);
    clearReceived();
    ASSERT_EQ(kb->writeCurrentKeyTable(0), kStatusOk);
    const auto table = assembled(commandsOf(vdev::CmdWriteKeyTable));
    // The full table is 128 entries of 3 bytes each, 384 bytes.
    ASSERT_EQ(table.size(), 128u * 3);
    EXPECT_EQ(table[3 * entry + 2], 0xEE);
}

TEST_F(KeyboardTransfer, SavingKeysRenumbersMacrosAndFallsBackForUnknownOnes) {
    plugKeyboard();
    makeMacros({1, 1, 1, 2, 1, 1, 1, 3, 1, 1}); // 10 macros; macro 3 has 2 events, 7 has 3
    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    kb->loadProfile();
    KeyList keys = kb->keyList();
    keys[5].current.action = {KindMacro, 3, 1};
    keys[8].current.action = {KindMacro, 3, 1};
    keys[2].current.action = {KindMacroCount, 7, 4};
    keys[40].current.action = {KindMacro, 12, 0};
    kb->replaceKeyList(keys);
    // Used macros come back in order of first use by key index, with duplicates dropped. Key 2
    // uses 7 before key 5 uses 3, key 8 repeats 3, and macro 12 is left out because only 10 macros
    // exist.
    EXPECT_EQ(kb->collectUsedMacros(), (std::vector<int>{7, 3}));

    clearReceived();
    // Saving sends the macros renumbered by their place in that list, 7 as 0 and 3 as 1, together
    // with a key table that uses the new numbers.
    const auto result = kb->saveKeyAssignments();
    EXPECT_TRUE(result.ok()) << result.failure.step << " " << result.failure.status;

    // The macro image: macro 7 (3 events) first, then macro 3 (2 events).
    const auto image = assembled(commandsOf(vdev::CmdWriteMacroData));
    // The image is a 16-byte header, then a 2-byte offset per macro from byte 16, then for each
    // macro a 4-byte block head plus 4 bytes per event: 16 + 4 + (4 + 12) + (4 + 8) = 48.
    ASSERT_EQ(image.size(), 16u + 12u + 4u * 5u);
    EXPECT_EQ(image[0], 0xAA);
    EXPECT_EQ(image[1], 0x55);
    // Byte 2 holds the image's total length and byte 4 the number of macros.
    EXPECT_EQ(image[2], image.size());
    EXPECT_EQ(image[4], 2);
    EXPECT_EQ(image[16], 20); // first block right after the two offsets
    EXPECT_EQ(image[20], 3);  // macro 7: 3 events
    // Macro 3's block starts after macro 7's: 20, plus a 4-byte head, plus 3 events of 4 bytes,
    // gives 36.
    EXPECT_EQ(image[18], 20 + 4 + 12);
    EXPECT_EQ(image[36], 2); // macro 3: 2 events

    const auto table = assembled(commandsOf(vdev::CmdWriteKeyTable));
    ASSERT_EQ(table.size(), 128u * 3);
    auto written = [&](int key) {
        const int k = kb->keyPosition(key);
        return std::array<std::uint8_t, 3>{table[3 * k], table[3 * k + 1], table[3 * k + 2]};
    };
    // Key 2's count kind keeps its count of 4 while its macro number becomes 0. Keys 5 and 8 now
    // name macro 1.
    EXPECT_EQ(written(2), (std::array<std::uint8_t, 3>{0x71, 0, 4}));
    EXPECT_EQ(written(5), (std::array<std::uint8_t, 3>{0x70, 1, 1}));
    EXPECT_EQ(written(8), (std::array<std::uint8_t, 3>{0x70, 1, 1}));
    // Key 40 named macro 12, which does not exist, so its entry gets the key's factory action from
    // KeyPositionTable.
    const FactoryAction f40 = KeyPositionTable[40];
    EXPECT_EQ(written(40), (std::array<std::uint8_t, 3>{f40.kind, f40.p1, f40.p2}));

    // The profile keeps the user's own numbers; validating the keys restores key 40.
    Json::Value saved = readProfileFile(kb->profilePath());
    // The stored assignment packs kind, first and second parameter into one byte each, from high
    // to low. So 0x700301 still names the user's macro 3, not the device's number 1.
    EXPECT_EQ(saved["KeyList"][5]["Assignment"].asInt(), 0x700301);
    // validateMacroKeys puts key 40 back to its factory action, while key 5's valid macro 3 is
    // left as the user set it.
    kb->validateMacroKeys();
    EXPECT_EQ(kb->keyList()[40].current.action, toKeyAction(f40));
    EXPECT_EQ(kb->keyList()[5].current.action, (KeyAction{KindMacro, 3, 1}));
}

TEST_F(KeyboardTransfer, MacrosThatDoNotFitAreRefusedBeforeAnythingIsSent) {
    plugKeyboard();
    host().updateMemory(cableId_, [](vdev::DeviceMemory& m) { m.info[6] = 1; }); // 128 bytes
    // Two macros of 10 and 20 events need 16 + 4 + (4 + 40) + (4 + 80) = 148 bytes, more than the
    // 128 the keyboard offers.
    makeMacros({10, 20});
    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    kb->loadProfile();
    KeyList keys = kb->keyList();
    keys[1].current.action = {KindMacro, 0, 0};
    keys[2].current.action = {KindMacro, 1, 0};
    kb->replaceKeyList(keys);
    kb->saveProfile();

    clearReceived();
    // The size check comes before any macro report goes out. The return value is message number 6,
    // the same one the apply result carries below.
    EXPECT_EQ(kb->writeMacros(kb->collectUsedMacros()), 6);
    EXPECT_TRUE(commandsOf(vdev::CmdWriteMacroData).empty());

    // Applying the profile tells the user and leaves the old key table in place too.
    clearReceived();
    const auto result = kb->applyProfileToDevice();
    EXPECT_EQ(result.message, "message_text_16");
    EXPECT_EQ(result.messageNumber, 6);
    EXPECT_TRUE(commandsOf(vdev::CmdWriteMacroData).empty());
    EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyTable).empty());
    // Apply still sends the settings record even though it holds back the macros and the key
    // table.
    EXPECT_FALSE(commandsOf(vdev::CmdWriteSettings).empty());

    // A keyboard without macro memory: "no memory" and nothing sent.
    host().updateMemory(cableId_, [](vdev::DeviceMemory& m) { m.info[6] = 0; });
    clearReceived();
    // With info byte 6 at 0, saving keys gives message 7 instead of 16 and again sends neither
    // macros nor the key table.
    const auto none = kb->saveKeyAssignments();
    EXPECT_EQ(none.message, "message_text_7");
    EXPECT_TRUE(commandsOf(vdev::CmdWriteMacroData).empty());
    EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyTable).empty());
}

TEST_F(KeyboardTransfer, ApplyingAProfileSendsExactlyTheSequence) {
    plugKeyboard();
    makeMacros({10, 20});
    // The profile: key 1 and 2 run the two macros.
    {
        // makeKeyboard(-1) gives a keyboard with no connection. It only prepares the saved profile
        // that the two connected keyboards below load and apply.
        auto kb = makeKeyboard(-1);
        kb->loadProfile();
        KeyList keys = kb->keyList();
        keys[1].current.action = {KindMacro, 0, 0};
        keys[2].current.action = {KindMacro, 1, 0};
        kb->replaceKeyList(keys);
        ASSERT_TRUE(kb->saveProfile());
    }
    // One run per connection row: the row to open and the full list of command codes that apply is
    // expected to send.
    struct Mode {
        int row;
        std::vector<std::uint8_t> codes;
    };
    // Cable: settings (1 report), macros (148 bytes: 3 x 56), colours (384: 7), key table (7).
    // Receiver: 24-byte chunks and no per-key colours.
    std::vector<std::uint8_t> cable{1, 6, 2, 3, 1, 21, 21, 21, 2};
    cable.insert(cable.end(), 7, 11);
    for (std::uint8_t c : {3, 1})
        cable.push_back(c);
    cable.insert(cable.end(), 7, 9);
    cable.push_back(2);
    std::vector<std::uint8_t> receiver{1, 6, 6, 2, 3, 3, 1};
    receiver.insert(receiver.end(), 7, 21);
    receiver.push_back(2);
    for (std::uint8_t c : {3, 3, 1})
        receiver.push_back(c);
    receiver.insert(receiver.end(), 16, 9);
    receiver.push_back(2);
    // Each keyboard reads the device first so it knows the table and memory. The log is cleared
    // after that read, so only the codes sent by apply are compared.
    for (const Mode& mode : {Mode{kCableRow, cable}, Mode{kReceiverRow, receiver}}) {
        auto kb = makeKeyboard(mode.row);
        ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
        clearReceived();
        const auto result = kb->applyProfileToDevice();
        EXPECT_TRUE(result.ok()) << result.failure.step;
        EXPECT_EQ(allCodes(), mode.codes) << "row " << mode.row;
    }
}

TEST_F(KeyboardTransfer, SettingsRecordGoesToProfileTimes25AndReadsBack) {
    plugKeyboard();
    auto kb = makeKeyboard();
    kb->loadProfile(); // the factory profile
    // Profile 2's record begins at 2 × 25 = 50, and the second argument, 7, lands in the record's
    // first byte.
    ASSERT_EQ(kb->writeSettingsRecord(2, 7), kStatusOk);
    const vdev::DeviceMemory m = host().memory(cableId_);
    // Factory values: effect 1, brightness 4, speed 2, Fx 1, multicolour, 0/153/255, polling 3.
    const std::vector<std::uint8_t> expected{7, 1, 4, 1, 1, 1, 0, 153, 255, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0,   0,   3, 0, 0, 0};
    // Only the 26 bytes from offset 50 are compared. A speed of 2 is stored as byte 1, which fits
    // byte = 3 − speed; the same rule reads the byte 0 planted below back as speed 3.
    EXPECT_EQ(std::vector<std::uint8_t>(m.settings.begin() + 50, m.settings.begin() + 76),
              expected);
    // The write is bracketed: the device counted as many config ends as begins.
    EXPECT_EQ(m.configBegins, m.configEnds);
    EXPECT_EQ(m.settings[0], 0); // the active profile byte is not touched

    // Read back: the keyboard runs profile 2 with a host-computed effect (0xFE), brightness 9
    // (bounded to 4) and its own flags.
    host().updateMemory(cableId_, [](vdev::DeviceMemory& mem) {
        // Byte 0 of the settings area selects which record is read back, here the one at 50 that
        // was just written.
        mem.settings[0] = 2;
        mem.settings[50 + 1] = 0xFE;
        mem.settings[50 + 2] = 9;
        mem.settings[50 + 3] = 0; // speed 3
        // Record bytes 19, 20 and 21 are the W flag, six-key flag and Win flag, in that order, as
        // the three checks below show.
        mem.settings[50 + 19] = 1;
        mem.settings[50 + 20] = 1;
        mem.settings[50 + 21] = 1;
    });
    // The effect index is noted before the read because an effect of 0xFE must leave it unchanged.
    const int effectBefore = kb->lightState().selectItem;
    ASSERT_EQ(kb->readActiveSettings(), kStatusOk);
    EXPECT_EQ(kb->activeDeviceProfile(), 2);
    EXPECT_EQ(kb->lightState().selectItem, effectBefore);
    // A stored brightness of 9 is bounded to 4 on read.
    EXPECT_EQ(kb->lightState().light, 4);
    EXPECT_EQ(kb->lightState().speed, 3);
    EXPECT_EQ(kb->systemValues().wFlag, 1);
    EXPECT_EQ(kb->systemValues().key6Flag, 1);
    EXPECT_EQ(kb->systemValues().winFlag, 1);
    EXPECT_EQ(kb->settingsMirror()[16], 0);
    // The read-back values are also written to the profile file, while the file's polling rate
    // keeps its factory value of 3.
    const Json::Value saved = readProfileFile(kb->profilePath());
    EXPECT_EQ(saved["SystemStages"]["WinFlag"].asInt(), 1);
    EXPECT_EQ(saved["LightInfo"]["Speed"].asInt(), 3);
    EXPECT_EQ(saved["SystemStages"]["PollingRate"].asInt(), 3); // not read back
}

TEST_F(KeyboardTransfer, ReadActiveSettingsChangesNothingWhenTheRecordCannotBeRead) {
    plugKeyboard();
    auto kb = makeKeyboard();
    kb->loadProfile();
    kb->saveProfile();
    const Json::Value before = readProfileFile(kb->profilePath());
    // Active profile 200: its record lies beyond the settings area, the keyboard refuses it.
    host().updateMemory(cableId_, [](vdev::DeviceMemory& m) {
        m.settings[0] = 200;
        m.settings[21] = 1;
    });
    EXPECT_EQ(kb->readActiveSettings(), kStatusRefusedFE);
    EXPECT_EQ(kb->lastFailure().step, "ReadSettings");
    // Nothing from the refused read is applied. The profile file is unchanged, and winFlag stays 0
    // although byte 21 of the settings area now holds 1.
    EXPECT_EQ(readProfileFile(kb->profilePath()), before);
    EXPECT_EQ(kb->systemValues().winFlag, 0);
}

TEST_F(KeyboardTransfer, KeyTableSizesTheBlockCannotHoldAreNeverWritten) {
    // Each case holds the entry count planted in info byte 5 and the status readDeviceConfig
    // should return for it.
    struct Case {
        int entries;
        int readStatus;
    };
    // 171 and 255 entries are refused as a bad block, and 0 reads without error. All three leave
    // the keyboard with no key table.
    for (const Case c :
         {Case{171, kStatusBadBlock}, Case{255, kStatusBadBlock}, Case{0, kStatusOk}}) {
        plugKeyboard();
        host().updateMemory(cableId_, [&](vdev::DeviceMemory& m) {
            m.info[5] = static_cast<std::uint8_t>(c.entries);
        });
        auto kb = makeKeyboard();
        EXPECT_EQ(kb->readDeviceConfig(), c.readStatus) << c.entries;
        EXPECT_EQ(kb->keyTableEntries(), 0);
        // No key table read is attempted, yet the config session opened for the read is still
        // closed.
        EXPECT_TRUE(commandsOf(vdev::CmdReadKeyTable).empty()) << c.entries;
        const vdev::DeviceMemory m = host().memory(cableId_);
        EXPECT_EQ(m.configBegins, m.configEnds) << c.entries;
        kb->loadProfile();
        clearReceived();
        // With no table known, the write refuses up front and sends neither ConfigBegin nor any
        // table report.
        EXPECT_EQ(kb->writeCurrentKeyTable(0), kStatusBadBlock) << c.entries;
        EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyTable).empty()) << c.entries;
        EXPECT_TRUE(commandsOf(vdev::CmdConfigBegin).empty()) << c.entries;
        // The keyboard is released first, then the host, so the next case starts again from
        // plugKeyboard.
        kb.reset();
        host_.reset();
    }
}

TEST_F(KeyboardTransfer, AFailedCommandIsReportedWithItsStep) {
    plugKeyboard();
    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    kb->loadProfile();

    // The key table write first asks for device info. That refusal ends the sequence there, so no
    // table report is sent.
    host().setFault(cableId_, {vdev::Fault::RefuseFF, 1});
    clearReceived();
    EXPECT_EQ(kb->writeCurrentKeyTable(0), kStatusRefusedFF);
    EXPECT_EQ(kb->lastFailure().step, "ReadDeviceInfo");
    EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyTable).empty());

    // The settings record: a refused ConfigBegin is reported although the rest went through.
    host().setFault(cableId_, {vdev::Fault::RefuseFE, 1});
    EXPECT_EQ(kb->writeSettingsRecord(0, 0), kStatusRefusedFE);
    EXPECT_EQ(kb->lastFailure().step, "ConfigBegin");

    // Apply: the first failure is kept.
    host().setFault(cableId_, {vdev::Fault::RefuseFF, 2});
    const auto result = kb->applyProfileToDevice();
    EXPECT_EQ(result.failure.step, "ConfigBegin");
    EXPECT_EQ(result.failure.status, kStatusRefusedFF);

    // Saving keys the keyboard refuses: the user is told, the profile is saved all the same.
    KeyList keys = kb->keyList();
    keys[7].current.action = {0x20, 0x00, 0x05};
    kb->replaceKeyList(keys);
    // The fault stays on for the whole save. The device result is a failure, yet the file on disk
    // holds key 7's new 0x200005.
    host().setFault(cableId_, {vdev::Fault::RefuseFE, -1});
    const auto saved = kb->saveKeyAssignments();
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure.status, kStatusRefusedFE);
    host().setFault(cableId_, {vdev::Fault::None, -1});
    EXPECT_EQ(readProfileFile(kb->profilePath())["KeyList"][7]["Assignment"].asInt(), 0x200005);
}

TEST_F(KeyboardTransfer, ASilentKeyboardIsATimeOutNotASuccess) {
    plugKeyboard();
    auto kb = makeKeyboard(kCableRow, ChannelTimeouts{20, 20});
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    kb->loadProfile();
    // Once the keyboard is silent, every operation reports kStatusNoAnswer, or kMacrosDeviceFailed
    // for macros, instead of success. The key table write names ReadDeviceInfo, its first command,
    // as the failing step.
    host().setFault(cableId_, {vdev::Fault::Silent, -1});
    EXPECT_EQ(kb->writeSettingsRecord(0, 0), kStatusNoAnswer);
    EXPECT_EQ(kb->writeCurrentKeyTable(0), kStatusNoAnswer);
    EXPECT_EQ(kb->lastFailure().step, "ReadDeviceInfo");
    EXPECT_EQ(kb->writeMacros({0}), kMacrosDeviceFailed);
    EXPECT_EQ(kb->readActiveSettings(), kStatusNoAnswer);
    EXPECT_FALSE(kb->applyProfileToDevice().ok());
}

// A keyboard that stops answering costs its caller (the window thread) one time-out per
// sequence, not one per command: the sequence ends at the first unanswered command. A refusal is
// an answer, and the rest is still asked (AFailedCommandIsReportedWithItsStep).
TEST_F(KeyboardTransfer, ASilentKeyboardIsAskedOnceASequence) {
    plugKeyboard();
    auto kb = makeKeyboard(kCableRow, ChannelTimeouts{20, 20});
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    kb->loadProfile();
    host().setFault(cableId_, {vdev::Fault::Silent, -1});

    // Each case runs one sequence against the silent keyboard. run returns true when the sequence
    // reported failure; onConnected gives no result, so its case checks only the codes.
    struct Case {
        const char* name;
        std::function<bool()> run; // true: reported as failed
    };
    const std::vector<Case> cases{
        {"apply", [&] { return !kb->applyProfileToDevice().ok(); }},
        {"read", [&] { return kb->readDeviceConfig() == kStatusNoAnswer; }},
        {"settings", [&] { return kb->writeSettingsRecord(0, 0) == kStatusNoAnswer; }},
        {"connect",
         [&] {
             kb->onConnected();
             return true;
         }},
    };
    for (const Case& c : cases) {
        clearReceived();
        EXPECT_TRUE(c.run()) << c.name;
        // Each sequence sends only its opening ConfigBegin and stops when that goes unanswered, so
        // the log holds that single code.
        EXPECT_EQ(allCodes(), std::vector<std::uint8_t>{vdev::CmdConfigBegin}) << c.name;
    }
    kb->stopLightingWorker();

    // Answering again, the next sequence brackets itself as before.
    host().setFault(cableId_, {vdev::Fault::None, -1});
    clearReceived();
    // Once the fault is cleared, a full apply succeeds and is again opened by ConfigBegin and
    // closed by ConfigEnd.
    EXPECT_TRUE(kb->applyProfileToDevice().ok());
    const auto codes = allCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), vdev::CmdConfigBegin);
    EXPECT_EQ(codes.back(), vdev::CmdConfigEnd);
}

TEST_F(KeyboardTransfer, ProfileKeyListsOfTheWrongShapeAreMadeWhole) {
    plugKeyboard();
    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    kb->loadProfile();
    ASSERT_TRUE(kb->saveProfile());
    const std::string path = kb->profilePath();
    Json::Value doc = JsonFileIo().readJsonFile(path);
    Json::Value list(Json::arrayValue);
    // 0: fine; 1: a text; 2: not an object; 3: out of range; 4: no default and a bad action.
    list[0]["Assignment"] = 0x200104;
    list[0]["DefaultAssignment"] = 0x20003A;
    list[1]["Assignment"] = "x";
    list[1]["DefaultAssignment"] = 0x200005;
    list[2] = 7;
    // 0x1000000 needs more than the three bytes an assignment packs.
    list[3]["Assignment"] = 0x1000000;
    list[3]["DefaultAssignment"] = 0x20003C;
    list[4]["Assignment"] = true;
    doc["Device"][0]["KeyList"] = list;
    ASSERT_TRUE(JsonFileIo().writeJsonFile(path, doc));

    // Loading repairs the list entry by entry. A bad or non-numeric assignment falls back to the
    // entry's DefaultAssignment when there is one, otherwise to the factory action. Keys past the
    // end of the list take their factory action.
    kb->loadProfile();
    const KeyList& keys = kb->keyList();
    ASSERT_EQ(keys.size(), 170u);
    EXPECT_EQ(keys[0].current.action, (KeyAction{0x20, 0x01, 0x04}));
    EXPECT_EQ(keys[1].current.action, (KeyAction{0x20, 0x00, 0x05}));
    EXPECT_EQ(keys[2].current.action, toKeyAction(KeyPositionTable[2]));
    EXPECT_EQ(keys[3].current.action, (KeyAction{0x20, 0x00, 0x3C}));
    EXPECT_EQ(keys[4].current.action, toKeyAction(KeyPositionTable[4]));
    EXPECT_EQ(keys[100].current.action, toKeyAction(KeyPositionTable[100]));
    // Every repaired key keeps its own index, so a rejected entry shifts nothing after it.
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(keys[i].current.keyIndex, i);

    // A long list is cut at the key count.
    Json::Value longList(Json::arrayValue);
    // All 300 entries set 0x200004, and only the first 170 are kept.
    for (int i = 0; i < 300; ++i)
        longList[i]["Assignment"] = 0x200004;
    doc["Device"][0]["KeyList"] = longList;
    ASSERT_TRUE(JsonFileIo().writeJsonFile(path, doc));
    kb->loadProfile();
    EXPECT_EQ(kb->keyList().size(), 170u);

    // What is written is the repaired list, never garbage.
    clearReceived();
    ASSERT_EQ(kb->writeCurrentKeyTable(0), kStatusOk);
    const auto table = assembled(commandsOf(vdev::CmdWriteKeyTable));
    // Key 60 came from the cut list, so its written entry is 0x20, 0x00, 0x04, unpacked from
    // 0x200004.
    const int k = kb->keyPosition(60);
    EXPECT_EQ((std::array{table[3 * k], table[3 * k + 1], table[3 * k + 2]}),
              (std::array<std::uint8_t, 3>{0x20, 0x00, 0x04}));
}

TEST_F(KeyboardTransfer, DamagedMacroFilesCountAsMacrosWithoutEvents) {
    plugKeyboard();
    makeMacros({2, 2, 2});
    // A separate store over the same folder supplies the macro file paths to damage.
    MacroStore store(keyboardFolder());
    store.load();
    // Macro 0: its file is gone; macro 1: not JSON; macro 2: a delay that is no number.
    std::filesystem::remove(store.macroFilePath(0));
    std::ofstream(store.macroFilePath(1)) << "{ not json";
    Json::Value doc = JsonFileIo().readJsonFile(store.macroFilePath(2));
    // Both delays become non-numbers: one is text and the other an array.
    doc["Events"][0]["Delay"] = "soon";
    doc["Events"][1]["Delay"] = Json::Value(Json::arrayValue);
    ASSERT_TRUE(JsonFileIo().writeJsonFile(store.macroFilePath(2), doc));

    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    kb->loadProfile();
    clearReceived();
    // writeMacros returns 0 here, so damaged files do not count as an error.
    ASSERT_EQ(kb->writeMacros({0, 1, 2}), 0);
    const auto image = assembled(commandsOf(vdev::CmdWriteMacroData));
    // Three offsets, three 4-byte block heads and two 4-byte events: 16 + 6 + 12 + 8 = 42.
    ASSERT_EQ(image.size(), 16u + 18u + 8u);
    EXPECT_EQ(image[16], 22); // macro 0: an empty block at 22, macro 1 at 26, macro 2 at 30
    EXPECT_EQ(image[18], 26);
    EXPECT_EQ(image[20], 30);
    EXPECT_EQ(image[22], 0);
    EXPECT_EQ(image[26], 0);
    // Macro 2's block starts at 30, so its events sit at 34 and 38, and each starts with its two
    // delay bytes.
    EXPECT_EQ(image[30], 2); // macro 2's two events, their delays read as 0
    EXPECT_EQ((std::array{image[34], image[35], image[38], image[39]}),
              (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(image[37], 4); // the events themselves are kept
}

TEST_F(KeyboardTransfer, WithoutAKeyboardEditsStillLandInTheProfile) {
    plugKeyboard();
    makeMacros({10, 20});
    auto kb = makeKeyboard(-1); // never connected: nothing known of its memory
    kb->loadProfile();
    KeyList keys = kb->keyList();
    keys[3].current.action = {KindMacro, 1, 0};
    kb->replaceKeyList(keys);
    const auto result = kb->saveKeyAssignments();
    EXPECT_TRUE(result.ok());
    // Setting the polling rate reports kStatusOk even with nothing sent, and the repeat delay is
    // kept in the profile only.
    EXPECT_EQ(kb->setPollingRate(1), kStatusOk);
    kb->setRepeatDelay(2);
    // No report reached the virtual keyboard, yet all three edits are in the file.
    EXPECT_TRUE(host().receivedReports(cableId_).empty());
    const Json::Value saved = readProfileFile(kb->profilePath());
    EXPECT_EQ(saved["KeyList"][3]["Assignment"].asInt(), 0x700100);
    EXPECT_EQ(saved["SystemStages"]["PollingRate"].asInt(), 1);
    EXPECT_EQ(saved["SystemStages"]["RepeatDelay"].asInt(), 2);
}

TEST_F(KeyboardTransfer, SystemSettingsSendTheRecordOnlyForTheFirstFour) {
    plugKeyboard();
    auto kb = makeKeyboard();
    kb->loadProfile();
    struct Step {
        const char* name;
        std::function<void()> run;
        bool sends;
    };
    // Each step runs alone after the log is cleared, so whether a settings record was sent is
    // judged for that step only.
    const std::vector<Step> steps{
        {"polling", [&] { kb->setPollingRate(2); }, true},
        {"winlock", [&] { kb->setWinLock(true); }, true},
        {"wflag", [&] { kb->setWFlag(true); }, true},
        {"six-key", [&] { kb->setSixKey(true); }, true},
        {"repeat rate", [&] { kb->setRepeatRate(20); }, false},
        {"repeat delay", [&] { kb->setRepeatDelay(3); }, false},
    };
    for (const Step& s : steps) {
        clearReceived();
        s.run();
        EXPECT_EQ(!commandsOf(vdev::CmdWriteSettings).empty(), s.sends) << s.name;
    }
    // Active profile 0's record starts at offset 0, so bytes 19 to 22 are the W flag, six-key
    // flag, Win flag and the polling rate of 2 set above.
    const vdev::DeviceMemory m = host().memory(cableId_);
    EXPECT_EQ(m.settings[19], 1);
    EXPECT_EQ(m.settings[20], 1);
    EXPECT_EQ(m.settings[21], 1);
    EXPECT_EQ(m.settings[22], 2);
    // The two repeat settings were never sent, so they are checked in the profile file instead.
    const Json::Value saved = readProfileFile(kb->profilePath());
    EXPECT_EQ(saved["SystemStages"]["Repeat"].asInt(), 20);
    EXPECT_EQ(saved["SystemStages"]["RepeatDelay"].asInt(), 3);
}

TEST_F(KeyboardTransfer, CustomColoursGoToTheLedsByCableOnly) {
    plugKeyboard();
    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    kb->loadProfile();
    // One colour per key, 170 in all, with only key 42 lit.
    std::vector<CustomLightColor> colours(170, CustomLightColor{});
    colours[42] = {200, 100, 50, 128};
    kb->profile().setCustomLightColors(kb->profile().getCustomLightGroup(), colours);
    clearReceived();
    // Each sent component is scaled by the colour's fourth value. With 128, the components 200,
    // 100 and 50 become 100, 50 and 25 (200 × 128 / 256 = 100).
    ASSERT_EQ(kb->resendCustomColours(), kStatusOk);
    const auto sent = assembled(commandsOf(vdev::CmdWriteKeyColors));
    ASSERT_EQ(sent.size(), 128u * 3);
    // The colour goes to key 42's LED slot, not to its key table position.
    const int led = kb->keyLed(42);
    EXPECT_EQ((std::array{sent[3 * led], sent[3 * led + 1], sent[3 * led + 2]}),
              (std::array<std::uint8_t, 3>{100, 50, 25}));

    auto receiver = makeKeyboard(kReceiverRow);
    ASSERT_EQ(receiver->readDeviceConfig(), kStatusOk);
    receiver->loadProfile();
    clearReceived();
    // By receiver, the call reports kStatusOk yet sends no colour report.
    EXPECT_EQ(receiver->resendCustomColours(), kStatusOk);
    EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyColors).empty());
}

TEST_F(KeyboardTransfer, ConnectingReadsTheKeyboardAndTheProfile) {
    plugKeyboard();
    host().updateMemory(cableId_, [](vdev::DeviceMemory& m) {
        // Byte 0 selects profile 1, whose record starts at 25, so byte 25 + 20 is its six-key
        // flag.
        m.settings[0] = 1;
        m.settings[25 + 20] = 1; // six-key mode in profile 1
    });
    auto kb = makeKeyboard();
    // onConnected alone fills in the entry count, the active profile, the 170-key list and the
    // six-key flag, and it writes that flag to the file.
    kb->onConnected();
    EXPECT_EQ(kb->keyTableEntries(), 128);
    EXPECT_EQ(kb->activeDeviceProfile(), 1);
    EXPECT_EQ(kb->keyList().size(), 170u);
    EXPECT_EQ(kb->systemValues().key6Flag, 1);
    EXPECT_EQ(readProfileFile(kb->profilePath())["SystemStages"]["Key6Flag"].asInt(), 1);

    // Back to the factory profile: the keys and the file follow.
    KeyList keys = kb->keyList();
    keys[5].current.action = {0x20, 0x00, 0x05};
    kb->replaceKeyList(keys);
    ASSERT_TRUE(kb->saveProfile());
    // loadDefaultProfile replaces the saved edit of key 5 with its factory action, both in memory
    // and in the file.
    kb->loadDefaultProfile();
    EXPECT_EQ(kb->keyList()[5].current.action, toKeyAction(KeyPositionTable[5]));
    EXPECT_EQ(readProfileFile(kb->profilePath())["KeyList"][5]["Assignment"].asInt(),
              static_cast<int>(actionToInt(toKeyAction(KeyPositionTable[5]))));
}

TEST_F(KeyboardTransfer, StatusPollMarksTheConnection) {
    plugKeyboard();
    for (int row : {kCableRow, kReceiverRow}) {
        // Each row gets its own keyboard. A poll sends one status read, and byte 3 of the power
        // report is 1 for the receiver row and 0 for the cable row.
        auto kb = makeKeyboard(row);
        clearReceived();
        kb->pollStatus();
        ASSERT_EQ(commandsOf(vdev::CmdReadStatus).size(), 1u) << row;
        EXPECT_EQ(kb->powerReport()[3], row == kReceiverRow ? 1 : 0);
        // While the poll is paused, pollStatus sends nothing.
        kb->setStatusPollPaused(true);
        clearReceived();
        kb->pollStatus();
        EXPECT_TRUE(commandsOf(vdev::CmdReadStatus).empty());
    }
}

TEST_F(KeyboardTransfer, ReceiverReachability) {
    plugKeyboard();
    auto kb = makeKeyboard(kReceiverRow);
    EXPECT_TRUE(kb->isReachable());
    // A receiver fault makes the keyboard unreachable, and so does a closed channel once the fault
    // is cleared.
    host().setFault(receiverId_, {vdev::Fault::Unreachable, -1});
    EXPECT_FALSE(kb->isReachable());
    host().setFault(receiverId_, {vdev::Fault::None, -1});
    closeChannel(kb->channel());
    EXPECT_FALSE(kb->isReachable());
}

} // namespace
} // namespace quasar::testing
