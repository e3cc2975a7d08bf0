#pragma once
// quasarctl's side of the desktop program's session bus service. While the program runs it owns
// the devices: every command that writes to one goes through it, never behind its back.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_message sd_bus_message;

namespace quasarctl::program {

// One device object of the program.
struct Device {
    std::string path;
    std::string className; // "keyboard", "mouse", "MousePad", "HD"
    int kind = 0;
    int row = -1;           // the supported-interface row in use (-1 when not connected)
    std::string connection; // "cable" or "receiver"
    bool connected = false;
    bool online = false;
    std::string profile;
    int profileIndex = -1;
    std::vector<std::string> profiles;
};

// Why a call did not go through.
struct CallError {
    // One of the service's named errors ("DeviceRefused", "InvalidArgument", ...): text is the
    // program's own line. Otherwise empty, and text says what went wrong on the way.
    std::string name;
    std::string text;
};

class Client {
public:
    Client(); // connects to the session bus, if there is one
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // True when someone holds the program's bus name. Without a session bus: false.
    bool programRuns();

    // The program's device objects. False with the reason in error.
    bool devices(std::vector<Device>& out, std::string& error);
    // Selects and applies profile `index` on a device object; returns when the device has taken
    // it. False with the program's text in error.
    bool selectProfile(const std::string& path, unsigned index, std::string& error);
    // Writes a device object's selected profile to its device again.
    bool applyProfile(const std::string& path, std::string& error);

    // Calls a method of the program's object at path (a device object, or the manager for
    // kManagerPath): args appends the arguments, read takes the reply's values (either may be
    // empty). False with the reason in error.
    bool call(const std::string& path, const char* interface, const char* method,
              const std::function<int(sd_bus_message*)>& args,
              const std::function<int(sd_bus_message*)>& read, CallError& error);
    sd_bus* bus() const { return bus_; }

private:
    sd_bus* bus_ = nullptr;
};

// The program runs (it holds its single-instance lock) but its bus service cannot be reached
// (no session bus, or none shared with this process): it owns the devices all the same.
bool runsUnreachable();
std::string unreachableText();

// The program's bus service when the program runs and can be reached (the command then goes
// through it); nullptr when it does not run. A program that runs but cannot be reached ends the
// command with its one-line refusal (exit 1) naming `command`.
Client* route(const std::string& command);

} // namespace quasarctl::program
