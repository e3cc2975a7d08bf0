// quasarctl lighting keyboard preview: runs a keyboard effect headless, through the same lighting
// code the keyboard page shows, and prints the colour table. The other lighting values come from
// the selected keyboard profile.

#include <array>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "apps/quasarctl/ctl.h"
#include "devices/keyboard_lighting.h"
#include "profiles/data_folders.h"
#include "profiles/profile_document.h"
#include "profiles/profile_library.h"

namespace quasarctl {
namespace {

const char* kLightingUsage =
    "lighting keyboard preview --effect N [--steps K] [--press KEY]... [--json]\n"
    "      runs effect N (0-30) for K steps (default 1) with the selected keyboard profile's "
    "other\n"
    "      lighting values; each --press taps key index KEY (0-125) before the first step; prints\n"
    "      the 170 colour entries (red green blue brightness) in light-position order";

// A whole decimal number within [lo, hi].
bool parseNumber(const std::string& text, int lo, int hi, int& out) {
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

int runPreview(std::vector<std::string> args) {
    const bool asJson = takeFlag(args, "--json");
    int effect = -1, steps = 1;
    std::vector<int> presses;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--effect") {
            if (!hasValue || !parseNumber(args[++i], 0, 30, effect))
                return usageError("lighting", "--effect needs an effect index from 0 to 30");
        } else if (a == "--steps") {
            if (!hasValue || !parseNumber(args[++i], 0, 1000000, steps))
                return usageError("lighting", "--steps needs a number of steps (0-1000000)");
        } else if (a == "--press") {
            int key = 0;
            if (!hasValue || !parseNumber(args[++i], 0, 125, key))
                return usageError("lighting", "--press needs a key index from 0 to 125");
            presses.push_back(key);
        } else {
            return usageError("lighting", "unknown argument '" + a + "'");
        }
    }
    if (effect < 0) return usageError("lighting", "preview needs --effect N");

    quasar::ProfileLibrary lib("keyboard");
    lib.loadProfileList();
    if (lib.selectedUuid().empty()) return fail("no keyboard profile is selected");
    quasar::CKeyboardProfiledata doc;
    doc.setFallbackPath(quasar::factoryDefaultPath("keyboard"));
    doc.setProfilePath(lib.selectedProfilePath());
    doc.setDeviceIndex(0);
    if (!doc.loadSection(lib.selectedProfilePath()).isObject())
        return fail("the selected keyboard profile " + lib.selectedProfilePath() +
                    " cannot be read");

    quasar::KeyboardLighting lighting;
    quasar::LightInfoValues values = doc.getLightInfo();
    values.selectItem = static_cast<std::uint8_t>(effect);
    lighting.setAudioLightSettings(doc.getAudioLightInfo());
    lighting.setLightList(doc.getLightList());
    const int group = doc.getCustomLightGroup();
    const auto stored = doc.getCustomLightColors(group, quasar::KeyboardLighting::kLights);
    std::array<quasar::LightEntry, quasar::KeyboardLighting::kLights> custom{};
    for (std::size_t i = 0; i < stored.size() && i < custom.size(); ++i)
        custom[i] = {stored[i].red, stored[i].green, stored[i].blue, stored[i].alpha};
    lighting.setCustomColors(custom);
    if (!quasar::KeyboardLighting::hasRoutine(effect)) {
        // Effects without a routine play the steps of the user's light effect they select.
        doc.setLightLibraryPath(quasar::userDataFolder("keyboard") + "norvo_light.config");
        doc.loadLightLibrary(doc.lightLibraryPath());
        doc.setLightInfo(values);
        lighting.setEffectSteps(doc.getCustomEffect());
    }
    lighting.selectEffect(values);

    // The worker's passes on a clock of our own: each pass lands on the next step.
    std::uint32_t now = 0;
    lighting.runPass(now);
    for (int key : presses)
        lighting.keyReaction(key, 1);
    for (int s = 0; s < steps; ++s) {
        now = lighting.nextDueMs();
        lighting.runPass(now);
        if (s == 0)
            for (int key : presses)
                lighting.keyReaction(key, 2);
    }

    const auto& canvas = lighting.canvas();
    if (asJson) {
        Json::Value lights(Json::arrayValue);
        for (int i = 0; i < canvas.lightCount(); ++i) {
            const auto e = canvas.getLightColor(i);
            Json::Value entry(Json::arrayValue);
            entry.append(e.red);
            entry.append(e.green);
            entry.append(e.blue);
            entry.append(e.brightness);
            lights.append(entry);
        }
        Json::Value root(Json::objectValue);
        root["lights"] = lights;
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        std::cout << Json::writeString(b, root) << "\n";
    } else {
        for (int i = 0; i < canvas.lightCount(); ++i) {
            const auto e = canvas.getLightColor(i);
            std::printf("%3d %3d %3d %3d %3d\n", i, e.red, e.green, e.blue, e.brightness);
        }
    }
    return std::cout.good() ? 0 : fail("the output could not be written");
}

int runLighting(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    if (args.size() < 2)
        return usageError("lighting", "a device class and an operation are needed");
    if (args[0] != "keyboard")
        return usageError("lighting", "unknown device class '" + args[0] + "'");
    if (args[1] != "preview") return usageError("lighting", "unknown operation '" + args[1] + "'");
    return runPreview(std::vector<std::string>(args.begin() + 2, args.end()));
}

} // namespace

QUASARCTL_COMMAND("lighting", kLightingUsage, runLighting);

} // namespace quasarctl
