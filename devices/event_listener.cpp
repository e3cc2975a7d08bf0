/*
 * Turns reports from a device's event interface into DeviceEvent values and runs the threads that
 * read them. runEventListener reads a report and has the device unpack it. It takes the code of
 * the first input item with the report's id (eventCodeFromItems), decodes it with decodeEventCode
 * and hands the result to deliver. eventCodeFromReport finds the same code from a parsed
 * collection, without an open device. startWorker and stopWorker share a Worker's two events: the
 * body watches stop, the thread sets ended when the body returns, and stopWorker waits on ended
 * before joining.
 */
#include "devices/event_listener.h"

#include <algorithm>

#include "platform/hid/report_descriptor.h"
#include "platform/trace.h"

namespace quasar {

// The code is split into its high and low bytes. For example, 0x0523 gives Key at position 0x23 =
// 35 with state 1, and 0x0623 is the same key with state 2. Any unmatched code keeps kind Other,
// with only code set.
DeviceEvent decodeEventCode(std::uint16_t code) {
    DeviceEvent e;
    e.code = code;
    const int high = code >> 8;
    const int low = code & 0xFF;
    if (code == 0x0401) {
        e.kind = DeviceEvent::Sync;
    } else if (code == 0x0402) {
        e.kind = DeviceEvent::Reload;
    } else if (high == 0x05 || high == 0x06) {
        e.kind = DeviceEvent::Key;
        e.position = low;
        e.state = high == 0x05 ? 1 : 2;
    } else if (high == 0x10) {
        e.kind = DeviceEvent::Profile;
        e.profile = low & 0x0F;
    } else if (high == 0x11) {
        e.kind = DeviceEvent::Profile;
        e.profile = low & 0x0F;
        // For example, 0x1132 gives profile 0x32 & 0x0F = 2 and second (0x32 >> 4) & 0x0F = 3.
        e.second = (low >> 4) & 0x0F;
        e.hasSecond = true;
    }
    return e;
}

// Other, and any value outside the enum, fall through to "other".
std::string_view eventKindName(DeviceEvent::Kind kind) {
    switch (kind) {
    case DeviceEvent::Sync:
        return "sync";
    case DeviceEvent::Reload:
        return "reload";
    case DeviceEvent::Key:
        return "key";
    case DeviceEvent::Profile:
        return "profile";
    case DeviceEvent::Other:
        break;
    }
    return "other";
}

std::optional<std::uint16_t> eventCodeFromItems(const std::vector<HidDataItem>& items,
                                                std::uint8_t reportId) {
    // Only the first item with this report id counts; if it is unset, nothing is returned even
    // when a later item of that id is set.
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const HidDataItem& i) { return i.reportId == reportId; });
    if (it == items.end() || !it->isSet) return std::nullopt;
    const HidDataItem& first = *it;
    if (first.isButton) {
        // A first usage of 0 yields nothing rather than an event code of 0.
        if (first.usages.empty() || first.usages.front() == 0) return std::nullopt;
        return first.usages.front();
    }
    // A value item keeps only its low 16 bits: a raw value of 0x12340401 gives 0x0401, which
    // decodes as Sync.
    return static_cast<std::uint16_t>(first.rawValue & 0xFFFF);
}

std::optional<std::uint16_t> eventCodeFromReport(const hid::Collection& c,
                                                 const std::uint8_t* report, std::size_t length) {
    // report[0] is read as the report id, so an empty report is refused first.
    if (!report || length < 1) return std::nullopt;
    constexpr auto kInput = hid::ReportKind::Input;
    const auto& buttons = c.buttonCaps[0];
    const auto& values = c.valueCaps[0];
    // The first item of the report's id, in the order an open device builds them: the button
    // records first, then the value usages.
    for (const hid::CapRecord& r : buttons) {
        if (r.reportId != report[0]) continue;
        const std::uint32_t max = hid::maxUsageListLength(c, kInput, r.usagePage);
        std::vector<std::uint16_t> usages(max);
        // count goes in as the buffer's capacity and comes back as the number of usages filled in.
        std::uint32_t count = max;
        if (hid::getUsages(c, kInput, r.usagePage, usages.data(), &count, report, length) !=
            hid::kStatusSuccess)
            return std::nullopt;
        // Only a non-zero usage inside the record's range counts. A matching button record ends
        // the search even when no usage qualifies, so the value records are never tried for that
        // id.
        for (std::uint32_t i = 0; i < count; ++i)
            if (usages[i] >= r.usageMin && usages[i] <= r.usageMax && usages[i] != 0)
                return usages[i];
        return std::nullopt;
    }
    for (const hid::CapRecord& r : values) {
        if (r.reportId != report[0]) continue;
        std::uint32_t raw = 0;
        if (hid::getUsageValue(c, kInput, r.usagePage, static_cast<std::uint16_t>(r.usageMin), &raw,
                               report, length) != hid::kStatusSuccess)
            return std::nullopt;
        return static_cast<std::uint16_t>(raw & 0xFFFF);
    }
    return std::nullopt;
}

void startWorker(Worker& worker, std::function<void(Event& stop)> body) {
    worker.stop = std::make_unique<Event>(true);
    worker.ended = std::make_unique<Event>(true);
    Event* stop = worker.stop.get();
    Event* ended = worker.ended.get();
    // The thread holds raw pointers to both events; they stay valid because stopWorker joins the
    // thread before resetting them.
    worker.thread = std::thread([body = std::move(body), stop, ended] {
        body(*stop);
        ended->set();
    });
}

StopOutcome stopWorker(Worker& worker, std::uint32_t timeoutMs,
                       const std::function<void()>& cancel) {
    // A worker that was never started, or has already been stopped, has no stop event, so a second
    // call reports NothingToStop.
    if (!worker.stop) return StopOutcome::NothingToStop;
    worker.stop->set();
    // Cancelling after the stop is set means a read woken by the cancel finds the stop already
    // set.
    if (cancel) cancel();
    StopOutcome outcome = StopOutcome::Ended;
    if (worker.thread.joinable()) {
        if (worker.ended->wait(timeoutMs)) {
            trace::line("线程退出：：对象处于激发状态\n");
        } else {
            trace::line("线程退出：：对象处于非激发状态，超时\n");
            outcome = StopOutcome::TimedOut;
            // Keep cancelling until the worker notices: it must end before what it uses goes.
            while (!worker.ended->wait(50))
                if (cancel) cancel();
        }
        worker.thread.join();
    }
    worker.stop.reset();
    worker.ended.reset();
    return outcome;
}

void runEventListener(HidDevice& device, Event& stop, const std::function<bool()>& isOpen,
                      const std::function<void(const DeviceEvent&)>& deliver,
                      std::uint32_t failureBackoffMs) {
    std::vector<std::uint8_t> report;
    while (!stop.isSet()) {
        if (!isOpen()) {
            // Nothing to read until the interface is attached again (which restarts the
            // listener); wait for the stop instead of spinning.
            if (stop.wait(failureBackoffMs)) break;
            continue;
        }
        const std::uint32_t length = device.caps().inputReportByteLength;
        // A report length of 0 in the caps falls back to a 64-byte buffer. The buffer is re-sized
        // and zeroed on each pass.
        report.assign(length ? length : 64, 0);
        std::uint32_t got = 0;
        if (!device.read(report.data(), static_cast<std::uint32_t>(report.size()), &got,
                         kInfinite) ||
            got == 0) {
            // A cancel (stop) or a node that failed: wait on the stop before trying again.
            if (stop.wait(failureBackoffMs)) break;
            continue;
        }
        // A report the device cannot unpack is dropped, and the next read starts at once without
        // the backoff.
        if (!device.unpackInputReport(report.data(), got)) continue;
        const auto code = eventCodeFromItems(device.dataItems(HidReportKind::Input), report[0]);
        if (!code) continue;
        trace::line("接收到自动添加设备的同步信息要求  TEST");
        deliver(decodeEventCode(*code));
    }
    trace::line("MS 设备同步线程设定退出");
}

} // namespace quasar
