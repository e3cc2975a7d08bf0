#pragma once
// The mouse, the mousepad and the headset as device objects. For now they have what every
// device object has (channel, event interfaces, identity, strip item) and no page of their own:
// the device manager creates and connects them, and their strip items come and go with them.

#include "devices/zentrova_usb_device.h"

namespace quasar {

// The mouse (kinds 2 and 6: by cable or through its receiver).
class CZentrovaMouseDevice : public CZentrovaUSBDevice {
public:
    using CZentrovaUSBDevice::CZentrovaUSBDevice;
    const char* toolkitClassName() const override { return "ZentrovaMouseDevice"; }
};

// The mousepad with lighting (kind 3).
class CZentrovaMousePadDevice : public CZentrovaUSBDevice {
public:
    using CZentrovaUSBDevice::CZentrovaUSBDevice;
    const char* toolkitClassName() const override { return "ZentrovaMousePadDevice"; }
};

// The headset (kind 7).
class CZentrovaZI6533Device : public CZentrovaUSBDevice {
public:
    using CZentrovaUSBDevice::CZentrovaUSBDevice;
    const char* toolkitClassName() const override { return "ZentrovaZI6533Device"; }
};

} // namespace quasar
