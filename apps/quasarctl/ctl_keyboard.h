#pragma once
// What the keyboard commands of quasarctl share: the connected keyboards as keyboard objects
// (the same objects the program's keyboard page uses, here without a page), the selected
// profile, option parsing and English texts.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "apps/quasarctl/ctl_bus.h"
#include "devices/keyboard_device.h"
#include "shell/command_texts.h"

namespace quasarctl::keyboard {

// One keyboard found among the claimed interfaces: its command row, and the object with its
// channel open and its configuration read; or why it could not be used.
struct Connected {
    int row = -1;
    std::unique_ptr<quasar::CZentrovaKeyboardDevice> device;
    std::string error; // empty when device is usable
    bool receiver() const;
    std::string name() const; // "row 0 (cable)"
};

struct Session {
    std::vector<Connected> keyboards;
    // Claimed event-interface paths by row (1: cable, 3: receiver); empty when absent.
    std::string eventPath[4];
    // Set when listing the interfaces failed or access was denied on every node found.
    std::string discoveryError;
};

// Finds the keyboards, opens each one's command channel in its mode, waits for the receiver's
// link, reads the configuration (readDeviceConfig) and loads the selected profile.
Session connectKeyboards();

// Runs op with each keyboard of the session that could be used: a keyboard that could not, or
// whose op returns a problem, is printed after its name ("row 0 (cable): ..."). False when any
// keyboard failed.
bool forEachKeyboard(Session& session, const std::function<std::string(Connected&)>& op);

// The selected profile's UUID of the keyboard class (the library is created on first use).
std::string selectedProfile();
// A keyboard object without a device on the selected profile (edits are saved to it).
std::unique_ptr<quasar::CZentrovaKeyboardDevice> profileKeyboard();

// "KK.P1.P2", upper-case hexadecimal.
std::string actionText(quasar::KeyAction action);
// An action typed by the user: "KK.P1.P2" (or the profile's number), or a keystroke ("Ctrl+A",
// "Shift+F5", "Space", "Ctrl"): at most one modifier (Ctrl, Shift, Alt, Win: the left-hand key)
// and at most one key of the keyboard's key table. Nothing, with the reason in error, otherwise.
std::optional<quasar::KeyAction> parseActionText(const std::string& text, std::string& error);

// The English text of a language key (the key itself when the language file lacks it); installs
// the English texts as the translator of key labels.
std::string english(const std::string& key);
void useEnglishTexts();

// A whole decimal number in [min, max].
bool parseNumber(const std::string& text, int min, int max, int& out);
// Takes "--name VALUE" from args. False when the option is missing; error set when it is there
// without a value.
bool takeOption(std::vector<std::string>& args, const std::string& name, std::string& value,
                std::string& error);

// The English lines of a failure and of a transfer result, shared with the program's bus service.
using quasar::failureText;
using quasar::transferText;

void printJson(const Json::Value& value);

// --- the same through the running program --------------------------------------------------

// One of the program's keyboard objects a command goes to.
struct ProgramKeyboard {
    std::string path;
    int row = -1;
    bool connected = false;
    std::string name() const; // "row 0 (cable)", as a keyboard this process connects
};

// How a keyboard or lighting command reaches the keyboards. While the program runs: through its
// keyboard objects (program set); otherwise the command connects the keyboards itself.
struct Route {
    program::Client* program = nullptr;
    // The program's keyboards a change goes to: the connected ones; with none connected, the
    // first keyboard object, which keeps it in the profile only (connected false). Empty when the
    // program has no keyboard object (the profile file is then the only place to change).
    std::vector<ProgramKeyboard> keyboards;
    // The program could not be asked; the line is printed and the command ends with status 1.
    bool failed = false;

    bool anyConnected() const { return !keyboards.empty() && keyboards.front().connected; }
};

// The one way every keyboard and lighting command opens its way to the keyboards. A program
// that runs but cannot be reached ends the command with one line naming `command` (exit 1).
Route routeKeyboards(const std::string& command);

// What became of a change sent to the program's keyboards.
enum class Sent { AllTook, SomeFailed, Ended };
// Calls `call` for each target. A failure of one keyboard is printed after its name, as a direct
// run prints it, and the next keyboard is asked; a refusal before anything changed (invalid,
// the profile not saved) or a failure on the way to the program ends the command, printed.
Sent sendToKeyboards(const std::vector<ProgramKeyboard>& targets,
                     const std::function<bool(const ProgramKeyboard&, program::CallError&)>& call);

} // namespace quasarctl::keyboard
