#pragma once
// The program's one top-level window and its controller: title bar, tray icon and menu, showing
// and hiding, size fitted to the monitor, language switching, the skin chooser and the secondary
// windows it opens. Device handling plugs in through DeviceHooks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/language.h"
#include "shell/routing.h"
#include "shell/skin_frame.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

class CAboutWnd;
class CColorSelectWnd;
class CDeviceProfileUI;
class CZentrovaUSBDevice;
class DeviceDirectory;

// What the window asks of the device side; every member is optional.
struct DeviceHooks {
    // Number of visible device strip items ("No_device_Link" shows while it is 0).
    std::function<int()> visibleDeviceCount;
    // The status poll of mice and keyboards pauses while the window is hidden.
    std::function<void(bool paused)> setStatusPollPaused;
    // Page texts again after a language switch.
    std::function<void()> refreshPageTexts;
    // Start-up step that starts device discovery; without it the window shows itself once
    // initialised, as the discovery thread's first pass would make it.
    std::function<void()> startDevices;
    // Worker shutdown before the window goes.
    std::function<void()> stopDevices;
    // Firmware-check flag (hides "No_device_Link" together with a visible item).
    std::function<bool()> firmwareChecked;
    // The settings window ("setbtn", "setwnd_menu"); centred or near the title bar.
    std::function<void(bool centred)> openSettings;
    // Menu commands the window does not handle itself.
    std::function<void(const std::string& item)> menuCommand;

    // The device strip's rows: an item's "device_select" option (the sender) was selected (for
    // a strip that does not take its items' selection itself), "device_select_prev" /
    // "device_select_next" (step -1 / +1).
    std::function<void(ui::Control* sender)> deviceItemSelected;
    std::function<void(int step)> selectAdjacentDevice;
    // Tells other programs whether this one drives the lights now (the light-control broadcast).
    std::function<void(bool controlling)> lightControlBroadcast;
    // The system's own keyboard (0) or mouse (1) settings.
    std::function<void(int which)> openSystemSettings;
    // Editors: the function page n (1-8) of a device was shown; a profile was reset on the
    // device (the key assignment editor disables its buttons).
    std::function<void(CZentrovaUSBDevice* device, int page)> functionPageShown;
    std::function<void(CZentrovaUSBDevice* device)> profileReset;
};

// The questions and choices the window asks of the user. Empty members use the program's own
// message window and file dialogs.
struct UserDialogs {
    // A message by language key; question: OK and Cancel. 1 confirmed, 0 otherwise.
    // formatted: the text is already the text to show, not a key.
    std::function<int(const std::string& text, bool question, bool formatted)> message;
    // A profile file to import (save false) or a place to export to (save true); "" cancelled.
    std::function<std::string(bool save, const std::string& suggestedName)> chooseProfileFile;
};

// Result of the monitor rule: DPI 144 when the monitor is wider than 1500 and taller than 960
// pixels, else 96.
int monitorDpi(int monitorWidth, int monitorHeight);

class CMainWnd : public ui::NotifyReceiver {
public:
    static constexpr const char* kClassName = "MainWnd";
    static constexpr const char* kLayout = "XML_MAIN";
    static constexpr int kBaseWidth = 1000;
    static constexpr int kBaseHeight = 640;

    explicit CMainWnd(ui::Toolkit& toolkit);
    ~CMainWnd() override;
    CMainWnd(const CMainWnd&) = delete;
    CMainWnd& operator=(const CMainWnd&) = delete;

    // The process's main window (set by InitWindow), or nullptr.
    static CMainWnd* instance();

    // Builds the window from the main layout and runs InitWindow. False when the layout cannot
    // be built (the caller reports it).
    [[nodiscard]] bool create();
    ui::Window* window() const { return window_.get(); }
    ui::Toolkit& toolkit() const { return toolkit_; }
    DeviceHooks& hooks() { return hooks_; }
    UserDialogs& dialogs() { return dialogs_; }
    // The device objects (the device manager); nullptr: none. Set before the window shows.
    void setDeviceDirectory(DeviceDirectory* directory);
    DeviceDirectory* deviceDirectory() const { return directory_; }
    // The routing table: the editors add their rows here.
    NotificationRouter& router() { return router_; }
    CZentrovaUSBDevice* currentDevice() const;

    // Called once the window has been shown for the first time (screenshots, benchmarks).
    void setOnFirstShown(std::function<void()> fn) { onFirstShown_ = std::move(fn); }
    // A device page layout shown in "device_switch" without a device (screenshots).
    [[nodiscard]] bool showPreviewPage(const std::string& layout);

    // Window messages (private numbers and the registered ones).
    std::int64_t handleMessage(unsigned msg, std::int64_t wParam, std::int64_t lParam);
    void notify(ui::Notification& n) override;

    // --- operations ---------------------------------------------------------------------------
    void bringToFront();
    void toggleFromTray();
    void hideToTray();
    void fitToMonitor();
    // A quiet line in the title bar about something the program cannot offer right now: the
    // language key of its text (it follows language switches) and the details as its tool tip.
    // An empty key hides it.
    void showServiceNotice(const std::string& textKey, const std::string& details);
    void closeSecondaryWindows();
    void menuCommand(const std::string& item);
    void applySkinChange(const SkinChange& change);
    void openSkinChooser();
    void openAbout();
    // Runs the colour picker for a colour; returns the picker's result (1 chosen, 0 closed, 2 no
    // palette) and the chosen colour through `colour`. Nothing (-1) while one is open.
    int openColourPicker(ui::Argb& colour);
    // "DPI_color_option_" + stage of a mouse's page: the picker opens on the stage's colour (the
    // swatch's background) and a chosen colour goes back onto the swatch; the profile is saved
    // and the settings record written.
    void pickDpiStageColour(CZentrovaUSBDevice* device, int stage);
    // Ends the program: closes the secondary windows, stops the devices, removes the tray icon
    // and ends the loop.
    void destroy();

    // --- lights ---------------------------------------------------------------------------------
    // Whether this program drives the device lights (the light-control state, 0 or 1). Setting
    // it shows it on "control_light_status" and switches host lighting of every device.
    void setLightControl(bool on);
    bool lightControl() const { return lightControl_; }
    // "control_light_status": the state flips and other programs are told.
    void toggleLightControl();
    void setHostLighting(bool on);
    void setViewActive(bool on);
    bool isActive() const { return active_; }
    bool isHovered() const { return hover_; }
    // A game asks for an effect for a moment (type 0 remembers the effect to return to, 1 and 2
    // keep it). Effects outside 0-255 are ignored. The return follows 5 s after the last event,
    // on the device that showed it, and not at all when that device is gone.
    void applyGameEvent(std::int64_t type, std::int64_t effect);
    void restoreGameLighting();
    // The keyboard pictures step and paint only while shown: the current device's page in a
    // visible, not minimised window. Call after anything that changes which page is shown.
    void updatePreviews();

    // --- profile bar ---------------------------------------------------------------------------
    // The current device's profile bar, or nullptr.
    CDeviceProfileUI* currentProfileBar() const;
    // The profile switch 400 ms after a selection in the list, for the device it was started for.
    void startProfileSwitch(CZentrovaUSBDevice* device);
    void runProfileSwitch();
    bool profileSwitchPending() const { return profileSwitchDevice_ != nullptr; }
    bool gameRestorePending() const { return gameDevice_ != nullptr; }
    static constexpr int kProfileSwitchTimer = 1055;
    static constexpr int kGameRestoreTimer = 1066;
    // The delays of the two timers (400 ms and 5000 ms; tests shorten them).
    void setDelays(int profileSwitchMs, int gameRestoreMs) {
        profileSwitchMs_ = profileSwitchMs;
        gameRestoreMs_ = gameRestoreMs;
    }

    // --- language -----------------------------------------------------------------------------
    void setLanguage(int index);
    int language() const { return language_; }
    int dpi() const { return dpi_; }
    // The primary screen's size taken at start-up (device settings writes carry it).
    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    const std::string& currentFontFace() const { return fontFace_; }

    // State for tests and tools.
    bool trayAvailable() const;
    bool isAboutOpen() const { return about_ != nullptr; }
    bool isColourPickerOpen() const { return picker_ != nullptr; }
    CColorSelectWnd* colourPicker() const { return picker_; }
    CSkinFrame* skinFrame() const { return skinFrame_.get(); }

private:
    void initWindow();
    void onWindowInit();
    void onTimer(int id);
    void updateNoDeviceLink();
    void setPollPaused(bool paused);
    void openTrayMenu();
    int visibleDevices() const;
    void shownFirstTime();
    void installRows();
    void addProfileRows();
    void resetProfileOnDevice(CZentrovaUSBDevice* device, CDeviceProfileUI* bar);
    int message(const std::string& text, bool question, bool formatted = false);
    std::string chooseProfileFile(bool save, const std::string& suggestedName);
    std::vector<CZentrovaUSBDevice*> devicesWithLights() const;

    ui::Toolkit& toolkit_;
    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<ui::TrayIcon> tray_;
    std::unique_ptr<ui::Menu> trayMenu_;
    std::unique_ptr<ui::Menu> macroMenu_;
    std::unique_ptr<CSkinFrame> skinFrame_;
    CAboutWnd* about_ = nullptr;
    CColorSelectWnd* picker_ = nullptr;
    DeviceHooks hooks_;
    UserDialogs dialogs_;
    DeviceDirectory* directory_ = nullptr;
    NotificationRouter router_;
    bool lightControl_ = true;
    bool active_ = false;
    bool hover_ = false;
    CZentrovaUSBDevice* profileSwitchDevice_ = nullptr;
    CZentrovaUSBDevice* gameDevice_ = nullptr;
    int profileSwitchMs_ = 400;
    int gameRestoreMs_ = 5000;
    std::function<void()> onFirstShown_;
    bool firstShown_ = false;
    bool initialised_ = false;
    bool destroyed_ = false;
    bool displayChanged_ = false;
    int dpi_ = 96;
    int language_ = -1;
    std::string fontFace_;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
};

} // namespace quasar
