// The keyboards quasarctl talks to, and the helpers its keyboard commands share.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include <json/writer.h>

#include "apps/quasarctl/ctl.h"
#include "apps/quasarctl/ctl_keyboard.h"
#include "apps/quasarctl/ctl_link.h"
#include "devicelink/discovery.h"
#include "keymodel/key_action_text.h"
#include "keymodel/key_tables.h"
#include "keymodel/translate.h"
#include "platform/program_paths.h"
#include "profiles/jsonfileio.h"
#include "profiles/profile_library.h"
#include "shell/command_texts.h"

namespace quasarctl::keyboard {

using namespace quasar;

namespace {

// Lower-cases byte by byte with the ASCII rules of std::tolower; the cast to unsigned char keeps
// bytes above 0x7F valid arguments.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// Rows 0 and 2 are the command rows connectKeyboards makes keyboards for, and row 2 is the one
// reached through the receiver.
bool Connected::receiver() const {
    return row == 2;
}

namespace {
// How a keyboard is named in every line about it, whichever way it is reached.
std::string nameOfRow(int row) {
    // Row 2 gets "(receiver)" and every other row gets "(cable)", so row 0 reads "row 0 (cable)".
    return "row " + std::to_string(row) + (row == 2 ? " (receiver)" : " (cable)");
}
} // namespace

std::string Connected::name() const {
    return nameOfRow(row);
}

Session connectKeyboards() {
    Session session;
    ChannelTimeouts timeouts;
    // The reply timeouts are checked before any interface is claimed, so a bad setting ends the
    // session with only discoveryError set and no keyboards.
    if (!replyTimeouts(timeouts)) {
        session.discoveryError = badTimeoutMessage();
        return session;
    }
    InterfaceSlots slots;
    HidDevice probe;
    // The slots are indexed by row, and the report also collects the nodes where access was
    // denied; only a failed listing ends the session here.
    const DiscoveryReport report = claimNewInterfaces(probe, slots);
    if (report.enumerationFailed) {
        session.discoveryError = "cannot list the HID interfaces";
        return session;
    }
    // The event rows 1 and 3 are only recorded as paths; no channel is opened on them.
    for (int row : {1, 3})
        if (slots[row].connected) session.eventPath[row] = slots[row].devicePath;
    // One keyboard on its cable and through its receiver at once is the keyboard on the cable.
    for (int row : {0, 2}) {
        const InterfaceSlot& slot = slots[row];
        if (!slot.connected || onItsCableToo(slots, row)) continue;
        Connected c;
        c.row = row;
        c.device = std::make_unique<CZentrovaKeyboardDevice>(timeouts);
        // The device is bound to its slot and given the selected profile's name before its channel
        // is opened, so loadProfile later reads that profile.
        c.device->setUpWithoutPage(slot);
        c.device->setCurrentProfileName(selectedProfile());
        // A reload request re-reads the profile list: another process may have selected another.
        c.device->setProfileListReloader([] { return selectedProfile(); });
        const int mode = connectionModeOfKind(slot.kind);
        // The checks run in order and the first problem stops the rest: opening the channel, then
        // the link wait (receiver mode only), then reading the configuration.
        if (std::string reason = openSlotChannel(c.device->channel(), slot); !reason.empty()) {
            c.error = reason;
        } else if (mode == CommandChannel::kReceiverMode &&
                   !waitForReceiverLink(c.device->channel())) {
            c.error = "the receiver reports no link to the keyboard";
        } else if (const int status = c.device->readDeviceConfig(); status != kStatusOk) {
            c.error =
                "cannot read the keyboard's configuration: " + failureText(c.device->lastFailure());
        }
        // Only a keyboard with no error loads its profile, but every keyboard is kept, so
        // forEachKeyboard can print why an unusable one failed.
        if (c.error.empty()) c.device->loadProfile();
        session.keyboards.push_back(std::move(c));
    }
    // A permission problem is reported only when no keyboard was set up at all, and it names the
    // first denied node.
    if (session.keyboards.empty() && !report.deniedPaths.empty())
        session.discoveryError =
            "permission denied on " + nodeOf(report.deniedPaths.front()) + "; " + udevHint();
    return session;
}

std::string selectedProfile() {
    // A new library is built and its profile list loaded on every call, so each call returns the
    // selection as it stands at that moment.
    ProfileLibrary library("keyboard");
    library.loadProfileList();
    return library.selectedUuid();
}

std::unique_ptr<CZentrovaKeyboardDevice> profileKeyboard() {
    auto kb = std::make_unique<CZentrovaKeyboardDevice>();
    InterfaceSlot identity;
    // Only the SupportedInterface part of the slot is filled, from the first table entry; the rest
    // keeps its defaults, and no channel is opened.
    static_cast<SupportedInterface&>(identity) = SupportedInterfaceTable[0];
    kb->setUpWithoutPage(identity);
    kb->setCurrentProfileName(selectedProfile());
    kb->loadProfile();
    return kb;
}

std::string actionText(KeyAction a) {
    char buf[16];
    // Each field prints as at least two upper-case hex digits, so kind 1, p1 2, p2 0x1E gives
    // "01.02.1E", and the nine bytes fit in buf.
    std::snprintf(buf, sizeof buf, "%02X.%02X.%02X", a.kind, a.p1, a.p2);
    return buf;
}

std::optional<KeyAction> parseActionText(const std::string& text, std::string& error) {
    if (text.empty()) {
        error = "an empty action";
        return std::nullopt;
    }
    // The "KK.P1.P2" form is tried first; only text that it rejects is read as a keystroke.
    if (const auto a = parseKeyAction(text)) return a;
    // A keystroke: words joined by '+'.
    std::vector<std::string> words;
    std::size_t start = 0;
    // Empty pieces are kept: "Ctrl+A" splits into "Ctrl" and "A", while "Ctrl+" also yields a
    // final "", which the loop below rejects as an empty part.
    while (start <= text.size()) {
        const std::size_t plus = text.find('+', start);
        const std::size_t end = plus == std::string::npos ? text.size() : plus;
        words.push_back(text.substr(start, end - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    static const std::pair<const char*, std::uint8_t> kModifiers[] = {
        {"ctrl", 0x01}, {"shift", 0x02}, {"alt", 0x04}, {"win", 0x08}};
    // p1 holds the modifier bit and p2 the key code, so "Ctrl" alone gives p1 0x01 and p2 0.
    KeyAction action{KindKeyboard, 0, 0};
    bool haveModifier = false, haveKey = false;
    for (const std::string& word : words) {
        const std::string w = lower(word);
        if (w.empty()) {
            error = "'" + text + "' has an empty part";
            return std::nullopt;
        }
        bool matched = false;
        for (const auto& [name, bit] : kModifiers) {
            if (w == name) {
                // A repeated modifier such as "Ctrl+Ctrl" is refused here as well.
                if (haveModifier) {
                    error =
                        "'" + text + "' has more than one modifier (one of Ctrl, Shift, Alt, Win)";
                    return std::nullopt;
                }
                action.p1 = bit;
                haveModifier = matched = true;
            }
        }
        if (matched) continue;
        // A key of the key table (its name key without "keyboard_key_", or its English name).
        for (std::size_t row = kFirstKeyRow; row < kFirstConsumerRow && !matched; ++row) {
            const auto& entry = KeyCodeTable[row];
            if (entry.entry.action.kind != KindKeyboard || entry.entry.action.p1 != 0) continue;
            std::string stem(entry.name);
            const std::string prefix = "keyboard_key_";
            if (stem.rfind(prefix, 0) == 0) stem = stem.substr(prefix.size());
            // A word matches either the stem ("keyboard_key_a" gives "a") or the English label,
            // with case ignored on both sides.
            if (w == lower(stem) || w == lower(english(std::string(entry.name)))) {
                if (haveKey) {
                    error = "'" + text + "' names more than one key";
                    return std::nullopt;
                }
                action.p2 = entry.entry.action.p2;
                haveKey = matched = true;
            }
        }
        if (!matched) {
            // The message quotes the word as the user typed it, not its lower-cased form.
            error = "'" + word + "' is neither a modifier (Ctrl, Shift, Alt, Win) nor a key name";
            return std::nullopt;
        }
    }
    return action;
}

std::string english(const std::string& key) {
    return englishText(key);
}

void useEnglishTexts() {
    setTranslator([](std::string_view key) { return english(std::string(key)); });
}

bool parseNumber(const std::string& text, int min, int max, int& out) {
    // At most nine digits keeps v below 10^9, inside int; a sign is refused, so "-1" fails even
    // when min is negative.
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < min || v > max) return false;
    out = v;
    return true;
}

bool takeOption(std::vector<std::string>& args, const std::string& name, std::string& value,
                std::string& error) {
    // Only the first occurrence is taken. When the value is missing, the name is still removed and
    // false is returned with error set, so callers tell "absent" from "bad" by error.
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end()) return false;
    if (it + 1 == args.end()) {
        error = name + " needs a value";
        args.erase(it);
        return false;
    }
    value = *(it + 1);
    args.erase(it, it + 2);
    return true;
}

std::string ProgramKeyboard::name() const {
    return nameOfRow(row);
}

Route routeKeyboards(const std::string& command) {
    Route route;
    route.program = program::route(command);
    // Without a program route, keyboards stays empty and failed stays false.
    if (!route.program) return route;
    std::vector<program::Device> objects;
    std::string error;
    if (!route.program->devices(objects, error)) {
        fail(error);
        route.failed = true;
        return route;
    }
    const program::Device* first = nullptr;
    // Only objects of the keyboard class count; connected ones are kept in listing order, and the
    // first one of any state is remembered as the fallback.
    for (const program::Device& o : objects) {
        if (o.className != "keyboard") continue;
        if (!first) first = &o;
        if (o.connected) route.keyboards.push_back({o.path, o.row, true});
    }
    // The fallback gets row -1 and connected false, so anyConnected() is false for it.
    if (route.keyboards.empty() && first) route.keyboards.push_back({first->path, -1, false});
    return route;
}

bool forEachKeyboard(Session& session, const std::function<std::string(Connected&)>& op) {
    bool ok = true;
    for (Connected& c : session.keyboards) {
        // An error found while connecting takes precedence, and op is not called for that
        // keyboard; every keyboard is visited even after a failure.
        std::string problem = c.error;
        if (problem.empty()) problem = op(c);
        if (problem.empty()) continue;
        fail(c.name() + ": " + problem);
        ok = false;
    }
    return ok;
}

Sent sendToKeyboards(const std::vector<ProgramKeyboard>& targets,
                     const std::function<bool(const ProgramKeyboard&, program::CallError&)>& call) {
    Sent sent = Sent::AllTook;
    for (const ProgramKeyboard& k : targets) {
        program::CallError error;
        if (call(k, error)) continue;
        // An empty error name stands for a failure on the way to the program. A profile-only
        // target (not connected) also ends the command, since it is the only target.
        if (error.name.empty() || error.name == "InvalidArgument" ||
            error.name == "ProfileNotSaved" || !k.connected) {
            fail(error.text);
            return Sent::Ended;
        }
        fail(k.name() + ": " + error.text);
        // SomeFailed stays set, and the remaining targets are still called.
        sent = Sent::SomeFailed;
    }
    return sent;
}

void printJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // The output uses two-space indentation and writes non-ASCII characters as UTF-8 instead of
    // escapes.
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    std::cout << Json::writeString(builder, value) << "\n";
}

} // namespace quasarctl::keyboard
