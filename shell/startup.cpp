#include "shell/startup.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "devicelink/device_tables.h"
#include "editors/macro_editor.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "platform/unique_fd.h"
#include "shell/bus_service.h"
#include "shell/device_manager.h"
#include "shell/key_editor_host.h"
#include "shell/light_editor_host.h"
#include "shell/macro_editor_host.h"
#include "shell/main_window.h"
#include "shell/messages.h"
#include "shell/profile_bar_host.h"
#include "shell/single_instance.h"
#include "shell/sleep_watch.h"

namespace quasar {

namespace {

double processMilliseconds() {
    // Time since the process started: CLOCK_MONOTONIC now minus the start time from /proc.
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    unsigned long long start = 0;
    int field = 2;
    for (const char* q = p + 1; *q && field < 22; ++q)
        if (*q == ' ' && ++field == 22) start = std::strtoull(q + 1, nullptr, 10);
    long hz = sysconf(_SC_CLK_TCK);
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    double now = ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    return now - static_cast<double>(start) * 1000.0 / static_cast<double>(hz);
}

int gSignalEventFd = -1;

extern "C" void onTerminationSignal(int) {
    std::uint64_t one = 1;
    if (gSignalEventFd >= 0) {
        ssize_t n = write(gSignalEventFd, &one, sizeof one); // async-signal-safe
        (void)n;
    }
}

// SIGTERM, SIGINT and SIGHUP become a request on the window thread to end the way the tray
// menu's "exit" does (the handler only writes to an eventfd; a thread turns that into the call).
class TerminationWatch {
public:
    explicit TerminationWatch(std::function<void()> onSignal) {
        sigFd_.reset(eventfd(0, EFD_CLOEXEC));
        stopFd_.reset(eventfd(0, EFD_CLOEXEC));
        if (!sigFd_ || !stopFd_) return;
        gSignalEventFd = sigFd_.get();
        struct sigaction sa {};
        sa.sa_handler = onTerminationSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            sigaction(sig, &sa, nullptr);
        thread_ = std::thread([this, onSignal] {
            pollfd fds[2] = {{sigFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
            for (;;) {
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (fds[1].revents) return;
                std::uint64_t count = 0;
                if (fds[0].revents && read(sigFd_.get(), &count, sizeof count) == sizeof count) {
                    trace::line("signal: ending");
                    onSignal();
                }
            }
        });
    }
    ~TerminationWatch() {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            sigaction(sig, &sa, nullptr);
        gSignalEventFd = -1;
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            if (write(stopFd_.get(), &one, sizeof one) < 0)
                trace::line("signal watch: stop failed");
            thread_.join();
        }
    }

private:
    UniqueFd sigFd_;
    UniqueFd stopFd_;
    std::thread thread_;
};

// Looks at a condition on the window thread every few milliseconds until it holds or the
// bound passes, then calls done(held) once.
class ConditionWait : public ui::NotifyReceiver {
public:
    explicit ConditionWait(ui::Toolkit& toolkit) : toolkit_(toolkit) {}
    ~ConditionWait() override { toolkit_.killTimers(this); }
    void start(std::function<bool()> condition, std::uint64_t boundMs,
               std::function<void(bool)> done) {
        condition_ = std::move(condition);
        done_ = std::move(done);
        deadline_ = tickCount() + boundMs;
        toolkit_.setTimer(this, 1, 5);
    }
    void notify(ui::Notification& n) override {
        if (!n.is("timer") || n.sender || !condition_) return;
        const bool held = condition_();
        if (!held && tickCount() < deadline_) return;
        toolkit_.killTimer(this, 1);
        condition_ = nullptr;
        auto done = std::move(done_);
        done(held);
    }

private:
    ui::Toolkit& toolkit_;
    std::function<bool()> condition_;
    std::function<void(bool)> done_;
    std::uint64_t deadline_ = 0;
};

constexpr std::uint64_t kSettleWaitMs = 10000;
constexpr std::uint64_t kKeyWaitMs = 30000;
constexpr std::uint64_t kReactionPasses = 12;

} // namespace

int loadMemoryFonts(ui::Toolkit& toolkit) {
    int loaded = 0;
    for (const char* name : kMemoryFonts) {
        std::string path = toolkit.skinFolder() + name;
        if (toolkit.loadFont(path))
            ++loaded;
        else
            trace::printf("font not loaded: %s\n", path.c_str());
    }
    return loaded;
}

std::string devicePageLayout(const std::string& page) {
    static const char* const words[] = {"mouse", "keyboard", "mousepad", "headset"};
    for (size_t i = 0; i < DeviceViewTable.size() && i < std::size(words); ++i)
        if (page == words[i]) return DeviceViewTable[i].pageLayoutFile;
    return {};
}

int functionTabType(const std::string& tab) {
    if (tab == "lighting") return 1;
    if (tab == "keys") return 2;
    if (tab == "macros") return 3;
    return 0;
}

namespace {
// Shows a function tab of the preview page as the device's tab buttons would.
void showPreviewTab(ui::Window& window, int type) {
    static const char* const tabs[] = {"deng_Op_tab", "key_Op_tab", "macro_Op_tab"};
    if (ui::Control* tab = window.findControl(tabs[type - 1])) tab->setSelected(true);
    ui::Control* function = window.findControl("device_function_switch");
    ui::Control* keyFunction = window.findControl("device_key_function_switch");
    if (function) function->selectPage(type == 3 ? 1 : 0);
    if (keyFunction && type != 3) keyFunction->selectPage(type == 2 ? 1 : 0);
}
} // namespace
DeviceManagerHooks deviceManagerHooks(CMainWnd& wnd, bool hideAfterFirstPass) {
    DeviceManagerHooks hooks;
    hooks.bringToFront = [&wnd] { wnd.bringToFront(); };
    ui::Window* window = wnd.window();
    // Every arrival brings the window to the front, and so does the message of the pass's end:
    // the hide goes into the window's queue behind that message.
    hooks.firstPassDone = [window, &wnd, hideAfterFirstPass] {
        window->postMessage(programMessages().ProductMessage, 0, 0);
        if (hideAfterFirstPass)
            if (ui::Toolkit* toolkit = ui::Toolkit::instance())
                toolkit->post([&wnd] { wnd.hideToTray(); });
    };
    hooks.closeSecondaryWindows = [&wnd] { wnd.closeSecondaryWindows(); };
    return hooks;
}

void connectDeviceManager(CMainWnd& wnd, DeviceManager& devices) {
    DeviceHooks& hooks = wnd.hooks();
    hooks.startDevices = [&devices] { (void)devices.start(); };
    hooks.stopDevices = [&devices] { devices.stop(); };
    hooks.visibleDeviceCount = [&devices] { return devices.visibleDeviceCount(); };
    hooks.setStatusPollPaused = [&devices](bool paused) { devices.setStatusPollPaused(paused); };
    hooks.refreshPageTexts = [&devices] { devices.refreshTexts(); };
    // The routing reaches the devices and the strip through the manager. The strip takes its
    // items' own selection itself; previous and next come from the window's buttons.
    wnd.setDeviceDirectory(&devices);
    hooks.selectAdjacentDevice = [&devices](int step) {
        if (step < 0)
            devices.strip().selectPreviousDevice();
        else
            devices.strip().selectNextDevice();
    };
}

std::shared_ptr<BusService> startBusService(ui::Toolkit& toolkit, CMainWnd& wnd,
                                            DeviceManager& devices) {
    BusHooks hooks;
    hooks.setLightControl = [&wnd](bool on) { wnd.setLightControl(on); };
    hooks.lightControl = [&wnd] { return wnd.lightControl(); };
    hooks.applyGameEvent = [&wnd](int variant, int effect) { wnd.applyGameEvent(variant, effect); };
    auto service = std::make_shared<BusService>(toolkit, devices, std::move(hooks));
    std::string error;
    const BusService::StartResult started = service->start(error);
    const std::string said = describe(started, error);
    switch (started) {
    case BusService::StartResult::Started:
        trace::line(said);
        wnd.showServiceNotice({}, {});
        break;
    case BusService::StartResult::NoBus:
        std::fprintf(stderr, "quasar: %s\n", said.c_str());
        wnd.showServiceNotice("title_bus_missing_text", said);
        break;
    case BusService::StartResult::NameTaken:
        std::fprintf(stderr, "quasar: %s\n", said.c_str());
        wnd.showServiceNotice("title_bus_taken_text", said);
        break;
    case BusService::StartResult::Failed:
        std::fprintf(stderr, "quasar: %s\n", said.c_str());
        wnd.showServiceNotice("title_bus_failed_text", said);
        break;
    }
    // The switch tells other programs before it changes: the bus reads it a turn later.
    std::weak_ptr<BusService> bus = service;
    wnd.hooks().lightControlBroadcast = [bus](bool) {
        if (auto live = bus.lock()) live->refreshSoon();
    };
    // The window pauses the status poll while it is hidden: the bus reads seldom then too.
    wnd.hooks().setStatusPollPaused = [bus, paused = wnd.hooks().setStatusPollPaused](bool on) {
        if (paused) paused(on);
        if (auto live = bus.lock()) live->setRefreshPeriod(on ? BusService::kHiddenRefreshMs : 0);
    };
    return service;
}

int runProgram(ui::Toolkit& toolkit, const StartOptions& options, SingleInstance* instance) {
    loadMemoryFonts(toolkit);
    trace::printf("软件标示：%u\n", registerProductMessage());
    registerGuidMessages();

    CMainWnd wnd(toolkit);
    if (!wnd.create()) {
        std::fprintf(stderr,
                     "quasar: the main window cannot be built: layout \"%s\" (%s) is missing or "
                     "damaged\n",
                     CMainWnd::kLayout, toolkit.resolveLayout(CMainWnd::kLayout).c_str());
        return 1;
    }
    wnd.window()->centre();

    // The devices: discovery starts once the window is initialised; its first pass shows the
    // window.
    const bool hideAfterShow =
        options.hideAfterShow && options.screenshotPath.empty() && !options.exitAfterShow;
    DeviceManager devices(toolkit, *wnd.window(), {}, deviceManagerHooks(wnd, hideAfterShow));
    connectDeviceManager(wnd, devices);
    // The keyboards' key assignment editors, made as the keyboards appear. Their rows come
    // before the lighting's: both name the key clicks, and the first row (the key editor's)
    // takes the key page's clicks and hands the other pages' to the device and its lighting.
    KeyEditorHost keyEditors(*wnd.window(), devices, &wnd.router(), [&wnd] { return wnd.dpi(); });
    // The keyboards' macro editors: their rows, the macro action menu's commands, the input
    // hook's records, and the end of a recording when its keyboard leaves the strip.
    MacroEditorHost macroEditors(toolkit, *wnd.window(), devices, &wnd.router(), &keyEditors,
                                 [&wnd] { return wnd.dpi(); });
    macroEditors.connectStrip(devices.strip());
    wnd.hooks().menuCommand = [&macroEditors](const std::string& item) {
        if (!macroEditors.menuCommand(item)) trace::printf("menu: %s\n", item.c_str());
    };
    struct MacroEditorsLink {
        CMainWnd& wnd;
        ~MacroEditorsLink() { wnd.hooks().menuCommand = nullptr; }
    } macroEditorsLink{wnd};
    // The lighting editors of the device pages and the lighting synchronisation thread.
    LightEditorHost lightEditors(*wnd.window(), devices);
    lightEditors.addRoutes(wnd.router());
    // The profile bars of the pages, made as the devices appear.
    ProfileBarHost profileBars(*wnd.window(), devices);
    devices.setProfileBars([&profileBars](CZentrovaUSBDevice* device) {
        profileBars.attach();
        return profileBars.barOf(device);
    });
    // The manager outlives the bars: it stops asking for them before they go.
    struct ProfileBarsLink {
        DeviceManager& devices;
        ~ProfileBarsLink() { devices.setProfileBars({}); }
    } profileBarsLink{devices};

    int status = 0;
    if (!options.page.empty()) {
        std::string layout = devicePageLayout(options.page);
        if (layout.empty() || !wnd.showPreviewPage(layout)) {
            std::fprintf(stderr, "quasar: page \"%s\" cannot be shown (%s)\n", options.page.c_str(),
                         layout.empty() ? "unknown page" : layout.c_str());
            return 1;
        }
    }
    std::unique_ptr<CMacroControlUI> previewMacros;
    if (const int type = functionTabType(options.tab); type != 0 && !options.page.empty()) {
        showPreviewTab(*wnd.window(), type);
        if (type == 3) {
            // The user's keyboard macros, the first one opened.
            previewMacros = std::make_unique<CMacroControlUI>(toolkit, wnd.window(), nullptr);
            if (previewMacros->selectMacro(0)) previewMacros->selectStep(0);
        }
    }
    // Tool modes: the window counts as shown once it has laid itself out and painted. A
    // screenshot also waits (by condition, bounded) for the devices found by the first pass to
    // be connected and drawn, and with afterKey for a key pressed on the keyboard to show.
    ConditionWait wait(toolkit);
    auto finish = [&] {
        lightEditors.attach();
        macroEditors.attach();
        // With a device connected its own page is the one shown: the tab goes there.
        if (const int type = functionTabType(options.tab); type != 0) {
            if (CZentrovaUSBDevice* device = devices.currentDevice()) {
                device->showFunctionPage(type);
                static const char* const tabs[] = {"deng_Op_tab", "key_Op_tab", "macro_Op_tab"};
                if (ui::Control* page = device->pageContainer())
                    if (ui::Control* tab = page->findSubControl(tabs[type - 1]))
                        tab->setSelected(true);
                // The macro tab opens the first macro, as a user would.
                if (CMacroControlUI* macros = macroEditors.editorOf(device);
                    macros && type == 3 && macros->selectMacro(0))
                    macros->selectStep(0);
            }
        }
        toolkit.processEvents();
        if (options.exitAfterShow) {
            std::printf("shown %.1f\n", processMilliseconds());
            std::fflush(stdout);
        }
        if (!options.screenshotPath.empty() && !wnd.window()->renderToPng(options.screenshotPath)) {
            std::fprintf(stderr, "quasar: cannot write %s\n", options.screenshotPath.c_str());
            status = 1;
        }
        wnd.destroy();
    };
    std::uint64_t reactionsBefore = 0;
    auto drawnThen = [&](std::uint64_t passes, std::function<void()> next) {
        wait.start([&devices, passes] { return devices.livePreviewDrawn(passes); }, kSettleWaitMs,
                   [next](bool) { next(); });
    };
    auto afterKey = [&] {
        reactionsBefore = devices.keyReactions();
        std::printf("ready\n");
        std::fflush(stdout);
        wait.start([&] { return devices.keyReactions() > reactionsBefore; }, kKeyWaitMs,
                   [&](bool pressed) {
                       if (!pressed) {
                           std::fprintf(stderr, "quasar: no key was pressed on the keyboard\n");
                           status = 1;
                           finish();
                           return;
                       }
                       // A few passes, so the reaction has spread over the board.
                       drawnThen(devices.livePasses() + kReactionPasses, finish);
                   });
    };
    if (!options.screenshotPath.empty() || options.exitAfterShow) {
        wnd.setOnFirstShown([&] {
            if (options.screenshotPath.empty()) {
                toolkit.post(finish);
                return;
            }
            wait.start([&] { return devices.settled(); }, kSettleWaitMs,
                       [&](bool settled) {
                           if (!settled) trace::line("screenshot: the devices did not settle");
                           drawnThen(devices.startLivePreview(), [&] {
                               if (options.afterKey)
                                   afterKey();
                               else
                                   finish();
                           });
                       });
        });
    }
    if (instance) {
        ui::Window* w = wnd.window();
        unsigned product = programMessages().ProductMessage;
        if (!instance->listen([w, product] { w->postMessage(product, 0, 1); }))
            trace::line("single instance: cannot listen for a second copy");
    }

    // Other programs reach the devices through the session bus service, and the system's sleep
    // suspends and resumes them. Only the program proper takes part: the tool modes run beside
    // a running copy and must not take its bus name. A program that cannot offer the service
    // (no session bus, another program holds the name) runs on without it and says so.
    std::shared_ptr<BusService> busService;
    std::unique_ptr<SleepWatch> sleepWatch;
    if (instance) {
        busService = startBusService(toolkit, wnd, devices);
        // Asleep, the devices are not driven; awake, they are read again, their profiles
        // applied again, and host lighting is back as the light-control switch says.
        sleepWatch = std::make_unique<SleepWatch>(
            toolkit, SleepHooks{[&wnd, &devices, &macroEditors] {
                                    macroEditors.setAwake(false);
                                    wnd.setHostLighting(false);
                                    devices.onSuspend();
                                },
                                [&wnd, &devices, &macroEditors] {
                                    devices.onResume();
                                    wnd.setHostLighting(wnd.lightControl());
                                    macroEditors.setAwake(true);
                                }});
        std::string error;
        if (!sleepWatch->start(error))
            trace::printf("sleep: suspend and resume are not followed: %s\n", error.c_str());
    }

    TerminationWatch watch([&toolkit, &wnd] { toolkit.post([&wnd] { wnd.destroy(); }); });
    int rc = toolkit.runLoop();
    // Teardown in reverse: no more wake-ups, then the window and what it owns.
    if (instance) instance->stopListening();
    sleepWatch.reset();
    wnd.hooks().lightControlBroadcast = nullptr;
    busService.reset();
    return status != 0 ? status : rc;
}

} // namespace quasar
