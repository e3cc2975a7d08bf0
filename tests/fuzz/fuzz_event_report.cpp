// Event reports come from devices: every input is one report read from a keyboard's event
// collection (report 3, one 16-bit usage), decoded into its code and the event the listeners act
// on. The code also goes through the keyboard's position look-up a key event uses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "devices/event_listener.h"
#include "devices/keyboard_records.h"
#include "platform/hid/report_descriptor.h"

using namespace quasar;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The event collection as the keyboards describe it: consumer page, report 3, one 16-bit array
// field over usages 0-FFFF.
const hid::Collection& eventCollection() {
    static const hid::Collection collection = [] {
        const std::uint8_t descriptor[] = {
            0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,       // Consumer, Consumer Control, App
            0x85, 0x03, 0x19, 0x00, 0x2A, 0xFF, 0xFF, // id 3, usages 0-FFFF
            0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00, // logical 0-FFFF
            0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0, // 16 bits x 1, input array
        };
        hid::ReportDescriptor parsed;
        if (!hid::parseReportDescriptor(descriptor, sizeof descriptor, parsed) ||
            parsed.collections.size() != 1)
            std::abort();
        return parsed.collections[0];
    }();
    return collection;
}

// Key-table positions of a keyboard whose table holds the factory actions in reverse order.
const KeyMaps& maps() {
    static const KeyMaps m = [] {
        std::uint8_t table[kKeyBlockBytes] = {};
        std::uint8_t leds[kKeyBlockBytes] = {};
        for (int j = 0; j < kKeyTableKeys; ++j) {
            const int k = 127 - j;
            const auto action = KeyPositionTable[static_cast<std::size_t>(j)];
            table[3 * k] = action.kind;
            table[3 * k + 1] = action.p1;
            table[3 * k + 2] = action.p2;
            leds[k] = static_cast<std::uint8_t>(j);
        }
        return buildKeyMapsFrom(table, 128, leds);
    }();
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto code = eventCodeFromReport(eventCollection(), data, size);
    if (!code) return 0;
    check(size >= 3 && data[0] == 3);
    check(*code == (data[1] | (data[2] << 8)));
    const DeviceEvent e = decodeEventCode(*code);
    check(e.code == *code);
    switch (e.kind) {
    case DeviceEvent::Key: {
        check(e.position >= 0 && e.position <= 255);
        check(e.state == 1 || e.state == 2);
        // The key a position names: 255 and positions without a key name none.
        int key = -1;
        for (int j = 0; j < kKeyTableKeys && e.position != kNoPosition; ++j)
            if (maps().position[static_cast<std::size_t>(j)] == e.position) {
                key = j;
                break;
            }
        check(key < kKeyTableKeys);
        if (key >= 0) check(maps().position[static_cast<std::size_t>(key)] == e.position);
        break;
    }
    case DeviceEvent::Profile:
        check(e.profile >= 0 && e.profile <= 15);
        check(e.second >= 0 && e.second <= 15);
        check(e.hasSecond == ((*code >> 8) == 0x11));
        break;
    case DeviceEvent::Sync:
    case DeviceEvent::Reload:
        check(*code == 0x0401 || *code == 0x0402);
        break;
    case DeviceEvent::Other:
        break;
    }
    return 0;
}
