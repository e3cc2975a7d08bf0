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
#include <optional>
#include <string>
#include <vector>

#include "devices/zentrova_usb_device.h"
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

// The battery indicator: a "MpDevicePower" layout in "device_power_switch". A device object's
// pollStatus hands it its report through the PowerReportSink interface.
class CMpDevicePowerUI : public PowerReportSink {
public:
    // root: the loaded "XML/CustomControlXML/MpDevicePower.xml" sub-tree; pageIndex: its page in
    // "device_power_switch" (-1: none).
    CMpDevicePowerUI(ui::Window& window, ui::Control* root, int pageIndex = -1);
    ui::Control* root() const { return root_; }
    int pageIndex() const { return pageIndex_; }
    // Class number: 1 keyboard, 2 mouse, 3 mousepad, 7 headset.
    void setClass(int classNumber, int variant);
    int classNumber() const { return classNumber_; }
    int variant() const { return variant_; }
    void update(const DevicePowerReport& report);
    void showPowerReport(const std::uint8_t* bytes, std::size_t count) override;

private:
    ui::Window& window_;
    ui::Control* root_;
    int pageIndex_ = -1;
    int classNumber_ = 0;
    int variant_ = 0;
    // Sub-controls, looked up on first use (the phone picture is renamed as it changes).
    bool bound_ = false;
    ui::Control* value_ = nullptr;
    ui::Control* wirelessLogo_ = nullptr;
    ui::Control* progress_ = nullptr;
    ui::Control* status_ = nullptr;
    ui::Control* phoneType_ = nullptr;
    void bind();
};

// A strip item's icon set: its four pictures and the language key of its name.
struct DeviceIconSet {
    std::string normal;
    std::string selected;
    std::string syncNormal;
    std::string syncSelected;
    std::string nameKey;
};
// The set for a kind (1 keyboard, 2 mouse, 3 mousepad with variant 0 hard / 1 soft, 4 and 7
// headset, 5 hub, anything else unknown); none for a mousepad of another variant.
std::optional<DeviceIconSet> deviceIconSet(int kind, int variant);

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
    // The period the timer was last started with; -1 when it is not running.
    int timerInterval(int id) const;
    void stopAllTimers();
    // Runs a connect that is still due at once (something needs the device read now, not when
    // its timer falls due). True when no connect is due afterwards; false when it is still due
    // (a device behind the receiver that does not answer yet).
    bool connectNow();

    void notify(ui::Notification& notification) override;

    // Sub-controls ("device_select", "synchro_device_select", "device_select_name"), found on
    // first use; nullptr when the layout lacks one.
    ui::Control* selectOption();
    ui::Control* syncOption();
    ui::Control* nameLabel();

private:
    friend class DeviceStrip;
    void onTimer(int id);
    void onFrameTimer();
    // The device wants frames again: a resting frame timer starts.
    void resumeFrames();
    void onConnectTimer();
    void onStatusTimer();
    void onReceiverPollTimer();
    void applyImages();
    void bind();
    bool channelConnected() const;
    bool receiverMode() const;

    DeviceStrip& strip_;
    ui::Control* root_;
    CZentrovaUSBDevice* device_ = nullptr;
    CMpDevicePowerUI* indicator_ = nullptr;
    int pageIndex_ = -1;
    int indicatorIndex_ = -1;
    int kind_ = 0;
    int variant_ = 0;
    bool visible_ = true;
    bool nameGiven_ = false;
    std::array<std::string, 4> images_;
    struct RunningTimer {
        int id;
        int ms;
    };
    std::vector<RunningTimer> runningTimers_;
    // The frame timer is not running because the device had no frame to give.
    bool framesResting_ = false;
    // Expires with the item: a device's frame request never reaches an item that is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool bound_ = false;
    ui::Control* select_ = nullptr;
    ui::Control* sync_ = nullptr;
    ui::Control* name_ = nullptr;
};

// What the strip asks of the window it lives in.
struct StripHooks {
    // Closes the secondary windows (the selected device goes away).
    std::function<void()> closeSecondaryWindows;
    // Macro recording is running / end it (the input hook removed, the interface unlocked).
    std::function<bool()> recording;
    std::function<void()> endRecording;
    // Every device object, for setSyncAvailable (without it: the devices linked to the items).
    std::function<std::vector<CZentrovaUSBDevice*>()> allDevices;
    // Tells the window a device behind the receiver came online (1) or went (0); the window
    // answers with onDeviceOnlineChanged (the strip must not re-enter itself from its timer).
    // Without it the strip posts the call to itself through the toolkit.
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
    // The index of the item holding a control (its "device_select" option, its sync mark, ...);
    // -1 when the control belongs to no item.
    int indexOfControl(const ui::Control* control) const;

    // --- strip operations --------------------------------------------------------------------
    void showDeviceItem(int index, bool visible, bool select);
    void hideDeviceItem(int index);
    void selectPreviousDevice();
    void selectNextDevice();
    // The user selected an item's "device_select" option. The strip hears that notification
    // itself (the option is bound to the page); calling it again is harmless.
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
    // The macro recording hooks, set by whoever owns the editors once they exist (empty: none).
    void setRecordingHooks(std::function<bool()> recording, std::function<void()> endRecording) {
        hooks_.recording = std::move(recording);
        hooks_.endRecording = std::move(endRecording);
    }

private:
    friend class CDeviceOptionUI;
    // Hands an online change of an item's device to the window (from the item timers).
    void reportOnline(int index, bool online);
    void onWindowNotify(ui::Notification& n);
    void updateEmptyState(int visible);

    ui::Toolkit& toolkit_;
    ui::Window& window_;
    StripHooks hooks_;
    ui::FunctionReceiver receiver_;
    // Posted work checks that the strip still exists.
    std::shared_ptr<DeviceStrip*> alive_;
    std::vector<std::unique_ptr<CDeviceOptionUI>> items_;
    std::vector<std::unique_ptr<CMpDevicePowerUI>> indicators_;
    int selectedIndex_ = -1;
    int selectedKind_ = 0;
    int selectedVariant_ = 0;
};

} // namespace quasar
