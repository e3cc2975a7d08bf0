#pragma once
// What every device-touching command shares: opening a slot's command channel with the reply
// time-outs quasarctl runs with, waiting for a receiver's link, and the words for a node that
// cannot be opened.

#include <string>

#include "devicelink/command_channel.h"
#include "devicelink/discovery.h"

namespace quasarctl {

// The node part of an interface path (before "#").
std::string nodeOf(const std::string& interfacePath);

// "install the udev rule: <command>": the one fix for a node the user may not open.
std::string udevHint();

// The channel's waits for a device: the defaults, or QUASAR_REPLY_TIMEOUT_MS for both modes (so
// tests of silent devices need not wait seconds). False on a value that is no number of
// milliseconds from 1 to 60000; badTimeoutMessage() then says so.
bool replyTimeouts(quasar::ChannelTimeouts& timeouts);
std::string badTimeoutMessage();

// True for the receiver row of a device that is on its cable too (the twin row connected): the
// program keeps such a device on the cable and lists it once, and so does quasarctl.
bool onItsCableToo(const quasar::InterfaceSlots& slots, int row);

// Opens the slot's command interface in the mode of its kind; on failure the reason ("cannot
// open NODE: permission denied; install the udev rule: ..."), empty on success.
std::string openSlotChannel(quasar::CommandChannel& channel, const quasar::InterfaceSlot& slot);

// Through the receiver the device behind it may take a moment to answer: ask for the link up to
// 26 times, 50 ms apart. A receiver that does not answer at all costs seconds per query, so the
// asking also ends once about two seconds have gone by (twice the reply time-out when that is
// shorter than a second, and the pauses no longer than the time-out).
bool waitForReceiverLink(quasar::CommandChannel& channel);

} // namespace quasarctl
