/*
 * Shared helpers for the device commands: error text for nodes that cannot be opened, reply
 * time-outs read from the environment, a check for receiver rows whose device also sits on its
 * cable, and a bounded retry of the receiver link query. replyTimeouts fills the ChannelTimeouts a
 * caller gives the channel, and waitForReceiverLink reads the receiver time-out back from that
 * channel to size its pauses and its overall limit.
 */
#include "apps/quasarctl/ctl_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "devicelink/commands.h"
#include "devicelink/device_tables.h"
#include "platform/hid/hid_device.h"

namespace quasarctl {

using namespace quasar;

namespace {
constexpr const char* kReplyTimeoutVariable = "QUASAR_REPLY_TIMEOUT_MS";
}

std::string nodeOf(const std::string& interfacePath) {
    return nodeOfInterfacePath(interfacePath);
}

std::string udevHint() {
    return std::string("install the udev rule: ") + kPermissionFixCommand;
}

bool replyTimeouts(ChannelTimeouts& timeouts) {
    // The defaults are written first, so the caller still holds them when false is returned for a
    // bad value.
    timeouts = ChannelTimeouts{};
    const char* text = std::getenv(kReplyTimeoutVariable);
    if (!text) return true;
    char* end = nullptr;
    errno = 0;
    const long ms = std::strtol(text, &end, 10);
    // errno catches out-of-range values, end == text catches text with no digits, and *end catches
    // trailing text such as "100ms"; strtol still accepts leading blanks and a sign, so " +250"
    // gives 250.
    if (errno || end == text || *end || ms < 1 || ms > 60000) return false;
    timeouts.cableMs = timeouts.receiverMs = static_cast<std::uint32_t>(ms);
    return true;
}

std::string badTimeoutMessage() {
    return std::string(kReplyTimeoutVariable) + " must be a number of milliseconds from 1 to 60000";
}

bool onItsCableToo(const InterfaceSlots& slots, int row) {
    const InterfaceSlot& slot = slots[static_cast<std::size_t>(row)];
    if (!isReceiverKind(slot.kind) || !slot.hasPartner) return false;
    const InterfaceSlot& cable = slots[slot.partnerRow];
    // The cable row must point back at this row, so a one-sided pairing does not count.
    return cable.connected && cable.hasPartner && cable.partnerRow == row;
}

std::string openSlotChannel(CommandChannel& channel, const InterfaceSlot& slot) {
    const int mode = connectionModeOfKind(slot.kind);
    if (openChannel(channel, slot.devicePath, mode)) return {};
    // The open error is read from the interface that this mode uses, receiver or cable.
    HidDevice& device = mode == CommandChannel::kReceiverMode ? channel.receiverInterface()
                                                              : channel.cableInterface();
    const int error = device.lastOpenError();
    std::string reason = "cannot open " + nodeOf(slot.devicePath);
    // With an error code of 0 the bare "cannot open NODE" is returned.
    if (error == EACCES || error == EPERM) return reason + ": permission denied; " + udevHint();
    if (error) return reason + ": " + std::strerror(error);
    return reason;
}

bool waitForReceiverLink(CommandChannel& channel) {
    const auto replyMs = std::chrono::milliseconds(channel.timeouts().receiverMs);
    // For receiverMs 5000 the limit is 2 s and the pause 50 ms; for 300 the limit is 600 ms and
    // the pause 50 ms; for 20 the limit is 40 ms and the pause 20 ms.
    const auto limit = std::min<std::chrono::milliseconds>(std::chrono::seconds(2), 2 * replyMs);
    const auto pause = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(50), replyMs);
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 26; ++attempt) {
        if (ReceiverLinkQuery(channel)) return true;
        // The clock is checked only after a query returns, so one slow query can carry the wait
        // past the limit.
        if (std::chrono::steady_clock::now() - start > limit) break;
        std::this_thread::sleep_for(pause);
    }
    return false;
}

} // namespace quasarctl
