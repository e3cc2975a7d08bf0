// The device strip in the real main window (Qt widgets, offscreen): items and indicators appended
// to the window's containers, the strip operations, the battery indicator, and the item timers
// driving real keyboard objects on the virtual keyboard.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/keyboard_page_fixture.h"
#include "devices/other_devices.h"
#include "shell/device_strip.h"

namespace quasar::testing {
namespace {

constexpr auto kReadStatus = static_cast<std::uint8_t>(CommandCode::ReadStatus);

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new QtPageEnvironment("test_device_strip"));

class DeviceStripTest : public KeyboardTest {
protected:
    void SetUp() override {
        KeyboardTest::SetUp();
        window_ = g_tk->createWindow("XML_MAIN");
        ASSERT_TRUE(window_);
        StripHooks hooks;
        hooks.closeSecondaryWindows = [this] { log_.push_back("close windows"); };
        hooks.recording = [this] { return recording_; };
        hooks.endRecording = [this] {
            // What the window's end of recording sees: the device still current.
            log_.push_back("end recording, current " + std::to_string(currentIndex()));
            recording_ = false;
        };
        hooks.deviceOnlineChanged = [this](int index, bool online) {
            log_.push_back("online " + std::to_string(index) + " " + std::to_string(online));
            // As the window does: the message comes back later through the loop.
            g_tk->post([this, index, online] { strip_->onDeviceOnlineChanged(index, online); });
        };
        hooks.itemVisibilityChanged = [this](CZentrovaUSBDevice* device, bool shown) {
            visibility_.push_back({device, shown});
        };
        strip_ = std::make_unique<DeviceStrip>(*g_tk, *window_, std::move(hooks));
    }
    void TearDown() override {
        strip_.reset();
        window_.reset();
        g_tk->processEvents(); // posted work of this test must not reach the next one
    }

    // An item linked to a device with a page of its own in "device_switch" and an indicator.
    CDeviceOptionUI* addLinked(CZentrovaUSBDevice* device, int kind = 1) {
        CDeviceOptionUI* item = strip_->addItem();
        CMpDevicePowerUI* power = strip_->addIndicator();
        EXPECT_TRUE(item && power);
        if (!item || !power) return nullptr;
        ui::Control* pages = control("device_switch");
        EXPECT_NE(window_->appendLayoutInto(pages, "XML/CustomControlXML/DeviceProfile.xml"),
                  nullptr);
        item->setKind(kind, 0);
        item->link(device, pages->pageCount() - 1, power->pageIndex(), power);
        return item;
    }
    // n plain device objects with their items, none shown yet.
    void makeItems(int n) {
        for (int i = 0; i < n; ++i) {
            devices_.push_back(std::make_unique<CZentrovaUSBDevice>());
            ASSERT_NE(addLinked(devices_.back().get()), nullptr);
        }
    }
    int currentIndex() const {
        CZentrovaUSBDevice* d = strip_->currentDevice();
        for (std::size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i].get() == d) return static_cast<int>(i);
        return -1;
    }
    ui::Control* control(const std::string& name) { return window_->findControl(name); }
    static void fire(CDeviceOptionUI* item, int id) {
        ui::Notification n;
        n.type = "timer";
        n.wParam = id;
        item->notify(n);
    }

    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<DeviceStrip> strip_;
    std::vector<std::unique_ptr<CZentrovaUSBDevice>> devices_;
    std::vector<std::string> log_;
    std::vector<std::pair<CZentrovaUSBDevice*, bool>> visibility_;
    bool recording_ = false;
};

TEST_F(DeviceStripTest, IconSetFollowsKindAndVariant) {
    CDeviceOptionUI* item = strip_->addItem();
    ASSERT_NE(item, nullptr);
    ui::Control* option = item->selectOption();
    ASSERT_NE(option, nullptr);
    ASSERT_NE(item->nameLabel(), nullptr);
    const std::string d = "common/device_ico/";
    // A new item shows the unknown device.
    EXPECT_EQ(item->images()[0], d + "unknow_device_normal.png");

    struct Case {
        int kind, variant;
        const char* stem; // nullptr: the images stay as they were (the keyboard's set)
    };
    const Case cases[] = {
        {1, 0, "kb"},     {2, 0, "ms"},     {3, 0, "hard_mp"}, {3, 1, "soft_mp"},
        {3, 2, nullptr},  {4, 0, "hd"},     {7, 0, "hd"},      {5, 0, "hub"},
        {6, 0, "unknow"}, {9, 0, "unknow"}, {0, 0, "unknow"},  {3, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.variant));
        item->setKind(1, 0);
        item->setKind(c.kind, c.variant);
        const std::string stem = c.stem ? c.stem : "kb";
        const std::string base = d + stem + "_device_";
        EXPECT_EQ(item->kind(), c.kind);
        EXPECT_EQ(item->variant(), c.variant);
        EXPECT_EQ(item->images()[0], base + "normal.png");
        EXPECT_EQ(item->images()[1], base + "selected.png");
        EXPECT_EQ(item->images()[2], base + "synchro_normal.png");
        EXPECT_EQ(item->images()[3], base + "synchro_selected.png");
        EXPECT_EQ(option->image(ui::ImageSlot::Normal), base + "normal.png");
        EXPECT_EQ(option->image(ui::ImageSlot::Selected), base + "selected.png");
        EXPECT_EQ(item->nameLabel()->textKey(), stem + "_device_name_text");
    }

    // The synchronisation mark switches to the synchronised pictures and back.
    item->setKind(2, 0);
    item->setSyncMark(true);
    EXPECT_TRUE(item->syncMark());
    EXPECT_EQ(option->image(ui::ImageSlot::Normal), d + "ms_device_synchro_normal.png");
    EXPECT_EQ(option->image(ui::ImageSlot::Selected), d + "ms_device_synchro_selected.png");
    item->setSyncMark(false);
    EXPECT_EQ(option->image(ui::ImageSlot::Normal), d + "ms_device_normal.png");

    // A name given by the manager stays when the kind changes.
    item->setName("Zentrova K88");
    item->setKind(1, 0);
    EXPECT_EQ(item->nameLabel()->text(), "Zentrova K88");
}

TEST_F(DeviceStripTest, OneVisibleItemSelectsNothingElseAndHasNoSync) {
    makeItems(1);
    ui::Control* none = control("No_device_Link");
    ASSERT_NE(none, nullptr);
    CDeviceOptionUI* item = strip_->item(0);
    EXPECT_FALSE(item->visibleFlag()); // new items wait for their device
    EXPECT_FALSE(item->root()->isVisible());

    devices_[0]->channel().setLightLinked(true);
    devices_[0]->setSameModeAllowed(true);
    item->setSyncMark(true);
    strip_->showDeviceItem(0, true, true);
    EXPECT_TRUE(item->root()->isVisible());
    EXPECT_FALSE(none->isVisible());
    EXPECT_EQ(strip_->currentDevice(), devices_[0].get());
    EXPECT_EQ(control("device_switch")->currentPage(), item->pageIndex());
    EXPECT_EQ(control("device_power_switch")->currentPage(), item->indicatorIndex());
    EXPECT_FALSE(item->syncMark());
    EXPECT_FALSE(devices_[0]->sameModeAllowed());
    EXPECT_FALSE(devices_[0]->channel().lightLinked());
    int first = -2;
    EXPECT_EQ(strip_->countVisibleDevices(&first), 1);
    EXPECT_EQ(first, 0);

    strip_->selectPreviousDevice();
    strip_->selectNextDevice();
    EXPECT_EQ(strip_->currentDevice(), devices_[0].get());
    EXPECT_TRUE(item->isSelected());

    strip_->hideDeviceItem(0);
    strip_->hideDeviceItem(0); // already hidden: no second report
    EXPECT_EQ(visibility_, (std::vector<std::pair<CZentrovaUSBDevice*, bool>>{
                               {devices_[0].get(), true}, {devices_[0].get(), false}}));
    EXPECT_EQ(strip_->currentDevice(), nullptr);
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(control("device_switch")->currentPage(), 0);
    EXPECT_EQ(control("device_power_switch")->currentPage(), 0);
    EXPECT_EQ(strip_->countVisibleDevices(&first), 0);
    EXPECT_EQ(first, -1);
}

TEST_F(DeviceStripTest, PreviousAndNextWalkVisibleItemsWithoutWrapping) {
    makeItems(3);
    for (int i = 0; i < 3; ++i)
        strip_->showDeviceItem(i, true, i == 0);
    EXPECT_EQ(strip_->countVisibleDevices(), 3);
    for (auto& d : devices_)
        EXPECT_TRUE(d->sameModeAllowed());

    struct Step {
        bool next;
        int expected;
    };
    const Step walk[] = {{false, 0}, {true, 1}, {true, 2}, {true, 2}, {false, 1}, {false, 0}};
    for (const Step& s : walk) {
        s.next ? strip_->selectNextDevice() : strip_->selectPreviousDevice();
        EXPECT_EQ(currentIndex(), s.expected);
        EXPECT_EQ(control("device_switch")->currentPage(), strip_->item(s.expected)->pageIndex());
    }

    // Two marked visible items keep their marks (and their pictures) through selections.
    strip_->item(0)->setSyncMark(true);
    strip_->item(2)->setSyncMark(true);
    strip_->selectNextDevice();
    EXPECT_TRUE(strip_->item(0)->syncMark());
    EXPECT_TRUE(strip_->item(2)->syncMark());
    EXPECT_EQ(strip_->item(2)->selectOption()->image(ui::ImageSlot::Selected),
              "common/device_ico/kb_device_synchro_selected.png");
    strip_->selectPreviousDevice();
    strip_->selectPreviousDevice();

    // A hidden item in the middle is skipped both ways.
    strip_->hideDeviceItem(1);
    EXPECT_EQ(currentIndex(), 0);
    strip_->selectNextDevice();
    EXPECT_EQ(currentIndex(), 2);
    strip_->selectPreviousDevice();
    EXPECT_EQ(currentIndex(), 0);
    EXPECT_TRUE(devices_[0]->sameModeAllowed()); // still two shown
    EXPECT_TRUE(strip_->item(0)->syncMark());
    EXPECT_TRUE(log_.empty()) << log_.front(); // hiding an unselected item closes nothing
}

TEST_F(DeviceStripTest, HidingTheSelectedItemMovesToTheFirstOtherVisible) {
    makeItems(3);
    for (int i = 0; i < 3; ++i)
        strip_->showDeviceItem(i, true, i == 2);
    strip_->item(0)->setSyncMark(true);
    strip_->item(2)->setSyncMark(true);
    devices_[1]->channel().setLightLinked(true);

    strip_->hideDeviceItem(2);
    EXPECT_EQ(currentIndex(), 0);
    EXPECT_EQ(log_, std::vector<std::string>{"close windows"});
    // One marked item is left visible: marks go, sync stays available for two devices.
    EXPECT_FALSE(strip_->item(0)->syncMark());
    EXPECT_FALSE(strip_->item(2)->syncMark());
    EXPECT_TRUE(devices_[1]->sameModeAllowed());
    EXPECT_TRUE(devices_[1]->channel().lightLinked());

    strip_->hideDeviceItem(0);
    EXPECT_EQ(currentIndex(), 1);
    for (auto& d : devices_) {
        EXPECT_FALSE(d->sameModeAllowed());
        EXPECT_FALSE(d->channel().lightLinked());
    }
    // Bad indexes are ignored.
    strip_->hideDeviceItem(-1);
    strip_->hideDeviceItem(3);
    strip_->showDeviceItem(7, true, true);
    EXPECT_EQ(currentIndex(), 1);
}

TEST_F(DeviceStripTest, HidingTheSelectedItemWhileRecordingEndsTheRecordingFirst) {
    makeItems(2);
    strip_->showDeviceItem(0, true, false);
    strip_->showDeviceItem(1, true, true);
    recording_ = true;
    strip_->hideDeviceItem(1);
    EXPECT_EQ(log_, (std::vector<std::string>{"close windows", "end recording, current 1"}));
    EXPECT_FALSE(recording_);
    EXPECT_EQ(currentIndex(), 0);

    // Hiding an item that is not selected touches no recording.
    recording_ = true;
    log_.clear();
    strip_->showDeviceItem(1, true, false);
    strip_->hideDeviceItem(1);
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(recording_);
}

TEST_F(DeviceStripTest, UserSelectionShowsThePageAndIndicator) {
    makeItems(2);
    strip_->showDeviceItem(0, true, true);
    strip_->showDeviceItem(1, true, false);
    strip_->item(1)->setKind(2, 0);
    ui::Control* option = strip_->item(1)->selectOption();
    option->setSelected(true);
    window_->sendNotify(option, "selectchanged", 1);
    EXPECT_EQ(strip_->selectedIndex(), 1);
    EXPECT_EQ(strip_->selectedKind(), 2);
    EXPECT_EQ(strip_->indexOfControl(option), 1);
    EXPECT_EQ(control("device_switch")->currentPage(), strip_->item(1)->pageIndex());
    EXPECT_EQ(control("device_power_switch")->currentPage(), strip_->item(1)->indicatorIndex());
    EXPECT_EQ(currentIndex(), 1);
    EXPECT_FALSE(strip_->item(0)->isSelected());

    // An item without an indicator hides the battery area.
    strip_->item(0)->link(devices_[0].get(), strip_->item(0)->pageIndex(), -1, nullptr);
    strip_->showDeviceItem(0, true, true);
    EXPECT_FALSE(control("device_power_switch")->isVisible());

    // The user's sync mark switches the pictures at once.
    ui::Control* mark = strip_->item(1)->syncOption();
    mark->setSelected(true);
    window_->sendNotify(mark, "selectchanged", 1);
    EXPECT_EQ(option->image(ui::ImageSlot::Normal),
              "common/device_ico/ms_device_synchro_normal.png");
}

TEST_F(DeviceStripTest, OnlineChangesAreRangeChecked) {
    makeItems(2);
    strip_->onDeviceOnlineChanged(1, 1); // nothing shown yet: it becomes the selected one
    EXPECT_EQ(currentIndex(), 1);
    strip_->onDeviceOnlineChanged(0, 1);
    EXPECT_EQ(currentIndex(), 1);
    EXPECT_TRUE(strip_->item(0)->visibleFlag());
    for (auto [index, online] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-1, 0}, {2, 0}, {1LL << 40, 0}, {0, 2}, {0, -1}})
        strip_->onDeviceOnlineChanged(index, online);
    EXPECT_EQ(strip_->countVisibleDevices(), 2);
    strip_->onDeviceOnlineChanged(1, 0);
    EXPECT_EQ(currentIndex(), 0);
    EXPECT_FALSE(strip_->item(1)->visibleFlag());
}

TEST_F(DeviceStripTest, BatteryIndicatorShowsTheReport) {
    CMpDevicePowerUI* power = strip_->addIndicator();
    ASSERT_NE(power, nullptr);
    ui::Window& w = *window_;
    ui::Control* value = w.findSubControl(power->root(), "device_power_value");
    ui::Control* progress = w.findSubControl(power->root(), "device_Power_progress");
    ui::Control* status = w.findSubControl(power->root(), "device_power_status");
    ui::Control* logo = w.findSubControl(power->root(), "device_wuxian_logo");
    ui::Control* phone = w.findSubControl(power->root(), "device_phone_type");
    ASSERT_TRUE(value && progress && status && logo && phone);

    struct Case {
        int classNumber;
        std::vector<std::uint8_t> bytes;
        const char* text;
        int progress;
        bool progressShown;
        const char* status;
        bool logoShown;
        const char* phone; // mousepads: the phone picture's name
    };
    const Case cases[] = {
        {2, {57, 2, 0, 0}, "57%", 43, true, "power.png", false, nullptr},
        {2, {57, 2, 0, 1}, "57%", 43, true, "power.png", true, nullptr},
        {2, {80, 1, 0, 1}, "80%", 20, false, "wuxian_powering.png", true, nullptr},
        {2, {80, 1, 0, 0}, "80%", 20, true, "powering.png", false, nullptr},
        {1, {100, 0, 0, 1}, "100%", 0, true, "powered.png", false, nullptr},
        // Levels past 100 are garbled reports: shown as full, never as a negative bar.
        {1, {150, 2, 0, 0}, "100%", 0, true, "power.png", false, nullptr},
        {2, {255, 2, 0, 1}, "100%", 0, true, "power.png", true, nullptr},
        {1, {0, 2, 0, 0}, "0%", 100, true, "power.png", false, nullptr},
        {3, {40, 1, 1, 0}, "40%", 60, true, "powering.png", false, "Phone_type_iphone"},
        {3, {40, 0, 2, 0}, "40%", 60, true, "powered.png", false, "Phone_type_samsung"},
        {3, {40, 0, 3, 0}, "40%", 60, true, "powered.png", false, "Phone_type_other"},
        {3, {40, 0, 9, 0}, "40%", 60, true, "powered.png", false, "Phone_type_no_device"},
        {3, {40, 0, 1, 0}, "40%", 60, true, "powered.png", false, "Phone_type_iphone"},
        {3, {40, 0, 0, 0}, "40%", 60, true, "powered.png", false, "Phone_type_no_device"},
        // A short report reads as zeros: empty, powered.
        {1, {}, "0%", 100, true, "powered.png", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.classNumber) + ": " + c.text + " " + c.status);
        power->setClass(c.classNumber, 0);
        power->showPowerReport(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(value->text(), c.text);
        EXPECT_EQ(progress->value(), c.progress);
        EXPECT_EQ(progress->isVisible(), c.progressShown);
        EXPECT_EQ(status->image(ui::ImageSlot::Background),
                  std::string("file='power/") + c.status + "'");
        EXPECT_EQ(logo->isVisible(), c.logoShown);
        EXPECT_EQ(phone->isVisible(), c.classNumber == 3);
        if (c.phone) {
            EXPECT_EQ(phone->name(), c.phone);
            EXPECT_EQ(phone->image(ui::ImageSlot::Background),
                      std::string("file='power/") + c.phone + ".png'");
        }
    }

    // A state the device does not define keeps the picture; the level still shows.
    power->setClass(2, 0);
    const std::uint8_t odd[] = {33, 7, 0, 0};
    power->showPowerReport(odd, sizeof odd);
    EXPECT_EQ(value->text(), "33%");
    EXPECT_EQ(status->image(ui::ImageSlot::Background), "file='power/powered.png'");

    // Longer input is cut to 64 bytes; only the first four count.
    std::vector<std::uint8_t> longReport(200, 0xEE);
    longReport[0] = 12;
    longReport[1] = 2;
    longReport[2] = 0;
    longReport[3] = 0;
    DevicePowerReport r = DevicePowerReport::fromBytes(longReport.data(), longReport.size());
    EXPECT_EQ(r.charge, 12);
    EXPECT_EQ(r.powerState, 2);
    EXPECT_EQ(r.phoneType, 0);
    EXPECT_EQ(r.wirelessFlag, 0);
    r = DevicePowerReport::fromBytes(nullptr, 10);
    EXPECT_EQ(r.charge, 0);
}

// ------------------------------------------------------------------ item timers

class StripTimers : public DeviceStripTest {
protected:
    // A connected keyboard object with a shown, selected item and an indicator.
    CDeviceOptionUI* connect(int row) {
        plugKeyboard();
        kb_ = makeKeyboard(row);
        if (::testing::Test::HasFailure()) return nullptr;
        CDeviceOptionUI* item = addLinked(kb_.get(), 1);
        if (!item) return nullptr;
        kb_->setPowerReportSink(item->indicator());
        item->indicator()->setClass(1, 0);
        strip_->showDeviceItem(0, true, true);
        return item;
    }
    std::unique_ptr<CZentrovaKeyboardDevice> kb_;
};

TEST_F(StripTimers, ConnectOnAnUnreachableReceiverHidesTheItemAndRetries) {
    CDeviceOptionUI* item = connect(kReceiverRow);
    ASSERT_NE(item, nullptr);
    host_->setFault(receiverId_, {vdev::Fault::Unreachable});
    item->startTimer(kConnectTimer, 500);

    fire(item, kConnectTimer);
    EXPECT_FALSE(item->visibleFlag());
    EXPECT_EQ(strip_->currentDevice(), nullptr);
    // The shown device goes: its secondary windows close, then the window hears it went.
    EXPECT_EQ(log_, (std::vector<std::string>{"close windows", "online 0 0"}));
    EXPECT_EQ(item->timerInterval(kConnectTimer), 3000);
    for (int id : {kFrameTimer, kStatusTimer, kReceiverPollTimer})
        EXPECT_FALSE(item->timerRunning(id)) << id;
    g_tk->processEvents(); // the offline message comes back: still hidden
    EXPECT_FALSE(item->visibleFlag());

    // The keyboard answers again: the retry connects it and its item comes back.
    host_->setFault(receiverId_, {});
    log_.clear();
    kb_->setBatteryFlag(true);
    fire(item, kConnectTimer);
    EXPECT_EQ(log_, std::vector<std::string>{"online 0 1"});
    EXPECT_FALSE(item->timerRunning(kConnectTimer));
    EXPECT_EQ(item->timerInterval(kFrameTimer), 5);
    EXPECT_EQ(item->timerInterval(kStatusTimer), 50);
    EXPECT_EQ(item->timerInterval(kReceiverPollTimer), 2000);
    EXPECT_FALSE(commandsOf(static_cast<std::uint8_t>(CommandCode::ReadDeviceInfo))
                     .empty()); // onConnected read the keyboard
    g_tk->processEvents();
    EXPECT_TRUE(item->visibleFlag());
    EXPECT_EQ(strip_->currentDevice(), kb_.get()); // the only one: selected again
}

TEST_F(StripTimers, ConnectByCableStartsFramesWithoutReceiverPoll) {
    CDeviceOptionUI* item = connect(kCableRow);
    ASSERT_NE(item, nullptr);
    fire(item, kConnectTimer);
    EXPECT_TRUE(log_.empty()); // nothing to test by cable
    EXPECT_EQ(item->timerInterval(kFrameTimer), 5);
    EXPECT_FALSE(item->timerRunning(kStatusTimer)); // a keyboard reports no battery
    EXPECT_FALSE(item->timerRunning(kReceiverPollTimer));
    EXPECT_TRUE(item->visibleFlag());

    // Frames keep coming while connected, and stop with the channel. A keyboard's frame only
    // paints its picture: the timer runs at the picture's rate while it is shown and rests
    // while it is hidden, instead of every 5 ms; showing the picture starts it at once.
    kb_->setPreviewVisible(false);
    fire(item, kFrameTimer);
    EXPECT_FALSE(item->timerRunning(kFrameTimer));
    kb_->setPreviewVisible(true);
    EXPECT_EQ(item->timerInterval(kFrameTimer), 5);
    fire(item, kFrameTimer);
    EXPECT_EQ(item->timerInterval(kFrameTimer),
              static_cast<int>(CZentrovaKeyboardDevice::kPreviewFrameMs));
    kb_->setPreviewVisible(true); // shown already: nothing new
    EXPECT_EQ(item->timerInterval(kFrameTimer),
              static_cast<int>(CZentrovaKeyboardDevice::kPreviewFrameMs));
    kb_->channel().setOpen(false);
    fire(item, kFrameTimer);
    EXPECT_FALSE(item->timerRunning(kFrameTimer));
    // Resting when the channel closed: showing the picture again starts no frames.
    kb_->channel().setOpen(true);
    kb_->setPreviewVisible(false);
    fire(item, kFrameTimer);
    kb_->channel().setOpen(false);
    kb_->setPreviewVisible(true);
    EXPECT_FALSE(item->timerRunning(kFrameTimer));

    // A connect that falls due after the device went does nothing at all.
    clearReceived();
    fire(item, kConnectTimer);
    EXPECT_TRUE(allCodes().empty());
    EXPECT_FALSE(item->timerRunning(kFrameTimer));
}

TEST_F(StripTimers, ReceiverFramesStatusAndOnlinePoll) {
    CDeviceOptionUI* item = connect(kReceiverRow);
    ASSERT_NE(item, nullptr);
    host_->updateMemory(receiverId_, [](vdev::DeviceMemory& m) {
        m.status[0] = 57;
        m.status[1] = 1;
    });
    kb_->setBatteryFlag(true);

    // Frames through the receiver: every 500 ms while the picture is shown.
    kb_->setPreviewVisible(true);
    fire(item, kFrameTimer);
    EXPECT_EQ(item->timerInterval(kFrameTimer), 500);

    // The status poll is paused while the window is hidden, and repeats all the same.
    kb_->setStatusPollPaused(true);
    clearReceived();
    fire(item, kStatusTimer);
    EXPECT_TRUE(commandsOf(kReadStatus).empty());
    EXPECT_EQ(item->timerInterval(kStatusTimer), 5000);
    ui::Control* value = window_->findSubControl(item->indicator()->root(), "device_power_value");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), "");

    // Unpaused: the keyboard's report reaches the indicator (wireless: through the receiver).
    kb_->setStatusPollPaused(false);
    fire(item, kStatusTimer);
    EXPECT_EQ(commandsOf(kReadStatus).size(), 1u);
    EXPECT_EQ(value->text(), "57%");
    ui::Control* progress =
        window_->findSubControl(item->indicator()->root(), "device_Power_progress");
    EXPECT_FALSE(progress->isVisible()); // charging without cable
    EXPECT_EQ(item->timerInterval(kStatusTimer), 5000);
    kb_->setBatteryFlag(false);
    fire(item, kStatusTimer);
    EXPECT_FALSE(item->timerRunning(kStatusTimer));

    // The online poll: the keyboard goes, then comes back.
    host_->setFault(receiverId_, {vdev::Fault::Unreachable});
    fire(item, kReceiverPollTimer);
    EXPECT_EQ(log_, std::vector<std::string>{"online 0 0"});
    EXPECT_EQ(item->timerInterval(kReceiverPollTimer), 3000);
    EXPECT_TRUE(item->visibleFlag()); // the window hides it when the message comes back
    g_tk->processEvents();
    EXPECT_FALSE(item->visibleFlag());
    log_.clear();
    fire(item, kReceiverPollTimer); // still gone, already hidden: nothing new
    EXPECT_TRUE(log_.empty());
    host_->setFault(receiverId_, {});
    fire(item, kReceiverPollTimer);
    EXPECT_EQ(log_.back(), "online 0 1");
    g_tk->processEvents();
    EXPECT_TRUE(item->visibleFlag());

    // Switched to the cable (or closed), the receiver poll ends.
    kb_->channel().setOpen(false);
    fire(item, kReceiverPollTimer);
    EXPECT_FALSE(item->timerRunning(kReceiverPollTimer));
}

TEST_F(StripTimers, TimersActOnlyOnTheirOwnDevice) {
    CDeviceOptionUI* item = connect(kCableRow);
    ASSERT_NE(item, nullptr);
    item->startTimer(kConnectTimer, 500);
    item->startTimer(kFrameTimer, 5);
    // The item gets another device object: the old one's timers end.
    CZentrovaUSBDevice other;
    item->link(&other, item->pageIndex(), item->indicatorIndex(), item->indicator());
    EXPECT_FALSE(item->timerRunning(kConnectTimer));
    EXPECT_FALSE(item->timerRunning(kFrameTimer));
    // Unlinked, a timer that still falls due does nothing.
    item->link(nullptr, -1, -1, nullptr);
    clearReceived();
    fire(item, kConnectTimer);
    EXPECT_TRUE(allCodes().empty());
    EXPECT_FALSE(item->timerRunning(kFrameTimer));
}

// A device with no frame to give lets its frame timer rest instead of waking the window every
// 5 ms; a request for frames reaches only the item that still drives that device.
TEST_F(StripTimers, FrameTimersRestUntilTheirOwnDeviceWantsFrames) {
    // Device objects with no frames of their own: after the first frame, nothing more.
    for (int kind : {2, 3, 7}) {
        SCOPED_TRACE(kind);
        auto device = kind == 2   ? std::unique_ptr<CZentrovaUSBDevice>(new CZentrovaMouseDevice)
                      : kind == 3 ? std::unique_ptr<CZentrovaUSBDevice>(new CZentrovaMousePadDevice)
                                  : std::unique_ptr<CZentrovaUSBDevice>(new CZentrovaZI6533Device);
        CDeviceOptionUI* item = addLinked(device.get(), kind);
        ASSERT_NE(item, nullptr);
        device->channel().setOpen(true);
        item->startTimer(kFrameTimer, 5);
        fire(item, kFrameTimer);
        EXPECT_FALSE(item->timerRunning(kFrameTimer));
        item->link(nullptr, -1, -1, nullptr);
        device->channel().setOpen(false);
    }

    // A hidden keyboard's timer rests; once the item drives another device, showing the
    // keyboard's picture starts nothing there.
    CDeviceOptionUI* item = connect(kCableRow);
    ASSERT_NE(item, nullptr);
    fire(item, kConnectTimer);
    kb_->setPreviewVisible(false);
    fire(item, kFrameTimer);
    ASSERT_FALSE(item->timerRunning(kFrameTimer));
    CZentrovaUSBDevice other;
    other.channel().setOpen(true);
    item->link(&other, item->pageIndex(), item->indicatorIndex(), item->indicator());
    kb_->setPreviewVisible(true);
    EXPECT_FALSE(item->timerRunning(kFrameTimer));
    // Linked back, the keyboard is heard again; and an item that is gone hears nothing.
    item->link(kb_.get(), item->pageIndex(), item->indicatorIndex(), item->indicator());
    kb_->setPreviewVisible(false);
    fire(item, kFrameTimer);
    ASSERT_FALSE(item->timerRunning(kFrameTimer));
    kb_->setPreviewVisible(true);
    EXPECT_EQ(item->timerInterval(kFrameTimer), 5);
    item->link(nullptr, -1, -1, nullptr);
    other.channel().setOpen(false);
    strip_.reset();
    kb_->setPreviewVisible(false);
    kb_->setPreviewVisible(true);
}

// Without a window to relay it, the strip posts an online change to itself; the posted call does
// nothing once the strip is gone.
TEST_F(StripTimers, WithoutAWindowTheStripRelaysOnlineChangesItself) {
    plugKeyboard();
    kb_ = makeKeyboard(kReceiverRow);
    auto own = std::make_unique<DeviceStrip>(*g_tk, *window_);
    CDeviceOptionUI* item = own->addItem();
    ASSERT_NE(item, nullptr);
    item->link(kb_.get(), -1, -1, nullptr);
    fire(item, kReceiverPollTimer); // reachable while hidden: comes online
    EXPECT_FALSE(item->visibleFlag());
    g_tk->processEvents();
    EXPECT_TRUE(item->visibleFlag());
    EXPECT_EQ(own->currentDevice(), kb_.get());

    host_->setFault(receiverId_, {vdev::Fault::Unreachable});
    fire(item, kReceiverPollTimer);
    ui::Control* card = item->root(); // the window's, outlives the strip
    own.reset();                      // the strip goes before the change is handled
    g_tk->processEvents();
    EXPECT_TRUE(card->isVisible()); // nobody hid the card through a dead strip
}

} // namespace
} // namespace quasar::testing
