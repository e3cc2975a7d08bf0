// quasarctl lighting keyboard: shows and changes the selected profile's lighting, sends it to the
// connected keyboards, edits the per-key colours of effect 20, and runs an effect headless
// (preview) through the same lighting code the keyboard page shows.

#include <array>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#ifdef QUASARCTL_WITH_QT
#include <cstdlib>

#include <QString>
#include <QtGlobal>

#include "devicelink/device_tables.h"
#include "profiles/jsonfileio.h"
#include "shell/toolkit/control.h"
#include "shell/toolkit/qt/qt_toolkit.h"
#include "shell/toolkit/window.h"
#endif

#include <systemd/sd-bus.h>

#include "apps/quasarctl/ctl.h"
#include "apps/quasarctl/ctl_bus.h"
#include "apps/quasarctl/ctl_keyboard.h"
#include "devices/keyboard_lighting.h"
#include "profiles/data_folders.h"
#include "profiles/profile_document.h"
#include "profiles/profile_library.h"
#include "profiles/side_stores.h"
#include "shell/bus_api.h"
#include "shell/keyboard_operations.h"

namespace quasarctl {
namespace {

// The help text registered with the command at the end of this file; its effect numbering
// (built-in effects, then the user's light effects) is the one runPreview and runSet check
// against.
const char* kLightingUsage =
    "lighting keyboard [--json]\n"
    "      the selected keyboard profile's lighting values (--json: its \"LightInfo\" object)\n"
    "  lighting keyboard set [--effect N] [--brightness 0-4] [--speed 0-3] [--direction 0|1]\n"
    "                        [--colour RRGGBB] [--multicolour 0|1]\n"
    "      store them in the profile and send the settings (and, for effect 20, the per-key\n"
    "      colours) to every connected keyboard; N numbers the effects as the lighting page\n"
    "      lists them: the built-in effects 0-30, then the user's light effects (31 the first);\n"
    "      --colour alone ends multicolour, as choosing a colour on the lighting page does\n"
    "  lighting keyboard key KEY RRGGBB | group N | fill RRGGBB|off\n"
    "      per-key colours of effect 20: one key (index 0-125), the custom group (0-4), or all\n"
    "      keys; stored in the profile, sent by cable (not through the receiver)\n"
    "  lighting keyboard preview --effect N [--steps K] [--press KEY]... [--json | --png FILE]\n"
    "      runs effect N for K steps (default 1) with the selected keyboard profile's other\n"
    "      lighting values; N numbers the effects as the lighting page lists them: the built-in\n"
    "      effects 0-30, then the user's light effects (31 the first); each --press taps key\n"
    "      index KEY (0-125) before the first step;\n"
    "      prints the 170 colour entries (red green blue brightness) in light-position order,\n"
    "      or renders the keyboard's picture with those colours to the PNG file FILE";

#ifdef QUASARCTL_WITH_QT
// Walks the whole tree below c depth first, parent before its children, and appends every
// descendant whose class name matches; c itself is never tested, so out holds matches in page
// order.
void collectOfClass(quasar::ui::Control* c, const char* className,
                    std::vector<quasar::ui::Control*>& out) {
    for (quasar::ui::Control* child : c->children()) {
        if (child->className() == className) out.push_back(child);
        collectOfClass(child, className, out);
    }
}

// Hides everything of the page but the board (the selection panel and what holds it).
void showOnlyTheBoard(quasar::ui::Control* root) {
    std::vector<quasar::ui::Control*> panels;
    collectOfClass(root, "SelectPanel", panels);
    // A page without a selection panel is left as it is, and the whole page is rendered.
    if (panels.empty()) return;
    // Climbs from the first panel found up to root, hiding at each level every sibling of the node
    // on the way; only that chain and the panel's own subtree stay visible. Example: root > A > {B
    // > {panel, X}, C} hides X, then C, while A and B stay shown.
    for (quasar::ui::Control* node = panels.front(); node && node != root;) {
        quasar::ui::Control* parent = node->parent();
        if (!parent) break;
        for (quasar::ui::Control* sibling : parent->children())
            if (sibling != node) sibling->setVisible(false);
        node = parent;
    }
}
#endif

// The keyboard page's picture, rendered offscreen, each key's light painted with its colour
// entry (the light of user data "light_" + N shows entry N), as the page paints its preview.
int renderPng(const quasar::LightCanvas& canvas, const std::string& path) {
#ifdef QUASARCTL_WITH_QT
    // No display is needed, and none is used: the picture goes to a file.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The toolkit's notes about the offscreen platform are no concern of the user's; only what
    // makes the render fail is.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Only critical and fatal messages reach stderr; anything below that is dropped.
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "quasarctl: %s\n", text.toLocal8Bit().constData());
    });
    // Static, so the argument vector handed to the toolkit stays valid after this function
    // returns.
    static char arg0[] = "quasarctl";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    auto toolkit = quasar::ui::createQtToolkit(argc, argv);
    const std::string layout = quasar::DeviceViewTable[1].pageLayoutFile;
    quasar::ui::WindowOptions options;
    options.title = "keyboard";
    // A toolkit that could not be created and a layout that could not be built both end in the
    // same message.
    auto window = toolkit ? toolkit->createWindow(layout, options) : nullptr;
    if (!window) return fail("the keyboard page " + layout + " cannot be built");
    showOnlyTheBoard(window->root());
    window->root()->setBkColor(0xFF0F141B); // the program's dark background
    std::vector<quasar::ui::Control*> buttons;
    collectOfClass(window->root(), "DeviceKeyButton", buttons);
    int painted = 0;
    // Only key buttons whose user data splits into the prefix "light_" and an index inside the
    // canvas are painted. Example: "light_12" takes entry 12; "light_200" is skipped when the
    // canvas has 170 lights.
    for (quasar::ui::Control* b : buttons) {
        const std::string data = b->userData();
        std::string prefix;
        int light = 0;
        auto* key = quasar::ui::as<quasar::ui::IDeviceKeyButton>(b);
        if (!key || !quasar::splitIndexedName(data, prefix, light) || prefix != "light_" ||
            light < 0 || light >= canvas.lightCount())
            continue;
        const quasar::LightEntry e = canvas.getLightColor(light);
        // Packs the three 8-bit channels as 0xRRGGBB: red 0x12, green 0x34, blue 0x56 give
        // 0x123456; brightness goes separately.
        key->setLight(true, (std::uint32_t{e.red} << 16) | (std::uint32_t{e.green} << 8) | e.blue,
                      e.brightness);
        ++painted;
    }
    // A layout in which no button matched fails here instead of writing a picture with no colours
    // in it.
    if (painted == 0) return fail("the keyboard page " + layout + " has no key lights");
    // Gives the toolkit a pass over its pending events, so the visibility and light changes made
    // above are handled before the render.
    toolkit->processEvents();
    if (!window->renderToPng(path)) return fail("cannot write " + path);
    return 0;
#else
    (void)canvas;
    (void)path;
    // Without Qt both parameters go unused and --png always ends with status 1.
    return fail("this quasarctl was built without Qt: --png is not available");
#endif
}

int runPreview(std::vector<std::string> args) {
    const bool asJson = takeFlag(args, "--json");
    std::string pngPath;
    int effect = -1, steps = 1;
    std::vector<int> presses;
    // Each option that takes a value consumes the next argument through ++i; hasValue stops a
    // trailing option from reading past the end. --press may repeat, and its keys keep their
    // order.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--effect") {
            if (!hasValue || !keyboard::parseNumber(args[++i], 0, 255, effect))
                return usageError("lighting", "--effect needs an effect index (0-255)");
        } else if (a == "--steps") {
            if (!hasValue || !keyboard::parseNumber(args[++i], 0, 1000000, steps))
                return usageError("lighting", "--steps needs a number of steps (0-1000000)");
        } else if (a == "--press") {
            int key = 0;
            if (!hasValue || !keyboard::parseNumber(args[++i], 0, 125, key))
                return usageError("lighting", "--press needs a key index from 0 to 125");
            presses.push_back(key);
        } else if (a == "--png") {
            // An empty file name is refused here rather than left to fail when the PNG is written.
            if (!hasValue || args[i + 1].empty())
                return usageError("lighting", "--png needs a file name");
            pngPath = args[++i];
        } else {
            return usageError("lighting", "unknown argument '" + a + "'");
        }
    }
    // effect starts at -1, so a missing --effect is caught here; the 0-255 parse range is only a
    // first bound.
    if (effect < 0) return usageError("lighting", "preview needs --effect N");
    if (asJson && !pngPath.empty())
        return usageError("lighting", "--json and --png cannot be used together");
    // The effects are numbered as the lighting editor lists them: the built-in ones, then the
    // user's light effects.
    const int classIndex = quasar::classIndexOf("keyboard");
    // The user's light effects come from this file in the keyboard's user data folder; the same
    // path is loaded again below for effects without a routine.
    const std::string userLibrary = quasar::userDataFolder("keyboard") + "norvo_light.config";
    const auto effects = quasar::lightEffectList(classIndex, userLibrary);
    // The real upper bound is the list's length. Example: 31 built-in effects and 2 user effects
    // give 33 entries, so 0-32 are accepted and --effect 33 is refused with "0 to 32".
    if (effect >= static_cast<int>(effects.size()))
        return usageError("lighting", "there is no effect " + std::to_string(effect) +
                                          ": the keyboard's effects are 0 to " +
                                          std::to_string(effects.size() - 1));

    quasar::ProfileLibrary lib("keyboard");
    lib.loadProfileList();
    // Without a selected profile there are no lighting values to run the effect with.
    if (lib.selectedUuid().empty()) return fail("no keyboard profile is selected");
    // The document reads the selected profile for device index 0, with the factory defaults as its
    // fallback; the section it loads must be a JSON object.
    quasar::CKeyboardProfiledata doc;
    doc.setFallbackPath(quasar::factoryDefaultPath("keyboard"));
    doc.setProfilePath(lib.selectedProfilePath());
    doc.setDeviceIndex(0);
    doc.setFirstCustomEffect(quasar::firstUserLightEffect(classIndex));
    if (!doc.loadSection(lib.selectedProfilePath()).isObject())
        return fail("the selected keyboard profile " + lib.selectedProfilePath() +
                    " cannot be read");

    quasar::KeyboardLighting lighting;
    // Every lighting value comes from the profile except the effect, which is replaced by the one
    // asked for.
    quasar::LightInfoValues values = doc.getLightInfo();
    values.selectItem = static_cast<std::uint8_t>(effect);
    lighting.setAudioLightSettings(doc.getAudioLightInfo());
    lighting.setLightList(doc.getLightList());
    const int group = doc.getCustomLightGroup();
    const auto stored = doc.getCustomLightColors(group, quasar::KeyboardLighting::kLights);
    // Zero-filled first, then copied up to the shorter of the two lengths, so lights the profile
    // stores no colour for stay black; the stored alpha becomes the fourth field.
    std::array<quasar::LightEntry, quasar::KeyboardLighting::kLights> custom{};
    for (std::size_t i = 0; i < stored.size() && i < custom.size(); ++i)
        custom[i] = {stored[i].red, stored[i].green, stored[i].blue, stored[i].alpha};
    lighting.setCustomColors(custom);
    // setLightInfo with the chosen effect comes before getCustomEffect, so the steps read are
    // those of the effect now selected, not of the one the profile had.
    if (!quasar::KeyboardLighting::hasRoutine(effect)) {
        // Effects without a routine play the steps of the user's light effect they select.
        doc.setLightLibraryPath(userLibrary);
        doc.loadLightLibrary(doc.lightLibraryPath());
        doc.setLightInfo(values);
        lighting.setEffectSteps(doc.getCustomEffect());
    }
    lighting.selectEffect(values);

    // The worker's passes on a clock of our own: each pass lands on the next step.
    std::uint32_t now = 0;
    // A first pass at time 0, then the pressed keys go down (state 1); each step moves the clock
    // to the time the lighting reports as next due, and after the first step the keys are released
    // (state 2). Example: --steps 3 --press 5 runs four passes with key 5 down during only the
    // first step; with --steps 0 the keys are never released.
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

    // The canvas belongs to lighting, which lives to the end of this function, so the reference
    // stays valid for rendering and printing.
    const auto& canvas = lighting.canvas();
    // --png takes precedence over the printed output; using it together with --json was refused
    // earlier.
    if (!pngPath.empty()) return renderPng(canvas, pngPath);
    if (asJson) {
        // One line of JSON: {"lights":[[red,green,blue,brightness],...]} with one inner array per
        // light, in canvas order.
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
        // One line per light: its index, then red, green, blue and brightness, each padded to
        // three columns.
        for (int i = 0; i < canvas.lightCount(); ++i) {
            const auto e = canvas.getLightColor(i);
            std::printf("%3d %3d %3d %3d %3d\n", i, e.red, e.green, e.blue, e.brightness);
        }
    }
    // Status 0 unless std::cout reports a failed write.
    return std::cout.good() ? 0 : fail("the output could not be written");
}

// ---------------------------------------------------------------- values, set, custom colours

using quasar::CZentrovaKeyboardDevice;

// RRGGBB, six hexadecimal digits.
bool parseColour(const std::string& text, quasar::Rgb& out) {
    // Exactly six digits with no prefix; "#12ABCD" or a three-digit short form is refused.
    if (text.size() != 6) return false;
    unsigned v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // Builds the value one hex digit at a time. Example: "1A2b3C" gives 0x1A2B3C, case not
        // mattering.
        v = v * 16 + static_cast<unsigned>(d);
    }
    // The shifts and 8-bit casts pick out the bytes: 0x1A2B3C gives red 0x1A, green 0x2B, blue
    // 0x3C.
    out = {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v)};
    return true;
}

// Reads from the profile the keyboard object holds, not from a connected keyboard.
void printValues(CZentrovaKeyboardDevice& kb, bool asJson) {
    const quasar::LightInfoValues v = kb.profile().getLightInfo();
    if (asJson) {
        // The profile's own object, with every name it stores.
        const Json::Value& section = kb.profile().currentSection();
        // With --json the profile's stored "LightInfo" object is printed as stored, names it keeps
        // beyond these included; only when the section or that member is not an object is one
        // built from the decoded values.
        Json::Value info = section.isObject() ? section["LightInfo"] : Json::Value();
        if (!info.isObject()) {
            info = Json::Value(Json::objectValue);
            info["SelectItem"] = v.selectItem;
            info["Light"] = v.light;
            info["Speed"] = v.speed;
            info["Fx"] = v.fx;
            info["MultiColor"] = v.multiColor;
            info["Red"] = v.red;
            info["Green"] = v.green;
            info["Blue"] = v.blue;
            info["ZZCCLedMode"] = v.zzccLedMode;
            info["CustomGroup"] = v.customGroup;
            info["OldLedmode"] = v.oldLedMode;
        }
        keyboard::printJson(info);
        return;
    }
    // The text form shows the colour as six uppercase hex digits, the same form --colour takes.
    std::printf("effect       %d\nbrightness   %d\nspeed        %d\ndirection    %d\n"
                "multicolour  %d\ncolour       %02X%02X%02X\ncustom group %d\n",
                v.selectItem, v.light, v.speed, v.fx, v.multiColor, v.red, v.green, v.blue,
                v.customGroup);
}

int runShow(std::vector<std::string> args) {
    const bool asJson = takeFlag(args, "--json");
    // Only --json is accepted; any other word left over is an error.
    if (!args.empty()) return usageError("lighting", "unexpected argument '" + args[0] + "'");
    auto kb = keyboard::profileKeyboard();
    printValues(*kb, asJson);
    return std::cout.good() ? 0 : fail("the output could not be written");
}

// Runs op with every connected keyboard (connected and read, the saved profile loaded); one line
// per keyboard that failed. Per-key colours through the receiver are noted, not failed: the
// keyboard takes them by cable only, and they are stored in the profile.
int withKeyboards(bool coloursSent,
                  const std::function<std::string(CZentrovaKeyboardDevice&)>& op) {
    // Discovery failing is an error, but finding no keyboard is not: the change is already in the
    // profile, so that ends with status 0.
    keyboard::Session session = keyboard::connectKeyboards();
    if (!session.discoveryError.empty()) return fail(session.discoveryError);
    if (session.keyboards.empty()) {
        std::printf("no keyboard connected: stored in the profile only\n");
        return 0;
    }
    // op returns an empty string on success or the problem text. The cable-only note is printed
    // only when op succeeded, per-key colours were meant to go, and the device reports they were
    // not sent.
    const bool ok = keyboard::forEachKeyboard(session, [&](keyboard::Connected& c) {
        const std::string problem = op(*c.device);
        if (problem.empty() && coloursSent && !c.device->customColoursSent())
            std::printf("%s: per-key colours are sent by cable only; they are stored in the "
                        "profile\n",
                        c.name().c_str());
        return problem;
    });
    return ok ? 0 : 1;
}

// The same through the running program: `call` asks one of its keyboard objects and tells
// whether the per-key colours reached it.
enum class Through {
    NoKeyboard, // the program has no keyboard object: the profile file is changed here
    // Every keyboard call the program was asked to make succeeded.
    AllTook,
    SomeFailed, // printed; what went on is shown
    Ended,      // printed; nothing more to show
};
Through throughProgram(const keyboard::Route& route, bool coloursSent,
                       const std::function<bool(program::Client&, const keyboard::ProgramKeyboard&,
                                                int& sent, program::CallError&)>& call) {
    // Without keyboard objects the caller changes the profile file itself instead of asking the
    // program.
    if (route.keyboards.empty()) return Through::NoKeyboard;
    // Each keyboard object gets one call; a false answer leaves the error in e for
    // sendToKeyboards. The cable-only note is printed only for a connected keyboard whose reply
    // said the colours were not sent.
    const keyboard::Sent result = keyboard::sendToKeyboards(
        route.keyboards, [&](const keyboard::ProgramKeyboard& k, program::CallError& e) {
            int sent = 0;
            if (!call(*route.program, k, sent, e)) return false;
            if (k.connected && coloursSent && !sent)
                std::printf("%s: per-key colours are sent by cable only; they are stored in the "
                            "profile\n",
                            k.name().c_str());
            return true;
        });
    // Ended is passed on without the note about unconnected keyboards.
    if (result == keyboard::Sent::Ended) return Through::Ended;
    // Printed when none of the program's keyboards is connected, whatever the calls' result.
    if (!route.anyConnected()) std::printf("no keyboard connected: stored in the profile only\n");
    return result == keyboard::Sent::AllTook ? Through::AllTook : Through::SomeFailed;
}

// A device method whose answer is the colours flag.
bool callForColours(program::Client& program, const std::string& path, const char* method,
                    const std::function<int(sd_bus_message*)>& args, int& sent,
                    program::CallError& e) {
    // The reply's single boolean is read into sent; sd-bus reads a "b" value into an int, which is
    // why sent is an int.
    return program.call(
        path, quasar::busapi::kDeviceInterface, method, args,
        [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "b", &sent); }, e);
}

std::string coloursProblem(CZentrovaKeyboardDevice& device, int status) {
    // kStatusOk means no problem, shown as the empty string withKeyboards treats as success.
    if (status == quasar::kStatusOk) return {};
    return "the keyboard did not take the per-key colours: " +
           keyboard::failureText(device.lastFailure()) + "; they are stored in the profile";
}

int runSet(std::vector<std::string> args) {
    struct Option {
        const char* name;
        int max;
        // -1 marks an option that was not given; any value that parsed is at least 0.
        int value = -1;
    };
    // The effect's last number depends on the user's light effects: checked below.
    Option options[] = {{"--effect", 255},
                        {"--brightness", 4},
                        {"--speed", 3},
                        {"--direction", 1},
                        {"--multicolour", 1}};
    std::string effectText; // kept for the line about an effect that is not in the list
    bool effectBad = false;
    for (Option& o : options) {
        std::string text, error;
        // A bad effect number is only noted, because its range depends on the user's effects and
        // is reported once the profile keyboard is loaded; every other option fails at once with
        // its fixed range.
        if (keyboard::takeOption(args, o.name, text, error)) {
            const bool ok = keyboard::parseNumber(text, 0, o.max, o.value);
            // The address comparison picks out the --effect entry, the first in the table.
            if (&o == &options[0]) {
                effectText = text;
                effectBad = !ok;
            } else if (!ok) {
                return usageError("lighting", std::string(o.name) + " takes 0 to " +
                                                  std::to_string(o.max) + ", not '" + text + "'");
            }
        } else if (!error.empty()) {
            return usageError("lighting", error);
        }
    }
    std::string colourText, error;
    quasar::Rgb colour;
    const bool hasColour = keyboard::takeOption(args, "--colour", colourText, error);
    if (!error.empty()) return usageError("lighting", error);
    if (hasColour && !parseColour(colourText, colour))
        return usageError("lighting", "--colour takes RRGGBB (six hexadecimal digits), not '" +
                                          colourText + "'");
    if (!args.empty()) return usageError("lighting", "unexpected argument '" + args[0] + "'");
    bool any = hasColour;
    for (const Option& o : options)
        any = any || o.value >= 0;
    // A bad --effect counts as given, so it goes on to the range message below instead of this
    // one.
    if (!any && !effectBad)
        return usageError("lighting", "set needs at least one of --effect, --brightness, "
                                      "--speed, --direction, --colour, --multicolour");

    auto kb = keyboard::profileKeyboard();
    // Numbered as the lighting page and preview number them: the built-in effects, then the
    // user's light effects.
    if (effectBad || options[0].value >= quasar::keyboardops::lightEffectCount(*kb))
        return usageError("lighting", quasar::keyboardops::effectRangeText(*kb, "--effect",
                                                                           "'" + effectText + "'"));
    // Per-key colours go out when the effect becomes the custom-colour effect, or when no effect
    // is given and the profile is already on it. Example: --brightness 2 while effect 20 is
    // selected resends the colours.
    const bool custom =
        options[0].value == quasar::kCustomColourEffect ||
        (options[0].value < 0 && kb->lightState().selectItem == quasar::kCustomColourEffect);
    // Decides whether the running program makes the change (route.program) or this process does.
    const keyboard::Route route = keyboard::routeKeyboards("lighting set");
    if (route.failed) return 1;
    if (route.program) {
        const Through through = throughProgram(
            route, custom,
            [&](program::Client& p, const keyboard::ProgramKeyboard& k, int& sent,
                program::CallError& e) {
                return callForColours(
                    p, k.path, "SetLighting",
                    [&](sd_bus_message* m) {
                        // A dictionary of the given options, each named without its leading "--"
                        // ("--speed" becomes "speed"), values as uint32, plus "colour" packed from
                        // RRGGBB; after the first failed append nothing more is added and that
                        // error is returned.
                        int r = sd_bus_message_open_container(m, 'a', "{su}");
                        for (const Option& o : options)
                            if (r >= 0 && o.value >= 0)
                                r = sd_bus_message_append(m, "{su}", o.name + 2,
                                                          static_cast<std::uint32_t>(o.value));
                        if (r >= 0 && hasColour)
                            r = sd_bus_message_append(m, "{su}", "colour",
                                                      quasar::keyboardops::packRgb(colour));
                        return r < 0 ? r : sd_bus_message_close_container(m);
                    },
                    sent, e);
            });
        // Ended has already printed its line; status 1 with nothing more shown.
        if (through == Through::Ended) return 1;
        if (through != Through::NoKeyboard) {
            // The values are read anew through profileKeyboard rather than from kb, which was
            // loaded before the program was asked.
            printValues(*keyboard::profileKeyboard(), false);
            return through == Through::AllTook ? 0 : 1;
        }
    }
    // The same change the program makes to its keyboard objects.
    quasar::keyboardops::LightingChange change;
    // Only options that were given fill their fields; the rest stay empty, so changedLighting
    // keeps the profile's values for them.
    auto take = [](int value, std::optional<int>& field) {
        if (value >= 0) field = value;
    };
    take(options[0].value, change.effect);
    take(options[1].value, change.brightness);
    take(options[2].value, change.speed);
    take(options[3].value, change.direction);
    take(options[4].value, change.multicolour);
    if (hasColour) change.colour = colour;
    const quasar::LightInfoValues v =
        quasar::keyboardops::changedLighting(kb->profile().getLightInfo(), change);
    kb->setLightSettings(v); // into the profile, and the effect's set-up
    // The profile is saved before any keyboard is touched; if saving fails no keyboard is changed.
    if (!kb->saveProfile()) return fail("cannot save the profile " + kb->profilePath());
    // The program runs but has no keyboard objects, so only the profile file was changed here and
    // no keyboard is opened directly.
    if (route.program) {
        std::printf("no keyboard connected: stored in the profile only\n");
        printValues(*kb, false);
        return 0;
    }

    // Each keyboard takes the settings, then writeSettingsRecord sends them; only if that succeeds
    // and the effect uses per-key colours are the colours resent, their failure worded by
    // coloursProblem.
    const int status = withKeyboards(custom, [&](CZentrovaKeyboardDevice& device) {
        device.setLightSettings(v);
        if (device.writeSettingsRecord(0, 0) != quasar::kStatusOk)
            return "the keyboard did not take the settings: " +
                   keyboard::failureText(device.lastFailure()) + "; the profile is saved";
        return custom ? coloursProblem(device, device.resendCustomColours()) : std::string();
    });
    // The values are printed even when a keyboard failed; the status tells whether one did.
    printValues(*kb, false);
    return status;
}

int runCustom(const std::string& verb, std::vector<std::string> args) {
    // op changes a keyboard object in this process; method and methodArgs make the same change
    // through the running program. Exactly one of the two paths is used below.
    std::function<int(CZentrovaKeyboardDevice&)> op;
    // The program's device method that does the same, and its arguments.
    const char* method = nullptr;
    std::function<int(sd_bus_message*)> methodArgs;
    if (verb == "key") {
        // Exactly two arguments: a key index within the key table and an RRGGBB colour.
        if (args.size() != 2) return usageError("lighting", "key needs KEY and RRGGBB");
        int key = 0;
        quasar::Rgb colour;
        if (!keyboard::parseNumber(args[0], 0, quasar::kKeyTableKeys - 1, key))
            return usageError("lighting", "KEY must be a key index from 0 to " +
                                              std::to_string(quasar::kKeyTableKeys - 1));
        if (!parseColour(args[1], colour))
            return usageError("lighting", "the colour must be RRGGBB (six hexadecimal digits), "
                                          "not '" +
                                              args[1] + "'");
        op = [key, colour](CZentrovaKeyboardDevice& d) {
            return d.setCustomKeyColour(key, colour);
        };
        method = "SetKeyColour";
        methodArgs = [key, colour](sd_bus_message* m) {
            return sd_bus_message_append(m, "uu", static_cast<std::uint32_t>(key),
                                         quasar::keyboardops::packRgb(colour));
        };
    } else if (verb == "group") {
        int group = 0;
        if (args.size() != 1 ||
            !keyboard::parseNumber(args[0], 0, quasar::kCustomColourGroups - 1, group))
            return usageError("lighting", "group needs a group number from 0 to " +
                                              std::to_string(quasar::kCustomColourGroups - 1));
        op = [group](CZentrovaKeyboardDevice& d) { return d.chooseCustomGroup(group); };
        method = "SetColourGroup";
        methodArgs = [group](sd_bus_message* m) {
            return sd_bus_message_append(m, "u", static_cast<std::uint32_t>(group));
        };
    } else {
        quasar::Rgb colour;
        // off only when the single argument is the word "off"; any other single argument must be a
        // colour.
        const bool off = args.size() == 1 && args[0] == "off";
        if (args.size() != 1 || (!off && !parseColour(args[0], colour)))
            return usageError("lighting", "fill needs RRGGBB (six hexadecimal digits) or off");
        op = [off, colour](CZentrovaKeyboardDevice& d) {
            return d.fillCustomColours(!off, colour);
        };
        method = "FillColours";
        methodArgs = [off, colour](sd_bus_message* m) {
            // The first value tells the program whether to fill with the colour (1) or turn the
            // keys off (0); the colour is sent either way.
            return sd_bus_message_append(m, "bu", off ? 0 : 1,
                                         quasar::keyboardops::packRgb(colour));
        };
    }

    // The profile first: it is what the keyboards then load, and it is kept with none present.
    auto kb = keyboard::profileKeyboard();
    // Only a single-key change needs the profile to be on effect 20; group and fill are not
    // checked here.
    if (verb == "key" && kb->lightState().selectItem != quasar::kCustomColourEffect)
        return fail("the selected profile's effect is " +
                    std::to_string(kb->lightState().selectItem) +
                    ", not 20 (per-key colours); choose it with 'lighting keyboard set --effect "
                    "20'");
    const keyboard::Route route = keyboard::routeKeyboards("lighting " + verb);
    if (route.failed) return 1;
    if (route.program) {
        const Through through =
            throughProgram(route, true,
                           [&](program::Client& p, const keyboard::ProgramKeyboard& k, int& sent,
                               program::CallError& e) {
                               return callForColours(p, k.path, method, methodArgs, sent, e);
                           });
        // NoKeyboard falls through, so the profile file is changed in this process instead.
        if (through != Through::NoKeyboard) return through == Through::AllTook ? 0 : 1;
    }
    // Only an explicit refusal stops here; any other status goes on to saving the profile.
    if (op(*kb) == quasar::kStatusCustomRefused)
        return fail("the per-key colours do not take this change");
    if (!kb->saveProfile()) return fail("cannot save the profile " + kb->profilePath());
    // The program runs without keyboard objects: the profile is saved and no keyboard is opened
    // directly.
    if (route.program) {
        std::printf("no keyboard connected: stored in the profile only\n");
        return 0;
    }
    // op is applied again to each connected keyboard, after the profile, and any status but
    // kStatusOk becomes that keyboard's problem line.
    return withKeyboards(
        true, [&](CZentrovaKeyboardDevice& device) { return coloursProblem(device, op(device)); });
}

int runLighting(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    if (args.empty()) return usageError("lighting", "a device class is needed (keyboard)");
    if (args[0] != "keyboard")
        return usageError("lighting", "unknown device class '" + args[0] + "'");
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // No operation word, or a first word starting with "--", means show; "lighting keyboard
    // --json" prints the stored LightInfo object.
    if (rest.empty() || rest[0].rfind("--", 0) == 0) return runShow(rest);
    const std::string verb = rest[0];
    rest.erase(rest.begin());
    if (verb == "preview") return runPreview(rest);
    if (verb == "set") return runSet(rest);
    // The three per-key colour operations share runCustom, which parses the rest by verb.
    if (verb == "key" || verb == "group" || verb == "fill") return runCustom(verb, rest);
    return usageError("lighting", "unknown operation '" + verb + "'");
}

} // namespace

// Registers "lighting" with its usage text and runLighting as its entry point.
QUASARCTL_COMMAND("lighting", kLightingUsage, runLighting);

} // namespace quasarctl
