#include "shell/device_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "devicelink/commands.h"
#include "devices/keyboard_device.h"
#include "devices/other_devices.h"
#include "keymodel/translate.h"
#include "platform/trace.h"
#include "profiles/profile_library.h"

namespace quasar {

namespace {

// Timer ids of the manager's own timers: a claimed interface given back to discovery after a
// failed open, one id per slot.
constexpr int kReopenTimerBase = 2000;

// Control the permission problem is shown in, on the no-device card.
constexpr const char* kPermissionLabel = "nodevice_permission";
constexpr const char* kPermissionTextKey = "nodevice_permission_text";

constexpr bool isCableKind(int kind) {
    return kind == 1 || kind == 2;
}
constexpr bool isKeyboardKind(int kind) {
    return kind == 1 || kind == 9;
}
constexpr bool isMouseKind(int kind) {
    return kind == 2 || kind == 6;
}
// The class code of a kind: the receiver kinds belong to the class of their cable twin.
constexpr int classCodeOf(int kind) {
    return kind == 6 ? 2 : kind == 9 ? 1 : kind;
}

bool sameInterface(const SupportedInterface& a, const SupportedInterface& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId &&
           a.interfaceNumber == b.interfaceNumber && a.collectionNumber == b.collectionNumber &&
           a.kind == b.kind && a.role == b.role && a.usagePage == b.usagePage && a.usage == b.usage;
}

bool sameDevice(const SupportedInterface& a, const SupportedInterface& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId && a.kind == b.kind;
}

} // namespace

// One run of receiver link queries on a worker thread.
struct DeviceManager::LinkJob {
    std::thread thread;
    std::atomic<bool> done{false};
};

DeviceManager::DeviceManager(ui::Toolkit& toolkit, ui::Window& window, DeviceManagerOptions options,
                             DeviceManagerHooks hooks)
    : toolkit_(toolkit), window_(window), options_(std::move(options)), hooks_(std::move(hooks)),
      alive_(std::make_shared<DeviceManager*>(this)) {
    StripHooks strip;
    strip.closeSecondaryWindows = [this] {
        if (hooks_.closeSecondaryWindows) hooks_.closeSecondaryWindows();
    };
    strip.allDevices = [this] { return devices(); };
    // The strip's timers must not re-enter it: the change is handled on a later turn.
    strip.deviceOnlineChanged = [this](int index, bool online) {
        std::weak_ptr<DeviceManager*> alive = alive_;
        toolkit_.post([alive, index, online] {
            auto self = alive.lock();
            if (self && *self) (*self)->strip_->onDeviceOnlineChanged(index, online ? 1 : 0);
        });
    };
    strip.itemVisibilityChanged = [this](CZentrovaUSBDevice* device, bool shown) {
        deviceChanged(device, shown);
    };
    strip_ = std::make_unique<DeviceStrip>(toolkit_, window_, std::move(strip));
}

DeviceManager::~DeviceManager() {
    stop();
    toolkit_.killTimers(this);
    *alive_ = nullptr;
    // The items (and their timers) go before the device objects they drive.
    strip_.reset();
    owned_.clear();
}

// ------------------------------------------------------------------ start and stop

bool DeviceManager::start() {
    if (started_) return loop_ && loop_->running();
    started_ = true;
    slots_.clear();
    for (const SupportedInterface& row : SupportedInterfaceTable) {
        InterfaceSlot slot;
        static_cast<SupportedInterface&>(slot) = row;
        slots_.push_back(slot);
    }
    reopenDelay_.assign(slots_.size(), 0);
    std::weak_ptr<DeviceManager*> alive = alive_;
    ui::Toolkit* toolkit = &toolkit_;
    // Runs on the watch thread: only posts (stop() waits for that thread).
    profileWatch_ = std::make_unique<FileWatch>([alive, toolkit](const std::string& path) {
        toolkit->post([alive, path] {
            auto self = alive.lock();
            if (self && *self) (*self)->onProfileListChanged(path);
        });
    });
    // The mouse and the keyboard exist from the start, with hidden items.
    for (int optionRow : {0, 1}) {
        const DeviceOption& o = DeviceOptionTable[static_cast<std::size_t>(optionRow)];
        const int row = findInterfaceRow(static_cast<std::uint16_t>(o.vendorId),
                                         static_cast<std::uint16_t>(o.productId),
                                         static_cast<std::uint16_t>(o.kind), kRoleCommand);
        if (row < 0 || !createDeviceObject(row, o.variant))
            trace::printf("device manager: the %s object cannot be made\n", o.className);
    }
    // Runs on the discovery thread: only posts, never waits for the window thread (which may be
    // waiting in stop() for this very thread).
    loop_ = std::make_unique<DiscoveryLoop>(
        [alive, toolkit](const DiscoveryNotice& notice) {
            toolkit->post([alive, notice] {
                auto self = alive.lock();
                if (self && *self) (*self)->handleNotice(notice);
            });
        },
        options_.timing, options_.devRoot);
    if (!loop_->start()) {
        trace::line("device manager: the discovery thread cannot start");
        firstPassDone_ = true;
        if (hooks_.firstPassDone) hooks_.firstPassDone();
        return false;
    }
    return true;
}

void DeviceManager::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (loop_) loop_->stop();
    if (profileWatch_) profileWatch_->stop();
    // The link workers end at their next pause; one waiting for a receiver's answer has its
    // read cancelled (again for each read of its transaction) until it has ended.
    linkStop_.set();
    while (linkWorkersRunning() > 0) {
        for (CZentrovaUSBDevice* device : devices())
            device->channel().receiverInterface().cancelTransfer();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reapLinkJobs(true);
    if (strip_)
        for (int i = 0; i < strip_->count(); ++i)
            strip_->item(i)->stopAllTimers();
    toolkit_.killTimers(this);
}

// ------------------------------------------------------------------ notices

void DeviceManager::handleNotice(const DiscoveryNotice& notice) {
    if (stopped_) return;
    const bool slotNotice =
        notice.type == DiscoveryNotice::Arrived || notice.type == DiscoveryNotice::Removed;
    if (slotNotice && suspended_) {
        // Kept for resume: the discovery thread has already changed its slot.
        queued_.push_back(notice);
        return;
    }
    const bool validSlot = notice.slot >= 0 && notice.slot < static_cast<int>(slots_.size());
    switch (notice.type) {
    case DiscoveryNotice::Arrived:
        if (!validSlot) return;
        slots_[notice.slot].connected = 1;
        slots_[notice.slot].devicePath = notice.path;
        onInterfaceArrived(notice.slot);
        return;
    case DiscoveryNotice::Removed:
        if (!validSlot) return;
        slots_[notice.slot].connected = 0;
        slots_[notice.slot].devicePath.clear();
        reopenDelay_[notice.slot] = 0;
        toolkit_.killTimer(this, kReopenTimerBase + notice.slot);
        onInterfaceRemoved(notice.slot);
        return;
    case DiscoveryNotice::FirstPassDone:
        if (firstPassDone_) return;
        firstPassDone_ = true;
        if (hooks_.firstPassDone) hooks_.firstPassDone();
        return;
    case DiscoveryNotice::PermissionDenied:
        showPermissionProblem(notice.path, notice.fixCommand);
        return;
    }
}

void DeviceManager::showPermissionProblem(const std::string& node, const std::string& fixCommand) {
    trace::printf("device manager: %s may not be opened; fix: %s\n", node.c_str(),
                  fixCommand.c_str());
    if (!permissionNode_.empty()) return; // shown once
    permissionNode_ = node;
    permissionFix_ = fixCommand;
    refreshTexts();
}

void DeviceManager::refreshTexts() {
    if (permissionNode_.empty()) return;
    ui::Control* card = window_.findControl("No_device_Link");
    if (!card) return;
    ui::Control* label = window_.findControl(kPermissionLabel);
    if (!label) {
        label = card->createChild("QLabel", kPermissionLabel);
        if (!label) return;
        label->setAttribute("wordWrap", "true");
        label->setAttribute("role", "muted");
    }
    label->setText(toolkit_.translate(kPermissionTextKey) + "\n" + permissionNode_ + "\n" +
                   permissionFix_);
    label->setVisible(true);
}

// ------------------------------------------------------------------ keys and look-ups

const std::vector<CZentrovaUSBDevice*>& DeviceManager::classList(int kind) const {
    static const std::vector<CZentrovaUSBDevice*> none;
    switch (kind) {
    case 1:
    case 9:
        return keyboards_;
    case 2:
    case 6:
        return mice_;
    case 3:
        return mousepads_;
    case 7:
        return headsets_;
    default:
        return none;
    }
}

std::vector<CZentrovaUSBDevice*>& DeviceManager::listOf(int kind) {
    return const_cast<std::vector<CZentrovaUSBDevice*>&>(
        static_cast<const DeviceManager*>(this)->classList(kind));
}

int DeviceManager::keySlot(int s) const {
    const InterfaceSlot& slot = slots_[s];
    if (slot.role == kRoleCommand) {
        if (isReceiverKind(slot.kind) && slot.hasPartner) {
            const int p = slot.partnerRow;
            if (p < static_cast<int>(slots_.size()) && slots_[p].hasPartner &&
                slots_[p].partnerRow == s)
                return p;
        }
        return s;
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const InterfaceSlot& c = slots_[i];
        if (c.role != kRoleCommand || !sameDevice(c, slot)) continue;
        if (isReceiverKind(c.kind) && c.hasPartner && c.partnerRow < slots_.size())
            return c.partnerRow;
        return static_cast<int>(i);
    }
    return s;
}

CDeviceOptionUI* DeviceManager::itemOf(const CZentrovaUSBDevice* device) const {
    return device && strip_ ? strip_->itemOf(device) : nullptr;
}

bool DeviceManager::deviceObjectExists(int s) const {
    if (s < 0 || s >= static_cast<int>(slots_.size())) return false;
    const InterfaceSlot& key = slots_[keySlot(s)];
    for (int i = 0; i < strip_->count(); ++i) {
        const CZentrovaUSBDevice* device = strip_->item(i)->device();
        if (device && sameInterface(device->deviceIdentity(), key)) return true;
    }
    return false;
}

bool DeviceManager::partnerConnected(int s) const {
    if (s < 0 || s >= static_cast<int>(slots_.size())) return false;
    const InterfaceSlot& slot = slots_[s];
    if (!slot.hasPartner || slot.partnerRow >= slots_.size()) return false;
    const InterfaceSlot& p = slots_[slot.partnerRow];
    return p.hasPartner && p.partnerRow == s && p.connected && !p.devicePath.empty();
}

CZentrovaUSBDevice* DeviceManager::findDeviceObject(const std::vector<CZentrovaUSBDevice*>& list,
                                                    const SupportedInterface& key) const {
    for (CZentrovaUSBDevice* device : list)
        if (sameInterface(device->deviceIdentity(), key)) return device;
    return nullptr;
}

// ------------------------------------------------------------------ arrival and removal

void DeviceManager::onInterfaceArrived(int s) {
    if (s < 0 || s >= static_cast<int>(slots_.size())) return;
    const InterfaceSlot& slot = slots_[s];
    // An interface the manager gave back after a failed open: trying again is no news.
    const bool retry = reopenDelay_[s] != 0;
    const int row = findInterfaceRow(slot.vendorId, slot.productId, slot.kind, kRoleCommand);
    if (isKeyboardKind(slot.kind))
        trace::line("添加一个键盘设备");
    else if (isMouseKind(slot.kind))
        trace::line("添加一个鼠标设备");
    else if (slot.kind == 3 || slot.kind == 7)
        trace::line("添加一个鼠标垫设备");
    if (!deviceObjectExists(s) && row >= 0) {
        if (!createDeviceObject(row, 0))
            trace::printf("device manager: no device object for slot %d\n", s);
    }
    if (slot.role == kRoleCommand)
        attachCommandInterface(s);
    else
        routeEventArrival(s);
    if (hooks_.bringToFront && !retry) hooks_.bringToFront();
}

void DeviceManager::onInterfaceRemoved(int s) {
    if (s < 0 || s >= static_cast<int>(slots_.size())) return;
    const InterfaceSlot& slot = slots_[s];
    if (isKeyboardKind(slot.kind))
        trace::line("删除一个键盘设备");
    else if (isMouseKind(slot.kind))
        trace::line("删除一个鼠标设备");
    else if (slot.kind == 3 || slot.kind == 7)
        trace::line("删除一个鼠标垫设备");
    if (slot.role == kRoleEvent)
        routeEventRemoval(s);
    else
        detachCommandInterface(s);
}

// ------------------------------------------------------------------ device objects

bool DeviceManager::createDeviceObject(int row, int variant) {
    if (row < 0 || row >= static_cast<int>(SupportedInterfaceTable.size())) return false;
    const SupportedInterface& r = SupportedInterfaceTable[static_cast<std::size_t>(row)];
    const int classCode = classCodeOf(r.kind);
    std::uint16_t vid = r.vendorId, pid = r.productId;
    int identityRow = row;
    if (isReceiverKind(r.kind) && r.hasPartner) {
        // A receiver row names its device by the cable twin: ids, and the identity.
        const SupportedInterface& p = SupportedInterfaceTable[r.partnerRow];
        vid = p.vendorId;
        pid = p.productId;
        identityRow = r.partnerRow;
    }
    const int optionRow = findOptionRow(vid, pid, classCode, variant);
    if (optionRow < 0) return false;
    const DeviceOption& option = DeviceOptionTable[static_cast<std::size_t>(optionRow)];
    const DeviceView& view = DeviceViewTable[static_cast<std::size_t>(optionRow)];

    ui::Control* pages = window_.findControl("device_switch");
    ui::Control* powers = window_.findControl("device_power_switch");
    if (!pages || !powers) return false;

    std::unique_ptr<CZentrovaUSBDevice> device;
    switch (classCode) {
    case 1:
        device = std::make_unique<CZentrovaKeyboardDevice>(options_.timeouts);
        break;
    case 2:
        device = std::make_unique<CZentrovaMouseDevice>(options_.timeouts);
        break;
    case 3:
        device = std::make_unique<CZentrovaMousePadDevice>(options_.timeouts);
        break;
    case 7:
        device = std::make_unique<CZentrovaZI6533Device>(options_.timeouts);
        break;
    default:
        return false;
    }

    CMpDevicePowerUI* indicator = strip_->addIndicator();
    if (!indicator) return false;
    CDeviceOptionUI* item = strip_->addItem();
    if (!item) return false;
    const int indicatorIndex = indicator->pageIndex();

    // The page: a classes' layout when the skin has one; a device object works without.
    ui::Control* page =
        pages->createChild("QWidget", std::string("device_page_") + option.className);
    if (!page) return false;
    const int pageIndex = pages->pageCount() - 1;
    const bool hasLayout = std::filesystem::exists(toolkit_.resolveLayout(view.pageLayoutFile));

    indicator->setClass(classCode, variant);
    indicators_.push_back(indicator);

    InterfaceSlot identity;
    static_cast<SupportedInterface&>(identity) =
        SupportedInterfaceTable[static_cast<std::size_t>(identityRow)];
    device->setPageLayoutFile(view.pageLayoutFile);
    device->setMainWindow(&window_, page);
    device->setKeyCount(view.keyCount);
    device->setLightCount(view.lightCount);
    device->setOptionRow(optionRow);
    device->setBatteryFlag(view.batteryFlag != 0);
    device->setDataRoot(options_.dataRoot);
    device->setClassName(option.className);
    device->setBatteryIndicator(indicator->root());
    device->setDeviceIdentity(identity);
    device->setClassIndex(option.classIndex);
    device->setLightStoreName(view.lightStoreName);
    if (hasLayout) device->bindPageWidgets(); // without a layout there is nothing to bind
    device->setPowerReportSink(indicator);
    // The indicator was not there when the flag was set: it shows only for a battery device.
    device->setBatteryFlag(view.batteryFlag != 0);
    device->setReceiverMode(false);

    {
        // The selected profile, so the page shows the keys and lights before the device
        // answers.
        ProfileLibrary library(option.className);
        library.loadProfileList();
        watchProfileList(library.listPath(), option.className);
        device->setCurrentProfileName(library.selectedUuid());
        device->loadProfile();
        device->refreshView();
    }
    if (auto* kb = dynamic_cast<CZentrovaKeyboardDevice*>(device.get())) {
        // A reload request from the keyboard reads the profile list again (another program
        // may have changed the selection).
        const std::string className = option.className;
        kb->setProfileListReloader([className] {
            ProfileLibrary library(className);
            library.loadProfileList();
            return library.selectedUuid();
        });
    }

    item->setSyncMark(false);
    if (ui::Control* select = item->root()->findSubControl("device_select"))
        select->setGroup(option.tabHeaderControl);
    // A class without a battery shows no battery indicator when selected (the strip hides the
    // indicator switch for an item without an indicator page), rather than an empty gauge.
    item->link(device.get(), pageIndex, view.batteryFlag != 0 ? indicatorIndex : -1, indicator);
    item->setKind(classCode, variant);
    // The class's name in the user's language (the icon set's text key), not the table's
    // internal class name.
    item->setName("");

    CZentrovaUSBDevice* raw = device.get();
    owned_.push_back(std::move(device));
    listOf(classCode).push_back(raw);
    return true;
}

// ------------------------------------------------------------------ command interfaces

void DeviceManager::attachCommandInterface(int s) {
    if (s < 0 || s >= static_cast<int>(slots_.size())) return;
    const InterfaceSlot& slot = slots_[s];
    if (partnerConnected(s)) {
        // A cable plugged in while the receiver is in use takes over; a receiver that shows up
        // while the cable is in use is left alone.
        if (isCableKind(slot.kind)) switchConnection(s, true);
        return;
    }
    const int key = keySlot(s);
    CZentrovaUSBDevice* device = findDeviceObject(classList(slot.kind), slots_[key]);
    if (!device || device->channel().isOpen()) return;
    const int mode = connectionModeOfKind(slot.kind);
    if (!openChannel(device->channel(), slot.devicePath, mode)) {
        openFailed(s);
        return;
    }
    reopenDelay_[s] = 0;
    device->setReceiverMode(mode == CommandChannel::kReceiverMode);
    device->setDeviceIdentity(slots_[key]);
    CDeviceOptionUI* item = itemOf(device);
    if (!item) return;
    const int index = strip_->indexOf(item);
    if (isCableKind(slot.kind) || slot.kind == 3 || slot.kind == 7) {
        const bool anyVisible = strip_->countVisibleDevices() > 0;
        strip_->showDeviceItem(index, true, !anyVisible);
    }
    // A receiver device's item is shown by its timers once the device answers.
    item->startTimer(kConnectTimer, options_.connectMs);
}

void DeviceManager::openFailed(int s) {
    // The item is not shown for a channel that did not open. The slot goes back to discovery
    // after a pause (growing with each failure), so the next pass tries the interface again.
    std::uint32_t& delay = reopenDelay_[s];
    delay = delay == 0 ? options_.reopenMs : std::min(delay * 2, options_.reopenMaxMs);
    trace::printf("device manager: %s does not open; tried again in %u ms\n",
                  slots_[s].devicePath.c_str(), delay);
    toolkit_.setTimer(this, kReopenTimerBase + s, static_cast<int>(delay));
}

void DeviceManager::detachCommandInterface(int s) {
    if (s < 0 || s >= static_cast<int>(slots_.size())) return;
    const InterfaceSlot& slot = slots_[s];
    if (isKeyboardKind(slot.kind))
        trace::line("键盘设备丢失");
    else if (isMouseKind(slot.kind))
        trace::line("鼠标设备丢失");
    const int key = keySlot(s);
    CZentrovaUSBDevice* device = findDeviceObject(classList(slot.kind), slots_[key]);
    if (partnerConnected(s)) {
        const int cable = isCableKind(slot.kind) ? s : slot.partnerRow;
        // The path in use went: the device goes on through the other one. A receiver that goes
        // while the cable is in use changes nothing.
        if (isCableKind(slot.kind))
            switchConnection(cable, false);
        else if (device && device->receiverMode())
            switchConnection(cable, true);
        return;
    }
    if (!device) return;
    // Only the path the channel uses: a receiver gone while the device is on its cable (whose
    // partner test failed) leaves the channel alone.
    const bool receiverSlot = isReceiverKind(slot.kind);
    if (device->channel().isOpen() && device->receiverMode() != receiverSlot) return;
    closeChannel(device->channel());
    if (CDeviceOptionUI* item = itemOf(device)) {
        item->stopAllTimers();
        strip_->hideDeviceItem(strip_->indexOf(item));
    }
}

void DeviceManager::switchConnection(int s, bool toCable) {
    if (s < 0 || s >= static_cast<int>(slots_.size())) return;
    const InterfaceSlot& cable = slots_[s];
    if (!cable.hasPartner || cable.partnerRow >= slots_.size()) return;
    const int p = cable.partnerRow;
    CZentrovaUSBDevice* device = nullptr;
    for (int i = 0; i < strip_->count() && !device; ++i) {
        CZentrovaUSBDevice* d = strip_->item(i)->device();
        if (d && (sameInterface(d->deviceIdentity(), slots_[s]) ||
                  sameInterface(d->deviceIdentity(), slots_[p])))
            device = d;
    }
    if (!device) {
        trace::printf("device manager: no device to switch for slot %d\n", s);
        return;
    }
    const std::string& path = toCable ? slots_[s].devicePath : slots_[p].devicePath;
    CommandChannel& channel = device->channel();
    bool opened = false;
    {
        std::lock_guard lock(channel.ioLock());
        channel.setOpen(false);
        HidDevice& target = toCable ? channel.cableInterface() : channel.receiverInterface();
        target.close();
        // The cable is gone when the device falls back to the receiver.
        if (!toCable) channel.cableInterface().close();
        opened = !path.empty() &&
                 target.open(path, {.readAccess = true, .writeAccess = true, .overlapped = true});
    }
    CDeviceOptionUI* item = itemOf(device);
    const int index = item ? strip_->indexOf(item) : -1;
    if (!opened) {
        trace::printf("device manager: switching to %s failed\n", path.c_str());
        if (toCable && device->receiverMode() && channel.receiverInterface().isOpen()) {
            // The receiver still carries the device: keep using it.
            channel.setOpen(true);
            return;
        }
        closeChannel(channel);
        if (item) {
            item->stopAllTimers();
            strip_->hideDeviceItem(index);
        }
        return;
    }
    channel.setOpen(true);
    device->setReceiverMode(!toCable);
    if (!toCable) {
        channel.setConnectionMode(CommandChannel::kReceiverMode);
        if (item) item->stopAllTimers();
        if (device->batteryFlag())
            startLinkQueries(device);
        else if (item)
            item->startTimer(kReceiverPollTimer, 2000);
        return;
    }
    channel.setConnectionMode(CommandChannel::kCableMode);
    if (item) {
        item->stopAllTimers();
        item->startTimer(kConnectTimer, options_.connectMs);
        strip_->onDeviceOnlineChanged(index, 1);
    }
    if (device->batteryFlag()) device->pollStatus();
}

// ------------------------------------------------------------------ receiver link queries

void DeviceManager::startLinkQueries(CZentrovaUSBDevice* device) {
    reapLinkJobs(false);
    auto job = std::make_unique<LinkJob>();
    LinkJob* raw = job.get();
    std::weak_ptr<DeviceManager*> alive = alive_;
    ui::Toolkit* toolkit = &toolkit_;
    const int tries = std::max(1, options_.linkTries);
    const std::uint32_t pause = options_.linkPauseMs;
    Event* stop = &linkStop_;
    job->thread = std::thread([=] {
        bool linked = false;
        for (int i = 0; i < tries && !stop->isSet(); ++i) {
            // Ended early when the device is no longer on its receiver.
            if (!device->channel().receiverMode() || !device->channel().isOpen()) break;
            if (ReceiverLinkQuery(device->channel())) {
                linked = true;
                break;
            }
            if (i + 1 < tries) {
                trace::line("获取2.4G模式失败");
                if (stop->wait(pause)) break;
            }
        }
        if (!stop->isSet()) {
            toolkit->post([alive, device, linked] {
                auto self = alive.lock();
                if (!self || !*self) return;
                DeviceManager& m = **self;
                // Only for the device as it is now: still there, still on its receiver.
                if (!m.contains(device) || !device->receiverMode() || !device->channel().isOpen())
                    return;
                trace::line("获取2");
                ++m.linkResults_;
                if (linked) device->pollStatus();
                if (CDeviceOptionUI* item = m.itemOf(device))
                    item->startTimer(kReceiverPollTimer, 2000);
            });
        }
        raw->done = true;
    });
    linkJobs_.push_back(std::move(job));
}

void DeviceManager::reapLinkJobs(bool all) {
    for (auto it = linkJobs_.begin(); it != linkJobs_.end();) {
        if (all || (*it)->done) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = linkJobs_.erase(it);
        } else {
            ++it;
        }
    }
}

int DeviceManager::linkWorkersRunning() const {
    int n = 0;
    for (const auto& job : linkJobs_)
        n += job->done ? 0 : 1;
    return n;
}

// ------------------------------------------------------------------ event interfaces

void DeviceManager::routeEventArrival(int s) {
    const InterfaceSlot& slot = slots_[s];
    const auto& list = classList(slot.kind);
    // An interface that did not open is tried again, as a command interface is.
    bool failed = false;
    if (!isReceiverKind(slot.kind)) {
        for (CZentrovaUSBDevice* device : list)
            if (!device->eventInterfaceOpen(kEventCable) &&
                sameDevice(device->deviceIdentity(), slot))
                failed = !device->attachEventInterface(slot.devicePath, kEventCable) || failed;
    } else {
        const SupportedInterface& named =
            slot.hasPartner && slot.partnerRow < slots_.size() ? slots_[slot.partnerRow] : slot;
        for (CZentrovaUSBDevice* device : list)
            if (!device->eventInterfaceOpen(kEventReceiver) &&
                sameDevice(device->deviceIdentity(), named))
                failed = !device->attachEventInterface(slot.devicePath, kEventReceiver) || failed;
    }
    if (failed)
        openFailed(s);
    else
        reopenDelay_[s] = 0;
}

void DeviceManager::routeEventRemoval(int s) {
    const InterfaceSlot& slot = slots_[s];
    const bool receiver = isReceiverKind(slot.kind);
    const int side = receiver ? kEventReceiver : kEventCable;
    const SupportedInterface& named = receiver && slot.hasPartner && slot.partnerRow < slots_.size()
                                          ? slots_[slot.partnerRow]
                                          : slot;
    for (CZentrovaUSBDevice* device : classList(slot.kind))
        if (device->eventInterfaceOpen(side) && sameDevice(device->deviceIdentity(), named))
            device->detachEventInterface(side);
}

// ------------------------------------------------------------------ timers

void DeviceManager::notify(ui::Notification& n) {
    if (!n.is("timer") || n.sender) return;
    const int id = static_cast<int>(n.wParam);
    toolkit_.killTimer(this, id);
    const int slot = id - kReopenTimerBase;
    if (slot < 0 || slot >= static_cast<int>(slots_.size()) || stopped_) return;
    if (!slots_[slot].connected) return; // removed meanwhile
    // Forget the claim here as well: the arrival that follows claims it again.
    slots_[slot].connected = 0;
    slots_[slot].devicePath.clear();
    if (loop_) loop_->releaseSlot(slot);
}

// ------------------------------------------------------------------ suspend and resume

void DeviceManager::onSuspend() {
    if (suspended_) return;
    trace::line("device manager: suspend");
    suspended_ = true;
}

void DeviceManager::onResume() {
    // Always handled, even when no suspend was seen (a lost signal must not leave us asleep).
    trace::line("device manager: resume");
    suspended_ = false;
    std::vector<DiscoveryNotice> queued;
    queued.swap(queued_);
    for (const DiscoveryNotice& notice : queued)
        handleNotice(notice);
    if (loop_) loop_->requestPass();
    // Each connected device is read again on a turn of its own, so the window stays responsive
    // between them.
    std::weak_ptr<DeviceManager*> alive = alive_;
    for (CZentrovaUSBDevice* device : devices()) {
        if (!device->channel().isOpen()) continue;
        toolkit_.post([alive, device] {
            auto self = alive.lock();
            if (self && *self && (*self)->contains(device)) (*self)->reapplyAfterResume(device);
        });
    }
}

void DeviceManager::reapplyAfterResume(CZentrovaUSBDevice* device) {
    if (suspended_ || !device->channel().isOpen()) return;
    if (auto* kb = dynamic_cast<CZentrovaKeyboardDevice*>(device)) {
        // A keyboard that does not answer after the sleep costs one read, not a whole apply.
        const int status = kb->readDeviceConfig();
        if (status != kStatusOk) {
            trace::printf("device manager: after resume the keyboard does not answer (%d)\n",
                          status);
            return;
        }
    } else {
        device->onConnected();
    }
    std::string error;
    if (applyCurrentProfile(device, error) != 0)
        trace::printf("device manager: after resume: %s\n", error.c_str());
}

// ------------------------------------------------------------------ window hooks

int DeviceManager::visibleDeviceCount() const {
    return strip_ ? strip_->countVisibleDevices() : 0;
}

void DeviceManager::setStatusPollPaused(bool paused) {
    for (CZentrovaUSBDevice* device : devices())
        device->setStatusPollPaused(paused);
}

// ------------------------------------------------------------------ tool modes

bool DeviceManager::settled() const {
    if (!firstPassDone_) return false;
    for (std::uint32_t delay : reopenDelay_)
        if (delay != 0) return false;
    for (CZentrovaUSBDevice* device : devices()) {
        if (!device->channel().isOpen()) continue;
        const CDeviceOptionUI* item = itemOf(device);
        if (item && item->timerRunning(kConnectTimer)) return false;
    }
    return true;
}

namespace {
CZentrovaKeyboardDevice* asKeyboard(CZentrovaUSBDevice* device) {
    return dynamic_cast<CZentrovaKeyboardDevice*>(device);
}
} // namespace

std::uint64_t DeviceManager::startLivePreview() {
    CZentrovaKeyboardDevice* kb = asKeyboard(currentDevice());
    if (!kb) return 0;
    kb->setPreviewVisible(true);
    return kb->lightingWorker().passCount();
}

std::uint64_t DeviceManager::livePasses() const {
    CZentrovaKeyboardDevice* kb = asKeyboard(currentDevice());
    return kb ? kb->lightingWorker().passCount() : 0;
}

std::uint64_t DeviceManager::keyReactions() const {
    std::uint64_t n = 0;
    for (CZentrovaKeyboardDevice* kb : keyboards())
        n += kb->lightingWorker().reactionCount();
    return n;
}

bool DeviceManager::livePreviewDrawn(std::uint64_t passes) {
    CZentrovaKeyboardDevice* kb = asKeyboard(currentDevice());
    if (!kb) return true; // nothing live to wait for
    if (!kb->lightingWorker().running()) return true;
    if (kb->lightingWorker().passCount() <= passes) return false;
    kb->repaintPreview(); // the frame timer's pacing may have skipped the latest colours
    return true;
}

// ------------------------------------------------------------------ DeviceDirectory

std::vector<CZentrovaUSBDevice*> DeviceManager::devices() const {
    std::vector<CZentrovaUSBDevice*> all;
    for (const auto& d : owned_)
        all.push_back(d.get());
    return all;
}

std::vector<CZentrovaKeyboardDevice*> DeviceManager::keyboards() const {
    std::vector<CZentrovaKeyboardDevice*> all;
    for (CZentrovaUSBDevice* d : keyboards_)
        all.push_back(static_cast<CZentrovaKeyboardDevice*>(d));
    return all;
}

CZentrovaUSBDevice* DeviceManager::currentDevice() const {
    return strip_ ? strip_->currentDevice() : nullptr;
}

CDeviceProfileUI* DeviceManager::profileBarOf(CZentrovaUSBDevice* device) const {
    return profileBars_ && contains(device) ? profileBars_(device) : nullptr;
}

bool DeviceManager::contains(const CZentrovaUSBDevice* device) const {
    return device && std::any_of(owned_.begin(), owned_.end(),
                                 [&](const auto& d) { return d.get() == device; });
}

DeviceSummary DeviceManager::summarize(CZentrovaUSBDevice* device) const {
    DeviceSummary s;
    if (!contains(device)) return s;
    s.device = device;
    s.className = device->className();
    s.kind = classCodeOf(device->deviceIdentity().kind);
    s.receiver = device->receiverMode();
    s.connected = device->channel().isOpen();
    if (CDeviceOptionUI* item = itemOf(device)) {
        s.variant = item->variant();
        s.online = item->visibleFlag();
    }
    s.profileUuid = device->currentProfileName();
    ProfileLibrary library(device->className());
    library.loadProfileList();
    for (const ProfileLibrary::Entry& e : library.entries())
        if (e.uuid == s.profileUuid) s.profileName = e.name;
    return s;
}

int DeviceManager::selectProfile(CZentrovaUSBDevice* device, int index, std::string& error) {
    if (!contains(device)) {
        error = "no such device";
        return -1;
    }
    ProfileLibrary library(device->className());
    library.loadProfileList();
    const int count = static_cast<int>(library.entries().size());
    if (index < 0 || index >= count) {
        error =
            "no profile " + std::to_string(index) + " (the list has " + std::to_string(count) + ")";
        return -1;
    }
    if (index != library.selectedIndex() && !library.selectProfile(index)) {
        error = "the profile list cannot be written";
        return -1;
    }
    device->setCurrentProfileName(library.selectedUuid());
    return applyCurrentProfile(device, error);
}

int DeviceManager::applyCurrentProfile(CZentrovaUSBDevice* device, std::string& error) {
    if (!contains(device)) {
        error = "no such device";
        return -1;
    }
    // A device whose connect is still due has not been read: a keyboard would refuse a key table
    // for a layout it does not know yet. Read it now instead of failing the request.
    if (CDeviceOptionUI* item = itemOf(device); item && device->channel().isOpen())
        (void)item->connectNow();
    int status = 0;
    if (auto* kb = dynamic_cast<CZentrovaKeyboardDevice*>(device)) {
        const auto result = kb->applyProfileToDevice(kb->currentProfileName());
        if (!result.message.empty()) {
            error = translateKey(result.message);
            status = -1;
        } else if (!result.failure.step.empty()) {
            error = result.failure.step + ": " + std::string(statusText(result.failure.status));
            // A keyboard that did not answer (status 0) is not reachable: it is named so on the
            // bus, not a failure of another kind.
            status = result.failure.status == kStatusNoAnswer ? kDirectoryNotConnected
                     : result.failure.status < 0              ? result.failure.status
                                                              : -1;
        }
    } else {
        device->loadProfile();
        device->refreshView();
        (void)device->applyProfile();
    }
    profileChanged(device);
    return status;
}

void DeviceManager::watchProfileList(const std::string& path, const std::string& className) {
    if (!profileWatch_ || stopped_) return;
    for (const auto& [watched, name] : watchedLists_)
        if (watched == path) return;
    if (profileWatch_->add(path)) watchedLists_.emplace_back(path, className);
}

void DeviceManager::onProfileListChanged(const std::string& path) {
    if (stopped_) return;
    for (const auto& [watched, className] : watchedLists_) {
        if (watched != path) continue;
        for (CZentrovaUSBDevice* device : devices())
            if (device && device->className() == className) profileChanged(device);
    }
}

std::vector<ClaimedInterface> DeviceManager::claimedInterfaces() const {
    std::vector<ClaimedInterface> out;
    for (std::size_t row = 0; row < slots_.size(); ++row)
        if (slots_[row].connected) out.push_back({static_cast<int>(row), slots_[row]});
    return out;
}

} // namespace quasar
