/*
 * Builds and drives the device strip: each device gets an option item (icon, name, sync mark) and
 * may get a battery indicator page, both appended into the window's containers from layout files.
 * Each item runs its device's one-shot timers (connect, frames, status, receiver poll and device
 * hooks), restarting them itself when they are due again. The strip owns the items, keeps
 * visibility and selection consistent with the page and power switches, and allows the sync mode
 * only while two or more items are visible. Online changes found by an item's timers go back to
 * the strip through a hook or a posted task.
 */
#include "shell/device_strip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/trace.h"

namespace quasar {

namespace {

constexpr const char* kItemLayout = "XML/CustomControlXML/DeviceOption.xml";
constexpr const char* kIndicatorLayout = "XML/CustomControlXML/MpDevicePower.xml";
constexpr const char* kStripContainer = "device_select_layout";
constexpr const char* kPageSwitch = "device_switch";
constexpr const char* kPowerSwitch = "device_power_switch";
constexpr const char* kNoDevice = "No_device_Link";

// Frame timer periods: the cable carries a frame every 5 ms, the receiver link far fewer.
constexpr int kFrameCableMs = 5;
constexpr int kFrameReceiverMs = 500;
constexpr int kFirstFrameMs = 5;
constexpr int kConnectRetryMs = 3000;
constexpr int kFirstStatusMs = 50;
constexpr int kStatusRepeatMs = 5000;
constexpr int kFirstReceiverPollMs = 2000;
constexpr int kReceiverPollMs = 3000;

constexpr int kMouseClass = 2;
constexpr int kMousePadClass = 3;

// Each icon set is named by its device's short name: its four pictures and its name key follow
// from it ("kb": "common/device_ico/kb_device_normal.png", ..., "kb_device_name_text").
// nullptr for a mousepad of a variant with no pictures.
constexpr const char* iconStem(int kind, int variant) {
    // Kinds 4 and 7 share the "hd" pictures; any kind not listed gets the "unknow" set.
    switch (kind) {
    case 1:
        return "kb";
    case 2:
        return "ms";
    case 3:
        return variant == 0 ? "hard_mp" : variant == 1 ? "soft_mp" : nullptr;
    case 4:
    case 7:
        return "hd";
    case 5:
        return "hub";
    default:
        return "unknow";
    }
}

} // namespace

std::optional<DeviceIconSet> deviceIconSet(int kind, int variant) {
    const char* stem = iconStem(kind, variant);
    if (!stem) return std::nullopt;
    // Example: stem "ms" gives "common/device_ico/ms_device_normal.png" and the name key
    // "ms_device_name_text".
    const std::string pictures = std::string("common/device_ico/") + stem + "_device_";
    return DeviceIconSet{pictures + "normal.png", pictures + "selected.png",
                         pictures + "synchro_normal.png", pictures + "synchro_selected.png",
                         std::string(stem) + "_device_name_text"};
}

// ------------------------------------------------------------------ battery indicator

DevicePowerReport DevicePowerReport::fromBytes(const std::uint8_t* bytes, std::size_t count) {
    // The report is copied into a zeroed 64-byte buffer, so a short or null report reads its
    // missing fields as 0, and bytes past 64 are ignored.
    std::uint8_t raw[64] = {};
    if (bytes) std::memcpy(raw, bytes, std::min<std::size_t>(count, sizeof raw));
    DevicePowerReport r;
    r.charge = raw[0];
    r.powerState = raw[1];
    r.phoneType = raw[2];
    r.wirelessFlag = raw[3];
    return r;
}

CMpDevicePowerUI::CMpDevicePowerUI(ui::Window& window, ui::Control* root, int pageIndex)
    : window_(window), root_(root), pageIndex_(pageIndex) {}

void CMpDevicePowerUI::bind() {
    if (bound_ || !root_) return;
    bound_ = true;
    // Looked up once; a control not found stays null and every later use skips it.
    value_ = window_.findSubControl(root_, "device_power_value");
    wirelessLogo_ = window_.findSubControl(root_, "device_wuxian_logo");
    progress_ = window_.findSubControl(root_, "device_Power_progress");
    status_ = window_.findSubControl(root_, "device_power_status");
    phoneType_ = window_.findSubControl(root_, "device_phone_type");
}

void CMpDevicePowerUI::setClass(int classNumber, int variant) {
    classNumber_ = classNumber;
    variant_ = variant;
    bind();
    // Only a mousepad charges a phone, and only a mouse runs without its cable.
    if (phoneType_) phoneType_->setVisible(classNumber == kMousePadClass);
    if (wirelessLogo_ && classNumber != kMouseClass) wirelessLogo_->setVisible(false);
}

void CMpDevicePowerUI::update(const DevicePowerReport& report) {
    bind();
    // A level above 100 is a garbled report, not a fuller battery.
    const int charge = std::min<int>(report.charge, 100);
    const bool wireless = report.wirelessFlag != 0;
    // The progress control is given the missing part: a charge of 80 sets 20, and 150 (capped to
    // 100) sets 0 and shows "100%".
    if (progress_) progress_->setValue(100 - charge);
    if (value_) {
        char text[16];
        std::snprintf(text, sizeof text, "%d%s", charge, "%");
        value_->setText(text);
    }
    if (classNumber_ == kMouseClass && wirelessLogo_) wirelessLogo_->setVisible(wireless);

    const char* picture = nullptr;
    bool progressShown = true;
    switch (report.powerState) {
    case 0:
        picture = "file='power/powered.png'";
        break;
    case 1:
        // Charging over the wireless link hides the progress bar and shows the wireless charging
        // picture instead.
        progressShown = !wireless;
        picture = wireless ? "file='power/wuxian_powering.png'" : "file='power/powering.png'";
        break;
    case 2:
        picture = "file='power/power.png'";
        break;
    default: // a state the device does not define: keep what is shown
        break;
    }
    if (picture) {
        if (progress_) progress_->setVisible(progressShown);
        if (status_) status_->setImage(ui::ImageSlot::Background, picture);
    }

    if (classNumber_ == kMousePadClass && phoneType_) {
        // Any phone type other than 1 to 3 shows the no-device picture; the control's name is
        // changed along with its image.
        const char* name = "Phone_type_no_device";
        switch (report.phoneType) {
        case 1:
            name = "Phone_type_iphone";
            break;
        case 2:
            name = "Phone_type_samsung";
            break;
        case 3:
            name = "Phone_type_other";
            break;
        default:
            break;
        }
        phoneType_->setName(name);
        phoneType_->setImage(ui::ImageSlot::Background,
                             std::string("file='power/") + name + ".png'");
    }
}

void CMpDevicePowerUI::showPowerReport(const std::uint8_t* bytes, std::size_t count) {
    update(DevicePowerReport::fromBytes(bytes, count));
}

// ------------------------------------------------------------------ strip item

CDeviceOptionUI::CDeviceOptionUI(DeviceStrip& strip, ui::Control* root)
    : strip_(strip), root_(root) {
    // Kind 0 has the "unknow" icon set, so the constructor also binds the controls through
    // applyImages when a root is given; isSelected and syncMark read those controls without
    // binding.
    setKind(0, 0);
}

CDeviceOptionUI::~CDeviceOptionUI() {
    strip_.toolkit().killTimers(this);
}

void CDeviceOptionUI::bind() {
    if (bound_ || !root_) return;
    bound_ = true;
    ui::Window& w = strip_.window();
    select_ = w.findSubControl(root_, "device_select");
    sync_ = w.findSubControl(root_, "synchro_device_select");
    name_ = w.findSubControl(root_, "device_select_name");
}

ui::Control* CDeviceOptionUI::selectOption() {
    bind();
    return select_;
}
ui::Control* CDeviceOptionUI::syncOption() {
    bind();
    return sync_;
}
ui::Control* CDeviceOptionUI::nameLabel() {
    bind();
    return name_;
}

void CDeviceOptionUI::setKind(int kind, int variant) {
    kind_ = kind;
    variant_ = variant;
    const std::optional<DeviceIconSet> set = deviceIconSet(kind, variant);
    // A mousepad variant without pictures keeps the pictures and name already shown.
    if (!set) return;
    images_ = {set->normal, set->selected, set->syncNormal, set->syncSelected};
    applyImages();
    // A name given through setName takes precedence over the kind's name key.
    if (!nameGiven_)
        if (ui::Control* label = nameLabel()) label->setTextKey(set->nameKey);
}

void CDeviceOptionUI::setName(const std::string& text) {
    // An empty text turns the label back to the kind's name key.
    nameGiven_ = !text.empty();
    ui::Control* label = nameLabel();
    if (!label) return;
    if (nameGiven_) {
        label->setText(text);
    } else if (const std::optional<DeviceIconSet> set = deviceIconSet(kind_, variant_)) {
        label->setTextKey(set->nameKey);
    }
}

void CDeviceOptionUI::applyImages() {
    ui::Control* option = selectOption();
    if (!option) return;
    const bool synced = syncMark();
    // images_ holds normal, selected, sync normal and sync selected; the sync mark chooses between
    // the first pair and the second.
    option->setImage(ui::ImageSlot::Normal, synced ? images_[2] : images_[0]);
    option->setImage(ui::ImageSlot::Selected, synced ? images_[3] : images_[1]);
}

void CDeviceOptionUI::setSyncMark(bool on) {
    if (ui::Control* mark = syncOption()) mark->setSelected(on);
    applyImages();
}

bool CDeviceOptionUI::syncMark() const {
    return sync_ && sync_->isSelected();
}

void CDeviceOptionUI::link(CZentrovaUSBDevice* device, int pageIndex, int indicatorIndex,
                           CMpDevicePowerUI* indicator) {
    // Timers started for one device never act on another.
    if (device != device_) {
        stopAllTimers();
        if (device) {
            // A device that asks for frames after it was linked elsewhere is not heard here.
            std::weak_ptr<int> alive = alive_;
            // The weak pointer fails once this item is destroyed, so a device that outlives its
            // item never calls into freed memory.
            device->setFramesWantedHandler([this, alive, device] {
                if (alive.lock() && device_ == device) resumeFrames();
            });
        }
    }
    device_ = device;
    pageIndex_ = pageIndex;
    indicatorIndex_ = indicatorIndex;
    indicator_ = indicator;
}

bool CDeviceOptionUI::isSelected() const {
    return select_ && select_->isSelected();
}

void CDeviceOptionUI::startTimer(int id, int ms) {
    // Starting an id that is already running only updates its recorded interval, so runningTimers_
    // holds each id at most once and mirrors the toolkit's timers.
    strip_.toolkit().setTimer(this, id, ms);
    for (auto& t : runningTimers_)
        if (t.id == id) {
            t.ms = ms;
            return;
        }
    runningTimers_.push_back({id, ms});
}

void CDeviceOptionUI::stopTimer(int id) {
    strip_.toolkit().killTimer(this, id);
    std::erase_if(runningTimers_, [id](const RunningTimer& t) { return t.id == id; });
}

bool CDeviceOptionUI::timerRunning(int id) const {
    return timerInterval(id) >= 0;
}

int CDeviceOptionUI::timerInterval(int id) const {
    for (const auto& t : runningTimers_)
        if (t.id == id) return t.ms;
    return -1;
}

void CDeviceOptionUI::stopAllTimers() {
    strip_.toolkit().killTimers(this);
    runningTimers_.clear();
    // Cleared so resumeFrames does nothing until a frame timer rests again.
    framesResting_ = false;
}

void CDeviceOptionUI::notify(ui::Notification& n) {
    // Only timer notifications without a sender are handled; wParam carries the timer id.
    if (n.is("timer") && n.sender == nullptr) onTimer(static_cast<int>(n.wParam));
}

bool CDeviceOptionUI::channelConnected() const {
    return device_ && device_->channel().isOpen();
}

bool CDeviceOptionUI::receiverMode() const {
    return device_ && device_->channel().receiverMode();
}

void CDeviceOptionUI::onTimer(int id) {
    switch (id) {
    case kFrameTimer:
    case kConnectTimer:
    case kSyncTimer:
    case kHook3Timer:
    case kHook4Timer:
    case kStatusTimer:
    case kReceiverPollTimer:
        break;
    default:
        return; // not one of ours: leave it running
    }
    // Every timer of ours fires once: it is stopped here and its handler starts it again when it
    // repeats. With no device linked it is only stopped.
    stopTimer(id);
    if (!device_) return;
    switch (id) {
    case kFrameTimer:
        onFrameTimer();
        break;
    case kConnectTimer:
        onConnectTimer();
        break;
    case kSyncTimer:
        device_->onSyncTimer();
        break;
    case kHook3Timer:
        device_->onTimerHook3();
        break;
    case kHook4Timer:
        device_->onTimerHook4();
        break;
    case kStatusTimer:
        onStatusTimer();
        break;
    case kReceiverPollTimer:
        onReceiverPollTimer();
        break;
    default:
        break;
    }
}

void CDeviceOptionUI::onFrameTimer() {
    // A frame is pushed even when the channel has closed; the timer is then not started again, and
    // frames restart only with the next connect.
    device_->pushLightFrame();
    if (!channelConnected()) return;
    // The device picks the next interval; its default is 5 ms on the cable and 500 ms over the
    // receiver.
    const int ms = device_->frameIntervalMs(receiverMode() ? kFrameReceiverMs : kFrameCableMs);
    // Nothing to paint or send: the timer rests until the device wants frames again.
    framesResting_ = ms == CZentrovaUSBDevice::kFramesRest;
    if (!framesResting_) startTimer(kFrameTimer, ms);
}

void CDeviceOptionUI::resumeFrames() {
    if (!framesResting_) return;
    framesResting_ = false;
    // Frames resume 5 ms later, and only while the channel is open.
    if (channelConnected()) startTimer(kFrameTimer, kFirstFrameMs);
}

void CDeviceOptionUI::onConnectTimer() {
    // The device went away before its connect fell due: nothing to connect. The manager starts
    // this timer again when it opens the channel anew.
    if (!channelConnected()) return;
    const int index = strip_.indexOf(this);
    // Over the receiver a device that does not answer is hidden, reported offline and tried again
    // 3000 ms later; onConnected runs only once it answers.
    if (receiverMode()) {
        if (!device_->isReachable()) {
            if (visible_) strip_.hideDeviceItem(index);
            strip_.reportOnline(index, false);
            startTimer(kConnectTimer, kConnectRetryMs);
            return;
        }
        strip_.reportOnline(index, true);
    }
    device_->onConnected();
    if (!device_) return; // unlinked while connecting (a message box's nested loop)
    // After a connect the frames start after 5 ms, the status poll after 50 ms for a device with a
    // battery, and the receiver poll after 2000 ms.
    startTimer(kFrameTimer, kFirstFrameMs);
    if (device_->batteryFlag() && channelConnected()) startTimer(kStatusTimer, kFirstStatusMs);
    if (receiverMode()) startTimer(kReceiverPollTimer, kFirstReceiverPollMs);
}

bool CDeviceOptionUI::connectNow() {
    // True when no connect is pending. Otherwise the connect runs now, and the result is false
    // when it rescheduled itself, as for a receiver device that did not answer.
    if (!timerRunning(kConnectTimer)) return true;
    stopTimer(kConnectTimer);
    if (device_) onConnectTimer();
    return !timerRunning(kConnectTimer);
}

void CDeviceOptionUI::onStatusTimer() {
    if (!channelConnected()) return;
    // While polling is paused the timer keeps running, so polling resumes without a new connect.
    if (!device_->statusPollPaused()) device_->pollStatus();
    if (device_->batteryFlag()) startTimer(kStatusTimer, kStatusRepeatMs);
}

void CDeviceOptionUI::onReceiverPollTimer() {
    if (!channelConnected() || !receiverMode()) return;
    const int index = strip_.indexOf(this);
    const bool reachable = device_->isReachable();
    // Only a change is reported: a device that answers again is shown and polled at once, and one
    // that stops answering is hidden. The poll repeats every 3000 ms until the channel closes or
    // leaves receiver mode.
    if (reachable && !visible_) {
        strip_.reportOnline(index, true);
        if (device_->batteryFlag() && !device_->statusPollPaused()) device_->pollStatus();
        trace::line("2.4gcesvdfherhue  12312423 123342341");
    } else if (!reachable && visible_) {
        strip_.reportOnline(index, false);
        trace::line("2.4gcesvdfherhue");
    }
    startTimer(kReceiverPollTimer, kReceiverPollMs);
}

// ------------------------------------------------------------------ strip

DeviceStrip::DeviceStrip(ui::Toolkit& toolkit, ui::Window& window, StripHooks hooks)
    : toolkit_(toolkit), window_(window), hooks_(std::move(hooks)),
      receiver_([this](ui::Notification& n) { onWindowNotify(n); }),
      alive_(std::make_shared<DeviceStrip*>(this)) {
    // The strip hears every window notification through receiver_; onWindowNotify keeps only
    // selection changes of item controls.
    window_.addNotifier(&receiver_);
}

DeviceStrip::~DeviceStrip() {
    *alive_ = nullptr;
    // The shared pointer was cleared first, so tasks posted by reportOnline that are still queued
    // find no strip and do nothing.
    window_.removeNotifier(&receiver_);
    for (auto& item : items_)
        item->stopAllTimers();
}

CDeviceOptionUI* DeviceStrip::addItem() {
    ui::Control* container = window_.findControl(kStripContainer);
    if (!container) return nullptr;
    // Without the container or the layout nothing is added and nullptr is returned.
    ui::Control* root = window_.appendLayoutInto(container, kItemLayout);
    if (!root) return nullptr;
    auto item = std::make_unique<CDeviceOptionUI>(*this, root);
    // An item shows once its device is connected (showDeviceItem).
    item->visible_ = false;
    // The item stays hidden until its device is connected and showDeviceItem is called.
    root->setVisible(false);
    items_.push_back(std::move(item));
    return items_.back().get();
}

CMpDevicePowerUI* DeviceStrip::addIndicator() {
    ui::Control* container = window_.findControl(kPowerSwitch);
    if (!container) return nullptr;
    ui::Control* root = window_.appendLayoutInto(container, kIndicatorLayout);
    if (!root) return nullptr;
    indicators_.push_back(
        std::make_unique<CMpDevicePowerUI>(window_, root, container->pageCount() - 1));
    return indicators_.back().get();
}

int DeviceStrip::count() const {
    return static_cast<int>(items_.size());
}

CDeviceOptionUI* DeviceStrip::item(int index) const {
    return index >= 0 && index < count() ? items_[index].get() : nullptr;
}

int DeviceStrip::indexOf(const CDeviceOptionUI* item) const {
    for (int i = 0; i < count(); ++i)
        if (items_[i].get() == item) return i;
    return -1;
}

CDeviceOptionUI* DeviceStrip::itemOf(const CZentrovaUSBDevice* device) const {
    if (!device) return nullptr;
    for (const auto& item : items_)
        if (item->device_ == device) return item.get();
    return nullptr;
}

int DeviceStrip::indexOfControl(const ui::Control* control) const {
    // Walks up the parents, so a notification from any control inside an item maps to that item;
    // -1 when none.
    for (; control; control = control->parent())
        for (int i = 0; i < count(); ++i)
            if (items_[i]->root_ == control) return i;
    return -1;
}

void DeviceStrip::updateEmptyState(int visible) {
    ui::Control* none = window_.findControl(kNoDevice);
    // With no visible item the no-device link shows and both switches go back to page 0.
    if (visible == 0) {
        if (none) none->setVisible(true);
        if (ui::Control* power = window_.findControl(kPowerSwitch)) power->selectPage(0);
        if (ui::Control* pages = window_.findControl(kPageSwitch)) pages->selectPage(0);
    } else if (none) {
        none->setVisible(false);
    }
}

void DeviceStrip::showDeviceItem(int index, bool visible, bool select) {
    CDeviceOptionUI* it = item(index);
    if (!it) return;
    const bool changed = it->visible_ != visible;
    it->visible_ = visible;
    if (it->root_) it->root_->setVisible(visible);
    ui::Control* option = it->selectOption();
    if (select) {
        if (ui::Control* pages = window_.findControl(kPageSwitch); pages && it->pageIndex_ >= 0)
            pages->selectPage(it->pageIndex_);
        if (ui::Control* power = window_.findControl(kPowerSwitch)) {
            // A device without an indicator hides the whole power switch instead of showing
            // another device's battery.
            if (it->indicatorIndex_ < 0) {
                power->setVisible(false);
            } else {
                power->setVisible(true);
                power->selectPage(it->indicatorIndex_);
            }
        }
        if (option) option->setSelected(true);
        selectedIndex_ = index;
        selectedKind_ = it->kind_;
        selectedVariant_ = it->variant_;
    } else if (option) {
        option->setSelected(false);
    }

    int visibleCount = 0;
    int marked = 0;
    for (const auto& i : items_) {
        if (!i->visible_) continue;
        ++visibleCount;
        marked += i->syncMark();
    }
    updateEmptyState(visibleCount);
    setSyncAvailable(visibleCount >= 2);
    // One marked item alone cannot sync with anything, so with fewer than two marks every mark is
    // cleared. Example: three visible items, one marked, leaves none marked.
    if (marked < 2)
        for (const auto& i : items_)
            if (i->syncMark()) i->setSyncMark(false);

    // The hook runs only when the visibility really changed, so showing an item again only to
    // select it raises no notice.
    if (changed && hooks_.itemVisibilityChanged) hooks_.itemVisibilityChanged(it->device_, visible);
}

void DeviceStrip::hideDeviceItem(int index) {
    CDeviceOptionUI* it = item(index);
    if (!it) return;
    int next = -1;
    // Only the visible, selected item hands the selection on; the next one is the visible item
    // with the lowest index.
    if (it->visible_ && it->isSelected()) {
        if (hooks_.closeSecondaryWindows) hooks_.closeSecondaryWindows();
        // The recording belongs to the device going away: end it while it is still current.
        if (hooks_.recording && hooks_.recording() && hooks_.endRecording) hooks_.endRecording();
        for (int i = 0; i < count(); ++i)
            if (i != index && items_[i]->visible_) {
                next = i;
                break;
            }
    }
    // The item is hidden before the next one is selected, so the recount in showDeviceItem no
    // longer includes it. With no other item visible the no-device link shows.
    showDeviceItem(index, false, false);
    if (next >= 0) showDeviceItem(next, true, true);
}

void DeviceStrip::selectPreviousDevice() {
    int selected = -1;
    for (int i = 0; i < count(); ++i)
        if (items_[i]->visible_ && items_[i]->isSelected()) {
            selected = i;
            break;
        }
    // Neither direction wraps around, and nothing happens when no visible item is selected.
    if (selected < 0) return;
    for (int i = selected - 1; i >= 0; --i)
        if (items_[i]->visible_) {
            showDeviceItem(i, true, true);
            return;
        }
}

void DeviceStrip::selectNextDevice() {
    int selected = -1;
    for (int i = 0; i < count(); ++i)
        if (items_[i]->visible_ && items_[i]->isSelected()) {
            selected = i;
            break;
        }
    if (selected < 0) return;
    for (int i = selected + 1; i < count(); ++i)
        if (items_[i]->visible_) {
            showDeviceItem(i, true, true);
            return;
        }
}

// The path of a user's click: it follows the page and power switches only, leaving visibility and
// sync marks unchanged.
void DeviceStrip::onDeviceSelected(int index) {
    CDeviceOptionUI* it = item(index);
    if (!it) return;
    selectedIndex_ = index;
    selectedKind_ = it->kind_;
    selectedVariant_ = it->variant_;
    // The option is bound to the device's page.
    if (ui::Control* pages = window_.findControl(kPageSwitch); pages && it->pageIndex_ >= 0)
        pages->selectPage(it->pageIndex_);
    if (ui::Control* power = window_.findControl(kPowerSwitch)) {
        if (it->indicatorIndex_ < 0) {
            power->setVisible(false);
        } else {
            power->setVisible(true);
            power->selectPage(it->indicatorIndex_);
        }
    }
}

int DeviceStrip::countVisibleDevices(int* firstVisible) const {
    int first = -1;
    int n = 0;
    for (int i = 0; i < count(); ++i) {
        if (!items_[i]->visible_) continue;
        if (first < 0) first = i;
        ++n;
    }
    // firstVisible receives -1 when no item is visible.
    if (firstVisible) *firstVisible = first;
    return n;
}

CZentrovaUSBDevice* DeviceStrip::currentDevice() const {
    for (const auto& i : items_)
        if (i->visible_ && i->isSelected()) return i->device_;
    return nullptr;
}

void DeviceStrip::setSyncAvailable(bool multiple) {
    std::vector<CZentrovaUSBDevice*> devices;
    if (hooks_.allDevices) {
        devices = hooks_.allDevices();
    } else {
        for (const auto& i : items_)
            if (i->device_) devices.push_back(i->device_);
    }
    for (CZentrovaUSBDevice* d : devices) {
        if (!d) continue;
        d->setSameModeAllowed(multiple);
        // With fewer than two visible devices the light link of every device is also switched off.
        if (!multiple) d->channel().setLightLinked(false);
    }
}

void DeviceStrip::onDeviceOnlineChanged(std::int64_t index, std::int64_t online) {
    // An index outside the strip is ignored, as is any online value other than 0 and 1.
    if (index < 0 || index >= count()) return;
    const int i = static_cast<int>(index);
    if (online == 0) {
        hideDeviceItem(i);
        trace::line("2.4gcesvdfherhue 1");
    } else if (online == 1) {
        // A device coming back is selected only when no other item is visible.
        if (!items_[i]->visible_) showDeviceItem(i, true, countVisibleDevices() == 0);
    }
}

void DeviceStrip::reportOnline(int index, bool online) {
    // -1, an item not in the strip, is ignored.
    if (index < 0) return;
    if (hooks_.deviceOnlineChanged) {
        // A hook runs at once, inside the item's timer handler; without one the change is posted
        // and runs after the handler returns.
        hooks_.deviceOnlineChanged(index, online);
        return;
    }
    std::weak_ptr<DeviceStrip*> alive = alive_;
    toolkit_.post([alive, index, online] {
        if (auto a = alive.lock(); a && *a) (*a)->onDeviceOnlineChanged(index, online ? 1 : 0);
    });
}

void DeviceStrip::onWindowNotify(ui::Notification& n) {
    if (!n.sender || !n.is("selectchanged")) return;
    const int index = indexOfControl(n.sender);
    CDeviceOptionUI* it = item(index);
    if (!it) return;
    // A click on the sync mark only swaps the pictures; a selection change of the option acts only
    // when wParam is 1, and other values are ignored.
    if (n.sender == it->syncOption()) {
        it->applyImages();
    } else if (n.sender == it->selectOption() && n.wParam == 1) {
        onDeviceSelected(index);
    }
}

} // namespace quasar
