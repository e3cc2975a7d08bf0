/*
 * Attaches lighting editors to device pages and keeps the sync thread's device list current. The
 * constructor registers the host as the window's notifier, attaches, then starts the thread. Every
 * window notification and every routed lighting notification calls attach again. Editors are
 * created by CLightControlUI::attach and held by the device, so the host finds them through
 * lightingEditor, with dynamic_cast telling its own editors from other kinds. The destructor
 * unregisters and stops the thread before it takes editors back.
 */
#include "shell/light_editor_host.h"

#include "devices/zentrova_usb_device.h"
#include "editors/light_control.h"
#include "profiles/side_stores.h"
#include "shell/device_directory.h"
#include "shell/routing.h"

namespace quasar {

LightEditorHost::LightEditorHost(ui::Window& window, DeviceDirectory& devices,
                                 SharedLightSettings& shared, CLightSyncThread::Clock clock)
    : window_(window), devices_(devices), shared_(shared), sync_(shared, std::move(clock)) {
    window_.addNotifier(this);
    attach();
    sync_.start();
}

LightEditorHost::~LightEditorHost() {
    window_.removeNotifier(this);
    sync_.stop();
    // Only editors that are CLightControlUI are removed; a device's other kind of lighting editor
    // stays.
    for (CZentrovaUSBDevice* d : devices_.devices())
        if (d && dynamic_cast<CLightControlUI*>(d->lightingEditor())) d->setLightingEditor(nullptr);
}

void LightEditorHost::attach() {
    const std::vector<CZentrovaUSBDevice*> all = devices_.devices();
    for (CZentrovaUSBDevice* d : all) {
        // Skipped here and retried on the next attach: null devices, devices that already have an
        // editor, and pages with no container.
        if (!d || d->lightingEditor() || !d->pageContainer()) continue;
        LightEditorContext context;
        context.shared = &shared_;
        DeviceDirectory* directory = &devices_;
        // The context asks the directory each time rather than keeping a copy, so same-mode
        // lighting also sees devices added later.
        context.devices = [directory] { return directory->devices(); };
        CLightControlUI::attach(*d, std::move(context));
    }
    // Devices are only ever added while the program runs; the thread sees each new one.
    if (all.size() != known_) {
        known_ = all.size();
        sync_.setDevices(all);
    }
}

CLightControlUI* LightEditorHost::editorOf(const CZentrovaUSBDevice* device) const {
    return device ? dynamic_cast<CLightControlUI*>(device->lightingEditor()) : nullptr;
}

void LightEditorHost::addRoutes(NotificationRouter& r) {
    using D = RouteDevice;
    // Each action attaches first, so a device that has just appeared has its editor before the
    // lookup.
    auto toEditor = [this](RouteEvent& e) {
        attach();
        if (CLightControlUI* editor = editorOf(e.device)) editor->handle(e.notification);
    };
    for (const char* name : {"deng_same_mode", "Close_bkColor_btn"})
        r.addRow("click", name, D::Any, toEditor);
    for (const char* name : {"custom_bright_color_btn", "custom_off_color_btn"})
        r.addRow("click", name, D::Keyboard, toEditor);
    // These rows cover "color_option_0" up to kColourSlots - 1, and the same range for the audio
    // colours.
    r.addIndexedRow("click", "color_option_", 0, kColourSlots - 1, D::Any, toEditor);
    r.addIndexedRow("click", "audiocolor_option_", 0, kColourSlots - 1, D::Any, toEditor);
    // A key of the picture: on a keyboard's lighting page it takes the custom colour; on the
    // other pages the device and the editors it carries take it, as before.
    r.addIndexedRow("click", "key_", 0, CZentrovaUSBDevice::kMaxKeys - 1, D::Any,
                    [this](RouteEvent& e) {
                        attach();
                        CLightControlUI* editor = editorOf(e.device);
                        // With no lighting editor, or when handle returns false, the device's page
                        // handler receives the key click.
                        if (!editor || !editor->handle(e.notification))
                            e.device->handlePageNotification(e.notification);
                    });
    for (const char* name :
         {"deng_FXL_check", "deng_FXR_check", "deng_7color_check", "deng_7audiocolor_check",
          "audio_BkColor_check", "audio_FgColor_check"})
        r.addRow("selectchanged", name, D::Any, toEditor);
    for (const char* name : {"deng_light_slider", "deng_speed_slider"})
        r.addRow("valuechanged", name, D::Any, toEditor);
    for (const char* name : {"light_combo_modeSelect", "light_combo_audiomodeSelect"})
        r.addRow("itemselect", name, D::Any, toEditor);
    // These two combos are routed only for keyboards.
    for (const char* name : {"light_combo_custommodeSelect", "light_combo_ZZCCmodeSelect"})
        r.addRow("itemselect", name, D::Keyboard, toEditor);
    for (const char* name : {"deng_edit_R", "deng_edit_G", "deng_edit_B", "deng_audioedit_R",
                             "deng_audioedit_G", "deng_audioedit_B"})
        r.addRow("killfocus", name, D::Any, toEditor);
    for (const char* name : {"deng_Color_Pallet", "deng_audioColor_Pallet"})
        r.addRow("colorchanged", name, D::Any, toEditor);
}

void LightEditorHost::notify(ui::Notification&) {
    attach();
}

} // namespace quasar
