#pragma once
// What the keyboard commands of quasarctl share: the connected keyboards as keyboard objects
// (the same objects the program's keyboard page uses, here without a page), the selected
// profile, option parsing and English texts.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "devices/keyboard_device.h"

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

// "WriteKeyTable: refused by the device (0xFF)" and the like.
std::string failureText(const quasar::CZentrovaKeyboardDevice::Failure& failure);
// The user's message of a transfer result: the message text (with its number) or the failure;
// empty when it went through.
std::string transferText(const quasar::CZentrovaKeyboardDevice::TransferResult& result);

void printJson(const Json::Value& value);

} // namespace quasarctl::keyboard
