#pragma once
// The English one-line texts of a keyboard operation's outcome, shared by quasarctl and the
// session bus service: a command run through the program reads exactly as one run directly.

#include <string>

#include "devices/keyboard_device.h"

namespace quasar {

// The English text of a language key (the key itself when the language file lacks it).
std::string englishText(const std::string& key);

// "WriteKeyTable: refused by the device (0xFF) (status -102)" and the like.
std::string failureText(const CZentrovaKeyboardDevice::Failure& failure);
// The user's message of a transfer result: the message text (with its number) or the failure;
// empty when it went through.
std::string transferText(const CZentrovaKeyboardDevice::TransferResult& result);

} // namespace quasar
