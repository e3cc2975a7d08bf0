#pragma once
// The device manager: which supported devices are attached, turned into device objects, their
// pages and their strip items. It keeps a window-thread copy of the interface slots, runs the
// discovery thread, creates the device objects (mouse and keyboard at start-up, mousepad and
// headset on their first arrival), opens and closes their channels as interfaces come and go,
// switches a keyboard or mouse between cable and receiver, and routes event interfaces.
//
// Threads: the discovery thread only posts its notices to the window thread; everything else
// runs on the window thread, except the receiver link queries after a switch to the receiver,
// which run on a worker of their own and post their result back. stop() (and the destructor)
// ends and joins every thread it started.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/command_channel.h"
#include "devicelink/device_tables.h"
#include "devicelink/discovery_loop.h"
#include "platform/file_watch.h"
#include "platform/sync.h"
#include "shell/device_directory.h"
#include "shell/device_strip.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

class CZentrovaUSBDevice;
class CZentrovaKeyboardDevice;

struct DeviceManagerOptions {
    DiscoveryTiming timing;
    std::string devRoot;      // the hidraw folder; empty: $QUASAR_DEV_ROOT or /dev
    ChannelTimeouts timeouts; // of the device objects' command channels
    std::string dataRoot;     // the device objects' data root; empty: the user's
    // The pause between a channel opening and its device being read (the strip item's connect
    // timer); a profile request in that pause reads the device first.
    int connectMs = 500;
    int linkTries = 26; // receiver link queries after a switch to the receiver
    std::uint32_t linkPauseMs = 50;
    // A command interface that was claimed but did not open is given back to discovery after
    // this long, twice as long after each further failure, at most reopenMaxMs.
    std::uint32_t reopenMs = 50;
    std::uint32_t reopenMaxMs = 2000;
};

// What the manager asks of the window it serves; every member is optional.
struct DeviceManagerHooks {
    // The window comes to the front (every arrival).
    std::function<void()> bringToFront;
    // The discovery thread's first pass ended (the window shows itself).
    std::function<void()> firstPassDone;
    // Closes the secondary windows (the selected device goes away).
    std::function<void()> closeSecondaryWindows;
};

class DeviceManager : public DeviceDirectory, public ui::NotifyReceiver {
public:
    // window: the main window with "device_select_layout", "device_switch",
    // "device_power_switch" and "No_device_Link".
    DeviceManager(ui::Toolkit& toolkit, ui::Window& window, DeviceManagerOptions options = {},
                  DeviceManagerHooks hooks = {});
    ~DeviceManager() override;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Start-up: the slots, the mouse and keyboard objects, then the discovery thread. False
    // when the discovery thread could not start (the first-pass hook still runs then, so the
    // window shows). Idempotent.
    bool start();
    // Ends the discovery thread and the link workers (joined), stops the item timers. Idempotent.
    void stop();

    // System suspend and resume. While suspended, arrivals and removals are kept and handled
    // at resume; at resume every connected device is read again and its profile applied again.
    void onSuspend();
    void onResume();
    bool suspended() const { return suspended_; }
    // Arrivals and removals kept while suspended.
    std::size_t queuedNotices() const { return queued_.size(); }

    DeviceStrip& strip() { return *strip_; }
    int visibleDeviceCount() const;
    void setStatusPollPaused(bool paused);
    // The texts the manager put on the window, again after a language switch.
    void refreshTexts();

    // --- the operations of the device manager (window thread) --------------------------------
    void onInterfaceArrived(int slot);
    void onInterfaceRemoved(int slot);
    bool createDeviceObject(int row, int variant);
    bool deviceObjectExists(int slot) const;
    bool partnerConnected(int slot) const;
    CZentrovaUSBDevice* findDeviceObject(const std::vector<CZentrovaUSBDevice*>& list,
                                         const SupportedInterface& key) const;
    void attachCommandInterface(int slot);
    void detachCommandInterface(int slot);
    // Moves the device of cable slot `slot` (whose partner is the receiver) to the cable
    // (toCable) or to the receiver. Nothing when no device object is found.
    void switchConnection(int slot, bool toCable);

    // The window-thread copy of the slots (what the notices said).
    const std::vector<InterfaceSlot>& slots() const { return slots_; }
    // The class list of a kind (1 and 9 keyboards, 2 and 6 mice, 3 mousepads, 7 headsets);
    // empty for other kinds.
    const std::vector<CZentrovaUSBDevice*>& classList(int kind) const;
    // The node refused for lack of permission that the window shows (empty: none).
    const std::string& permissionProblem() const { return permissionNode_; }
    // Whether the discovery thread's first pass has been handled.
    bool firstPassDone() const { return firstPassDone_; }
    // Link-query workers running, and results of finished ones acted on (tests).
    int linkWorkersRunning() const;
    int linkResults() const { return linkResults_; }

    // --- tool modes (screenshots) -------------------------------------------------------------
    // The first pass has been handled, every connected device has been connected (its connect
    // timer has run) and no failed interface waits to be tried again.
    bool settled() const;
    // Starts the current keyboard's lighting as if its page were on screen; its passes so far.
    std::uint64_t startLivePreview();
    // The lighting passes of the current keyboard and the key reactions of every keyboard.
    std::uint64_t livePasses() const;
    std::uint64_t keyReactions() const;
    // True once the current keyboard's lighting has run more than `passes` passes; its light
    // widgets are then painted from the colour table.
    bool livePreviewDrawn(std::uint64_t passes);

    // --- DeviceDirectory ------------------------------------------------------------------------
    std::vector<CZentrovaUSBDevice*> devices() const override;
    std::vector<CZentrovaKeyboardDevice*> keyboards() const override;
    CZentrovaUSBDevice* currentDevice() const override;
    CDeviceProfileUI* profileBarOf(CZentrovaUSBDevice* device) const override;
    // Who builds and keeps the profile bars of the pages (the window's page code).
    void setProfileBars(std::function<CDeviceProfileUI*(CZentrovaUSBDevice*)> bars) {
        profileBars_ = std::move(bars);
    }
    DeviceSummary summarize(CZentrovaUSBDevice* device) const override;
    bool contains(const CZentrovaUSBDevice* device) const override;
    int selectProfile(CZentrovaUSBDevice* device, int index, std::string& error) override;
    int applyCurrentProfile(CZentrovaUSBDevice* device, std::string& error) override;
    std::vector<ClaimedInterface> claimedInterfaces() const override;

    void notify(ui::Notification& notification) override;

private:
    struct LinkJob;
    void handleNotice(const DiscoveryNotice& notice);
    void showPermissionProblem(const std::string& node, const std::string& fixCommand);
    int keySlot(int slot) const;
    void routeEventArrival(int slot);
    void routeEventRemoval(int slot);
    CDeviceOptionUI* itemOf(const CZentrovaUSBDevice* device) const;
    void openFailed(int slot);
    void startLinkQueries(CZentrovaUSBDevice* device);
    void reapLinkJobs(bool all);
    void reapplyAfterResume(CZentrovaUSBDevice* device);
    // The profile list of a class is watched from the moment its first object is made, so a
    // list another program changes reaches the profile listeners (the page's bar, the bus).
    void watchProfileList(const std::string& path, const std::string& className);
    void onProfileListChanged(const std::string& path);
    std::vector<CZentrovaUSBDevice*>& listOf(int kind);

    ui::Toolkit& toolkit_;
    ui::Window& window_;
    DeviceManagerOptions options_;
    DeviceManagerHooks hooks_;
    std::unique_ptr<DeviceStrip> strip_;
    std::function<CDeviceProfileUI*(CZentrovaUSBDevice*)> profileBars_;
    std::vector<InterfaceSlot> slots_;
    std::vector<std::unique_ptr<CZentrovaUSBDevice>> owned_;
    std::vector<CZentrovaUSBDevice*> keyboards_, mice_, mousepads_, headsets_;
    std::vector<CMpDevicePowerUI*> indicators_;
    std::vector<std::uint32_t> reopenDelay_; // per slot: the next give-back delay (0: none due)
    std::unique_ptr<DiscoveryLoop> loop_;
    std::unique_ptr<FileWatch> profileWatch_;
    std::vector<std::pair<std::string, std::string>> watchedLists_; // list path, class name
    std::vector<std::unique_ptr<LinkJob>> linkJobs_;
    Event linkStop_{true};
    std::shared_ptr<DeviceManager*> alive_;
    std::vector<DiscoveryNotice> queued_;
    std::string permissionNode_;
    std::string permissionFix_;
    int linkResults_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    bool suspended_ = false;
    bool firstPassDone_ = false;
};

} // namespace quasar
