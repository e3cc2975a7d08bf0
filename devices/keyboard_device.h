#pragma once
// The 88-key keyboard (kinds 1 and 9): moving configuration between its profile and the keyboard.
// Where each key sits in the keyboard's key table, the key table with the profile's actions, the
// macros the keys use packed into the keyboard's macro memory, the settings record written and
// read back, the per-key colours sent with a profile, the system settings page, and what the
// keyboard's events ask for.
//
// Every write still changes and saves the profile while the keyboard is absent (channel closed);
// device commands are issued only while the channel is open.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/commands.h"
#include "devices/keyboard_lighting.h"
#include "devices/keyboard_records.h"
#include "devices/lighting_worker.h"
#include "devices/zentrova_usb_device.h"
#include "profiles/profile_document.h"

namespace quasar {

// What the keyboard's lighting (the worker, the effect routines) is told by the configuration
// side. Key events arrive on the listener thread; effect selections on the window thread.
class KeyboardLightingHooks {
public:
    virtual ~KeyboardLightingHooks() = default;
    // A key of the board was pressed (state 1) or released (state 2).
    virtual void keyEvent(int keyIndex, int state) = 0;
    // The effect was selected again (it changed, or it is the per-key effect 20).
    virtual void effectSelected(int effect) = 0;
};

// The result codes of writeMacros besides the Parts' 0 (done), -1 (no memory for the image) and
// a positive overflow count.
inline constexpr int kMacrosDeviceFailed = -2; // the keyboard did not take them (lastFailure())

// The message keys shown when macros cannot be written.
inline constexpr const char* kMessageMacrosNoMemory = "message_text_7";
inline constexpr const char* kMessageMacrosOverflow = "message_text_16";

// The per-key colour effect and the number of custom colour groups the lighting page offers.
inline constexpr int kCustomColourEffect = 20;
inline constexpr int kCustomColourGroups = 5;
// A custom colour operation that does not apply (another effect, a key or group out of range):
// nothing changed.
inline constexpr int kStatusCustomRefused = -301;
// How long the lighting worker gets to end when it is stopped.
inline constexpr std::uint32_t kLightingStopTimeoutMs = 1000;

class CZentrovaKeyboardDevice : public CZentrovaUSBDevice {
public:
    // A device command that did not succeed: its name and status code.
    struct Failure {
        std::string step; // "ConfigBegin", "WriteKeyTable", ... ; empty: none
        int status = kStatusOk;
    };

    // The outcome of applying a profile or saving the key assignments.
    struct TransferResult {
        bool ok() const { return message.empty() && failure.step.empty(); }
        // A message key ("message_text_7", "message_text_16") and its number, when the macros
        // were refused before anything was sent; the key table is then not written either.
        std::string message;
        int messageNumber = 0;
        // The first device command that failed.
        Failure failure;
    };

    explicit CZentrovaKeyboardDevice(ChannelTimeouts timeouts = {});
    ~CZentrovaKeyboardDevice() override;

    const char* toolkitClassName() const override { return "ZentrovaKeyboardDevice"; }

    // Sets the object up for a keyboard with no page (quasarctl, tests): the set-up calls of the
    // device manager with the keyboard's rows of the device tables, the data root given (empty:
    // the user's data root).
    void setUpWithoutPage(const InterfaceSlot& identity, const std::string& dataRoot = {});

    // --- base operations the keyboard replaces ----------------------------------------------
    void bindPageWidgets() override;
    int applyProfile() override;
    void onConnected() override;
    void onSyncTimer() override;
    void pollStatus() override;
    bool isReachable() override;
    void loadProfile() override;
    void refreshView() override;
    void validateMacroKeys() override;
    void loadDefaultProfile() override;
    std::vector<int> collectUsedMacros() override;
    int writeKeyTable(const KeyList& assignments, int block) override;
    int writeCurrentKeyTable(int block) override;
    int writeMacros(const std::vector<int>& macros) override;
    int writeSettingsRecord(int profile, int firstByte) override;
    void createDefaultStores() override;
    void setProfilePaths() override;
    std::string profileName() const override { return currentProfileName_; }
    bool saveProfile() override;
    void setClassIndex(int index) override;
    void setLightSettings(const LightInfoValues& values) override;
    void setAudioLightSettings(const AudioLightValues& values) override;
    void feedAudioSpectrum(const std::int32_t* data, int count) override;
    void feedAudioLevels(const std::int32_t* data, int count) override;
    void selectKey(int keyIndex) override;
    // As the base; the Fn key's button (key 110) is marked for page 1 and unmarked for page 2,
    // where the selected key (selectKey) is marked instead.
    void showFunctionPage(int type) override;

    // --- configuration transfer ---------------------------------------------------------------
    // Information block, key table and key-LED map, then buildKeyMaps. 1, or the status of the
    // first command that failed (a refused key-table size: -201). An answered ConfigBegin is always
    // followed by its ConfigEnd.
    int readDeviceConfig();
    void buildKeyMaps();
    // The active profile's settings record read back into the lighting state and the system
    // settings; the profile changes and is saved only when both reads succeeded. 1 or the
    // failing read's status.
    int readActiveSettings();

    // Applies the profile uuid (empty: the current one) to the keyboard in the Parts' order:
    // load, validate the macro keys, refresh, settings record, macros, per-key colours, key
    // table.
    TransferResult applyProfileToDevice(const std::string& uuid = {});
    // Saving the key assignments: macros, key table, profile. Macros that do not fit (or no
    // macro memory) stop it before anything is sent or saved; macros the keyboard refuses stop it
    // before the key table, which would name the macros of the old image (the profile file is
    // saved then).
    TransferResult saveKeyAssignments();

    // Per-key colours (effect 20). They live in the lighting's custom colour array, never in
    // the live colour table the effects rewrite, and are sent by cable only: through the
    // receiver they are only stored (customColoursSent() tells which). Each returns 1 or the
    // failing status of WriteKeyColors.
    //
    // Re-send: the current custom group from the profile into the custom colours, then sent
    // scaled by each entry's brightness.
    int resendCustomColours();
    // The custom colours to the keyboard (scaled or not).
    int sendKeyColours(bool scaled);
    // One key's colour (key index below the light count) at full brightness, while the effect
    // is 20: the custom colours are stored into the current group, the profile is saved and they
    // are sent unscaled. kStatusCustomRefused when the effect is not 20 or the key is out of range.
    int setCustomKeyColour(int key, Rgb colour);
    // Every custom colour := colour at full brightness (bright) or black (off); sent scaled,
    // stored into the current group, profile saved.
    int fillCustomColours(bool bright, Rgb colour = {});
    // The current custom group := group (0 to kCustomColourGroups - 1; kStatusCustomRefused
    // otherwise), in the lighting values and the profile, saved; then its colours re-sent.
    int chooseCustomGroup(int group);
    // True when the last send of per-key colours reached the keyboard (cable, channel open).
    bool customColoursSent() const { return coloursSent_; }

    // --- the lighting worker ------------------------------------------------------------------
    // The host-side effects, drawing into this object's colour table.
    KeyboardLighting& lighting() { return *effects_; }
    LightingWorker& lightingWorker() { return *worker_; }
    // Stops a running worker, hands the lighting the key positions, the custom light list and
    // the effect steps, and starts it (onConnected does this).
    void startLightingWorker();
    void stopLightingWorker();
    // The keyboard's picture is shown (or hidden): the worker steps the effects only while it is
    // (and while the channel is open and the lighting is not linked to the other devices').
    void setPreviewVisible(bool visible) override;
    // Paints the shown light widgets of keys 0-125 from the colour table (black off the
    // lighting page); only when the table changed since the last paint (or the page was
    // switched). Sends nothing. True when it painted. With a page, paints only while the
    // preview is visible and at most once per kPreviewFrameMs: the frame timer runs far faster
    // than a display shows frames, and a picture of lights moves smoothly at 30 frames a second
    // for a fraction of the processor time every frame of the display would take.
    bool pushLightFrame() override;
    static constexpr std::uint64_t kPreviewFrameMs = 33;
    // A keyboard's frame only paints its picture (the keyboard lights itself): the timer need
    // not run faster than the picture is painted while it is shown, and rests while it is
    // hidden (showing the picture asks for frames again).
    int frameIntervalMs(int specifiedMs) const override;
    // Paints the shown preview now, whatever the pacing (a picture taken of the page).
    bool repaintPreview();
    // The clock of the preview's frame pacing (milliseconds; default the monotonic tick count).
    void setPreviewClock(std::function<std::uint64_t()> clock) { previewClock_ = std::move(clock); }
    // The worker follows the channel's open and linked flags (the frame timer and the window
    // call this; it wakes the worker only when the state changes).
    void updateLightingSuspension();

    // --- host lighting and game effects -----------------------------------------------------
    // Switching host lighting on also tells a keyboard on cable (HostLightingOn).
    void applyHostLighting(bool on) override;
    // Effects 0 to kLastGameEffect; the effect is shown on the keyboard and in the preview for
    // the moment, the profile is not changed.
    static constexpr int kLastGameEffect = 30;
    bool showGameEffect(int variant, int effect) override;
    void restoreGameEffect() override;
    bool gameEffectShowing() const override;
    int gameReturnEffect() const { return gameReturn_; }

    // --- system settings (the settings page and quasarctl) -----------------------------------
    // The first four save the profile and send the settings record; the repeat values are only
    // saved. Each returns 1 or the record's failing status (the profile is saved either way).
    int setPollingRate(int rate);
    int setWinLock(bool on);
    int setWFlag(bool on);
    int setSixKey(bool on);
    void setRepeatRate(int rate);
    void setRepeatDelay(int delay);
    // Several of them at once (the session bus): into the profile, saved, shown; nothing is
    // sent (writeSettingsRecord sends them once). False when the profile could not be saved.
    bool setSystemValues(const KeyboardSystemValues& values);
    const KeyboardSystemValues& systemValues() const { return system_; }

    // --- key list -----------------------------------------------------------------------------
    const KeyList& keyList() const { return keys_; }
    // Replaces the key list and writes it into the profile document.
    void replaceKeyList(const KeyList& keys);
    // Puts the entry at the selected key and into the profile; nothing when no key is selected.
    bool storeKeyAssignment(const KeyAssignmentEntry& entry);
    // The key buttons' labels and tool-tips from the key list, and the key-set mark on keys that
    // do something else than their own name says (skipped without a page).
    void refreshKeyLabels();
    // The selected key again in the key editor (after the key list changed under it).
    void showSelectedKey();

    // --- state read from the keyboard ---------------------------------------------------------
    const DeviceInfoBlock& infoBlock() const { return info_; }
    // E of the last valid read; 0 when no key table has been read.
    int keyTableEntries() const { return keyTableEntries_; }
    const std::array<std::uint8_t, kKeyBlockBytes>& keyTableImage() const { return keyTable_; }
    const std::array<std::uint8_t, kKeyBlockBytes>& keyLedMap() const { return keyLedMap_; }
    int activeDeviceProfile() const { return activeProfile_.load(); }
    int secondValue() const { return secondValue_.load(); }
    const SettingsRecord& settingsMirror() const { return mirrorRecord_; }
    const ActiveSettings& activeSettings() const { return mirror_; }
    const Failure& lastFailure() const { return lastFailure_; }
    const std::vector<int>& modeTable() const { return modeTable_; }
    const std::vector<std::string>& macroNames() const { return macroNames_; }
    // The last DevicePowerReport start read by pollStatus.
    const std::array<std::uint8_t, 6>& powerReport() const { return powerReport_; }

    CKeyboardProfiledata& profile() { return profile_; }
    std::string profilePath() const { return profile_.profilePath(); }

    // The process-wide reload flag set by a keyboard's reload request.
    static std::atomic<bool>& reloadFlag();

    void setLightingHooks(KeyboardLightingHooks* hooks) { lighting_ = hooks; }
    // Called on the window thread after each event has been acted on (quasarctl watch, the
    // session bus): a sync or reload request once its re-read has been done, so whoever hears of
    // it reads the keyboard's new settings.
    void setEventObserver(std::function<void(const DeviceEvent&, bool cable)> observer) {
        eventObserver_ = std::move(observer);
    }
    // The profile list is re-read on a reload request: the handler returns the selected profile's
    // UUID (empty: keep the current one).
    void setProfileListReloader(std::function<std::string()> reloader) {
        profileListReloader_ = std::move(reloader);
    }

    // The key index whose key-table position is pos (the first one); -1 for none (255 included).
    int keyOfPosition(int pos) const;

    void notify(ui::Notification& notification) override;

protected:
    void onPageNotify(ui::Notification& notification) override;
    void onDeviceEvent(const DeviceEvent& event, bool cable) override;
    void onListenerEvent(const DeviceEvent& event, bool cable) override;

private:
    bool open() { return channel_.isOpen(); }
    // Records the first failure of a sequence; returns status.
    int note(const char* step, int status);
    void clearFailure() { lastFailure_ = {}; }
    int macroCount();
    // The profile's key list made whole: 170 entries, wrong elements replaced (see .cpp).
    KeyList sanitizedKeyList();
    void showSystemSettings();
    int sendRecordAfterChange();
    // The settings record with these lighting values (the profile's own otherwise).
    int writeSettingsRecordOf(const LightInfoValues& light, int profile, int firstByte);
    // The lighting values on the keyboard and in the preview, the profile unchanged.
    void showLightingOnly(const LightInfoValues& values);
    // Both ConfigBegin/ConfigEnd-bracketed writes.
    int bracketedWrite(const char* step, const std::function<int()>& write);
    // The custom colours into the profile's current group, saved.
    void storeCustomColours();
    // The lighting's lists from the profile.
    void loadLightingLists();

    DeviceInfoBlock info_;
    bool infoRead_ = false; // info_ holds an answer of this keyboard
    int keyTableEntries_ = 0;
    std::array<std::uint8_t, kKeyBlockBytes> keyTable_{};
    std::array<std::uint8_t, kKeyBlockBytes> keyLedMap_{};
    KeyMaps maps_;

    std::atomic<int> activeProfile_{0};
    std::atomic<int> secondValue_{0};
    SettingsRecord mirrorRecord_{};
    ActiveSettings mirror_;

    KeyList keys_;
    KeyboardSystemValues system_;
    CKeyboardProfiledata profile_;

    std::vector<std::string> macroNames_;
    std::vector<int> modeTable_;
    bool storesLoaded_ = false;

    std::array<std::uint8_t, 6> powerReport_{};

    Failure lastFailure_;
    KeyboardLightingHooks* lighting_ = nullptr;
    std::function<void(const DeviceEvent&, bool)> eventObserver_;
    // Sync and reload requests acted on by the coming re-read, told after it.
    std::vector<std::pair<DeviceEvent, bool>> syncEventsToTell_;
    std::function<std::string()> profileListReloader_;

    std::unique_ptr<KeyboardLighting> effects_;
    std::unique_ptr<LightingWorker> worker_;
    bool coloursSent_ = false;

    std::function<std::uint64_t()> previewClock_;
    std::uint64_t lastPaintMs_ = 0;
    bool paintedOnce_ = false;
    bool repaintPending_ = true;
    int suspension_ = -1; // the worker's suspended state as last set (-1: not yet)
    bool gameShowing_ = false;
    int gameReturn_ = -1; // the effect a game event returns to (-1: none taken yet)
};

} // namespace quasar
