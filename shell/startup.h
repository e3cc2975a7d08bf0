#pragma once
// The program's start and end around the main window: fonts, registered messages, the main
// window, the wake-up of a second copy, the loop, and the teardown in reverse order.

#include <array>
#include <memory>
#include <string>

#include "shell/toolkit/toolkit.h"

namespace quasar {

class SingleInstance;
class BusService;
class CMainWnd;
class DeviceManager;
struct DeviceManagerHooks;

// The private fonts, relative to the skin folder, in loading order.
inline constexpr std::array<const char*, 4> kMemoryFonts{
    "Font/Simplified_Chinese.ttf", "Font/Predator-Regular.otf", "Font/NotoSansThai-Regular.ttf",
    "Font/NotoSansCJKtc-Regular.otf"};

// Registers the fonts found in the toolkit's skin folder; a missing or rejected file is traced
// and skipped. Returns how many were registered.
int loadMemoryFonts(ui::Toolkit& toolkit);

struct StartOptions {
    std::string screenshotPath; // render the shown window to this PNG and end
    std::string page;           // device page shown without a device: keyboard, mouse, ...
    std::string tab;            // function tab of that page: lighting, keys, macros
    bool exitAfterShow = false; // print "shown <ms>" once the window shows, then end
    // With screenshotPath: once the devices are connected print "ready", then render after a
    // key pressed on the keyboard has shown on its page.
    bool afterKey = false;
    // Once the window has shown, close it to the notification area as its close button does;
    // the program runs on (measuring the program while its window is hidden).
    bool hideAfterShow = false;
};

// The layout of a device page by class word ("keyboard", "mouse", "mousepad", "headset");
// empty when unknown.
std::string devicePageLayout(const std::string& page);

// The function page type of a tab word ("lighting" 1, "keys" 2, "macros" 3); 0 when unknown.
int functionTabType(const std::string& tab);

// What the device manager tells the main window (to the front on arrivals, shown after the first
// pass, secondary windows closed), and the window's device hooks served by the manager. With
// hideAfterFirstPass the window, once it has shown itself for the first pass, closes to the
// notification area as its close button does (`quasar --hide-after-show`).
DeviceManagerHooks deviceManagerHooks(CMainWnd& wnd, bool hideAfterFirstPass = false);
void connectDeviceManager(CMainWnd& wnd, DeviceManager& devices);

// The program's session bus service over its devices, wired to the window (light control, game
// events). A service that cannot start (no session bus, another program holds the name) leaves
// the program running without it, and says why on stderr and in the window's title bar.
// The window's light-control hook reaches the service only while it exists.
std::shared_ptr<BusService> startBusService(ui::Toolkit& toolkit, CMainWnd& wnd,
                                            DeviceManager& devices);

// Runs the program with a toolkit already made. `instance` (the single-instance guard already
// acquired by the caller, or nullptr) is told to wake the window when a second copy starts.
// While the loop runs, SIGTERM, SIGINT and SIGHUP end the program the way "exit" does.
// Returns the exit status: 0, or 1 when the main window cannot be built or a screenshot fails.
int runProgram(ui::Toolkit& toolkit, const StartOptions& options, SingleInstance* instance);

} // namespace quasar
