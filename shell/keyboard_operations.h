#pragma once
// The changes quasarctl makes to a keyboard, done on one of the program's keyboard objects (the
// session bus runs them on the window thread). Each changes the object's profile and saves it,
// then, when the keyboard is connected, writes the change to it; what the keyboard did not take
// comes back as the line quasarctl prints after the keyboard's name, in the words of a command
// run directly.

#include <cstdint>
#include <optional>
#include <string>

#include "devices/keyboard_device.h"
#include "keymodel/key_action.h"

namespace quasar::keyboardops {

struct Outcome {
    enum class Kind {
        Done,
        Invalid,  // refused before anything changed (problem says why)
        NotSaved, // the profile file could not be written (problem says which)
        NotTaken, // saved, but the keyboard did not take it (status: the failing command's)
    };
    Kind kind = Kind::Done;
    int status = kStatusOk;
    std::string problem;
    // Per-key colours reached the keyboard (cable and open); through the receiver they are only
    // stored.
    bool coloursSent = false;
    bool ok() const { return kind == Kind::Done; }
};

// Key `key` (below kKeyTableKeys) does `action`: into the key list and the profile, saved; the
// macros and key table written.
Outcome setKey(CZentrovaKeyboardDevice& kb, int key, KeyAction action);

// The system settings; an unset value stays. The settings record is sent when one of the first
// four changed.
struct SystemChange {
    std::optional<int> polling, winlock, wflag, sixKey, repeatRate, repeatDelay;
};
Outcome setSystemSettings(CZentrovaKeyboardDevice& kb, const SystemChange& change);

// The lighting values; an unset value stays. The settings record is sent, and with effect 20 the
// per-key colours.
struct LightingChange {
    std::optional<int> effect, brightness, speed, direction, multicolour;
    std::optional<Rgb> colour;
};
Outcome setLighting(CZentrovaKeyboardDevice& kb, const LightingChange& change);
// How many effects a keyboard's lighting chooses from, numbered as the lighting page lists them:
// the built-in ones, then the user's light effects (the first at firstUserLightEffect). A
// lighting change's effect is below it.
int lightEffectCount(const CZentrovaKeyboardDevice& kb);
// "effect takes 0 to N, not E": the line for an effect past the last (name: how the caller names
// the value).
std::string effectRangeText(const CZentrovaKeyboardDevice& kb, const std::string& name,
                            const std::string& effect);
// The values after the change: as on the lighting page, a colour chosen ends multicolour (which
// would hide it) unless the change sets multicolour itself. quasarctl uses it too.
LightInfoValues changedLighting(LightInfoValues values, const LightingChange& change);

// Per-key colours of effect 20: one key, the custom group, or every key (off: black).
Outcome setKeyColour(CZentrovaKeyboardDevice& kb, int key, Rgb colour);
Outcome chooseColourGroup(CZentrovaKeyboardDevice& kb, int group);
Outcome fillColours(CZentrovaKeyboardDevice& kb, bool on, Rgb colour);

// "RRGGBB" <-> 0xRRGGBB.
inline std::uint32_t packRgb(Rgb c) {
    return (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue;
}
inline Rgb unpackRgb(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

} // namespace quasar::keyboardops
