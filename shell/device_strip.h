#pragma once
// The device strip of the main window: one selectable item per device object in
// "device_select_layout", the device pages in "device_switch", the battery indicators in
// "device_power_switch", and the item timers that drive a connected device (connect, light
// frames, battery poll, receiver online test).
//
// Everything here runs on the window thread. The strip never opens or closes a channel; the
// device manager does, and tells the strip through showDeviceItem / hideDeviceItem and the item
// timers it starts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/toolkit/toolkit.h"

namespace quasar {

class CZentrovaUSBDevice;

// What a battery indicator shows. Built from up to 64 bytes; shorter input reads as zeros.
struct DevicePowerReport {
    std::uint8_t charge = 0;       // percent (shown clamped to 0-100)
    std::uint8_t powerState = 0;   // 0 powered, 1 charging, 2 on battery
    std::uint8_t phoneType = 0;    // mousepads: 1 iPhone, 2 Samsung, 3 other, else none
    std::uint8_t wirelessFlag = 0; // nonzero: runs without cable

    static DevicePowerReport fromBytes(const std::uint8_t* bytes, std::size_t count);
};

// The battery indicator: a "MpDevicePower" layout in "device_power_switch".
class CMpDevicePowerUI {
public:
    // root: the loaded "XML/CustomControlXML/MpDevicePower.xml" sub-tree.
    CMpDevicePowerUI(ui::Window& window, ui::Control* root);
    ui::Control* root() const { return root_; }
    void setClass(int classNumber, int variant);
    int classNumber() const { return classNumber_; }
    int variant() const { return variant_; }
    void update(const DevicePowerReport& report);

private:
    ui::Window& window_;
    ui::Control* root_;
    int classNumber_ = 0;
    int variant_ = 0;
};

// Strip item timer ids.
inline constexpr int kFrameTimer = 1000;
inline constexpr int kConnectTimer = 1001;
inline constexpr int kSyncTimer = 1002;
inline constexpr int kHook3Timer = 1003;
inline constexpr int kHook4Timer = 1004;
inline constexpr int kStatusTimer = 1005;
inline constexpr int kReceiverPollTimer = 1007;

class DeviceStrip;

// One strip item ("DeviceOption" layout). Owns its timers (toolkit timers of this object).
class CDeviceOptionUI : public ui::NotifyReceiver {
public:
    CDeviceOptionUI(DeviceStrip& strip, ui::Control* root);
    ~CDeviceOptionUI() override;
    CDeviceOptionUI(const CDeviceOptionUI&) = delete;
    CDeviceOptionUI& operator=(const CDeviceOptionUI&) = delete;

    ui::Control* root() const { return root_; }
    // Kind and variant choose the icon set; a new item shows the "unknow" set.
    void setKind(int kind, int variant);
    int kind() const { return kind_; }
    int variant() const { return variant_; }
    // The four pictures the item shows now (normal, selected, synchronised normal, selected).
    const std::array<std::string, 4>& images() const { return images_; }
    void setSyncMark(bool on);
    bool syncMark() const;
    void setName(const std::string& text);

    void link(CZentrovaUSBDevice* device, int pageIndex, int indicatorIndex,
              CMpDevicePowerUI* indicator);
    CZentrovaUSBDevice* device() const { return device_; }
    CMpDevicePowerUI* indicator() const { return indicator_; }
    int pageIndex() const { return pageIndex_; }
    int indicatorIndex() const { return indicatorIndex_; }

    bool visibleFlag() const { return visible_; }
    bool isSelected() const;

    // Starts (restarts) or stops one of the item's timers.
    void startTimer(int id, int ms);
    void stopTimer(int id);
    bool timerRunning(int id) const;
    void stopAllTimers();

    void notify(ui::Notification& notification) override;

private:
    friend class DeviceStrip;
    void onTimer(int id);
    void applyImages();

    DeviceStrip& strip_;
    ui::Control* root_;
    CZentrovaUSBDevice* device_ = nullptr;
    CMpDevicePowerUI* indicator_ = nullptr;
    int pageIndex_ = -1;
    int indicatorIndex_ = -1;
    int kind_ = 0;
    int variant_ = 0;
    bool visible_ = true;
    std::array<std::string, 4> images_;
    std::vector<int> runningTimers_;
};

// What the strip asks of the window it lives in.
struct StripHooks {
    // Closes the secondary windows (the selected device goes away).
    std::function<void()> closeSecondaryWindows;
    // Macro recording is running / end it (the input hook removed, the interface unlocked).
    std::function<bool()> recording;
    std::function<void()> endRecording;
    // Every device object, for setSyncAvailable.
    std::function<std::vector<CZentrovaUSBDevice*>()> allDevices;
    // Tells the window a device behind the receiver came online (1) or went (0); the window
    // answers with onDeviceOnlineChanged (the strip must not re-enter itself from its timer).
    std::function<void(int index, bool online)> deviceOnlineChanged;
    // An item was shown or hidden (the session bus signals it).
    std::function<void(CZentrovaUSBDevice* device, bool shown)> itemVisibilityChanged;
};

class DeviceStrip {
public:
    // The window holding "device_select_layout", "device_switch", "device_power_switch" and
    // "No_device_Link".
    DeviceStrip(ui::Toolkit& toolkit, ui::Window& window, StripHooks hooks = {});
    ~DeviceStrip();
    DeviceStrip(const DeviceStrip&) = delete;
    DeviceStrip& operator=(const DeviceStrip&) = delete;

    // Appends a new hidden item (the "DeviceOption" layout) and a battery indicator (the
    // "MpDevicePower" layout) to their containers. nullptr when a layout cannot be built
    // (nothing is left behind then).
    CDeviceOptionUI* addItem();
    CMpDevicePowerUI* addIndicator();
    int count() const;
    CDeviceOptionUI* item(int index) const;
    int indexOf(const CDeviceOptionUI* item) const;
    CDeviceOptionUI* itemOf(const CZentrovaUSBDevice* device) const;

    // --- strip operations --------------------------------------------------------------------
    void showDeviceItem(int index, bool visible, bool select);
    void hideDeviceItem(int index);
    void selectPreviousDevice();
    void selectNextDevice();
    void onDeviceSelected(int index);
    // Index of the first visible item (-1) and how many are visible.
    int countVisibleDevices(int* firstVisible = nullptr) const;
    CZentrovaUSBDevice* currentDevice() const;
    void setSyncAvailable(bool multiple);
    // The DeviceOnlineChanged message: lParam 1 online, 0 offline; bad indexes ignored.
    void onDeviceOnlineChanged(std::int64_t index, std::int64_t online);

    int selectedIndex() const { return selectedIndex_; }
    int selectedKind() const { return selectedKind_; }
    int selectedVariant() const { return selectedVariant_; }

    ui::Toolkit& toolkit() const { return toolkit_; }
    ui::Window& window() const { return window_; }
    const StripHooks& hooks() const { return hooks_; }

private:
    ui::Toolkit& toolkit_;
    ui::Window& window_;
    StripHooks hooks_;
    std::vector<std::unique_ptr<CDeviceOptionUI>> items_;
    std::vector<std::unique_ptr<CMpDevicePowerUI>> indicators_;
    int selectedIndex_ = -1;
    int selectedKind_ = 0;
    int selectedVariant_ = 0;
};

} // namespace quasar
