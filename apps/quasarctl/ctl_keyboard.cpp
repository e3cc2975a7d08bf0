// quasarctl keys, settings, apply and read for the keyboard: the selected profile's keys and
// system settings, and moving them to and from every connected keyboard through the keyboard
// object the program's keyboard page uses.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "apps/quasarctl/ctl.h"
#include "apps/quasarctl/ctl_bus.h"
#include "apps/quasarctl/ctl_keyboard.h"
#include "keymodel/action_label.h"
#include "profiles/profile_library.h"
#include "profiles/side_stores.h"
#include "shell/bus_api.h"

#include <systemd/sd-bus.h>

namespace quasarctl {

namespace {

using namespace quasar;
using namespace quasarctl::keyboard;

// Usage texts for the four keyboard commands. Each command needs the class word "keyboard" before
// its other arguments.
const char* kKeysUsage = "keys keyboard list [--json]\n"
                         "keys keyboard set KEY ACTION\n"
                         "      the selected profile's keys (KEY 0-125); ACTION is KK.P1.P2, a "
                         "keystroke such as Ctrl+A, or default";
const char* kSettingsUsage =
    "settings keyboard [--json] [--polling 0-3] [--winlock 0|1] [--wflag 0|1] [--six-key 0|1]\n"
    "         [--repeat-rate 0-31] [--repeat-delay 0-3]\n"
    "      show or change the keyboard's system settings";
const char* kApplyUsage = "apply keyboard [--profile N] [--json]\n"
                          "      write the selected profile (or select profile N first) to every "
                          "connected keyboard";
const char* kReadUsage = "read keyboard [--json]\n"
                         "      read the configuration and active settings of every connected "
                         "keyboard";

// The first word must name the keyboard class.
bool takeKeyboardClass(const std::string& command, std::vector<std::string>& args, int& status) {
    // On failure, status holds the usage error the caller returns. On success the class word is
    // removed, so flags and verbs parse from the rest.
    if (args.empty()) {
        status = usageError(command, "the device class is missing (keyboard)");
        return false;
    }
    if (args[0] != "keyboard") {
        status = usageError(command, "'" + args[0] +
                                         "' is not a class this command serves "
                                         "(keyboard)");
        return false;
    }
    args.erase(args.begin());
    return true;
}

// Loads the macro store from the keyboard's data folder on each call. The count bounds a macro
// action's p1: with 3 macros, only 0 to 2 exist.
int macroCountOf(CZentrovaKeyboardDevice& kb) {
    MacroStore store(kb.dataFolder());
    store.load();
    return static_cast<int>(store.macros().size());
}

// ------------------------------------------------------------------ keys

int runKeys(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    int status = 0;
    if (!takeKeyboardClass("keys", args, status)) return status;
    const bool json = takeFlag(args, "--json");
    if (args.empty()) return usageError("keys", "list or set is needed");
    useEnglishTexts();
    const std::string verb = args[0];
    args.erase(args.begin());
    auto kb = profileKeyboard();
    kb->createDefaultStores();

    if (verb == "list") {
        if (!args.empty()) return usageError("keys", "unexpected argument '" + args[0] + "'");
        Json::Value list(Json::arrayValue);
        const KeyList& keys = kb->keyList();
        // Listing stops at whichever is smaller, the key list or kKeyTableKeys.
        for (std::size_t i = 0; i < keys.size() && i < kKeyTableKeys; ++i) {
            const KeyAction current = keys[i].current.action;
            const std::string label =
                actionLabel(current, kb->macroNames(), ActionDevice::Keyboard);
            if (json) {
                Json::Value k;
                k["key"] = static_cast<int>(i);
                k["label"] = label;
                k["action"] = actionText(current);
                k["default"] = actionText(keys[i].defaultEntry.action);
                list.append(k);
            } else {
                std::printf("key %-3zu  %s  (default %s)  %s\n", i, actionText(current).c_str(),
                            actionText(keys[i].defaultEntry.action).c_str(), label.c_str());
            }
        }
        if (json) printJson(list);
        return 0;
    }
    if (verb != "set") return usageError("keys", "'" + verb + "' is not list or set");
    if (args.size() != 2) return usageError("keys", "set needs KEY and ACTION");
    int key = 0;
    // KEY must be a whole index from 0 to kKeyTableKeys - 1.
    if (!parseNumber(args[0], 0, kKeyTableKeys - 1, key))
        return usageError("keys",
                          "KEY must be a key index from 0 to " + std::to_string(kKeyTableKeys - 1));
    // Works on a copy of the entry. Only current.action changes, and defaultEntry keeps the value
    // that "default" restores.
    KeyAssignmentEntry entry = kb->keyList()[static_cast<std::size_t>(key)];
    if (args[1] == "default") {
        entry.current.action = entry.defaultEntry.action;
    } else {
        std::string error;
        const auto action = parseActionText(args[1], error);
        if (!action) return usageError("keys", error);
        if (isMacroAction(*action) && action->p1 >= macroCountOf(*kb))
            return fail("macro " + std::to_string(action->p1) +
                        " does not exist (the keyboard "
                        "has " +
                        std::to_string(macroCountOf(*kb)) + " macros)");
        entry.current.action = *action;
    }
    // Shared by every path below. A count of 0 prints the "saved; no keyboard connected" note in
    // text form.
    auto printKey = [&](int keyboards) {
        if (json) {
            Json::Value k;
            k["key"] = key;
            k["action"] = actionText(entry.current.action);
            k["keyboards"] = keyboards;
            printJson(k);
        } else {
            std::printf("key %d  %s%s\n", key, actionText(entry.current.action).c_str(),
                        keyboards == 0 ? "  (saved; no keyboard connected)" : "");
        }
    };
    // With a program running that has keyboard objects, the change goes only to the program over
    // the bus and this command writes no profile file. Otherwise the file is written here.
    const Route route = routeKeyboards("keys set");
    if (route.failed) return 1;
    if (program::Client* program = route.program; program && !route.keyboards.empty()) {
        const std::vector<ProgramKeyboard>& targets = route.keyboards;
        {
            const KeyAction a = entry.current.action;
            // Packs the action into one number as kind, p1, p2 from high byte to low: kind 0x02,
            // p1 0x04, p2 0x00 gives 0x020400.
            const std::uint32_t packed =
                (std::uint32_t{a.kind} << 16) | (std::uint32_t{a.p1} << 8) | std::uint32_t{a.p2};
            const Sent sent =
                sendToKeyboards(targets, [&](const ProgramKeyboard& k, program::CallError& e) {
                    return program->call(
                        k.path, busapi::kDeviceInterface, "SetKey",
                        [&](sd_bus_message* m) {
                            // Arguments are the key index and the packed action, both as unsigned
                            // 32-bit values.
                            return sd_bus_message_append(m, "uu", static_cast<std::uint32_t>(key),
                                                         packed);
                        },
                        nullptr, e);
                });
            if (sent == Sent::Ended) return 1;
            // Reports the number of targets when the first one is connected, otherwise 0.
            printKey(targets.front().connected ? static_cast<int>(targets.size()) : 0);
            return sent == Sent::AllTook ? 0 : 1;
        }
    }
    // The key is selected before its entry is stored, then the profile file is saved.
    kb->selectKey(key);
    if (!kb->storeKeyAssignment(entry) || !kb->saveProfile())
        return fail("cannot save the profile " + kb->profilePath());
    // A program without a keyboard object has nothing of the profile in memory: the file is all.
    if (route.program) {
        printKey(0);
        return 0;
    }

    // Each directly connected keyboard reloads the profile just saved and then receives the key
    // assignments. A failure text says the profile is saved anyway.
    Session session = connectKeyboards();
    const bool ok = forEachKeyboard(session, [](Connected& c) {
        c.device->loadProfile();
        const std::string text = transferText(c.device->saveKeyAssignments());
        return text.empty() ? text : text + "; the profile is saved";
    });
    printKey(static_cast<int>(session.keyboards.size()));
    return ok ? 0 : 1;
}

// ------------------------------------------------------------------ settings

void printSettings(const KeyboardSystemValues& v, bool json) {
    if (json) {
        Json::Value s;
        s["polling"] = v.pollingRate;
        s["winlock"] = v.winFlag;
        s["wflag"] = v.wFlag;
        s["sixKey"] = v.key6Flag;
        s["repeatRate"] = v.repeat;
        s["repeatDelay"] = v.repeatDelay;
        printJson(s);
    } else {
        // The repeat delay in ms is value × 250 + 250: 0 gives 250 and 3 gives 1000. A value above
        // 3 is shown as 250.
        std::printf("polling %u  winlock %u  wflag %u  six-key %u  repeat-rate %u  "
                    "repeat-delay %u (%u ms)\n",
                    v.pollingRate, v.winFlag, v.wFlag, v.key6Flag, v.repeat, v.repeatDelay,
                    (v.repeatDelay <= 3 ? v.repeatDelay : 0) * 250u + 250u);
    }
}

int runSettings(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    int status = 0;
    if (!takeKeyboardClass("settings", args, status)) return status;
    const bool json = takeFlag(args, "--json");
    // value stays -1 when the option is not given.
    struct Option {
        const char* name;
        int max;
        int value = -1;
    };
    // The order matters: later code uses indices 0 to 3 for the fields of the settings record, and
    // indices 4 and 5 for the repeat rate and delay.
    Option options[] = {{"--polling", 3}, {"--winlock", 1},      {"--wflag", 1},
                        {"--six-key", 1}, {"--repeat-rate", 31}, {"--repeat-delay", 3}};
    for (Option& o : options) {
        std::string text, error;
        // Each option may appear anywhere in the arguments. An error from takeOption, such as a
        // missing value, becomes a usage error.
        if (takeOption(args, o.name, text, error)) {
            if (!parseNumber(text, 0, o.max, o.value))
                return usageError("settings", std::string(o.name) + " takes 0 to " +
                                                  std::to_string(o.max) + ", not '" + text + "'");
        } else if (!error.empty()) {
            return usageError("settings", error);
        }
    }
    if (!args.empty()) return usageError("settings", "unexpected argument '" + args[0] + "'");

    bool sendRecord = false;
    bool changed = false;
    // Any given option marks a change, but only the first four make the record go to the keyboards
    // on the direct path.
    for (std::size_t i = 0; i < std::size(options); ++i) {
        if (options[i].value < 0) continue;
        changed = true;
        if (i < 4) sendRecord = true;
    }
    // With no option given, routing is skipped; the empty Route falls through to the local path,
    // which saves nothing and just prints the profile's values.
    const Route route = changed ? routeKeyboards("settings") : Route{};
    if (route.failed) return 1;
    if (program::Client* program = route.program; program && !route.keyboards.empty()) {
        const std::vector<ProgramKeyboard>& targets = route.keyboards;
        {
            const Sent sent =
                sendToKeyboards(targets, [&](const ProgramKeyboard& k, program::CallError& e) {
                    return program->call(
                        k.path, busapi::kDeviceInterface, "SetSystemSettings",
                        [&](sd_bus_message* m) {
                            // One a{su} dictionary holds only the given options. r carries the
                            // first negative result, which stops any further appends.
                            int r = sd_bus_message_open_container(m, 'a', "{su}");
                            for (const Option& o : options)
                                if (r >= 0 && o.value >= 0)
                                    r = sd_bus_message_append(m, "{su}", o.name + 2,
                                                              static_cast<std::uint32_t>(o.value));
                            return r < 0 ? r : sd_bus_message_close_container(m);
                        },
                        nullptr, e);
                });
            if (sent == Sent::Ended) return 1;
            // What the program saved.
            printSettings(profileKeyboard()->systemValues(), json);
            return sent == Sent::AllTook ? 0 : 1;
        }
    }
    auto kb = profileKeyboard();
    // One keyboard object without a device takes the changes and saves the profile; the record
    // then goes once to each keyboard.
    if (options[0].value >= 0) kb->setPollingRate(options[0].value);
    if (options[1].value >= 0) kb->setWinLock(options[1].value != 0);
    if (options[2].value >= 0) kb->setWFlag(options[2].value != 0);
    if (options[3].value >= 0) kb->setSixKey(options[3].value != 0);
    if (options[4].value >= 0) kb->setRepeatRate(options[4].value);
    if (options[5].value >= 0) kb->setRepeatDelay(options[5].value);
    if (changed && !kb->saveProfile()) return fail("cannot save the profile " + kb->profilePath());

    bool ok = true;
    // No record is sent while a program runs, even one without keyboards, and repeat changes alone
    // never trigger it; both cases are only saved in the profile.
    if (sendRecord && !route.program) {
        Session session = connectKeyboards();
        ok = forEachKeyboard(session, [](Connected& c) {
            c.device->loadProfile();
            if (c.device->writeSettingsRecord(0, 0) == kStatusOk) return std::string();
            return "the keyboard did not take the settings: " +
                   failureText(c.device->lastFailure()) + "; the profile is saved";
        });
    }
    printSettings(kb->systemValues(), json);
    return ok ? 0 : 1;
}

// ------------------------------------------------------------------ apply

// While the program runs it applies the profile to its connected keyboards itself (selecting
// profile `index` first, unless -1).
int applyThroughProgram(program::Client& client, const std::vector<ProgramKeyboard>& keyboards,
                        int index, bool json) {
    std::string error;
    // Refuses when the list is empty or its first keyboard is not connected.
    if (keyboards.empty() || !keyboards.front().connected)
        return fail("no keyboard found (the Quasar program has none connected)");
    for (const ProgramKeyboard& k : keyboards) {
        // With an index, each keyboard gets SelectProfile for that index; with -1, each gets
        // ApplyProfile. The first call that fails stops the loop.
        const bool done = index >= 0
                              ? client.selectProfile(k.path, static_cast<unsigned>(index), error)
                              : client.applyProfile(k.path, error);
        if (!done) return fail(error);
    }
    std::vector<program::Device> objects;
    Json::Value rows(Json::arrayValue);
    // Read back what the program now shows.
    if (!client.devices(objects, error)) return fail(error);
    // Lists only the connected keyboard objects from the fresh device list, each marked ok with
    // the profile name the program now reports.
    for (const program::Device& o : objects) {
        if (o.className != "keyboard" || !o.connected) continue;
        if (json) {
            Json::Value row;
            row["device"] = o.path;
            row["connection"] = o.connection;
            row["ok"] = true;
            row["profile"] = o.profile;
            rows.append(row);
        } else {
            std::printf("%s (%s): profile \"%s\" applied by the Quasar program\n", o.path.c_str(),
                        o.connection.c_str(), o.profile.c_str());
        }
    }
    if (json) printJson(rows);
    return 0;
}

int runApply(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    int status = 0;
    if (!takeKeyboardClass("apply", args, status)) return status;
    const bool json = takeFlag(args, "--json");
    std::string profileText, error;
    const bool select = takeOption(args, "--profile", profileText, error);
    if (!error.empty()) return usageError("apply", error);
    if (!args.empty()) return usageError("apply", "unexpected argument '" + args[0] + "'");
    useEnglishTexts();
    // Loaded to bound --profile and to compare it with the current selection on the direct path.
    ProfileLibrary library("keyboard");
    library.loadProfileList();
    int index = -1;
    if (select) {
        const int count = static_cast<int>(library.entries().size());
        if (!parseNumber(profileText, 0, count - 1, index))
            return usageError("apply", "--profile takes a profile number from 0 to " +
                                           std::to_string(count - 1));
    }
    const Route route = routeKeyboards("apply");
    if (route.failed) return 1;
    // The program path leaves the local profile selection untouched; the program selects the
    // profile itself.
    if (route.program) return applyThroughProgram(*route.program, route.keyboards, index, json);
    // The library is changed only when the requested profile differs from the one already
    // selected.
    if (select && index != library.selectedIndex() && !library.selectProfile(index))
        return fail("cannot select profile " + std::to_string(index));
    Session session = connectKeyboards();
    if (!session.discoveryError.empty()) return fail(session.discoveryError);
    if (session.keyboards.empty()) return fail("no keyboard found");
    // Read after any selection above, so the uuid names the profile actually being applied.
    const std::string uuid = selectedProfile();
    Json::Value rows(Json::arrayValue);
    // Each row records the keyboard's row, ok, and any message. A failed step also adds the step
    // name and its status.
    const bool ok = forEachKeyboard(session, [&](Connected& c) {
        const auto result = c.device->applyProfileToDevice(uuid);
        Json::Value row;
        row["row"] = c.row;
        row["ok"] = result.ok();
        if (!result.message.empty()) row["message"] = result.message;
        if (!result.failure.step.empty()) {
            row["failedStep"] = result.failure.step;
            row["status"] = result.failure.status;
        }
        rows.append(row);
        return transferText(result);
    });
    if (json) {
        printJson(rows);
    } else {
        // Text output names only the keyboards whose error text is empty.
        for (const Connected& c : session.keyboards)
            if (c.error.empty())
                std::printf("%s: profile %s applied\n", c.name().c_str(), uuid.c_str());
    }
    return ok ? 0 : 1;
}

// ------------------------------------------------------------------ read

int runRead(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    int status = 0;
    if (!takeKeyboardClass("read", args, status)) return status;
    const bool json = takeFlag(args, "--json");
    if (!args.empty()) return usageError("read", "unexpected argument '" + args[0] + "'");
    Json::Value rows(Json::arrayValue);
    bool ok = true;
    const Route route = routeKeyboards("read");
    if (route.failed) return 1;
    if (program::Client* program = route.program) {
        // The program's connected keyboards read their active settings themselves.
        if (!route.anyConnected()) return fail("no keyboard found");
        const Sent sent = sendToKeyboards(route.keyboards, [&](const ProgramKeyboard& k,
                                                               program::CallError& e) {
            Json::Value row;
            row["row"] = k.row;
            Json::Value keys(Json::arrayValue);
            const bool done = program->call(
                k.path, busapi::kDeviceInterface, "ReadActiveSettings", nullptr,
                [&](sd_bus_message* reply) {
                    // The reply holds an a{si} dictionary of settings, then two int arrays for key
                    // positions and key LEDs.
                    int r = sd_bus_message_enter_container(reply, 'a', "{si}");
                    const char* name = nullptr;
                    std::int32_t value = 0;
                    // sd_bus_message_read returns 0 at the end of the dictionary and a negative
                    // value on error; either ends the loop. Each name becomes a member of the row.
                    while (r >= 0 && (r = sd_bus_message_read(reply, "{si}", &name, &value)) > 0)
                        row[name] = value;
                    if (r >= 0) r = sd_bus_message_exit_container(reply);
                    const void* positions = nullptr;
                    const void* leds = nullptr;
                    std::size_t np = 0, nl = 0;
                    if (r >= 0) r = sd_bus_message_read_array(reply, 'i', &positions, &np);
                    if (r >= 0) r = sd_bus_message_read_array(reply, 'i', &leds, &nl);
                    if (r < 0) return r;
                    const auto* p = static_cast<const std::int32_t*>(positions);
                    const auto* l = static_cast<const std::int32_t*>(leds);
                    // The array sizes are in bytes, and the shorter array wins: 504 and 512 bytes
                    // give 126 keys.
                    const std::size_t count = std::min(np, nl) / sizeof(std::int32_t);
                    for (std::size_t key = 0; key < count; ++key) {
                        Json::Value k2;
                        k2["key"] = static_cast<int>(key);
                        k2["position"] = p[key];
                        k2["led"] = l[key];
                        keys.append(k2);
                    }
                    return r;
                },
                e);
            if (!done) return false;
            row["keys"] = keys;
            rows.append(row);
            return true;
        });
        if (sent == Sent::Ended) return 1;
        ok = sent == Sent::AllTook;
    } else {
        Session session = connectKeyboards();
        if (!session.discoveryError.empty()) return fail(session.discoveryError);
        if (session.keyboards.empty()) return fail("no keyboard found");
        // The direct path reads the active settings from each keyboard, then takes the light,
        // system and per-key values from the keyboard object's state.
        ok = forEachKeyboard(session, [&](Connected& c) {
            CZentrovaKeyboardDevice& kb = *c.device;
            if (kb.readActiveSettings() != kStatusOk)
                return "cannot read the active settings: " + failureText(kb.lastFailure());
            const LightInfoValues& light = kb.lightState();
            const KeyboardSystemValues& system = kb.systemValues();
            Json::Value row;
            row["row"] = c.row;
            row["keyTableEntries"] = kb.keyTableEntries();
            row["activeProfile"] = kb.activeDeviceProfile();
            row["effect"] = light.selectItem;
            row["brightness"] = light.light;
            row["speed"] = light.speed;
            row["direction"] = light.fx;
            row["multicolour"] = light.multiColor;
            row["red"] = light.red;
            row["green"] = light.green;
            row["blue"] = light.blue;
            row["sixKey"] = system.key6Flag;
            row["winLock"] = system.winFlag;
            row["wFlag"] = system.wFlag;
            Json::Value keys(Json::arrayValue);
            for (int key = 0; key < kKeyTableKeys; ++key) {
                Json::Value k;
                k["key"] = key;
                k["position"] = kb.keyPosition(key);
                k["led"] = kb.keyLed(key);
                keys.append(k);
            }
            row["keys"] = keys;
            rows.append(row);
            return std::string();
        });
    }
    if (json) {
        printJson(rows);
    } else {
        // Members a row lacks, such as those missing from the program's reply, print as 0 because
        // a null Json::Value reads as 0.
        for (const Json::Value& row : rows) {
            std::printf("row %d  key-table entries %d  active profile %d  effect %d  brightness "
                        "%d  speed %d  direction %d  multicolour %d  colour %02x%02x%02x  "
                        "six-key %d  winlock %d  wflag %d\n",
                        row["row"].asInt(), row["keyTableEntries"].asInt(),
                        row["activeProfile"].asInt(), row["effect"].asInt(),
                        row["brightness"].asInt(), row["speed"].asInt(), row["direction"].asInt(),
                        row["multicolour"].asInt(), row["red"].asInt(), row["green"].asInt(),
                        row["blue"].asInt(), row["sixKey"].asInt(), row["winLock"].asInt(),
                        row["wFlag"].asInt());
            for (const Json::Value& k : row["keys"])
                std::printf("  key %-3d position %-3d led %d\n", k["key"].asInt(),
                            k["position"].asInt(), k["led"].asInt());
        }
    }
    return ok ? 0 : 1;
}

} // namespace

// Registers the four keyboard commands under their names and usage texts.
QUASARCTL_COMMAND("keys", kKeysUsage, runKeys);
QUASARCTL_COMMAND("settings", kSettingsUsage, runSettings);
QUASARCTL_COMMAND("apply", kApplyUsage, runApply);
QUASARCTL_COMMAND("read", kReadUsage, runRead);

} // namespace quasarctl
