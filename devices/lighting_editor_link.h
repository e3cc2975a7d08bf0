#pragma once
// What a device object asks of the lighting editor on its page. The editor lives above the
// devices; it implements this and hands itself to its device (setLightingEditor), so the device
// shows its lighting values there and passes the page's notifications on without knowing the
// editor's class.

#include <cstdint>

#include "profiles/profile_document.h"
#include "shell/toolkit/notify.h"

namespace quasar {

class LightingEditorLink {
public:
    virtual ~LightingEditorLink() = default;

    // Shows the lighting values (effect, brightness, speed, colour, direction, ...).
    virtual void showLight(const LightInfoValues& values) = 0;
    // Shows the music-reactive lighting values.
    virtual void showAudioLight(const AudioLightValues& values) = 0;
    // Shows the keyboard's custom colour group.
    virtual void selectCustomGroup(int group) = 0;
    // Same-mode lighting may be offered (more than one device is shown).
    virtual void setSameModeAllowed(bool allowed) = 0;

    // A game asks to show `effect` for a moment (variant 0 remembers the effect to return to,
    // 1 and 2 keep the remembered one). False when refused; nothing changed then.
    virtual bool showGameEffect(std::int64_t variant, std::int64_t effect) = 0;
    // Back to the remembered effect; nothing while no game effect is showing.
    virtual void restoreGameEffect() = 0;
    virtual bool gameEffectShowing() const = 0;

    // A notification of the window; true when the editor acted on it.
    virtual bool handle(ui::Notification& notification) = 0;
};

} // namespace quasar
