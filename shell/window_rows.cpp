// The main window's rows of the routing table and the operations behind them: the title bar,
// the device strip, the profile bar, the function tabs, the light control, the device buttons of
// the pages and the keyboard's system settings; and the window's device-wide operations (host
// lighting, view activity, previews, game events, the profile switch).

#include <cstdio>

#include "devices/zentrova_usb_device.h"
#include "keymodel/translate.h"
#include "platform/trace.h"
#include "shell/device_directory.h"
#include "shell/device_profile_ui.h"
#include "shell/main_window.h"
#include "shell/messages.h"
#include "shell/secondary_windows.h"
#include "shell/toolkit/attributes.h"

namespace quasar {

namespace {

constexpr const char* kProfileFilter = "Profile Files(*.json)";
constexpr const char* kControllingText = "控制灯光";
constexpr const char* kNotControllingText = "不控制灯光";
// A mouse's DPI stages are numbered 0-4; its settings page has at most this many tabs (a
// larger number selects the first, which the mouse does itself).
constexpr int kDpiStages = 5;
constexpr int kMouseSettingTabs = 16;

} // namespace

void CMainWnd::installRows() {
    using D = RouteDevice;
    auto& r = router_;

    // --- the window itself ---------------------------------------------------------------------
    r.addRow("windowinit", "", D::None, [this](RouteEvent&) { onWindowInit(); });
    r.addRow("windowsize", "", D::None, [this](RouteEvent&) {
        if (!displayChanged_) return;
        displayChanged_ = false;
        fitToMonitor();
    });
    r.addRow("windowactivate", "", D::None, [this](RouteEvent&) {
        active_ = hover_ = true;
        setViewActive(true);
    });
    r.addRow("windowdeactivate", "", D::None, [this](RouteEvent&) {
        active_ = hover_ = false;
        setViewActive(false);
    });
    // The mouse over the window as a whole (its root); over single controls nothing follows.
    for (const char* type : {"msenter", "msleave"}) {
        r.addRow(type, "", D::None, [this](RouteEvent& e) {
            if (!window_ || e.notification.sender != window_->root()) return;
            const bool enter = e.notification.is("msenter");
            trace::line(enter ? "鼠标移入" : "鼠标移出");
            if (active_) return;
            hover_ = enter;
            setViewActive(hover_);
        });
    }
    auto openMacroMenu = [this] {
        if (macroMenu_ && macroMenu_->isOpen()) macroMenu_->close();
        macroMenu_ = toolkit_.createMenu("XML/Menus/macro_action_menu.xml", window_.get());
        if (macroMenu_) macroMenu_->popupAtCursor();
    };
    r.addRow("menu", "", D::None, [this, openMacroMenu](RouteEvent& e) {
        if (!e.notification.sender)
            menuCommand(e.notification.item);
        else if (ui::sameName(e.name, "macro_action"))
            openMacroMenu();
    });
    // The "Insert..." button of the macro steps opens the same menu on a plain click.
    r.addRow("click", "macro_action", D::Keyboard,
             [openMacroMenu](RouteEvent&) { openMacroMenu(); });

    // --- title bar -----------------------------------------------------------------------------
    r.addRow("click", "closebtn", D::None, [this](RouteEvent&) { hideToTray(); });
    r.addRow("click", "nodevice_ok_btn", D::None, [this](RouteEvent&) { window_->hide(); });
    r.addRow("click", "minbtn", D::None, [this](RouteEvent&) { window_->minimize(); });
    r.addRow("click", "maxbtn", D::None, [this](RouteEvent&) { window_->maximize(); });
    r.addRow("click", "restorebtn", D::None, [this](RouteEvent&) { window_->restore(); });
    r.addRow("click", "skinbtn", D::None, [this](RouteEvent&) { openSkinChooser(); });
    r.addRow("click", "setbtn", D::None, [this](RouteEvent&) {
        if (hooks_.openSettings) hooks_.openSettings(false);
    });
    r.addRow("click", "control_light_status", D::None,
             [this](RouteEvent&) { toggleLightControl(); });

    // --- device strip --------------------------------------------------------------------------
    r.addRow("selectchanged", "device_select", D::None, [this](RouteEvent& e) {
        if (e.notification.wParam && hooks_.deviceItemSelected)
            hooks_.deviceItemSelected(e.notification.sender);
    });
    r.addIgnoredRow("selectchanged", "synchro_device_select");
    r.addRow("click", "device_select_prev", D::None, [this](RouteEvent&) {
        if (hooks_.selectAdjacentDevice) hooks_.selectAdjacentDevice(-1);
    });
    r.addRow("click", "device_select_next", D::None, [this](RouteEvent&) {
        if (hooks_.selectAdjacentDevice) hooks_.selectAdjacentDevice(1);
    });

    // --- profile bar and function tabs ---------------------------------------------------------
    addProfileRows();
    for (std::size_t i = 0; i < CDeviceProfileUI::kFunctionTabs.size(); ++i) {
        const int tab = static_cast<int>(i);
        r.addRow("selectchanged", CDeviceProfileUI::kFunctionTabs[i], D::Any,
                 [this, tab](RouteEvent& e) {
                     if (!e.notification.wParam) return; // the tab that lost the mark
                     e.device->showFunctionPage(tab + 1);
                     if (CDeviceProfileUI* bar = currentProfileBar()) bar->selectFunctionTab(tab);
                     if (hooks_.functionPageShown) hooks_.functionPageShown(e.device, tab + 1);
                 });
    }

    // --- device buttons of the pages -----------------------------------------------------------
    r.addRow("click", "default_btn", D::Any, [this](RouteEvent& e) {
        if (message("message_text_22", true) != 1) return;
        if (!directory_ || !directory_->contains(e.device)) return; // gone while asked
        e.device->loadDefaultProfile();
        (void)e.device->writeCurrentKeyTable(0);
        (void)e.device->writeSettingsRecord(0, 0);
    });
    r.addRow("click", "reset_repeat_btn", D::Keyboard, [](RouteEvent& e) {
        if (ui::Control* field = e.device->pageControl("repeat_input_richedit")) field->setText({});
    });
    r.addIndexedRow("click", "windowdeviceset_", 0, 1, D::Any, [this](RouteEvent& e) {
        if (hooks_.openSystemSettings) hooks_.openSystemSettings(e.index);
    });

    // --- the keyboard's system settings page ---------------------------------------------------
    // The device acts on the controls of its own page; the routing hands each notification to
    // the current device only, once.
    auto toDevice = [](RouteEvent& e) { e.device->handlePageNotification(e.notification); };
    for (const char* name : {"winlockflag_option", "wflag_option", "6flag_option"})
        r.addRow("selectchanged", name, D::Keyboard, toDevice);
    r.addIndexedRow("selectchanged", "polling_rate_option_", 0, 3, D::Any, toDevice);
    r.addIndexedRow("selectchanged", "repeat_delay_check_", 0, 3, D::Keyboard, toDevice);
    r.addRow("valuechanged", "repeat_rate_slider", D::Keyboard, toDevice);

    // --- the mouse's page ----------------------------------------------------------------------
    // As for the keyboard: the current mouse acts on the controls of its own page.
    constexpr int lastStage = kDpiStages - 1;
    for (const char* prefix : {"DPI_enable_check_", "DPI_select_check_"})
        r.addIndexedRow("selectchanged", prefix, 0, lastStage, D::Mouse, toDevice);
    r.addIndexedRow("selectchanged", "mouse_device_seting_option_", 0, kMouseSettingTabs - 1,
                    D::Mouse, toDevice);
    for (const char* name : {"pointer_precision_check", "scrolls_page_check"})
        r.addRow("selectchanged", name, D::Mouse, toDevice);
    // A stage's slider: stored when let go, only shown while dragged (the mouse tells them apart).
    for (const char* type : {"valuechanged", "movevaluechanged"})
        r.addIndexedRow(type, "DPI_slider_", 0, lastStage, D::Mouse, toDevice);
    r.addIndexedRow("killfocus", "DPI_edit_", 0, lastStage, D::Mouse, toDevice);
    for (const char* name : {"pointer_speed_slider", "scroll_speed_slider", "double_click_slider"})
        r.addRow("valuechanged", name, D::Mouse, toDevice);
    // The single-slider DPI display: its slider and field only show values, nothing is sent.
    r.addIndexedRow("movevaluechanged", "norvo_DPI_slider_", 0, lastStage, D::Mouse, toDevice);
    r.addIndexedRow("killfocus", "norvo_DPI_edit_", 0, lastStage, D::Mouse, toDevice);
    r.addIndexedRow("click", "DPI_color_option_", 0, lastStage, D::Mouse,
                    [this](RouteEvent& e) { pickDpiStageColour(e.device, e.index); });
    // The keyboard's rubber band only marks the key buttons, which the panel has done.
    r.addIgnoredRow("click_select_end", "device_key_light");

    // Names that are known and do nothing.
    r.addIgnoredRow("itemclick", "");
    r.addIgnoredRow("textchanged", "");
    r.addIgnoredRow("click_wpremove", "");
    r.addIgnoredRow("click_wpedit", "");
}

void CMainWnd::addProfileRows() {
    using D = RouteDevice;
    auto& r = router_;
    auto withBar = [this](auto fn) {
        return [this, fn](RouteEvent& e) {
            if (directory_ && directory_->profileBarOf(e.device))
                fn(e, *directory_->profileBarOf(e.device));
        };
    };
    r.addRow("itemselect", "device_profile_combo", D::Any,
             [this](RouteEvent& e) { startProfileSwitch(e.device); });
    // A list change is told to the directory's listeners at once (the session bus lists the
    // profiles), rather than at their next look.
    auto told = [this](RouteEvent& e, bool changed) {
        if (changed && directory_) directory_->profileChanged(e.device);
    };
    r.addRow("click", "device_add_btn", D::Any,
             withBar([told](RouteEvent& e, CDeviceProfileUI& bar) { told(e, bar.addProfile()); }));
    r.addRow("click", "device_sub_btn", D::Any,
             withBar([this](RouteEvent& e, CDeviceProfileUI& bar) {
                 if (!bar.deleteProfile()) return;
                 // The device leaves the deleted profile for the one the list now selects.
                 std::string error;
                 if (directory_->selectProfile(e.device, bar.selectedIndex(), error) != 0 &&
                     !error.empty())
                     message(error, false, true);
             }));
    r.addRow("click", "device_copy_btn", D::Any,
             withBar([told](RouteEvent& e, CDeviceProfileUI& bar) { told(e, bar.copyProfile()); }));
    r.addRow("click", "device_import_btn", D::Any,
             withBar([this, told](RouteEvent& e, CDeviceProfileUI& bar) {
                 if (bar.selectedIndex() < 0) return;
                 const std::string path = chooseProfileFile(false, {});
                 if (!path.empty()) told(e, bar.importProfile(path));
             }));
    r.addRow("click", "device_export_btn", D::Any,
             withBar([this](RouteEvent&, CDeviceProfileUI& bar) {
                 if (bar.selectedIndex() < 0) return;
                 const std::string path = chooseProfileFile(true, bar.selectedName() + ".json");
                 if (!path.empty()) bar.exportProfile(path);
             }));
    r.addRow("click", "device_reset_btn", D::Any,
             withBar([this](RouteEvent& e, CDeviceProfileUI& bar) {
                 if (message("message_text_22", true) != 1) return;
                 // The device may have gone while the question was open.
                 if (!directory_->contains(e.device) || directory_->profileBarOf(e.device) != &bar)
                     return;
                 resetProfileOnDevice(e.device, &bar);
             }));
    r.addRow("click", "device_profile_edit_save_btn", D::Any,
             withBar([this, told](RouteEvent& e, CDeviceProfileUI& bar) {
                 const std::string name = bar.nameEditText();
                 if (name.empty()) return;
                 const int result = bar.renameProfile(name);
                 told(e, result == ProfileLibrary::RenameDone);
                 if (result == ProfileLibrary::RenameNameUsed)
                     message("message_text_5", false);
                 else if (result == ProfileLibrary::RenameBlank)
                     message("message_text_25", false);
             }));
    r.addRow("click", "profile_fun_spread_btn", D::Any,
             withBar([](RouteEvent&, CDeviceProfileUI& bar) {
                 bar.showProfileMenu(!bar.isProfileMenuShown());
             }));
}

void CMainWnd::pickDpiStageColour(CZentrovaUSBDevice* device, int stage) {
    if (isColourPickerOpen()) return;
    ui::Control* swatch = device->pageControl("DPI_color_option_" + std::to_string(stage));
    ui::Argb colour = swatch ? swatch->bkColor() : 0;
    if (openColourPicker(colour) != 1) return;
    // The device may have gone while the picker was open.
    if (!directory_ || !directory_->contains(device)) return;
    // The swatch is where the page keeps a stage's colour. Keeping it in the profile's stage list
    // is the mouse object's part, which it does not do yet.
    if (swatch) swatch->setBkColor(0xFF000000 | colour);
    (void)device->saveProfile();
    (void)device->writeSettingsRecord(0, 0);
}

void CMainWnd::resetProfileOnDevice(CZentrovaUSBDevice* device, CDeviceProfileUI* bar) {
    if (!bar->resetProfile()) return;
    device->loadProfile();
    device->refreshView();
    (void)device->writeSettingsRecord(0, 0);
    const std::string cls = device->className();
    if (cls == "keyboard" || cls == "mouse") {
        const int result = device->writeMacros(device->collectUsedMacros());
        if (result == -1) {
            message("message_text_7", false);
        } else if (result > 0) {
            char text[256];
            std::snprintf(text, sizeof text, translateKey("message_text_16").c_str(), result);
            if (ui::Control* c = window_->findControl("str_test")) c->setText(text);
            if (cls == "mouse") message(text, false, true);
        } else if (result != 0) {
            trace::printf("profile reset: macros not written (%d)\n", result);
        }
        (void)device->writeCurrentKeyTable(0);
    }
    if (hooks_.profileReset) hooks_.profileReset(device);
}

int CMainWnd::message(const std::string& text, bool question, bool formatted) {
    if (dialogs_.message) return dialogs_.message(text, question, formatted);
    return showMessage(window_.get(), "tips_text", text, dpi_, formatted, question ? 1 : 0);
}

std::string CMainWnd::chooseProfileFile(bool save, const std::string& suggestedName) {
    if (dialogs_.chooseProfileFile) return dialogs_.chooseProfileFile(save, suggestedName);
    return save ? toolkit_.chooseSaveFile(window_.get(), kProfileFilter, suggestedName)
                : toolkit_.chooseOpenFile(window_.get(), kProfileFilter);
}

// ------------------------------------------------------------------ devices as a whole

std::vector<CZentrovaUSBDevice*> CMainWnd::devicesWithLights() const {
    std::vector<CZentrovaUSBDevice*> out;
    if (!directory_) return out;
    for (CZentrovaUSBDevice* d : directory_->devices())
        if (d->className() != "HD") out.push_back(d); // headsets have no host lighting
    return out;
}

void CMainWnd::setHostLighting(bool on) {
    for (CZentrovaUSBDevice* d : devicesWithLights())
        d->applyHostLighting(on);
}

void CMainWnd::setViewActive(bool on) {
    for (CZentrovaUSBDevice* d : devicesWithLights())
        d->setViewActive(on);
}

void CMainWnd::setLightControl(bool on) {
    lightControl_ = on;
    if (window_)
        if (ui::Control* c = window_->findControl("control_light_status"))
            c->setTextKey(on ? kControllingText : kNotControllingText);
    setHostLighting(on);
}

void CMainWnd::toggleLightControl() {
    const bool on = !lightControl_;
    if (hooks_.lightControlBroadcast) hooks_.lightControlBroadcast(on);
    setLightControl(on);
}

void CMainWnd::updatePreviews() {
    if (!directory_ || !window_) return;
    const bool shown = window_->isVisible() && !window_->isMinimized();
    CZentrovaUSBDevice* current = currentDevice();
    for (CZentrovaUSBDevice* d : directory_->devices())
        d->setPreviewVisible(shown && d == current);
}

void CMainWnd::applyGameEvent(std::int64_t type, std::int64_t effect) {
    if (effect < 0 || effect > 255) {
        trace::printf("game event: effect %lld refused\n", static_cast<long long>(effect));
        return;
    }
    CZentrovaUSBDevice* device = currentDevice();
    // A return still due on another device happens now rather than never.
    if (gameDevice_ && gameDevice_ != device) restoreGameLighting();
    if (!device) return;
    if (type >= 0 && type <= 2)
        device->showGameEffect(static_cast<int>(type), static_cast<int>(effect));
    gameDevice_ = device;
    toolkit_.setTimer(this, kGameRestoreTimer, gameRestoreMs_);
}

void CMainWnd::restoreGameLighting() {
    toolkit_.killTimer(this, kGameRestoreTimer);
    CZentrovaUSBDevice* device = gameDevice_;
    gameDevice_ = nullptr;
    if (device && directory_ && directory_->contains(device)) device->restoreGameEffect();
}

void CMainWnd::startProfileSwitch(CZentrovaUSBDevice* device) {
    // A switch still due for another device is not lost to this one.
    if (profileSwitchDevice_ && profileSwitchDevice_ != device) runProfileSwitch();
    profileSwitchDevice_ = device;
    toolkit_.setTimer(this, kProfileSwitchTimer, profileSwitchMs_);
}

void CMainWnd::runProfileSwitch() {
    toolkit_.killTimer(this, kProfileSwitchTimer);
    CZentrovaUSBDevice* device = profileSwitchDevice_;
    profileSwitchDevice_ = nullptr;
    if (!device || !directory_ || !directory_->contains(device)) {
        trace::line("profile switch: the device is gone");
        return;
    }
    CDeviceProfileUI* bar = directory_->profileBarOf(device);
    if (!bar) return;
    const int index = bar->selectedIndex();
    if (index < 0) return;
    // The bar takes the choice first (its list, name box and the library it works on), then the
    // device is switched and written.
    bar->selectProfile(index, false);
    std::string error;
    if (directory_->selectProfile(device, index, error) != 0 && !error.empty())
        message(error, false, true);
}

} // namespace quasar
