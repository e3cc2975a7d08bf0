/*
 * Runs discovery passes over HID interface paths. claimPaths takes paths one at a time from a
 * generator and skips any whose path-derived key fails prematchPath. It opens the rest read-only,
 * fills vendor, product, usage page and usage into the key, and claims a slot on a full match.
 * claimNewInterfaces feeds it from the system listing; claimInterfacesOf feeds it a given vector,
 * which interfacePathsOfNodes builds from hidraw node names. releaseLostInterfaces frees connected
 * slots whose path no longer opens.
 */
#include "devicelink/discovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/hid/hid_device.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid/sysfs_enum.h"

namespace quasar {

std::string nodeOfInterfacePath(const std::string& path) {
    // Without '#', find returns npos and substr keeps the whole string, so "/dev/hidraw3" maps to
    // itself.
    return path.substr(0, path.find('#'));
}

namespace {

// Pre-matches, probes and claims each path that next() gives.
void claimPaths(HidDevice& probe, InterfaceSlots& slots,
                const std::function<std::optional<std::string>()>& next, DiscoveryReport& report,
                const std::function<void(int slot)>& onClaimed) {
    while (auto path = next()) {
        InterfaceKey key = keyFromPath(*path);
        if (!slots.prematchPath(key)) continue;
        // Probing needs read access only; it must not disturb a channel that has the node open.
        if (!probe.open(*path, {.readAccess = true, .overlapped = true})) {
            int error = probe.lastOpenError();
            // A denied path is also recorded in failedProbes below, so it appears in both lists.
            if (error == EACCES || error == EPERM) report.deniedPaths.push_back(*path);
            report.failedProbes.emplace_back(*path, error);
            continue;
        }
        key.vendorId = probe.attributes().vendorId;
        key.productId = probe.attributes().productId;
        key.usagePage = probe.caps().usagePage;
        key.usage = probe.caps().usage;
        if (auto slot = slots.claimInterface(key, *path)) {
            report.claimed.push_back(*slot);
            if (onClaimed) onClaimed(*slot);
        }
        // Closing only after onClaimed keeps the probe open during the callback; every path that
        // opened is closed before the next path is taken.
        probe.close();
    }
}

} // namespace

DiscoveryReport claimNewInterfaces(HidDevice& probe, InterfaceSlots& slots,
                                   const std::function<void(int slot)>& onClaimed) {
    DiscoveryReport report;
    // enumerated stays false here, which is how callers tell a skipped pass from an empty one.
    if (slots.allSlotsClaimed()) return report;
    if (!probe.enumerateInterfaces()) {
        report.enumerationFailed = true;
        return report;
    }
    report.enumerated = true;
    claimPaths(
        probe, slots, [&] { return probe.nextInterfacePath(); }, report, onClaimed);
    // Reached only after a successful enumerateInterfaces, so the listing is released exactly when
    // one was made.
    probe.releaseInterfacePaths();
    return report;
}

std::vector<std::string> interfacePathsOfNodes(const std::vector<std::string>& nodeNames,
                                               std::vector<std::string>* unreadable) {
    std::vector<std::string> paths;
    for (const std::string& name : nodeNames) {
        hid::HidrawNode node;
        hid::ReportDescriptor descriptor;
        struct stat st {};
        // Any one failure (node entries unreadable, node path missing, descriptor unparsable)
        // drops the whole node.
        if (!hid::readHidrawNode(name, node) || ::lstat(node.nodePath.c_str(), &st) != 0 ||
            !hid::parseReportDescriptor(node.descriptor.data(), node.descriptor.size(),
                                        descriptor)) {
            if (unreadable) unreadable->push_back(name);
            continue;
        }
        // One path per top-level collection: a node with 3 collections yields paths with indexes
        // 0, 1 and 2, each told the count 3.
        const std::size_t count = descriptor.collections.size();
        for (std::size_t i = 0; i < count; ++i)
            paths.push_back(hid::makeInterfacePath(node, i, count));
    }
    return paths;
}

DiscoveryReport claimInterfacesOf(HidDevice& probe, InterfaceSlots& slots,
                                  const std::vector<std::string>& paths,
                                  const std::function<void(int slot)>& onClaimed) {
    DiscoveryReport report;
    if (slots.allSlotsClaimed()) return report;
    // Set even for an empty vector, since no listing is needed for this pass to count as done.
    report.enumerated = true;
    std::size_t at = 0;
    claimPaths(
        probe, slots,
        [&]() -> std::optional<std::string> {
            if (at >= paths.size()) return std::nullopt;
            // at advances after each read, so the generator yields every path once, in order, then
            // nullopt.
            return paths[at++];
        },
        report, onClaimed);
    return report;
}

std::vector<int> releaseLostInterfaces(HidDevice& tester, InterfaceSlots& slots,
                                       const std::function<void(int slot)>& onReleased) {
    std::vector<int> released;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].connected) continue;
        // Copy: releasing the slot clears the path the open was given.
        const std::string path = slots[i].devicePath;
        if (tester.open(path, HidOpenOptions{})) { // existence only
            tester.close();
            continue;
        }
        (void)slots.releaseSlot(static_cast<int>(i)); // i is in range: false only for a bad index
        released.push_back(static_cast<int>(i));
        if (onReleased) onReleased(static_cast<int>(i));
    }
    return released;
}

} // namespace quasar
