#pragma once
// The device object base: one object per attached device, owner of its command channel, its
// event interfaces, its key and light tables, its lighting state and its profile. The object
// reaches its page only through the window toolkit's contract and works with no page at all:
// every control it does not find is skipped, which is how quasarctl and the tests drive devices.
//
// Set-up order (the device manager, quasarctl and the tests call them in this order):
//   setPageLayoutFile, setMainWindow, setKeyCount, setLightCount, setOptionRow, setBatteryFlag,
//   setDataRoot, setClassName, setBatteryIndicator, setDeviceIdentity, setClassIndex,
//   setLightStoreName, then bindPageWidgets.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicelink/command_channel.h"
#include "devicelink/device_tables.h"
#include "devices/event_listener.h"
#include "devices/key_editor_view.h"
#include "devices/light_canvas.h"
#include "devices/lighting_editor_link.h"
#include "profiles/profile_document.h"
#include "shell/toolkit/control.h"
#include "shell/toolkit/notify.h"
#include "shell/toolkit/window.h"

namespace quasar {

// The event interface kinds attachEventInterface takes.
inline constexpr int kEventCable = 1;
inline constexpr int kEventReceiver = 9;

// How long a device's listeners get to end when they are stopped.
inline constexpr std::uint32_t kListenerStopTimeoutMs = 500;

// Timer id of the sync timer an event starts (the strip item's timer 1002, 50 ms).
inline constexpr int kSyncTimerId = 1002;
inline constexpr int kSyncTimerMs = 50;

// Receives the battery report a device reads (up to 64 bytes; the window's indicator).
class PowerReportSink {
public:
    virtual ~PowerReportSink() = default;
    virtual void showPowerReport(const std::uint8_t* bytes, std::size_t count) = 0;
};

class CZentrovaUSBDevice : public ui::NotifyReceiver {
public:
    // The most key positions and lights a device class has.
    static constexpr int kMaxKeys = 170;
    static constexpr int kMaxLights = 170;

    // timeouts: of the command channel (tests of silent devices give a few milliseconds).
    explicit CZentrovaUSBDevice(ChannelTimeouts timeouts = {});
    ~CZentrovaUSBDevice() override;
    CZentrovaUSBDevice(const CZentrovaUSBDevice&) = delete;
    CZentrovaUSBDevice& operator=(const CZentrovaUSBDevice&) = delete;

    // The class name the object reports to the toolkit.
    virtual const char* toolkitClassName() const { return "ZentrovaUSBDevice"; }

    // --- set-up, in this order -------------------------------------------------------------
    void setPageLayoutFile(const std::string& file) { pageLayoutFile_ = file; }
    // The window the page lives in and the container the page is built in; both may be null.
    void setMainWindow(ui::Window* window, ui::Control* pageContainer = nullptr);
    void setKeyCount(int count);
    // Resizes the light widgets and the colour table and clears them to zero.
    void setLightCount(int count);
    void setOptionRow(int row) { optionRow_ = row; }
    void setBatteryFlag(bool flag);
    // The folder below which each class keeps its data ("<root>/<class name>/").
    void setDataRoot(const std::string& root) { dataRoot_ = root; }
    void setClassName(const std::string& name) { className_ = name; }
    void setBatteryIndicator(ui::Control* indicator) { batteryIndicator_ = indicator; }
    // Copies the slot; the device kind and role come from its kind and role columns.
    void setDeviceIdentity(const InterfaceSlot& slot);
    void setLightStoreName(const std::string& name) { lightStoreName_ = name; }

    // --- virtual operations, in slot order ---------------------------------------------------
    virtual void bindPageWidgets();
    virtual int applyProfile() { return 0; }
    virtual void setLightColor(int index, LightEntry entry) { canvas_.setLightColor(index, entry); }
    virtual LightEntry getLightColor(int index) const { return canvas_.getLightColor(index); }
    // One light frame: paints the shown light widgets from the colour table (and sends the frame
    // where the class does). True when it painted. Nothing while the host-lighting flag is clear.
    virtual bool pushLightFrame() { return false; }
    // The period the frame timer restarts with, given the one the strip would use (a device
    // that streams its frames needs every one of them), or kFramesRest: the device has no frame
    // to paint or send now, and the timer rests until the device asks for frames again
    // (framesWanted). A class without frames of its own lets the timer rest for good.
    static constexpr int kFramesRest = -1;
    virtual int frameIntervalMs(int /*specifiedMs*/) const { return kFramesRest; }
    // Who runs the frame timer (the strip item) hears here that a resting timer is wanted
    // again; nullptr: nobody.
    void setFramesWantedHandler(std::function<void()> handler) {
        framesWanted_ = std::move(handler);
    }
    virtual void onConnected() {}
    virtual void onSyncTimer() {}
    virtual void onTimerHook3() {}
    virtual void onTimerHook4() {}
    virtual void pollStatus() {}
    virtual bool isReachable() { return true; }
    virtual void loadProfile() {}
    virtual void refreshView() {}
    virtual void validateMacroKeys() {}
    virtual void loadDefaultProfile() {}
    virtual std::vector<int> collectUsedMacros() { return {}; }
    virtual int writeKeyTable(const KeyList& /*assignments*/, int /*block*/) { return 0; }
    virtual int writeCurrentKeyTable(int /*block*/) { return 0; }
    virtual int writeMacros(const std::vector<int>& /*macros*/) { return 0; }
    virtual int writeSettingsRecord(int /*profile*/, int /*firstByte*/) { return 0; }
    virtual void createDefaultStores() {}
    virtual void setKeyLabelMap(const std::vector<std::uint8_t>& map) { keyLabelMap_ = map; }
    virtual void showFunctionPage(int type);
    virtual int functionPage() const { return functionPage_; }
    virtual void setProfilePaths() {}
    virtual std::string profileName() const { return {}; }
    virtual bool saveProfile() { return false; }
    virtual void setClassIndex(int index) { classIndex_ = index; }
    virtual int classIndex() const { return classIndex_; }
    virtual void setLightSettings(const LightInfoValues& values) { lightState_ = values; }
    // Also shown in the lighting editor.
    virtual void setAudioLightSettings(const AudioLightValues& values);
    virtual AudioLightValues getAudioLightSettings() { return audioLight_; }
    virtual void selectKey(int keyIndex) { selectedKey_ = keyIndex; }
    virtual void feedAudioSpectrum(const std::int32_t* /*data*/, int /*count*/) {}
    virtual void feedAudioLevels(const std::int32_t* /*data*/, int /*count*/) {}

    // --- flags the window sets ---------------------------------------------------------------
    // The program (not the device) drives the lights.
    void setHostLighting(bool on) { hostLighting_ = on; }
    bool hostLighting() const { return hostLighting_; }
    // The main window is active or hovered: previews are repainted only then.
    void setViewActive(bool on) { viewActive_ = on; }
    bool viewActive() const { return viewActive_; }
    // The main window pauses the status poll while it is hidden.
    void setStatusPollPaused(bool paused) { statusPollPaused_ = paused; }
    bool statusPollPaused() const { return statusPollPaused_; }
    // The lighting editor may offer same-mode lighting (more than one device is shown).
    void setSameModeAllowed(bool allowed);
    bool sameModeAllowed() const { return sameModeAllowed_; }
    // The host-lighting flag as the window switches it; a class whose device must be told as
    // well (the cable keyboard switched on) does so here.
    virtual void applyHostLighting(bool on) { setHostLighting(on); }
    // Whether the device's picture is on screen (its page shown in a visible window): previews
    // are stepped and painted only then.
    virtual void setPreviewVisible(bool visible) { previewVisible_ = visible; }
    bool previewVisible() const { return previewVisible_; }

    // --- game events (the window's game messages) ----------------------------------------------
    // A game asks to show `effect` for a moment. variant 0 remembers the effect to return to,
    // 1 and 2 keep the remembered one; the remembered effect is only taken while no game effect
    // is showing, so a second event never makes a game effect the one to return to. False when
    // the class shows no game effects or refuses the variant or effect (nothing changed then).
    // The lighting editor takes these over where it exists.
    virtual bool showGameEffect(int variant, int effect) {
        return lightingEditor_ && lightingEditor_->showGameEffect(variant, effect);
    }
    // Back to the remembered effect; nothing while no game effect is showing.
    virtual void restoreGameEffect() {
        if (lightingEditor_) lightingEditor_->restoreGameEffect();
    }
    virtual bool gameEffectShowing() const {
        return lightingEditor_ && lightingEditor_->gameEffectShowing();
    }

    // --- page notifications ---------------------------------------------------------------------
    // Set by the main window, which routes the notifications of every page to the current device
    // only: the devices then take none from the window themselves. Without a routing window (a
    // page shown alone) each device handles the notifications of its own page.
    static void setPageNotificationsRouted(bool routed);
    static bool pageNotificationsRouted();
    // A notification whose sender is a control of this page (others are ignored).
    void handlePageNotification(ui::Notification& notification);

    // The key assignment editor of the page (nullptr: none); selectKey shows keys in it.
    void setKeyEditorView(KeyEditorView* view) { keyEditor_ = view; }
    KeyEditorView* keyEditorView() const { return keyEditor_; }
    // Where pollStatus hands its battery report (the strip's indicator); nullptr: nowhere.
    void setPowerReportSink(PowerReportSink* sink) { powerSink_ = sink; }
    PowerReportSink* powerReportSink() const { return powerSink_; }

    // --- the lighting editor of the page
    // ---------------------------------------------------------- The device owns it and passes its
    // page's notifications on to it; nullptr removes it.
    void setLightingEditor(std::unique_ptr<LightingEditorLink> editor);
    LightingEditorLink* lightingEditor() const { return lightingEditor_.get(); }

    // --- event interfaces ---------------------------------------------------------------------
    // Opens the event interface of kind 1 (cable) or 9 (receiver) on path and starts its
    // listener. A listener of that kind that is already running is stopped first, so two
    // listeners never read one interface. False when the open failed (no listener then runs).
    bool attachEventInterface(const std::string& path, int kind);
    // The re-attaching form: detaches the kind first.
    struct Reattach {};
    bool attachEventInterface(const std::string& path, int kind, Reattach);
    void detachEventInterface(int kind);
    bool eventInterfaceOpen(int kind) const;

    // --- accessors ------------------------------------------------------------------------------
    CommandChannel& channel() { return channel_; }
    CommandChannel& eventChannel() { return eventChannel_; }
    bool receiverMode() const { return receiverMode_; }
    void setReceiverMode(bool receiver) { receiverMode_ = receiver; }
    const InterfaceSlot& deviceIdentity() const { return deviceIdentity_; }
    int deviceKind() const { return deviceKind_.load(); }
    int role() const { return role_.load(); }
    int keyCount() const { return keyCount_; }
    int lightCount() const { return lightCount_; }
    int optionRow() const { return optionRow_; }
    bool batteryFlag() const { return batteryFlag_; }
    int selectedKey() const { return selectedKey_; }
    const std::string& className() const { return className_; }
    const std::string& pageLayoutFile() const { return pageLayoutFile_; }
    const std::string& lightStoreName() const { return lightStoreName_; }
    void setCurrentProfileName(const std::string& uuid) { currentProfileName_ = uuid; }
    const std::string& currentProfileName() const { return currentProfileName_; }
    const LightInfoValues& lightState() const { return lightState_; }

    // Data locations. Each folder ends in "/"; dataFolder() creates its levels when missing.
    std::string dataFolder() const;
    std::string defaultDataFolder() const;
    std::string defaultProfileFile() const;

    // Key index -> key-table position, key index -> LED (255: none), the third map.
    std::uint8_t keyPosition(int key) const;
    std::uint8_t keyLed(int key) const;
    const std::vector<std::uint8_t>& keyLabelMap() const { return keyLabelMap_; }

    // Widgets found by bindPageWidgets (null when absent).
    ui::Control* keyWidget(int key) const;
    ui::Control* lightWidget(int light) const;
    ui::Control* pageControl(std::string_view name) const;
    ui::Window* window() const { return window_; }
    ui::Control* pageContainer() const { return page_; }

    // The toolkit notification entry: handles notifications whose sender is on this page.
    void notify(ui::Notification& notification) override;

protected:
    // A notification from a control of this page (sender found by name on the page).
    virtual void onPageNotify(ui::Notification& /*notification*/) {}
    // An event from an event listener, on the window thread. cable: from the cable listener.
    virtual void onDeviceEvent(const DeviceEvent& /*event*/, bool /*cable*/) {}
    // An event on the listener thread itself (key events for reactive lighting go from here).
    virtual void onListenerEvent(const DeviceEvent& /*event*/, bool /*cable*/) {}

    // Runs fn on the window thread later when a toolkit exists and this object still does then;
    // at once otherwise.
    void postToWindowThread(std::function<void()> fn);
    // The device has frames again after frameIntervalMs said kFramesRest (window thread).
    void framesWanted() {
        if (framesWanted_) framesWanted_();
    }

    void setKeyMaps(const std::array<std::uint8_t, kMaxKeys>& position,
                    const std::array<std::uint8_t, kMaxKeys>& led);
    // Looks a widget up in the page (null without a page).
    ui::Control* findOnPage(std::string_view name) const;
    // The lighting and audio-light values into the lighting editor, when there is one.
    void showLightingInEditor();

    CommandChannel channel_;
    bool receiverMode_ = false;
    CommandChannel eventChannel_;

    ui::Window* window_ = nullptr;
    ui::Control* page_ = nullptr;
    ui::Control* selectPanel_ = nullptr;
    ui::Control* batteryIndicator_ = nullptr;

    std::string pageLayoutFile_;
    std::string currentProfileName_;
    std::string lightStoreName_ = "norvo_light";
    std::string className_;
    std::string dataRoot_;

    // Set by the window thread when the device manager switches the object's connection; read
    // by the lighting synchronisation thread, which picks devices by kind.
    std::atomic<int> deviceKind_{0};
    std::atomic<int> role_{0};
    int keyCount_ = 0;
    int lightCount_ = 0;
    int optionRow_ = 0;
    int selectedKey_ = -1;
    int functionPage_ = 1;

    std::vector<ui::Control*> keyWidgets_;
    std::vector<ui::Control*> lightWidgets_;

    // The light colour table, the generators and the intensity area.
    LightCanvas canvas_;
    LightInfoValues lightState_;
    AudioLightValues audioLight_;
    bool batteryFlag_ = false;
    std::atomic<bool> hostLighting_{true};
    std::atomic<bool> viewActive_{true};
    std::atomic<bool> statusPollPaused_{false};
    bool previewVisible_ = false;
    bool sameModeAllowed_ = false;
    PowerReportSink* powerSink_ = nullptr;
    std::function<void()> framesWanted_;
    KeyEditorView* keyEditor_ = nullptr;
    InterfaceSlot deviceIdentity_{};
    int classIndex_ = 0;

private:
    Worker& listenerOf(int kind);
    HidDevice& eventDeviceOf(int kind);
    std::mutex& eventLockOf(int kind);
    std::atomic<bool>& eventFlagOf(int kind);
    void startListener(int kind);

    // Guards the two maps: the window thread writes them, listeners read them.
    mutable std::mutex mapsLock_;
    std::array<std::uint8_t, kMaxKeys> keyPositions_;
    std::array<std::uint8_t, kMaxKeys> keyLeds_;
    std::vector<std::uint8_t> keyLabelMap_;

    std::atomic<bool> cableEventOpen_{false};
    std::atomic<bool> receiverEventOpen_{false};
    Worker cableListener_;
    Worker receiverListener_;
    // Work posted to the window thread checks that this object still exists.
    std::shared_ptr<CZentrovaUSBDevice*> alive_;
    std::unique_ptr<LightingEditorLink> lightingEditor_;
};

} // namespace quasar
