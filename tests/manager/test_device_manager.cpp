// The device manager at work: devices plugged, unplugged and switched between cable and receiver
// on the virtual device, seen through the strip, the pages and the device objects of a real main
// window.

#include <algorithm>
#include <atomic>
#include <thread>

#include "devicelink/commands.h"
#include "devicelink/discovery.h"
#include "manager/manager_fixture.h"
#include "profiles/jsonfileio.h"
#include "profiles/profile_library.h"
#include "shell/secondary_windows.h"
#include "support/no_dac_override.h"

namespace quasar::testing {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr int kCmdReadDeviceInfo = 3;
constexpr int kCmdConfigBegin = 1;
constexpr int kCmdReadStatus = 26;
constexpr int kCmdLinkQuery = 0xAA;

// Start-up: the mouse and keyboard objects exist with hidden items; the first pass shows the
// window with the no-device card.
TEST_F(ManagerTest, StartUpMakesMouseAndKeyboardHiddenAndShowsTheWindow) {
    startManager();
    ASSERT_EQ(manager().devices().size(), 2u);
    EXPECT_NE(mouse(), nullptr);
    ASSERT_NE(keyboard(), nullptr);
    EXPECT_FALSE(shown(mouse()));
    EXPECT_FALSE(shown(keyboard()));
    EXPECT_EQ(manager().visibleDeviceCount(), 0);
    EXPECT_EQ(manager().currentDevice(), nullptr);
    // The keyboard's page is built in "device_switch" and bound.
    EXPECT_NE(keyboard()->keyWidget(0), nullptr);
    ASSERT_TRUE(pump([&] { return wnd().window()->isVisible(); }));
    ui::Control* card = wnd().window()->findControl("No_device_Link");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
}

// A keyboard by cable: shown, selected and connected (its page read from the keyboard); unplugged:
// hidden with its channel closed, the object kept; back under another node number: the same
// object again.
// `quasar --hide-after-show`: the window shows itself for the first pass (each arrival and the
// pass's end bring it to the front), then closes as its close button does, and stays closed
// once the pass's own message has been answered: hidden, its devices' status poll paused.
TEST_F(ManagerTest, HiddenAfterTheFirstPassStaysHidden) {
    ASSERT_GE(host().addDevice(Model::Keyboard), 0);
    manager_ = std::make_unique<DeviceManager>(*gToolkit, *wnd_->window(), fastOptions(),
                                               deviceManagerHooks(*wnd_, true));
    connectDeviceManager(*wnd_, *manager_);
    ASSERT_TRUE(pump([&] { return manager_->firstPassDone(); }));
    gToolkit->processEvents(); // what the pass's end posted: its message, then the hide
    const ui::Window& w = *wnd_->window();
    EXPECT_TRUE(!w.isVisible() || w.isMinimized());
    ASSERT_NE(keyboard(), nullptr);
    EXPECT_TRUE(keyboard()->statusPollPaused());
    EXPECT_FALSE(keyboard()->previewVisible());
}

TEST_F(ManagerTest, CableKeyboardComesGoesAndComesBackUnderAnotherNumber) {
    startManager();
    CZentrovaKeyboardDevice* kb = keyboard();
    const int id = host().addDevice(Model::Keyboard);
    // Open and shown at once; settled (what a screenshot waits for) only once connected.
    ASSERT_TRUE(pump([&] { return kb->channel().isOpen(); }));
    EXPECT_TRUE(shown(kb));
    EXPECT_FALSE(manager().settled());
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
    EXPECT_TRUE(manager().settled());
    EXPECT_FALSE(kb->receiverMode());
    EXPECT_EQ(manager().currentDevice(), kb);
    EXPECT_TRUE(itemOf(kb)->isSelected());
    ui::Control* pages = wnd().window()->findControl("device_switch");
    EXPECT_EQ(pages->currentPage(), itemOf(kb)->pageIndex());
    // onConnected ran: the keyboard's configuration was read.
    EXPECT_GT(countOf(commandsOf(id), kCmdReadDeviceInfo), 0);
    EXPECT_GT(kb->keyTableEntries(), 0);
    EXPECT_TRUE(kb->eventInterfaceOpen(kEventCable));
    EXPECT_FALSE(wnd().window()->findControl("No_device_Link")->isVisible());

    const int oldNumber = host().hidrawNumber(id);
    ASSERT_TRUE(host().unplug(id));
    ASSERT_TRUE(pump([&] { return !shown(kb) && !kb->channel().isOpen(); }));
    EXPECT_TRUE(pump([&] { return !kb->eventInterfaceOpen(kEventCable); }));
    EXPECT_EQ(manager().devices().size(), 2u);
    EXPECT_EQ(manager().currentDevice(), nullptr);
    EXPECT_TRUE(wnd().window()->findControl("No_device_Link")->isVisible());

    // Another node takes the old number; the keyboard comes back under a new one.
    ASSERT_GE(host().addForeignDevice(0x1234, 0x0001), 0);
    ASSERT_TRUE(host().replug(id));
    ASSERT_NE(host().hidrawNumber(id), oldNumber);
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
    EXPECT_EQ(keyboard(), kb);
    EXPECT_EQ(manager().devices().size(), 2u);
    EXPECT_TRUE(pump([&] { return kb->eventInterfaceOpen(kEventCable); }));
}

// The battery indicator shows for the selected device only when its class has a battery.
TEST_F(ManagerTest, BatteryIndicatorOnlyForBatteryDevices) {
    struct Case {
        Model model;
        int kind;
        bool indicator;
    };
    for (const Case c : {Case{Model::Mouse, 2, true}, Case{Model::Keyboard, 1, false},
                         Case{Model::Mousepad, 3, false}}) {
        SCOPED_TRACE(vdev::modelName(c.model));
        TearDown();
        SetUp();
        startManager();
        host().addDevice(c.model);
        ASSERT_TRUE(pump([&] {
            return !manager().classList(c.kind).empty() &&
                   connectedAndShown(manager().classList(c.kind).front());
        }));
        EXPECT_EQ(manager().currentDevice(), manager().classList(c.kind).front());
        EXPECT_EQ(wnd().window()->findControl("device_power_switch")->isVisible(), c.indicator);
    }
}

// A keyboard reached only through its receiver connects in receiver mode at once, but its item
// shows only after the keyboard answered through the receiver.
TEST_F(ManagerTest, ReceiverKeyboardShowsOnlyOnceReachable) {
    startManager();
    CZentrovaKeyboardDevice* kb = keyboard();
    const int id = host().addDevice(Model::KeyboardReceiver);
    ASSERT_TRUE(pump([&] { return kb->channel().isOpen(); }));
    EXPECT_TRUE(kb->receiverMode());
    EXPECT_TRUE(kb->channel().receiverMode());
    // The identity stays the cable row.
    EXPECT_EQ(kb->deviceIdentity().kind, 1);
    EXPECT_FALSE(shown(kb));
    EXPECT_EQ(countOf(commandsOf(id), kCmdLinkQuery), 0);
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
    EXPECT_GT(countOf(commandsOf(id), kCmdLinkQuery), 0);
    EXPECT_TRUE(pump([&] { return kb->eventInterfaceOpen(kEventReceiver); }));
}

// Cable and receiver of one keyboard: a cable plugged while the receiver is in use takes over; a
// receiver plugged while the cable is in use changes nothing; the cable unplugged falls back to
// the receiver.
TEST_F(ManagerTest, CableAndReceiverSwitchByTheEventThatCame) {
    struct Case {
        const char* name;
        bool receiverFirst;
    };
    for (const Case c : {Case{"receiver first", true}, Case{"cable first", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startManager();
        CZentrovaKeyboardDevice* kb = keyboard();
        // The keyboard's connection each time the device listeners (the bus) heard of it.
        std::vector<bool> heard;
        const int listener = manager().addDeviceListener([&](CZentrovaUSBDevice* d, bool) {
            if (d == kb) heard.push_back(kb->receiverMode());
        });
        struct Remove {
            DeviceManager& m;
            int id;
            ~Remove() { m.removeListener(id); }
        } remove{manager(), listener};
        int receiver = -1, cable = -1;
        if (c.receiverFirst) {
            receiver = host().addDevice(Model::KeyboardReceiver);
            ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
            ASSERT_TRUE(kb->receiverMode());
            cable = host().addDevice(Model::Keyboard, receiver);
            // Switched to the cable: the cable interface carries the traffic.
            ASSERT_TRUE(pump([&] {
                return !kb->receiverMode() && kb->channel().isOpen() &&
                       kb->channel().cableInterface().isOpen();
            }));
            EXPECT_FALSE(kb->channel().receiverMode());
            ASSERT_FALSE(heard.empty());
            EXPECT_FALSE(heard.back()) << "the switch to the cable is announced";
        } else {
            cable = host().addDevice(Model::Keyboard);
            ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
            receiver = host().addDevice(Model::KeyboardReceiver, cable);
            ASSERT_TRUE(pump([&] { return manager().slots()[2].connected != 0; }));
            // Left alone: still on the cable, the receiver not even opened.
            EXPECT_FALSE(kb->receiverMode());
            EXPECT_FALSE(kb->channel().receiverInterface().isOpen());
        }
        ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
        host().clearReceived(cable);
        ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
        EXPECT_GT(countOf(commandsOf(cable), kCmdReadDeviceInfo), 0);

        // The cable goes: back to the receiver, still connected.
        ASSERT_TRUE(host().unplug(cable));
        heard.clear();
        ASSERT_TRUE(pump([&] { return kb->receiverMode() && kb->channel().isOpen(); }));
        EXPECT_TRUE(kb->channel().receiverMode());
        EXPECT_FALSE(kb->channel().cableInterface().isOpen());
        ASSERT_FALSE(heard.empty());
        EXPECT_TRUE(heard.front()) << "the switch to the receiver is announced";
        host().clearReceived(receiver);
        ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
        EXPECT_GT(countOf(commandsOf(receiver), kCmdReadDeviceInfo), 0);
        EXPECT_EQ(manager().devices().size(), 2u);
    }
}

// After the switch back to the receiver a device with a battery asks for the link up to the
// given number of times on a worker (the window thread goes on at once), and reads its status
// only when the link answered.
TEST_F(ManagerTest, LinkQueriesAfterTheSwitchRunOffTheWindowThread) {
    struct Case {
        const char* name;
        vdev::Fault fault;
        int linkQueries; // the switch's and, once linked, the status poll's
        bool statusRead;
    };
    const Case cases[] = {
        {"answers", vdev::Fault{vdev::Fault::None, -1}, 2, true},
        {"never linked", vdev::Fault{vdev::Fault::Unreachable, -1}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        DeviceManagerOptions options = fastOptions();
        options.linkTries = 5;
        options.timeouts = {500, 500};
        startManager(options);
        CZentrovaKeyboardDevice* kb = keyboard();
        kb->setBatteryFlag(true); // as a mouse has
        const int receiver = host().addDevice(Model::KeyboardReceiver);
        const int cable = host().addDevice(Model::Keyboard, receiver);
        ASSERT_TRUE(pump([&] { return connectedAndShown(kb) && !kb->receiverMode(); }));
        // The item's own timers would ask the receiver too: stop them to count only the
        // switch's queries.
        ASSERT_TRUE(pump([&] { return !itemOf(kb)->timerRunning(kConnectTimer); }));
        host().setFault(receiver, c.fault);
        host().clearReceived(receiver);
        ASSERT_TRUE(host().unplug(cable));
        // The result comes back to the window thread, then the receiver poll starts (the
        // switch stopped the item's other timers).
        ASSERT_TRUE(pump([&] { return manager().linkResults() == 1; }));
        EXPECT_TRUE(kb->receiverMode());
        EXPECT_EQ(manager().linkWorkersRunning(), 0);
        EXPECT_TRUE(itemOf(kb)->timerRunning(kReceiverPollTimer));
        itemOf(kb)->stopAllTimers();
        const std::vector<int> codes = commandsOf(receiver);
        EXPECT_EQ(countOf(codes, kCmdLinkQuery), c.linkQueries);
        EXPECT_EQ(countOf(codes, kCmdReadStatus) > 0, c.statusRead);
    }
}

// A receiver that answers nothing: the switch returns at once with the queries on a worker, and
// stopping the manager ends that worker (its wait for an answer cancelled) instead of waiting out
// every query.
TEST_F(ManagerTest, StopEndsLinkQueriesToASilentReceiver) {
    DeviceManagerOptions options = fastOptions();
    options.timeouts = {1000, 30000}; // one unanswered query would outlast the test's bound
    startManager(options);
    CZentrovaKeyboardDevice* kb = keyboard();
    kb->setBatteryFlag(true);
    const int receiver = host().addDevice(Model::KeyboardReceiver);
    const int cable = host().addDevice(Model::Keyboard, receiver);
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb) && !kb->receiverMode(); }));
    host().setFault(receiver, vdev::Fault{vdev::Fault::Silent, -1});
    ASSERT_TRUE(host().unplug(cable));
    ASSERT_TRUE(pump([&] { return kb->receiverMode(); }));
    EXPECT_EQ(manager().linkWorkersRunning(), 1);
    ASSERT_TRUE(pump([&] { return host().receivedReports(receiver).size() > 0; }));
    manager().stop();
    EXPECT_EQ(manager().linkWorkersRunning(), 0);
}

// The mousepad has no object until it first arrives; then object, page, item and indicator are
// made; unplugged it stays, and the next arrival reuses it.
TEST_F(ManagerTest, MousepadIsMadeOnFirstArrivalAndReused) {
    startManager();
    ui::Control* powers = wnd().window()->findControl("device_power_switch");
    const int indicatorsBefore = powers->pageCount();
    EXPECT_TRUE(manager().classList(3).empty());
    const int pad = host().addDevice(Model::Mousepad);
    ASSERT_TRUE(pump([&] { return manager().classList(3).size() == 1; }));
    CZentrovaUSBDevice* object = manager().classList(3).front();
    ASSERT_TRUE(pump([&] { return connectedAndShown(object); }));
    EXPECT_EQ(manager().devices().size(), 3u);
    EXPECT_EQ(powers->pageCount(), indicatorsBefore + 1);
    EXPECT_EQ(itemOf(object)->indicator()->classNumber(), 3);
    EXPECT_EQ(manager().summarize(object).className, "MousePad");

    ASSERT_TRUE(host().unplug(pad));
    ASSERT_TRUE(pump([&] { return !shown(object) && !object->channel().isOpen(); }));
    ASSERT_TRUE(host().replug(pad));
    ASSERT_TRUE(pump([&] { return connectedAndShown(object); }));
    EXPECT_EQ(manager().classList(3).size(), 1u);
    EXPECT_EQ(manager().devices().size(), 3u);
    EXPECT_EQ(powers->pageCount(), indicatorsBefore + 1);
}

// The keyboard unplugged while a profile is being applied: the apply fails, the program goes on,
// the profile file is whole, and the keyboard is shown again when it comes back.
TEST_F(ManagerTest, UnplugWhileApplyingAProfileLosesNothing) {
    DeviceManagerOptions options = fastOptions();
    options.timeouts = {300, 300};
    startManager(options);
    CZentrovaKeyboardDevice* kb = keyboard();
    const int id = host().addDevice(Model::Keyboard);
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
    const std::string path = kb->profilePath();
    const Json::Value before = JsonFileIo().readJsonFile(path);
    ASSERT_FALSE(before.isNull());

    // Unplugged while the apply waits for an answer: the keyboard keeps silent from now on, so
    // the apply is still waiting, whatever the machine's load, when the node goes.
    host().setFault(id, vdev::Fault{vdev::Fault::Silent, -1});
    const std::size_t sent = host().receivedReports(id).size();
    std::atomic<bool> unplugged{false};
    std::thread unplugger([&] {
        if (waitUntil([&] { return host().receivedReports(id).size() > sent; }))
            unplugged = host().unplug(id);
    });
    std::string error;
    const int status = manager().applyCurrentProfile(kb, error);
    unplugger.join();
    ASSERT_TRUE(unplugged.load());
    EXPECT_NE(status, 0);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(JsonFileIo().readJsonFile(path), before);
    ASSERT_TRUE(pump([&] { return !shown(kb) && !kb->channel().isOpen(); }));

    host().setFault(id, vdev::Fault{vdev::Fault::None, -1});
    ASSERT_TRUE(host().replug(id));
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
    error.clear();
    EXPECT_EQ(manager().applyCurrentProfile(kb, error), 0) << error;

    // A keyboard that keeps silent is one that cannot be reached (the bus names it so), not a
    // failure of some other kind.
    host().setFault(id, vdev::Fault{vdev::Fault::Silent, -1});
    error.clear();
    EXPECT_EQ(manager().applyCurrentProfile(kb, error), kDirectoryNotConnected) << error;
    EXPECT_NE(error.find("no answer"), std::string::npos) << error;
    host().setFault(id, vdev::Fault{vdev::Fault::None, -1});
}

// A node this user may not open: the window says which, with the command that fixes it; once
// access is granted the keyboard arrives.
TEST_F(ManagerTest, ARefusedNodeIsShownWithItsFix) {
    ScopedNoDacOverride noOverride; // the window thread and the discovery thread it starts
    host().setNewNodeMode(0);
    const int id = host().addDevice(Model::Keyboard);
    if (!noOverride.permissionsBind()) GTEST_SKIP() << "permission bits do not bind this process";
    startManager();
    ASSERT_TRUE(pump([&] { return !manager().permissionProblem().empty(); }));
    EXPECT_EQ(manager().permissionProblem(), host().nodePath(id));
    ui::Control* line = wnd().window()->findControl("nodevice_permission");
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->text().find(host().nodePath(id)), std::string::npos);
    EXPECT_NE(line->text().find(kPermissionFixCommand), std::string::npos);
    EXPECT_FALSE(shown(keyboard()));

    ASSERT_TRUE(host().setNodeMode(id, 0666));
    ASSERT_TRUE(pump([&] { return connectedAndShown(keyboard()); }));
}

// The discovery thread could open the node but the window's open fails: no item for a channel
// that is not open, and the interface is tried again until it opens.
TEST_F(ManagerTest, AFailedOpenIsRetriedAndShowsNothingMeanwhile) {
    startManager();                 // the discovery thread keeps this thread's full rights
    ScopedNoDacOverride noOverride; // from here the window thread's opens obey the bits
    if (!noOverride.permissionsBind()) GTEST_SKIP() << "permission bits do not bind this process";
    host().setNewNodeMode(0);
    CZentrovaKeyboardDevice* kb = keyboard();
    const int id = host().addDevice(Model::Keyboard);
    // Claimed, not opened, offered again (each offer opens the node once more).
    ASSERT_TRUE(pump([&] { return host().openCount(id, 1) >= 4; }));
    EXPECT_FALSE(kb->channel().isOpen());
    EXPECT_FALSE(shown(kb));
    EXPECT_FALSE(itemOf(kb)->timerRunning(kConnectTimer));

    ASSERT_TRUE(host().setNodeMode(id, 0666));
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
}

// A hundred HID devices of other vendors around one keyboard: only the keyboard is taken, and
// none of theirs is opened.
TEST_F(ManagerTest, AHundredUnrelatedNodesAreLeftAlone) {
    std::vector<int> foreign;
    for (int i = 0; i < 100; ++i)
        foreign.push_back(host().addForeignDevice(0x1000, static_cast<std::uint16_t>(i)));
    ASSERT_TRUE(std::none_of(foreign.begin(), foreign.end(), [](int id) { return id < 0; }));
    startManager();
    const int id = host().addDevice(Model::Keyboard);
    ASSERT_TRUE(pump([&] { return connectedAndShown(keyboard()); }));
    EXPECT_EQ(manager().devices().size(), 2u);
    EXPECT_EQ(manager().visibleDeviceCount(), 1);
    for (int f : foreign)
        EXPECT_EQ(host().openCount(f, 0), 0u) << f;
    EXPECT_GT(host().openCount(id, 1), 0u);
}

// Suspend and resume: what came and went meanwhile is handled at resume, and a device that is
// connected then is read again and its profile applied again.
TEST_F(ManagerTest, ChangesDuringSuspendAreHandledAtResume) {
    DeviceManagerOptions options = fastOptions();
    options.timeouts = {300, 300};
    startManager(options);
    CZentrovaKeyboardDevice* kb = keyboard();
    const int id = host().addDevice(Model::Keyboard);
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));

    // Unplugged while asleep: kept (command and event interface), acted on at resume.
    manager().onSuspend();
    ASSERT_TRUE(host().unplug(id));
    ASSERT_TRUE(pump([&] { return manager().queuedNotices() == 2; }));
    EXPECT_TRUE(kb->channel().isOpen());
    manager().onResume();
    EXPECT_EQ(manager().queuedNotices(), 0u);
    ASSERT_TRUE(pump([&] { return !shown(kb) && !kb->channel().isOpen(); }));

    // Plugged while asleep: connected at resume.
    manager().onSuspend();
    ASSERT_TRUE(host().replug(id));
    ASSERT_TRUE(pump([&] { return manager().queuedNotices() == 2; }));
    EXPECT_FALSE(kb->channel().isOpen());
    manager().onResume();
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));

    // Resume with the keyboard connected: read again and the profile written again.
    const vdev::DeviceMemory before = host().memory(id);
    host().clearReceived(id);
    manager().onSuspend();
    manager().onResume();
    ASSERT_TRUE(pump([&] { return host().memory(id).configBegins > before.configBegins; }));
    EXPECT_GT(countOf(commandsOf(id), kCmdReadDeviceInfo), 0);
    EXPECT_GT(countOf(commandsOf(id), kCmdConfigBegin), 0);

    // A keyboard that does not answer after the sleep: one read, no apply; it stays shown.
    host().setFault(id, vdev::Fault{vdev::Fault::Silent, 1});
    const std::uint32_t begins = host().memory(id).configBegins;
    host().clearReceived(id);
    manager().onSuspend();
    manager().onResume();
    ASSERT_TRUE(pump([&] { return countOf(commandsOf(id), kCmdConfigBegin) > 0; }));
    EXPECT_EQ(host().memory(id).configBegins, begins);
    // The unanswered ConfigBegin ends the read: nothing else of the sequence is asked.
    EXPECT_EQ(countOf(commandsOf(id), kCmdConfigBegin), 1);
    EXPECT_EQ(countOf(commandsOf(id), kCmdReadDeviceInfo), 0);
    EXPECT_TRUE(shown(kb));

    // A resume without a suspend before it is still handled (nothing is left asleep).
    manager().onResume();
    EXPECT_FALSE(manager().suspended());
}

// The directory the window and the bus read: summaries, profile selection with its listeners,
// the device listener on show and hide. Every listener hears every change until it is removed.
TEST_F(ManagerTest, DirectoryTellsAndSelects) {
    startManager();
    std::vector<std::pair<CZentrovaUSBDevice*, bool>> seen;
    int profileChanges = 0, otherChanges = 0, onceChanges = 0;
    manager().addDeviceListener(
        [&](CZentrovaUSBDevice* d, bool added) { seen.emplace_back(d, added); });
    manager().addProfileListener([&](CZentrovaUSBDevice*) { ++profileChanges; });
    const int other = manager().addProfileListener([&](CZentrovaUSBDevice*) { ++otherChanges; });
    // One that takes itself away the first time it hears (and must not be heard again).
    int once = 0;
    once = manager().addProfileListener([&](CZentrovaUSBDevice*) {
        ++onceChanges;
        manager().removeListener(once);
    });
    CZentrovaKeyboardDevice* kb = keyboard();
    const int id = host().addDevice(Model::Keyboard);
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(static_cast<CZentrovaUSBDevice*>(kb), true));

    DeviceSummary s = manager().summarize(kb);
    EXPECT_EQ(s.className, "keyboard");
    EXPECT_EQ(s.kind, 1);
    EXPECT_TRUE(s.connected);
    EXPECT_TRUE(s.online);
    EXPECT_FALSE(s.receiver);
    EXPECT_FALSE(s.profileName.empty());
    EXPECT_EQ(manager().summarize(nullptr).device, nullptr);

    std::string error;
    EXPECT_EQ(manager().selectProfile(kb, 7, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(profileChanges, 0);
    error.clear();
    EXPECT_EQ(manager().selectProfile(kb, 0, error), 0) << error;
    EXPECT_EQ(profileChanges, 1);
    EXPECT_EQ(otherChanges, 1);
    EXPECT_EQ(onceChanges, 1);
    EXPECT_GT(host().memory(id).configBegins, 0u);
    manager().removeListener(other);
    EXPECT_EQ(manager().applyCurrentProfile(kb, error), 0) << error;
    EXPECT_EQ(profileChanges, 2);
    EXPECT_EQ(otherChanges, 1);
    EXPECT_EQ(onceChanges, 1);

    ASSERT_TRUE(host().unplug(id));
    ASSERT_TRUE(pump([&] { return !shown(kb); }));
    EXPECT_EQ(seen.back(), std::make_pair(static_cast<CZentrovaUSBDevice*>(kb), false));
    EXPECT_FALSE(manager().summarize(kb).online);
}

// A profile chosen (over the bus, by the window) between the item showing and its connect
// timer reading the keyboard: the keyboard is read first and the profile written, never refused
// for a key table not read yet.
TEST_F(ManagerTest, AProfileChosenBeforeTheConnectReadsTheKeyboardFirst) {
    ProfileLibrary library("keyboard");
    library.loadProfileList();
    ASSERT_TRUE(library.addProfile());
    library.loadProfileList();
    ASSERT_EQ(library.entries().size(), 2u);
    DeviceManagerOptions options = fastOptions();
    options.connectMs = 600000; // the connect stays due for the whole test
    startManager(options);
    CZentrovaKeyboardDevice* kb = keyboard();
    const int id = host().addDevice(Model::Keyboard);
    ASSERT_TRUE(pump([&] { return shown(kb); }));
    ASSERT_TRUE(itemOf(kb)->timerRunning(kConnectTimer));
    EXPECT_EQ(countOf(commandsOf(id), vdev::CmdReadKeyTable), 0); // not read yet

    std::string error;
    EXPECT_EQ(manager().selectProfile(kb, 1, error), 0) << error;
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(kb->currentProfileName(), library.entries()[1].uuid);
    const std::vector<int> codes = commandsOf(id);
    const auto read = std::find(codes.begin(), codes.end(), vdev::CmdReadKeyTable);
    const auto written = std::find(codes.begin(), codes.end(), vdev::CmdWriteKeyTable);
    ASSERT_NE(read, codes.end());
    ASSERT_NE(written, codes.end());
    EXPECT_LT(read, written);
    // The connect has been done: its timer does not read the keyboard a second time.
    EXPECT_FALSE(itemOf(kb)->timerRunning(kConnectTimer));
    EXPECT_TRUE(manager().settled());
    // Applying again needs no new read.
    host().clearReceived(id);
    EXPECT_EQ(manager().applyCurrentProfile(kb, error), 0) << error;
    EXPECT_EQ(countOf(commandsOf(id), vdev::CmdReadKeyTable), 0);
    EXPECT_GT(countOf(commandsOf(id), vdev::CmdWriteKeyTable), 0);
}

// The rows of a mouse's page are the window's: recognised for the current mouse, with the stage
// numbers it has. A stage's colour swatch opens the picker on the swatch's colour and shows the
// chosen one; with no mouse current, or a stage it has not, nothing opens.
TEST_F(ManagerTest, MousePageRowsServeTheCurrentMouse) {
    startManager();
    CZentrovaUSBDevice* m = mouse();
    ASSERT_NE(m, nullptr);
    ui::Window& w = *wnd().window();
    ui::Control* page = m->pageContainer();
    ASSERT_NE(page, nullptr);
    ui::Control* swatch = page->createChild("QPushButton", "DPI_color_option_2");
    ui::Control* beyond = page->createChild("QPushButton", "DPI_color_option_5");
    ASSERT_TRUE(swatch && beyond);
    swatch->setBkColor(0xFF112233);
    // Whatever picker opens is answered: the red field typed, then OK.
    bool opened = false;
    ui::Argb shownFirst = 0;
    auto answerPicker = [&] {
        gToolkit->post([&] {
            CColorSelectWnd* picker = wnd().colourPicker();
            if (!picker) return;
            opened = true;
            shownFirst = picker->currentColour();
            ui::Window* pw = picker->window();
            ui::Control* red = pw->findControl("color_edit_r");
            red->setText("171");
            pw->sendNotify(red, "killfocus");
            pw->sendNotify(pw->findControl("okbtn"), "click");
        });
    };
    answerPicker();
    w.sendNotify(swatch, "click"); // no current device
    EXPECT_FALSE(opened);
    gToolkit->processEvents();

    ASSERT_GE(host().addDevice(Model::Mouse), 0);
    ASSERT_TRUE(pump([&] { return connectedAndShown(m) && manager().currentDevice() == m; }));
    opened = false;
    answerPicker();
    w.sendNotify(beyond, "click"); // the mouse has no sixth stage
    EXPECT_FALSE(opened);
    gToolkit->processEvents();
    answerPicker();
    w.sendNotify(swatch, "click");
    EXPECT_TRUE(opened);
    EXPECT_EQ(shownFirst & 0xFFFFFFu, 0x112233u);
    EXPECT_EQ(swatch->bkColor(), 0xFFAB2233u);
    EXPECT_FALSE(wnd().isColourPickerOpen());

    // The page's other rows are the window's (not left to the default handling).
    ui::Control* sender = page->createChild("QWidget", "probe");
    ASSERT_NE(sender, nullptr);
    struct Case {
        const char* type;
        const char* name;
    };
    for (const Case c :
         {Case{"selectchanged", "DPI_enable_check_4"}, Case{"selectchanged", "DPI_select_check_0"},
          Case{"selectchanged", "mouse_device_seting_option_1"},
          Case{"selectchanged", "pointer_precision_check"},
          Case{"selectchanged", "Scrolls_Page_Check"}, Case{"valuechanged", "DPI_slider_3"},
          Case{"movevaluechanged", "DPI_slider_3"}, Case{"movevaluechanged", "norvo_DPI_slider_0"},
          Case{"killfocus", "DPI_edit_1"}, Case{"killfocus", "norvo_DPI_edit_0"},
          Case{"valuechanged", "pointer_speed_slider"}, Case{"valuechanged", "scroll_speed_slider"},
          Case{"valuechanged", "double_click_slider"},
          Case{"click_select_end", "device_key_light"}}) {
        sender->setName(c.name);
        ui::Notification n;
        n.type = c.type;
        n.sender = sender;
        EXPECT_TRUE(wnd().router().route(n)) << c.type << " " << c.name;
    }
    sender->setName("DPI_slider_");
    ui::Notification unnumbered;
    unnumbered.type = "valuechanged";
    unnumbered.sender = sender;
    EXPECT_FALSE(wnd().router().route(unnumbered));
}

} // namespace
} // namespace quasar::testing
