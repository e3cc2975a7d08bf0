/*
 * Implements the device object base. The set-up setters size the key and light widget tables and
 * the colour canvas, and bindPageWidgets fills those tables from the page's selection panel. Page
 * notifications go through handlePageNotification to the class hook and then to the lighting
 * editor. Each event interface, cable or receiver, has its own listener worker, HID handle, lock
 * and open flag, chosen by kind; attach and detach stop that listener before touching the handle.
 * Listener events go to onListenerEvent on the listener thread and are then posted to
 * onDeviceEvent on the window thread, where alive_ stops work aimed at a destroyed object.
 */
#include "devices/zentrova_usb_device.h"

#include <filesystem>

#include "platform/program_paths.h"
#include "platform/trace.h"
#include "profiles/data_folders.h"
#include "profiles/jsonfileio.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

CZentrovaUSBDevice::CZentrovaUSBDevice(ChannelTimeouts timeouts)
    : channel_(timeouts), alive_(std::make_shared<CZentrovaUSBDevice*>(this)) {
    // 255 means no position or LED, so keyPosition and keyLed report none until setKeyMaps.
    keyPositions_.fill(255);
    keyLeds_.fill(255);
}

CZentrovaUSBDevice::~CZentrovaUSBDevice() {
    // The editor refers to this object: it goes first.
    lightingEditor_.reset();
    // Listeners first: they use the event interfaces and call into this object.
    detachEventInterface(kEventCable);
    detachEventInterface(kEventReceiver);
    // Timers are killed only when the destructor runs on the window thread.
    if (auto* tk = ui::Toolkit::instance(); tk && tk->isWindowThread()) tk->killTimers(this);
    // After the notifier goes, alive_ is nulled, so work already posted to the window thread skips
    // this object.
    if (window_) window_->removeNotifier(this);
    *alive_ = nullptr;
}

void CZentrovaUSBDevice::setMainWindow(ui::Window* window, ui::Control* pageContainer) {
    window_ = window;
    page_ = pageContainer;
}

void CZentrovaUSBDevice::setKeyCount(int count) {
    // Clamped to 0 through 170: setKeyCount(200) gives 170 and setKeyCount(-3) gives 0. Every
    // widget slot starts null.
    keyCount_ = std::clamp(count, 0, kMaxKeys);
    keyWidgets_.assign(static_cast<std::size_t>(keyCount_), nullptr);
}

void CZentrovaUSBDevice::setLightCount(int count) {
    lightCount_ = std::clamp(count, 0, kMaxLights);
    lightWidgets_.assign(static_cast<std::size_t>(lightCount_), nullptr);
    canvas_.resize(lightCount_);
}

void CZentrovaUSBDevice::setBatteryFlag(bool flag) {
    batteryFlag_ = flag;
    // Applies to an indicator already set; a later setBatteryIndicator does not apply the flag.
    if (batteryIndicator_) batteryIndicator_->setVisible(flag);
}

void CZentrovaUSBDevice::setDeviceIdentity(const InterfaceSlot& slot) {
    deviceIdentity_ = slot;
    deviceKind_ = slot.kind;
    role_ = slot.role;
}

// ------------------------------------------------------------------ page

void CZentrovaUSBDevice::setLightingEditor(std::unique_ptr<LightingEditorLink> editor) {
    lightingEditor_ = std::move(editor);
    // The new editor hears the current permission at once, since setSameModeAllowed may have come
    // earlier.
    if (lightingEditor_) lightingEditor_->setSameModeAllowed(sameModeAllowed_);
}

void CZentrovaUSBDevice::setSameModeAllowed(bool allowed) {
    sameModeAllowed_ = allowed;
    if (lightingEditor_) lightingEditor_->setSameModeAllowed(allowed);
}

void CZentrovaUSBDevice::setAudioLightSettings(const AudioLightValues& values) {
    audioLight_ = values;
    if (lightingEditor_) lightingEditor_->showAudioLight(values);
}

void CZentrovaUSBDevice::showLightingInEditor() {
    if (!lightingEditor_) return;
    lightingEditor_->showLight(lightState_);
    lightingEditor_->showAudioLight(audioLight_);
}

ui::Control* CZentrovaUSBDevice::findOnPage(std::string_view name) const {
    if (!page_) return nullptr;
    return page_->findSubControl(name);
}

ui::Control* CZentrovaUSBDevice::pageControl(std::string_view name) const {
    return findOnPage(name);
}

namespace {

// Depth-first pre-order: a matching child is returned before its descendants and later siblings
// are searched. The root itself is never tested.
ui::Control* firstOfClass(ui::Control* root, const std::string& className) {
    for (ui::Control* child : root->children()) {
        if (child->className() == className) return child;
        if (ui::Control* below = firstOfClass(child, className)) return below;
    }
    return nullptr;
}

// Collects every match in depth-first order, including matches nested inside other matches.
void collectOfClass(ui::Control* root, const std::string& className,
                    std::vector<ui::Control*>& out) {
    for (ui::Control* child : root->children()) {
        if (child->className() == className) out.push_back(child);
        collectOfClass(child, className, out);
    }
}

} // namespace

void CZentrovaUSBDevice::bindPageWidgets() {
    // Without a layout the device has no page widgets, and the counts from setKeyCount and
    // setLightCount are zeroed along with the canvas.
    if (pageLayoutFile_.empty()) {
        keyCount_ = 0;
        lightCount_ = 0;
        keyWidgets_.clear();
        lightWidgets_.clear();
        canvas_.resize(0);
        return;
    }
    // Sizes are kept and entries nulled, so binding again after a page rebuild drops stale
    // pointers.
    std::fill(keyWidgets_.begin(), keyWidgets_.end(), nullptr);
    std::fill(lightWidgets_.begin(), lightWidgets_.end(), nullptr);
    selectPanel_ = nullptr;
    // Without a page, every widget slot stays null.
    if (!page_) return;
    // The first selection panel of the page in tree order (layouts nest it in frames), and the
    // key buttons below it.
    selectPanel_ = firstOfClass(page_, "SelectPanel");
    if (!selectPanel_) return;
    std::vector<ui::Control*> buttons;
    collectOfClass(selectPanel_, "DeviceKeyButton", buttons);
    for (ui::Control* child : buttons) {
        std::string prefix;
        int number = 0;
        // Only a button whose name splits into prefix "key_" and a number below keyCount_ fills
        // that slot; a later button with the same number replaces it.
        if (splitIndexedName(child->name(), prefix, number) && prefix == "key_" && number >= 0 &&
            number < keyCount_)
            keyWidgets_[static_cast<std::size_t>(number)] = child;
        // The light index comes from the user data, not the name, so one button can be both a key
        // and a light.
        if (splitIndexedName(child->userData(), prefix, number) && prefix == "light_" &&
            number >= 0 && number < lightCount_) {
            lightWidgets_[static_cast<std::size_t>(number)] = child;
            if (auto* key = ui::as<ui::IDeviceKeyButton>(child)) key->setLight(true, 0xFFFFFF, 255);
        }
    }
}

ui::Control* CZentrovaUSBDevice::keyWidget(int key) const {
    // Out-of-range keys read as null, including every key after a bind without a layout.
    if (key < 0 || key >= static_cast<int>(keyWidgets_.size())) return nullptr;
    return keyWidgets_[static_cast<std::size_t>(key)];
}

ui::Control* CZentrovaUSBDevice::lightWidget(int light) const {
    if (light < 0 || light >= static_cast<int>(lightWidgets_.size())) return nullptr;
    return lightWidgets_[static_cast<std::size_t>(light)];
}

void CZentrovaUSBDevice::showFunctionPage(int type) {
    functionPage_ = type;
    ui::Control* function = findOnPage("device_function_switch");
    ui::Control* keyFunction = findOnPage("device_key_function_switch");
    if (!function || !keyFunction) return;
    // The switch picks pages on two controls. Types 3, 8 and 5 set only the function switch and
    // return. Every other type sets a key-function page and then puts the function switch on page
    // 0. For example, type 4 on kind 1 gives function page 3; on kind 5 it gives key-function page
    // 2 and function page 0.
    switch (type) {
    case 2:
    case 6:
        keyFunction->selectPage(1);
        break;
    case 3:
    case 8:
        function->selectPage(1);
        return;
    case 4:
        if (deviceKind_ == 1 || deviceKind_ == 2) {
            function->selectPage(3);
            return;
        }
        keyFunction->selectPage(2);
        break;
    case 7:
        keyFunction->selectPage(2);
        break;
    case 5:
        function->selectPage(2);
        return;
    default:
        keyFunction->selectPage(0);
        break;
    }
    function->selectPage(0);
}

namespace {
// Shared by every device object in the process.
std::atomic<bool> gPageNotificationsRouted{false};
} // namespace

void CZentrovaUSBDevice::setPageNotificationsRouted(bool routed) {
    gPageNotificationsRouted = routed;
}

bool CZentrovaUSBDevice::pageNotificationsRouted() {
    return gPageNotificationsRouted;
}

void CZentrovaUSBDevice::notify(ui::Notification& n) {
    // When routed, the window calls handlePageNotification itself.
    if (gPageNotificationsRouted) return;
    handlePageNotification(n);
}

void CZentrovaUSBDevice::handlePageNotification(ui::Notification& n) {
    if (!n.sender || !page_) return;
    const std::string name = n.sender->name();
    // The sender must be the very control found under its name on this page. An unnamed control,
    // or a same-named control on another page, is ignored.
    if (name.empty() || findOnPage(name) != n.sender) return;
    trace::line("测试成功   、n");
    // The class hook runs before the editor; the editor's result is not used.
    onPageNotify(n);
    if (lightingEditor_) lightingEditor_->handle(n);
}

// ------------------------------------------------------------------ maps

void CZentrovaUSBDevice::setKeyMaps(const std::array<std::uint8_t, kMaxKeys>& position,
                                    const std::array<std::uint8_t, kMaxKeys>& led) {
    // Both maps change under one lock, so a listener never pairs a position from one set with an
    // LED from another.
    std::lock_guard lock(mapsLock_);
    keyPositions_ = position;
    keyLeds_ = led;
}

std::uint8_t CZentrovaUSBDevice::keyPosition(int key) const {
    // An out-of-range key reads as 255, the same as an unmapped one, without taking the lock.
    if (key < 0 || key >= kMaxKeys) return 255;
    std::lock_guard lock(mapsLock_);
    return keyPositions_[static_cast<std::size_t>(key)];
}

std::uint8_t CZentrovaUSBDevice::keyLed(int key) const {
    if (key < 0 || key >= kMaxKeys) return 255;
    std::lock_guard lock(mapsLock_);
    return keyLeds_[static_cast<std::size_t>(key)];
}

// ------------------------------------------------------------------ data locations

std::string CZentrovaUSBDevice::dataFolder() const {
    // For example, root "/data" and class "Kb" give "/data/Kb/". Creation errors are ignored
    // through ec, and the path is returned anyway.
    std::string root = dataRoot_.empty() ? dataRootFolder() : dataRoot_;
    if (!root.empty() && root.back() != '/') root += '/';
    const std::string folder = root + className_ + "/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::string CZentrovaUSBDevice::defaultDataFolder() const {
    return quasar::defaultDataFolder();
}

std::string CZentrovaUSBDevice::defaultProfileFile() const {
    return defaultDataFolder() + className_ + ".Json";
}

// ------------------------------------------------------------------ event interfaces

Worker& CZentrovaUSBDevice::listenerOf(int kind) {
    // Any kind other than the receiver maps to the cable; callers check the kind before this.
    return kind == kEventReceiver ? receiverListener_ : cableListener_;
}

HidDevice& CZentrovaUSBDevice::eventDeviceOf(int kind) {
    return kind == kEventReceiver ? eventChannel_.receiverInterface()
                                  : eventChannel_.cableInterface();
}

std::mutex& CZentrovaUSBDevice::eventLockOf(int kind) {
    return kind == kEventReceiver ? eventChannel_.secondLock() : eventChannel_.ioLock();
}

std::atomic<bool>& CZentrovaUSBDevice::eventFlagOf(int kind) {
    return kind == kEventReceiver ? receiverEventOpen_ : cableEventOpen_;
}

bool CZentrovaUSBDevice::eventInterfaceOpen(int kind) const {
    return kind == kEventReceiver ? receiverEventOpen_.load() : cableEventOpen_.load();
}

bool CZentrovaUSBDevice::attachEventInterface(const std::string& path, int kind) {
    // Only kinds 1 and 9 are accepted; anything else returns false with nothing touched.
    if (kind != kEventCable && kind != kEventReceiver) return false;
    HidDevice& device = eventDeviceOf(kind);
    // One listener per interface: a listener of an earlier attach is ended before the interface
    // is reopened under it.
    stopWorker(listenerOf(kind), kListenerStopTimeoutMs, [&] { device.cancelEvent().set(); });
    (void)device.cancelEvent().tryConsume(); // a cancel no read took must not linger
    bool opened = false;
    {
        std::lock_guard lock(eventLockOf(kind));
        // The flag is cleared under the lock before the close, so the listener's keep-running
        // check fails before the handle changes.
        eventFlagOf(kind) = false;
        device.close();
        opened = device.open(path, HidOpenOptions{.readAccess = true,
                                                  .writeAccess = true,
                                                  .overlapped = true,
                                                  .shareReadOnly = false});
        eventFlagOf(kind) = opened;
    }
    // A failed open leaves the kind closed, its flag false and no listener running.
    if (opened) startListener(kind);
    return opened;
}

bool CZentrovaUSBDevice::attachEventInterface(const std::string& path, int kind, Reattach) {
    detachEventInterface(kind);
    return attachEventInterface(path, kind);
}

void CZentrovaUSBDevice::detachEventInterface(int kind) {
    if (kind != kEventCable && kind != kEventReceiver) return;
    HidDevice& device = eventDeviceOf(kind);
    // The stop and the cancel are both given before the listener may block again: the cancel
    // signal stays set until a read takes it, so a stop that comes just before a read is never
    // lost.
    stopWorker(listenerOf(kind), kListenerStopTimeoutMs, [&] { device.cancelEvent().set(); });
    (void)device.cancelEvent().tryConsume(); // a cancel no read took must not linger
    // An interface that is already closed is not closed again.
    if (!eventFlagOf(kind)) return;
    std::lock_guard lock(eventLockOf(kind));
    eventFlagOf(kind) = false;
    device.close();
}

void CZentrovaUSBDevice::startListener(int kind) {
    // Only kind 1 counts as the cable here.
    const bool cable = kind == kEventCable;
    HidDevice* device = &eventDeviceOf(kind);
    std::atomic<bool>* flag = &eventFlagOf(kind);
    std::weak_ptr<CZentrovaUSBDevice*> alive = alive_;
    // The listener keeps reading while the open flag stays true; detach and attach clear it.
    startWorker(listenerOf(kind), [this, cable, device, flag, alive](Event& stop) {
        runEventListener(
            *device, stop, [flag] { return flag->load(); },
            [this, cable, alive](const DeviceEvent& event) {
                // Runs on the listener thread before the post, so reactive key lighting does not
                // wait for the window thread.
                onListenerEvent(event, cable);
                // Everything else (timers, the profile, the page) happens on the window thread.
                postToWindowThread([this, event, cable] { onDeviceEvent(event, cable); });
            });
    });
}

void CZentrovaUSBDevice::postToWindowThread(std::function<void()> fn) {
    ui::Toolkit* tk = ui::Toolkit::instance();
    // With no toolkit instance, fn is discarded.
    if (!tk) return;
    std::weak_ptr<CZentrovaUSBDevice*> alive = alive_;
    tk->post([alive, fn = std::move(fn)] {
        // Checked when the work runs: if the object is gone or its destructor has nulled the
        // pointer, fn is skipped.
        auto self = alive.lock();
        if (self && *self) fn();
    });
}

} // namespace quasar
