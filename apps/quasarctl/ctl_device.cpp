// quasarctl list, info and raw: discovery of the supported interfaces and single transactions
// on their command interfaces.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include <systemd/sd-bus.h>

#include "apps/quasarctl/ctl.h"
#include "apps/quasarctl/ctl_bus.h"
#include "apps/quasarctl/ctl_link.h"
#include "devicelink/command_channel.h"
#include "devicelink/commands.h"
#include "devicelink/device_tables.h"
#include "devicelink/discovery.h"
#include "platform/hid/hid_device.h"
#include "shell/bus_api.h"
#include "shell/device_directory.h"

namespace quasarctl {

namespace {

using namespace quasar;

// Two lower-case digits per byte, with the separator only between bytes. For example {0x0a, 0xff}
// with " " gives "0a ff", and with "" gives "0aff". buf holds two digits and the terminator.
std::string hexBytes(const std::uint8_t* bytes, std::size_t count, const char* separator) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < count; ++i) {
        if (i && *separator) out += separator;
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

void printJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Two-space indentation. writeString gives no final newline, so one is added.
    builder["indentation"] = "  ";
    std::cout << Json::writeString(builder, value) << "\n";
}

// One discovery pass; on no claimed slot, the error to give (empty when something was claimed).
std::string discover(InterfaceSlots& slots) {
    HidDevice probe;
    // Claims every supported interface the probe can open into slots. The report lists enumeration
    // failure and nodes refused for permission.
    DiscoveryReport report = claimNewInterfaces(probe, slots);
    // Nothing can be claimed when the interfaces cannot even be listed.
    if (report.enumerationFailed) return "cannot list the HID interfaces";
    // Several collections share a node: name each refused node once.
    std::vector<std::string> deniedNodes;
    // nodeOf maps each refused path to its node. The find keeps only the first occurrence of each
    // node, in report order.
    for (const auto& path : report.deniedPaths)
        if (std::find(deniedNodes.begin(), deniedNodes.end(), nodeOf(path)) == deniedNodes.end())
            deniedNodes.push_back(nodeOf(path));
    // Something was claimed: refused nodes only produce warnings, and the empty result lets the
    // command go on.
    if (!slots.claimedSlots().empty()) {
        for (const auto& node : deniedNodes)
            std::fprintf(stderr, "quasarctl: warning: permission denied on %s; %s\n", node.c_str(),
                         udevHint().c_str());
        return {};
    }
    // Nothing was claimed. A permission refusal is reported in preference to "no supported device
    // found", naming the first refused node.
    if (!deniedNodes.empty())
        return "permission denied on " + deniedNodes.front() + "; " + udevHint();
    return "no supported device found";
}

// The channel is open whenever quasarctl runs a transaction, so no answer means a time-out.
std::string resultText(int status) {
    // Every other status takes its text from statusText.
    if (status == kStatusNoAnswer) return "time-out: the device did not answer";
    return std::string(statusText(status));
}

const char* modeName(int mode) {
    // Any mode other than the receiver mode is shown as cable.
    return mode == CommandChannel::kReceiverMode ? "receiver" : "cable";
}

// The interfaces the running program has claimed, as a discovery pass here would list them.
bool programInterfaces(program::Client& client, std::vector<ClaimedInterface>& out) {
    program::CallError error;
    const bool ok = client.call(
        busapi::kManagerPath, busapi::kManagerInterface, "Interfaces", nullptr,
        [&](sd_bus_message* reply) {
            // Each element is a row (int), six 16-bit fields (kind, role, vendorId, productId,
            // usagePage, usage) and a path, read straight into c. c is reused, and the path is
            // copied before each push.
            int r = sd_bus_message_enter_container(reply, 'a', "(iqqqqqqs)");
            if (r < 0) return r;
            ClaimedInterface c;
            const char* path = nullptr;
            while ((r = sd_bus_message_read(reply, "(iqqqqqqs)", &c.row, &c.slot.kind, &c.slot.role,
                                            &c.slot.vendorId, &c.slot.productId, &c.slot.usagePage,
                                            &c.slot.usage, &path)) > 0) {
                c.slot.devicePath = path;
                out.push_back(c);
            }
            // read returns 0 at the end of the array; the container is then left, or the first
            // error is passed on.
            return r < 0 ? r : sd_bus_message_exit_container(reply);
        },
        error);
    // fail prints the reason. The false return lets the caller end with exit code 1 without
    // printing again.
    if (!ok) fail(error.text);
    return ok;
}

int runList(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    // takeFlag removes "--json" from args, so anything left over is an unexpected argument.
    const bool json = takeFlag(args, "--json");
    if (!args.empty()) return usageError("list", "unexpected argument '" + args[0] + "'");
    std::vector<ClaimedInterface> claimed;
    // route returns the program's client when it owns the devices, or nullptr to discover here.
    // When the program runs but cannot be reached, route ends the process itself.
    if (program::Client* program = program::route("list")) {
        if (!programInterfaces(*program, claimed)) return 1;
        // The program reporting no interfaces gives the same message as an empty discovery.
        if (claimed.empty()) return fail("no supported device found");
    } else {
        InterfaceSlots slots;
        if (std::string error = discover(slots); !error.empty()) return fail(error);
        // Directly, each claimed slot index becomes the row number.
        for (int index : slots.claimedSlots())
            claimed.push_back({index, slots[index]});
    }

    Json::Value rows(Json::arrayValue);
    for (const ClaimedInterface& c : claimed) {
        const int index = c.row;
        const InterfaceSlot& slot = c.slot;
        if (json) {
            Json::Value row;
            row["row"] = index;
            row["kind"] = slot.kind;
            row["role"] = slot.role;
            row["vendorId"] = slot.vendorId;
            row["productId"] = slot.productId;
            row["usagePage"] = slot.usagePage;
            row["usage"] = slot.usage;
            row["path"] = slot.devicePath;
            rows.append(row);
        } else {
            std::printf("row %-2d  kind %d %-20s role %-3d %-8s %04x:%04x  usage %04x:%04x  %s\n",
                        index, slot.kind, std::string(deviceKindName(slot.kind)).c_str(), slot.role,
                        slot.role == kRoleCommand ? "command" : "event", slot.vendorId,
                        slot.productId, slot.usagePage, slot.usage, slot.devicePath.c_str());
        }
    }
    if (json) printJson(rows);
    return 0;
}

// One row of info: a command interface and what reading its information block gave.
struct InfoRow {
    int row = -1;
    int kind = 0;
    // Starts as no-answer, so a row whose channel never opened prints as a time-out alongside its
    // failure line.
    int status = kStatusNoAnswer;
    DeviceInfoBlock info;
    std::string failure; // empty when read
};

// The information blocks read by the running program's device objects, by row.
bool programInfo(program::Client& client, std::vector<InfoRow>& rows) {
    std::vector<program::Device> objects;
    std::string error;
    if (!client.devices(objects, error)) {
        fail(error);
        return false;
    }
    for (const program::Device& o : objects) {
        // Only connected objects with a row inside the supported-interface table can be read.
        // Others are silently left out.
        if (!o.connected || o.row < 0 || o.row >= static_cast<int>(kSupportedInterfaceCount))
            continue;
        InfoRow r;
        r.row = o.row;
        // The kind comes from the table entry of the row the object uses.
        r.kind = SupportedInterfaceTable[static_cast<std::size_t>(o.row)].kind;
        program::CallError e;
        const bool ok = client.call(
            o.path, busapi::kDeviceInterface, "ReadInfo", nullptr,
            [&](sd_bus_message* reply) {
                // The ReadInfo reply is a status (i) and the block (ay). The copy is capped at the
                // block size, so a longer answer is cut and a shorter one leaves the rest of the
                // block as it was.
                int k = sd_bus_message_read(reply, "i", &r.status);
                const void* data = nullptr;
                std::size_t size = 0;
                if (k >= 0) k = sd_bus_message_read_array(reply, 'y', &data, &size);
                if (k >= 0)
                    std::memcpy(r.info.bytes.data(), data, std::min(size, r.info.bytes.size()));
                return k;
            },
            e);
        if (!ok) {
            // A device that went meanwhile is not listed, as one gone before the pass.
            if (e.name == "DeviceNotConnected") continue;
            fail(e.text);
            return false;
        }
        // For example, a time-out status becomes "time-out: the device did not answer (status N)".
        if (r.status != kStatusOk)
            r.failure = resultText(r.status) + " (status " + std::to_string(r.status) + ")";
        rows.push_back(std::move(r));
    }
    // Objects arrive in the program's order. Sorting by row lets the rows print in row order.
    std::sort(rows.begin(), rows.end(),
              [](const InfoRow& a, const InfoRow& b) { return a.row < b.row; });
    // No readable device at all is an error, not an empty table.
    if (rows.empty()) {
        fail("no supported device found");
        return false;
    }
    return true;
}

int runInfo(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    const bool json = takeFlag(args, "--json");
    if (!args.empty()) return usageError("info", "unexpected argument '" + args[0] + "'");
    ChannelTimeouts timeouts;
    // replyTimeouts fills the channel time-outs and returns false on a bad setting, which
    // badTimeoutMessage then describes.
    if (!replyTimeouts(timeouts)) return fail(badTimeoutMessage());
    std::vector<InfoRow> read;
    if (program::Client* program = program::route("info")) {
        if (!programInfo(*program, read)) return 1;
    } else {
        InterfaceSlots slots;
        if (std::string error = discover(slots); !error.empty()) return fail(error);
        for (int index : slots.claimedSlots()) {
            const InterfaceSlot& slot = slots[index];
            // A device on its cable and through its receiver at once is read once, by cable.
            if (slot.role != kRoleCommand || onItsCableToo(slots, index)) continue;
            // The kind decides whether the channel speaks to the device directly or through a
            // receiver.
            const int mode = connectionModeOfKind(slot.kind);
            CommandChannel channel(timeouts);
            InfoRow r;
            r.row = index;
            r.kind = slot.kind;
            // openSlotChannel returns an empty string on success, or the reason the channel could
            // not be opened.
            r.failure = openSlotChannel(channel, slot);
            if (r.failure.empty()) {
                // A cable channel counts as linked. On a receiver the read is tried even without a
                // link, and the missing link is only added to the failure text.
                const bool linked =
                    mode != CommandChannel::kReceiverMode || waitForReceiverLink(channel);
                r.status = ReadDeviceInfo(channel, r.info);
                if (r.status != kStatusOk)
                    r.failure = resultText(r.status) + " (status " + std::to_string(r.status) +
                                ")" +
                                (linked ? "" : "; the receiver reports no link to the device");
                closeChannel(channel);
            }
            // Rows that could not be opened are kept too, so each appears in the table and among
            // the failures.
            read.push_back(std::move(r));
        }
    }

    Json::Value rows(Json::arrayValue);
    std::vector<std::string> failures;
    for (const InfoRow& r : read) {
        const int index = r.row;
        const int status = r.status;
        const int mode = connectionModeOfKind(static_cast<std::uint16_t>(r.kind));
        const DeviceInfoBlock& info = r.info;
        if (!r.failure.empty())
            failures.push_back("row " + std::to_string(index) + ": " + r.failure);

        const std::string hex = hexBytes(info.bytes.data(), info.bytes.size(), "");
        if (json) {
            Json::Value row;
            row["row"] = index;
            row["kind"] = r.kind;
            row["mode"] = modeName(mode);
            row["status"] = status;
            // Only an answered read has a block to show.
            row["info"] = status == kStatusOk ? Json::Value(hex) : Json::Value();
            rows.append(row);
        } else if (status == kStatusOk) {
            // Macro memory is given in 128-byte units. For example, 4 units prints as 512 bytes.
            std::printf("row %-2d  %-20s %-8s status %d  info %s  (key-table entries %u, macro "
                        "memory %u bytes)\n",
                        index,
                        std::string(deviceKindName(static_cast<std::uint16_t>(r.kind))).c_str(),
                        modeName(mode), status, hex.c_str(), info.keyTableEntries(),
                        static_cast<unsigned>(info.macroMemoryUnits()) * 128u);
        } else {
            std::printf("row %-2d  %-20s %-8s status %d  (%s)\n", index,
                        std::string(deviceKindName(static_cast<std::uint16_t>(r.kind))).c_str(),
                        modeName(mode), status, resultText(status).c_str());
        }
    }
    if (json) printJson(rows);
    // Every row is printed before the failures. The exit code is 1 when any row failed, even if
    // others were read.
    for (const auto& failure : failures)
        fail(failure);
    return failures.empty() ? 0 : 1;
}

// Hex digits with optional separators (spaces, ':', ',', '-') and optional "0x" prefixes.
bool parseHex(const std::vector<std::string>& words, std::vector<std::uint8_t>& out) {
    // Digits are collected across all words before pairing. For example "0x0A:ff" gives "0Aff",
    // which is 0x0a and 0xff, and the words "0a0" "b" give 0x0a and 0x0b.
    std::string digits;
    for (const auto& word : words) {
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = word[i];
            if (c == '0' && i + 1 < word.size() && (word[i + 1] == 'x' || word[i + 1] == 'X')) {
                // A "0x" prefix only where a byte starts.
                if (digits.size() % 2 == 0) {
                    ++i;
                    continue;
                }
            }
            // isxdigit takes an unsigned char value, hence the cast.
            if (std::isxdigit(static_cast<unsigned char>(c)))
                digits += c;
            else if (c != ' ' && c != ':' && c != ',' && c != '-')
                return false;
        }
    }
    // Empty input and an odd number of digits are both rejected.
    if (digits.empty() || digits.size() % 2) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

int runRaw(const std::vector<std::string>& args) {
    if (args.size() < 2) return usageError("raw", "ROW and HEXBYTES are needed");
    int row = -1;
    try {
        std::size_t used = 0;
        // stoi throws on text without a number or on overflow, which leaves row at -1. The used
        // check rejects trailing characters such as "3a".
        row = std::stoi(args[0], &used);
        if (used != args[0].size()) row = -1;
    } catch (...) {
        row = -1;
    }
    // The row must index the supported-interface table, from 0 to kSupportedInterfaceCount - 1.
    if (row < 0 || row >= static_cast<int>(kSupportedInterfaceCount))
        return usageError("raw", "ROW must be a row number from 0 to " +
                                     std::to_string(kSupportedInterfaceCount - 1));
    std::vector<std::uint8_t> request;
    if (!parseHex({args.begin() + 1, args.end()}, request))
        return usageError("raw", "HEXBYTES must be pairs of hexadecimal digits");
    // One transaction carries at most one report of kReportSize bytes.
    if (request.size() > CommandChannel::kReportSize)
        return usageError("raw", "at most 64 bytes fit one report");
    ChannelTimeouts timeouts;
    if (!replyTimeouts(timeouts)) return fail(badTimeoutMessage());

    const std::string absent = "row " + std::to_string(row) + " is not present";
    const std::string eventRow = "row " + std::to_string(row) +
                                 " is an event interface; raw needs a command interface (role 0)";
    // The answer starts zeroed and the status as no-answer, so a transaction that fills nothing
    // prints zeros.
    std::uint8_t answer[CommandChannel::kReportSize] = {};
    int status = kStatusNoAnswer;
    if (program::Client* program = program::route("raw")) {
        // The program's device object on that row makes the transaction, on its own channel.
        std::vector<ClaimedInterface> claimed;
        if (!programInterfaces(*program, claimed)) return 1;
        if (claimed.empty()) return fail("no supported device found");
        // The program's claimed interfaces tell an absent row apart from an event row before any
        // device is asked.
        auto it = std::find_if(claimed.begin(), claimed.end(),
                               [&](const ClaimedInterface& c) { return c.row == row; });
        if (it == claimed.end()) return fail(absent);
        if (it->slot.role != kRoleCommand) return fail(eventRow);
        std::vector<program::Device> objects;
        std::string error;
        if (!program->devices(objects, error)) return fail(error);
        // Only a connected object currently using this very row can make the transaction. A row
        // claimed but unused means the device is reached by its other path.
        auto device = std::find_if(objects.begin(), objects.end(), [&](const program::Device& o) {
            return o.connected && o.row == row;
        });
        if (device == objects.end())
            return fail("row " + std::to_string(row) +
                        " is not in use by the Quasar program's devices (it uses the other path "
                        "of the device)");
        program::CallError e;
        const bool ok = program->call(
            device->path, busapi::kDeviceInterface, "Transact",
            [&](sd_bus_message* m) {
                // The request goes as a D-Bus byte array. The reply gives a status and up to one
                // report of answer bytes.
                return sd_bus_message_append_array(m, 'y', request.data(), request.size());
            },
            [&](sd_bus_message* reply) {
                int k = sd_bus_message_read(reply, "i", &status);
                const void* data = nullptr;
                std::size_t size = 0;
                if (k >= 0) k = sd_bus_message_read_array(reply, 'y', &data, &size);
                if (k >= 0) std::memcpy(answer, data, std::min(size, sizeof answer));
                return k;
            },
            e);
        if (!ok)
            return fail(e.name.empty() ? e.text : "row " + std::to_string(row) + ": " + e.text);
    } else {
        InterfaceSlots slots;
        if (std::string error = discover(slots); !error.empty()) return fail(error);
        // row is already checked against the table size. The slot's connected flag says whether
        // discovery found that row.
        const InterfaceSlot& slot = slots[row];
        if (!slot.connected) return fail(absent);
        if (slot.role != kRoleCommand) return fail(eventRow);

        CommandChannel channel(timeouts);
        if (std::string failure = openSlotChannel(channel, slot); !failure.empty())
            return fail(failure);
        // One request and one answer report, with at most sizeof answer bytes written into answer.
        status = channel.transact(request.data(), request.size(), answer, sizeof answer, nullptr);
        closeChannel(channel);
    }
    // The status and all kReportSize answer bytes are printed, space separated, even when the
    // transaction failed.
    std::printf("status %d (%s)\n%s\n", status, resultText(status).c_str(),
                hexBytes(answer, sizeof answer, " ").c_str());
    // A non-OK status also ends with exit code 1 and a line naming the row.
    if (status != kStatusOk) return fail("row " + std::to_string(row) + ": " + resultText(status));
    return 0;
}

} // namespace

// Each line pairs a command name with its help line and the function that runs it.
QUASARCTL_COMMAND("list", "list [--json]          claim the supported interfaces and list them",
                  runList);
QUASARCTL_COMMAND("info", "info [--json]          read the information block of every device",
                  runInfo);
QUASARCTL_COMMAND("raw", "raw ROW HEXBYTES       one transaction on a row's command interface",
                  runRaw);

} // namespace quasarctl
