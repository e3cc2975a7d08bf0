// The control language of the virtual device: one line in, one line out.

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include <json/writer.h>

#include "vdev/virtual_device.h"

namespace quasar::vdev {

namespace {

// Stream extraction splits on any run of spaces or tabs. A blank or all-whitespace line gives no
// words, which runControlCommand answers with an empty reply.
std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Succeeds only when from_chars consumes the whole text, so "12x", an empty string and values too
// large for long long all fail. In base 16 a 0x or 0X prefix is dropped only when digits follow
// it: "0x1F" gives 31, while "0x" alone fails at the x. A leading minus sign is accepted, so
// callers check the range themselves.
bool parseInt(const std::string& text, int base, long long& out) {
    std::string_view s = text;
    if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && p == s.data() + s.size();
}

// Empty indentation keeps the JSON writer's output on one line, as the one-line reply needs.
std::string oneLine(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// Every failure reply starts with "error: "; a success starts with "ok" or is a JSON value.
std::string error(const std::string& what) {
    return "error: " + what;
}

} // namespace

// The first word selects the command. quit is cleared on every call, so only quit or exit can
// leave it true. Replies are one line: "ok", "ok" with an id, JSON, or an error.
std::string runControlCommand(VirtualDeviceHost& host, std::string_view line, bool& quit) {
    quit = false;
    const std::vector<std::string> w = splitWords(line);
    if (w.empty()) return {};
    const std::string& cmd = w[0];

    // Reads word at as a decimal device id. It returns an empty string and sets id when the id
    // names an existing device, and the error reply otherwise. The 0 to 1000000 check comes before
    // the cast, so the int conversion cannot overflow.
    auto deviceArg = [&](std::size_t at, int& id) -> std::string {
        long long v = 0;
        if (w.size() <= at || !parseInt(w[at], 10, v) || v < 0 || v > 1000000 ||
            !host.hasDevice(static_cast<int>(v)))
            return error("unknown device" + (w.size() > at ? " " + w[at] : std::string()));
        id = static_cast<int>(v);
        return {};
    };

    if (cmd == "quit" || cmd == "exit") {
        quit = true;
        return "ok";
    }
    if (cmd == "list") {
        Json::Value all(Json::arrayValue);
        for (int id : host.deviceIds()) {
            Json::Value d;
            d["id"] = id;
            // A foreign device is reported as "foreign" without asking the host for its model.
            d["model"] = host.isForeign(id) ? "foreign" : modelName(host.model(id));
            d["plugged"] = host.isPlugged(id);
            d["node"] = host.nodePath(id);
            all.append(d);
        }
        return oneLine(all);
    }
    if (cmd == "dump") {
        // With no id, the whole host is dumped. With an id, any later words are ignored.
        if (w.size() == 1) return oneLine(host.dumpAll());
        int id = 0;
        if (auto e = deviceArg(1, id); !e.empty()) return e;
        return oneLine(host.dumpState(id));
    }
    if (cmd == "add") {
        if (w.size() < 2 || w.size() > 3) return error("usage: add MODEL [TWIN_ID]");
        auto model = parseModel(w[1]);
        if (!model) return error("unknown model " + w[1]);
        // A twin of -1 means none. When TWIN_ID is given, the error text tells that case apart
        // from a plain creation failure.
        int twin = -1;
        if (w.size() == 3) {
            if (auto e = deviceArg(2, twin); !e.empty()) return e;
        }
        const int id = host.addDevice(*model, twin);
        if (id >= 0) return "ok " + std::to_string(id);
        return error(twin >= 0 ? "not a twin of that device, or cannot create the nodes"
                               : "cannot create the nodes");
    }
    if (cmd == "foreign") {
        long long vid = 0, pid = 0, count = 1;
        // VID and PID are hexadecimal with an optional 0x prefix, and COUNT is decimal, 1 by
        // default. For example, "foreign 1234 ABCD 3" creates three devices and replies "ok" with
        // the first id.
        if (w.size() < 3 || w.size() > 4 || !parseInt(w[1], 16, vid) || vid < 0 || vid > 0xFFFF ||
            !parseInt(w[2], 16, pid) || pid < 0 || pid > 0xFFFF ||
            (w.size() == 4 && (!parseInt(w[3], 10, count) || count < 1 || count > 1000)))
            return error("usage: foreign VID PID [COUNT] (hexadecimal ids, 1-1000 devices)");
        int first = -1;
        // Devices are added one at a time, and the loop returns an error at the first negative id.
        for (long long i = 0; i < count; ++i) {
            const int id = host.addForeignDevice(static_cast<std::uint16_t>(vid),
                                                 static_cast<std::uint16_t>(pid));
            if (id < 0) return error("cannot create the nodes");
            if (first < 0) first = id;
        }
        return "ok " + std::to_string(first);
    }
    if (cmd == "mode") {
        int id = 0;
        if (auto e = deviceArg(1, id); !e.empty()) return e;
        long long mode = 0;
        // The device id is checked before the usage, so a bad id is reported even when the mode is
        // missing. The mode is octal, up to 07777: "644" becomes 0644, which is 420.
        if (w.size() != 3 || !parseInt(w[2], 8, mode) || mode < 0 || mode > 07777)
            return error("usage: mode ID OCTAL");
        if (!host.setNodeMode(id, static_cast<int>(mode)))
            return error("device unplugged, or the mode cannot be set");
        return "ok";
    }
    if (cmd == "newmode") {
        long long mode = -1;
        // "default" leaves mode at -1, and that value is what setNewNodeMode receives.
        if (w.size() != 2 ||
            (w[1] != "default" && (!parseInt(w[1], 8, mode) || mode < 0 || mode > 07777)))
            return error("usage: newmode OCTAL|default");
        host.setNewNodeMode(static_cast<int>(mode));
        return "ok";
    }
    if (cmd == "unplug" || cmd == "replug") {
        int id = 0;
        if (auto e = deviceArg(1, id); !e.empty()) return e;
        // A false result means the device was already in the requested state.
        const bool done = cmd == "unplug" ? host.unplug(id) : host.replug(id);
        if (!done) return error(cmd == "unplug" ? "already unplugged" : "already plugged");
        return "ok";
    }
    if (cmd == "event") {
        int id = 0;
        if (auto e = deviceArg(1, id); !e.empty()) return e;
        long long code = 0;
        if (w.size() != 3 || !parseInt(w[2], 16, code) || code < 0 || code > 0xFFFF)
            return error("usage: event ID CODE (hexadecimal, 0-FFFF)");
        if (!host.sendEvent(id, static_cast<std::uint16_t>(code))) return error("device unplugged");
        return "ok";
    }
    if (cmd == "sync" || cmd == "reload") {
        int id = 0;
        if (auto e = deviceArg(1, id); !e.empty()) return e;
        if (w.size() != 2) return error("usage: " + cmd + " ID");
        // sync and reload are shorthand for event with the fixed codes kEventSync and
        // kEventReload.
        if (!host.sendEvent(id, cmd == "sync" ? kEventSync : kEventReload))
            return error("device unplugged");
        return "ok";
    }
    if (cmd == "press" || cmd == "release") {
        int id = 0;
        if (auto e = deviceArg(1, id); !e.empty()) return e;
        long long position = 0;
        if (w.size() != 3 || !parseInt(w[2], 10, position) || position < 0 || position > 255)
            return error("usage: " + cmd + " ID POSITION (key-table position, 0-255)");
        // Checking the plug state first means a false from sendKey can be reported as an empty key
        // position.
        if (!host.isPlugged(id)) return error("device unplugged");
        if (!host.sendKey(id, static_cast<int>(position), cmd == "press"))
            return error("no key at position " + w[2]);
        return "ok";
    }
    if (cmd == "profile") {
        int id = 0;
        if (auto e = deviceArg(1, id); !e.empty()) return e;
        long long profile = 0, second = -1;
        // PROFILE is not range-checked here, because its limit depends on the model. SECOND
        // defaults to -1 when absent.
        if (w.size() < 3 || w.size() > 4 || !parseInt(w[2], 10, profile) ||
            (w.size() == 4 && (!parseInt(w[3], 10, second) || second < 0 || second > 15)))
            return error("usage: profile ID PROFILE [SECOND] (second value 0-15)");
        if (!host.isPlugged(id)) return error("device unplugged");
        const int count = deviceProfileCount(host.model(id));
        // For example, "profile 1 5" on a keyboard model, where deviceProfileCount is 4, replies
        // "no profile 5 (the device has 4)".
        if (profile < 0 || profile >= count)
            return error("no profile " + w[2] + " (the device has " + std::to_string(count) + ")");
        if (!host.switchProfile(id, static_cast<int>(profile), static_cast<int>(second)))
            return error("device unplugged");
        return "ok";
    }
    if (cmd == "fault") {
        int id = 0;
        if (auto e = deviceArg(1, id); !e.empty()) return e;
        if (w.size() < 3 || w.size() > 4) return error("usage: fault ID KIND [COUNT]");
        auto kind = parseFaultKind(w[2]);
        if (!kind)
            return error(
                "unknown fault " + w[2] +
                " (none, stale, refuse-ff, refuse-fe, silent, unreachable, link-refuse-ff, "
                "link-refuse-fe)");
        // The default is -1. As handleReport reads Fault::count, a negative count keeps the fault
        // until it is replaced, a positive one is used up one report at a time, and 0 leaves it
        // inactive.
        long long count = -1;
        if (w.size() == 4 && (!parseInt(w[3], 10, count) || count < -1 || count > 1000000000))
            return error("bad count " + w[3]);
        host.setFault(id, Fault{*kind, static_cast<int>(count)});
        return "ok";
    }
    if (cmd == "set") {
        // set ID AREA OFFSET HEXBYTES: changes stored bytes directly, as the device itself would
        // (a battery running down, a profile switched on the device).
        int id = 0;
        if (auto e = deviceArg(1, id); !e.empty()) return e;
        long long offset = 0;
        // OFFSET is decimal, and HEXBYTES must be whole pairs of hex digits with no separators.
        if (w.size() != 5 || !parseInt(w[3], 10, offset) || offset < 0 || w[4].size() % 2 != 0)
            return error("usage: set ID AREA OFFSET HEXBYTES");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < w[4].size(); i += 2) {
            long long b = 0;
            // Each two-character slice is parsed on its own. For example, "5A01" gives the bytes
            // 0x5A and 0x01, written at OFFSET and OFFSET+1.
            if (!parseInt(w[4].substr(i, 2), 16, b)) return error("bad hex bytes " + w[4]);
            bytes.push_back(static_cast<std::uint8_t>(b));
        }
        std::string result = "ok";
        // The edit happens inside the host's updateMemory callback. result is captured by
        // reference, so an error found there still becomes the reply.
        host.updateMemory(id, [&](DeviceMemory& m) {
            std::uint8_t* data = nullptr;
            std::size_t size = 0;
            auto pick = [&](std::vector<std::uint8_t>& v) { data = v.data(), size = v.size(); };
            const std::string& area = w[2];
            // info is reached through data() and size() directly, because pick accepts only a
            // vector.
            if (area == "info")
                data = m.info.data(), size = m.info.size();
            else if (area == "keyTable")
                pick(m.keyTable);
            else if (area == "factoryKeyTable")
                pick(m.factoryKeyTable);
            else if (area == "keyLedMap")
                pick(m.keyLedMap);
            else if (area == "settings")
                pick(m.settings);
            else if (area == "macro")
                pick(m.macro);
            else if (area == "colors")
                pick(m.colors);
            else if (area == "recoil")
                pick(m.recoil);
            else if (area == "lightFrame")
                pick(m.lightFrame);
            else if (area == "status")
                pick(m.status);
            else {
                result = error("unknown area " + area +
                               " (info, factoryKeyTable, keyTable, keyLedMap, settings, macro, "
                               "colors, recoil, "
                               "lightFrame, status)");
                return;
            }
            // Testing offset against size first, then the byte count against size minus offset,
            // avoids adding two values that could overflow. For example, with size 34, offset 33
            // and 2 bytes, the test 2 > 1 rejects the write.
            if (static_cast<std::size_t>(offset) > size ||
                bytes.size() > size - static_cast<std::size_t>(offset)) {
                result = error("outside the area (" + std::to_string(size) + " bytes)");
                return;
            }
            // Reached only when every byte fits, so an area is changed either whole or not at all.
            std::copy(bytes.begin(), bytes.end(), data + offset);
        });
        return result;
    }
    // Anything that matched no command above ends here, and the reply names the first word as
    // given.
    return error("unknown command " + cmd +
                 " (list, add, unplug, replug, event, sync, reload, press, release, profile, "
                 "fault, set, dump, quit)");
}

} // namespace quasar::vdev
