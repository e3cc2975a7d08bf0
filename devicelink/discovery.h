#pragma once
// One pass of device discovery, shared by the device manager's discovery thread and quasarctl:
// list the HID interface paths, pre-match each on the numbers in its path, probe the ones that
// pass, and claim a free slot on a full match; and the check that claimed paths still open.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devicelink/device_tables.h"

namespace quasar {

class HidDevice;

struct DiscoveryReport {
    bool enumerated = false;        // the interface list was read in this pass
    bool enumerationFailed = false; // listing the interfaces failed
    std::vector<int> claimed;       // slots claimed in this pass, in enumeration order
    // Pre-matched paths whose probe the system refused (EACCES/EPERM): a supported device is
    // there but this user may not open it.
    std::vector<std::string> deniedPaths;
    // Every pre-matched path whose probe failed, with the reason (errno), denied ones included:
    // a node that has only just appeared may not be ready (or accessible) yet.
    std::vector<std::pair<std::string, int>> failedProbes;
};

// The one command that lets the logged-in user open the supported devices: it installs the udev
// rule that tags their hidraw nodes with uaccess. Shown wherever a node is refused for lack of
// permission.
inline constexpr const char* kPermissionFixCommand =
    "sudo cp data/udev/70-quasar.rules /etc/udev/rules.d/ && sudo udevadm control --reload && "
    "sudo udevadm trigger";

// The node part of an interface path ("/dev/hidraw3" of "/dev/hidraw3#vid_..."); several
// collections share one node.
std::string nodeOfInterfacePath(const std::string& path);

// Skips the listing while every slot is claimed. onClaimed runs for each claimed slot while the
// probe is still open (the device manager hands the arrival over at that point).
DiscoveryReport claimNewInterfaces(HidDevice& probe, InterfaceSlots& slots,
                                   const std::function<void(int slot)>& onClaimed = {});

// The interface paths of the named hidraw nodes ("hidraw3"), one per top-level collection, as the
// full listing gives them. Nodes whose entries cannot be read yet (or whose node is missing) are
// left out and, when asked, named in unreadable.
std::vector<std::string> interfacePathsOfNodes(const std::vector<std::string>& nodeNames,
                                               std::vector<std::string>* unreadable = nullptr);

// Like claimNewInterfaces, over the given paths only (the nodes that just appeared) instead of
// every interface of the machine.
DiscoveryReport claimInterfacesOf(HidDevice& probe, InterfaceSlots& slots,
                                  const std::vector<std::string>& paths,
                                  const std::function<void(int slot)>& onClaimed = {});

// Opens every claimed slot's path with no access; a path that no longer opens frees its slot.
// onReleased runs for each slot freed (already free when it runs). Returns the freed slots.
std::vector<int> releaseLostInterfaces(HidDevice& tester, InterfaceSlots& slots,
                                       const std::function<void(int slot)>& onReleased = {});

} // namespace quasar
