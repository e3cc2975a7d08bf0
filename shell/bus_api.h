#pragma once
// The names of the program's session bus service, shared by the service and its clients
// (quasarctl). The interface descriptions are data/dbus-1/interfaces/<interface>.xml.
//
// One object per thing: the manager object lists the device objects (paths are opaque; clients
// take them from the list, never build them). State is read as properties (every one that can
// change emits PropertiesChanged); what changes a device is a method that returns only when the
// device has answered, or fails with one of the named errors below and the text the window would
// show.

namespace quasar::busapi {

inline constexpr const char* kBusName = "io.github.quasar.Quasar1";
inline constexpr const char* kManagerPath = "/io/github/quasar/Quasar1";
inline constexpr const char* kDevicePathPrefix = "/io/github/quasar/Quasar1/device/";
inline constexpr const char* kManagerInterface = "io.github.quasar.Quasar1.Manager";
inline constexpr const char* kDeviceInterface = "io.github.quasar.Quasar1.Device";

// Raised while the interface is young and may still grow; clients may check it.
inline constexpr unsigned kApiVersion = 1;

// Named errors.
inline constexpr const char* kErrorDeviceNotConnected =
    "io.github.quasar.Quasar1.Error.DeviceNotConnected";
inline constexpr const char* kErrorDeviceRefused = "io.github.quasar.Quasar1.Error.DeviceRefused";
inline constexpr const char* kErrorInvalidArgument =
    "io.github.quasar.Quasar1.Error.InvalidArgument";
inline constexpr const char* kErrorFailed = "io.github.quasar.Quasar1.Error.Failed";
inline constexpr const char* kErrorNotSupported = "io.github.quasar.Quasar1.Error.NotSupported";
// The change was refused before anything changed, or made but the profile file not written.
inline constexpr const char* kErrorProfileNotSaved =
    "io.github.quasar.Quasar1.Error.ProfileNotSaved";
// Too many calls still wait for the window thread; try again later.
inline constexpr const char* kErrorBusy = "io.github.quasar.Quasar1.Error.Busy";

// The "control_light_status" texts of the light-control switch.
inline constexpr const char* kLightControlOnText = "控制灯光";
inline constexpr const char* kLightControlOffText = "不控制灯光";

// Game event variants the lighting acts on (0 remembers the effect to return to, 1 and 2 keep
// it), and the largest effect number a game may ask for.
inline constexpr unsigned kGameEventVariants = 3;
inline constexpr unsigned kMaxGameEffect = 255;

} // namespace quasar::busapi
