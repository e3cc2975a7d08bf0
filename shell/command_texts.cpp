/*
 * Turns a keyboard operation's outcome into English one-line text. englishText looks keys up in
 * the English language file, which is read once on first use and kept. transferText prefers the
 * result's message and falls back to failureText, which names the failing step and its status.
 */
#include "shell/command_texts.h"

#include <json/value.h>

#include "devicelink/command_channel.h"
#include "platform/program_paths.h"
#include "profiles/jsonfileio.h"

namespace quasar {

namespace {
const Json::Value& englishTexts() {
    // A function-local static, so the file is read on the first call only; later edits to it are
    // not seen.
    static const Json::Value texts = JsonFileIo().readJsonFile(skinFolder() + "lang/en.json");
    return texts;
}
} // namespace

std::string englishText(const std::string& key) {
    const Json::Value& texts = englishTexts();
    if (texts.isObject() && texts[key].isString()) return texts[key].asString();
    return key;
}

std::string failureText(const CZentrovaKeyboardDevice::Failure& failure) {
    if (failure.step.empty()) return "failed";
    if (failure.step == "KeyTableSize")
        return "the keyboard reports a key table this program cannot use (none, more than 170 "
               "entries, or another size than when it was read)";
    // A missing answer gets its own wording instead of statusText's.
    std::string status = failure.status == kStatusNoAnswer
                             ? "time-out: the keyboard did not answer"
                             : std::string(statusText(failure.status));
    return failure.step + ": " + status + " (status " + std::to_string(failure.status) + ")";
}

std::string transferText(const CZentrovaKeyboardDevice::TransferResult& result) {
    if (!result.message.empty()) {
        std::string text = englishText(result.message);
        // Only this message carries a number. Its first "%d" becomes messageNumber, so 12 gives
        // "... 12 ...".
        if (result.message == kMessageMacrosOverflow) {
            const std::size_t at = text.find("%d");
            if (at != std::string::npos) text.replace(at, 2, std::to_string(result.messageNumber));
        }
        return text + " (" + result.message + ")";
    }
    if (!result.failure.step.empty())
        return "the keyboard did not take it: " + failureText(result.failure);
    // Neither a message nor a failing step means the transfer went through.
    return {};
}

} // namespace quasar
