/*
 * Carries out keyboard changes in one order: validate, change the keyboard object's profile, save
 * it, and only then, if the channel is open, write to the device. The helpers in the anonymous
 * namespace build the Outcome kinds: Invalid before anything changed, NotSaved when saveProfile
 * fails, NotTaken when the device refuses a write after the save. A closed channel counts as Done
 * once the profile is saved. The three per-key colour operations share customColours, which runs
 * the change and then saves and sends.
 */
#include "shell/keyboard_operations.h"

#include "profiles/side_stores.h"
#include "shell/command_texts.h"

namespace quasar::keyboardops {

namespace {

Outcome invalid(std::string why) {
    return {Outcome::Kind::Invalid, kStatusOk, std::move(why)};
}
Outcome notSaved(const CZentrovaKeyboardDevice& kb) {
    return {Outcome::Kind::NotSaved, kStatusOk, "cannot save the profile " + kb.profilePath()};
}
// For example, notTaken(kStatusOk, …) carries kStatusWriteFailed, so a NotTaken outcome never
// holds kStatusOk as its status.
Outcome notTaken(int status, std::string problem) {
    // A refusal before anything was sent (the macros do not fit) has no device status.
    return {Outcome::Kind::NotTaken, status == kStatusOk ? kStatusWriteFailed : status,
            std::move(problem)};
}

// coloursSent reaches the caller only on success. A failure returns the new Outcome that notTaken
// builds, in which it stays false.
Outcome coloursOutcome(CZentrovaKeyboardDevice& kb, int status) {
    Outcome o;
    o.coloursSent = kb.customColoursSent();
    if (status == kStatusOk) return o;
    return notTaken(status, "the keyboard did not take the per-key colours: " +
                                failureText(kb.lastFailure()) + "; they are stored in the profile");
}

} // namespace

Outcome setKey(CZentrovaKeyboardDevice& kb, int key, KeyAction action) {
    // The negative test comes first, so the cast to size_t only sees non-negative keys. The key
    // must be below both kKeyTableKeys and the size of the current key list.
    if (key < 0 || key >= kKeyTableKeys || static_cast<std::size_t>(key) >= kb.keyList().size())
        return invalid("KEY must be a key index from 0 to " + std::to_string(kKeyTableKeys - 1));
    // For a macro action, p1 is checked against the macros stored in the keyboard's data folder.
    // With 3 stored macros, p1 = 3 is refused and p1 = 2 passes.
    if (isMacroAction(action)) {
        MacroStore store(kb.dataFolder());
        store.load();
        const int macros = static_cast<int>(store.macros().size());
        if (action.p1 >= macros)
            return invalid("macro " + std::to_string(action.p1) +
                           " does not exist (the keyboard has " + std::to_string(macros) +
                           " macros)");
    }
    // The key list is copied, changed and replaced as a whole. Labels are refreshed before the
    // profile is saved.
    KeyList keys = kb.keyList();
    keys[static_cast<std::size_t>(key)].current.action = action;
    kb.replaceKeyList(keys);
    kb.refreshKeyLabels();
    if (!kb.saveProfile()) return notSaved(kb);
    // Not connected: the saved profile is the whole result and nothing is sent.
    if (!kb.channel().isOpen()) return {};
    const CZentrovaKeyboardDevice::TransferResult result = kb.saveKeyAssignments();
    kb.refreshView(); // macros may have been dropped from keys
    if (result.ok()) return {};
    return notTaken(result.failure.status, transferText(result) + "; the profile is saved");
}

Outcome setSystemSettings(CZentrovaKeyboardDevice& kb, const SystemChange& change) {
    KeyboardSystemValues v = kb.systemValues();
    auto take = [](const std::optional<int>& value, std::uint16_t& field) {
        if (value) field = static_cast<std::uint16_t>(*value);
    };
    take(change.polling, v.pollingRate);
    take(change.winlock, v.winFlag);
    take(change.wflag, v.wFlag);
    take(change.sixKey, v.key6Flag);
    take(change.repeatRate, v.repeat);
    take(change.repeatDelay, v.repeatDelay);
    // Repeat rate and delay are stored in the profile but do not send the record by themselves. A
    // change of only repeatDelay returns Done after setSystemValues.
    const bool sendRecord = change.polling || change.winlock || change.wflag || change.sixKey;
    if (!kb.setSystemValues(v)) return notSaved(kb);
    if (!sendRecord || !kb.channel().isOpen()) return {};
    if (const int status = kb.writeSettingsRecord(0, 0); status != kStatusOk)
        return notTaken(status, "the keyboard did not take the settings: " +
                                    failureText(kb.lastFailure()) + "; the profile is saved");
    return {};
}

LightInfoValues changedLighting(LightInfoValues v, const LightingChange& change) {
    auto take = [](const std::optional<int>& value, std::uint8_t& field) {
        if (value) field = static_cast<std::uint8_t>(*value);
    };
    take(change.effect, v.selectItem);
    take(change.brightness, v.light);
    take(change.speed, v.speed);
    take(change.direction, v.fx);
    take(change.multicolour, v.multiColor);
    if (change.colour) {
        v.red = change.colour->red;
        v.green = change.colour->green;
        v.blue = change.colour->blue;
        // A colour without an explicit multicolour clears multiColor. A colour with multicolour =
        // 1 keeps the 1 that take wrote above.
        if (!change.multicolour) v.multiColor = 0;
    }
    return v;
}

int lightEffectCount(const CZentrovaKeyboardDevice& kb) {
    // The user effects are read from "<data folder><light store name>.config" together with the
    // keyboard's class index.
    const std::string library = kb.dataFolder() + kb.lightStoreName() + ".config";
    return static_cast<int>(lightEffectList(kb.classIndex(), library).size());
}

std::string effectRangeText(const CZentrovaKeyboardDevice& kb, const std::string& name,
                            const std::string& effect) {
    // With 25 effects and effect 30 the text is "effect takes 0 to 24, not 30".
    return name + " takes 0 to " + std::to_string(lightEffectCount(kb) - 1) + ", not " + effect;
}

Outcome setLighting(CZentrovaKeyboardDevice& kb, const LightingChange& change) {
    // The effect is checked before anything changes. With 22 effects, 0 to 21 pass and 22 is
    // Invalid.
    if (change.effect && (*change.effect < 0 || *change.effect >= lightEffectCount(kb)))
        return invalid(effectRangeText(kb, "effect", std::to_string(*change.effect)));
    const LightInfoValues v = changedLighting(kb.profile().getLightInfo(), change);
    kb.setLightSettings(v); // into the profile, and the effect's set-up
    if (!kb.saveProfile()) return notSaved(kb);
    kb.refreshView();
    if (!kb.channel().isOpen()) return {};
    if (const int status = kb.writeSettingsRecord(0, 0); status != kStatusOk)
        return notTaken(status, "the keyboard did not take the settings: " +
                                    failureText(kb.lastFailure()) + "; the profile is saved");
    // Only the per-key colour effect also resends the colours; any other effect is Done once the
    // record is taken.
    if (v.selectItem != kCustomColourEffect) return {};
    return coloursOutcome(kb, kb.resendCustomColours());
}

namespace {
// op changes the keyboard object first. kStatusCustomRefused becomes Invalid without a save. Any
// other status goes to coloursOutcome after the save, and only if the channel is open.
template <class Op> Outcome customColours(CZentrovaKeyboardDevice& kb, Op op) {
    const int status = op();
    if (status == kStatusCustomRefused)
        return invalid("the per-key colours do not take this change");
    if (!kb.saveProfile()) return notSaved(kb);
    kb.refreshView();
    if (!kb.channel().isOpen()) return {};
    return coloursOutcome(kb, status);
}
} // namespace

Outcome setKeyColour(CZentrovaKeyboardDevice& kb, int key, Rgb colour) {
    // Per-key colours are refused unless the custom colour effect is the selected one.
    if (kb.lightState().selectItem != kCustomColourEffect)
        return invalid("the selected profile's effect is " +
                       std::to_string(kb.lightState().selectItem) +
                       ", not 20 (per-key colours); choose it with 'lighting keyboard set "
                       "--effect 20'");
    return customColours(kb, [&] { return kb.setCustomKeyColour(key, colour); });
}

Outcome chooseColourGroup(CZentrovaKeyboardDevice& kb, int group) {
    return customColours(kb, [&] { return kb.chooseCustomGroup(group); });
}

Outcome fillColours(CZentrovaKeyboardDevice& kb, bool on, Rgb colour) {
    return customColours(kb, [&] { return kb.fillCustomColours(on, colour); });
}

} // namespace quasar::keyboardops
