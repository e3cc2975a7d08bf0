// quasarctl hid: every HID interface the system sees, supported or not, as the program's HID
// layer understands it (paths, ids, collections, report lengths, whether it opens), and the
// input reports of one interface. For diagnosing permissions, descriptors and event codes.
//
// Both run as they are while the desktop program owns the devices: they only open nodes for
// reading and never write a report. hidraw hands every input report to each process that has
// the node open, so reading beside the program takes no answer and no event away from it.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "apps/quasarctl/ctl.h"
#include "devicelink/discovery.h"
#include "platform/hid/hid_device.h"

namespace quasarctl {

namespace {

using namespace quasar;

// Usage text for both forms of the command; COUNT and the time-out apply only to `hid read`.
constexpr const char* kHidUsage =
    "hid [--json]           every HID interface: ids, usage page and usage, report lengths,\n"
    "                       whether it opens for reading\n"
    "  hid read PATH [COUNT] [--timeout MS]\n"
    "                       print COUNT (default 1) input reports of PATH in hex with the first\n"
    "                       usage they decode to (default time-out 10000 ms per report);\n"
    "                       both only read, so they also run beside the Quasar program";

// Masks to 16 bits, so the result is at most four digits and fits the 8-byte buffer with its
// terminator: 0x1a2b gives "1a2b", and 0x12345 gives "2345".
std::string hex4(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", value & 0xFFFFu);
    return buf;
}

// Each row is built as JSON first, and the text output is printed from the same rows, so both
// formats carry the same fields. One probe object is reused and closed for every path.
int listInterfaces(bool json) {
    HidDevice enumerator;
    if (!enumerator.enumerateInterfaces()) return fail("cannot list the HID interfaces");
    Json::Value list(Json::arrayValue);
    HidDevice probe;
    while (auto path = enumerator.nextInterfacePath()) {
        Json::Value row;
        row["path"] = *path;
        bool opens = probe.open(*path, {.readAccess = true, .overlapped = true});
        // Read right after the read-access open, before the fallback open below, so the reported
        // error belongs to the read attempt.
        int error = probe.lastOpenError();
        // An interface that exists but cannot be read (permissions) still shows what it is;
        // whether that open worked is read from isOpen() below.
        if (!opens) (void)probe.open(*path, HidOpenOptions{});
        row["opens"] = opens;
        row["error"] = opens ? "" : std::strerror(error);
        // An interface that opened neither way keeps only path, opens and error. The text output
        // tests for usagePage to tell such rows apart.
        if (probe.isOpen()) {
            row["vendorId"] = hex4(probe.attributes().vendorId);
            row["productId"] = hex4(probe.attributes().productId);
            row["version"] = hex4(probe.attributes().versionNumber);
            row["interface"] = probe.interfaceNumber();
            row["collection"] = probe.collectionNumber();
            row["usagePage"] = hex4(probe.caps().usagePage);
            row["usage"] = hex4(probe.caps().usage);
            row["inputLength"] = probe.caps().inputReportByteLength;
            row["outputLength"] = probe.caps().outputReportByteLength;
            row["featureLength"] = probe.caps().featureReportByteLength;
            Json::Value ids(Json::arrayValue);
            for (std::uint8_t id : probe.reportIds())
                ids.append(id);
            row["reportIds"] = ids;
        }
        // Closed on every pass because the same probe opens the next path.
        probe.close();
        list.append(row);
    }
    if (json) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        std::cout << Json::writeString(builder, list) << "\n";
        return 0;
    }
    if (list.empty()) std::cout << "no HID interfaces\n";
    for (const Json::Value& row : list) {
        std::cout << row["path"].asString() << "\n";
        if (row.isMember("usagePage"))
            std::cout << "  " << row["vendorId"].asString() << ":" << row["productId"].asString()
                      << " version " << row["version"].asString() << "  usage page "
                      << row["usagePage"].asString() << " usage " << row["usage"].asString()
                      << "  in/out/feature " << row["inputLength"].asUInt() << "/"
                      << row["outputLength"].asUInt() << "/" << row["featureLength"].asUInt()
                      << "\n";
        if (!row["opens"].asBool())
            std::cout << "  does not open: " << row["error"].asString() << "\n";
    }
    return 0;
}

// Only the first --timeout is taken, and it is removed with its value so that only PATH and an
// optional COUNT remain.
int readReports(std::vector<std::string> args) {
    std::uint32_t timeout = 10000;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--timeout") continue;
        if (i + 1 >= args.size()) return usageError("hid", "--timeout needs milliseconds");
        char* end = nullptr;
        unsigned long ms = std::strtoul(args[i + 1].c_str(), &end, 10);
        // Characters after the number are rejected, and so is any value at or above kInfinite.
        if (!end || *end || ms >= kInfinite)
            return usageError("hid", "bad time-out: " + args[i + 1]);
        timeout = static_cast<std::uint32_t>(ms);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
    }
    // PATH is args[0] and COUNT is args[1]; anything else is a usage error.
    if (args.empty() || args.size() > 2) return usageError("hid", "hid read needs PATH [COUNT]");
    long count = 1;
    if (args.size() == 2) {
        char* end = nullptr;
        count = std::strtol(args[1].c_str(), &end, 10);
        if (!end || *end || count < 1) return usageError("hid", "bad count: " + args[1]);
    }
    HidDevice hid;
    if (!hid.open(args[0], {.readAccess = true, .overlapped = true})) {
        int error = hid.lastOpenError();
        std::string message = args[0] + ": " + std::strerror(error);
        if (error == EACCES)
            message += std::string(" (install the udev rule: ") + kPermissionFixCommand + ")";
        return fail(message);
    }
    // The buffer is sized to the interface's input report length but is at least 1 byte, so
    // buffer[0] and data() stay valid when the caps report 0.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(hid.caps().inputReportByteLength, 1));
    for (long i = 0; i < count; ++i) {
        std::uint32_t got = 0;
        // Every report must arrive within the time-out. A miss ends the command with a failure,
        // but reports already printed stay on the output.
        if (!hid.read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got, timeout))
            return fail("no report within " + std::to_string(timeout) + " ms");
        std::string line;
        char byte[4];
        for (std::uint32_t b = 0; b < got; ++b) {
            // The first byte has no leading space; " xx" plus the terminator fits byte[4].
            std::snprintf(byte, sizeof byte, b ? " %02x" : "%02x", buffer[b]);
            line += byte;
        }
        // When the report decodes, the first set input item whose report id equals byte 0 is
        // appended. A button shows its first usage, or 0000 if it has none; any other item shows
        // its raw value.
        if (hid.unpackInputReport(buffer.data(), got)) {
            for (const HidDataItem& item : hid.dataItems(HidReportKind::Input)) {
                if (!item.isSet || item.reportId != buffer[0]) continue;
                line += item.isButton ? "  usage " + hex4(item.usages.empty() ? 0 : item.usages[0])
                                      : "  value " + std::to_string(item.rawValue);
                break;
            }
        }
        std::cout << line << "\n" << std::flush;
    }
    return 0;
}

int runHid(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    bool json = takeFlag(args, "--json");
    // --json was already removed from anywhere in the arguments, so `hid read --json` is caught
    // here and refused.
    if (!args.empty() && args[0] == "read") {
        if (json) return usageError("hid", "hid read has no --json");
        return readReports(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (!args.empty()) return usageError("hid", "unknown argument: " + args[0]);
    return listInterfaces(json);
}

} // namespace

QUASARCTL_COMMAND("hid", kHidUsage, runHid);

} // namespace quasarctl
