#pragma once
// Same-mode lighting: one effect on every device at once. The lighting editor stores the shared
// effect here and links the devices; the lighting synchronisation thread reads it and animates
// every linked device's colour table in step.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quasar {

// The device classes as the lighting editor knows them (the class codes of the device kinds:
// a keyboard behind the receiver is a keyboard, a mouse behind it a mouse).
inline constexpr int kLightKeyboard = 1;
inline constexpr int kLightMouse = 2;
inline constexpr int kLightMousePad = 3;
inline constexpr int kLightHeadset = 7;

// 1, 2, 3 or 7 for a device kind (9 -> 1, 6 -> 2); 0 for anything else.
constexpr int lightClassOf(int deviceKind) {
    switch (deviceKind) {
    case 1:
    case 9:
        return kLightKeyboard;
    case 2:
    case 6:
        return kLightMouse;
    case 3:
        return kLightMousePad;
    case 7:
        return kLightHeadset;
    default:
        return 0;
    }
}

// The highest brightness and speed a class stores (the sliders' maxima).
constexpr int maxBrightnessOf(int lightClass) {
    return lightClass == 0 ? 0 : 4;
}
constexpr int maxSpeedOf(int lightClass) {
    return lightClass == kLightKeyboard ? 3 : (lightClass == 0 ? 0 : 4);
}

// The shared types: 0 breathing, 1 static, 2 blink, 3 spectrum, 4 off.
inline constexpr int kSharedTypes = 5;

// The effect number of a shared type on a class; -1 for an unknown class or type.
int sharedEffectOf(int lightClass, int sharedType);
// The shared type of a class's effect number; nullopt when the effect is not shared.
std::optional<int> sharedTypeOf(int lightClass, int effect);

// What every linked device shows.
struct SharedLightEffect {
    std::uint8_t type = 0;       // shared type 0-4
    std::uint8_t brightness = 0; // 0-4
    std::uint8_t speed = 0;      // 0-4
    std::uint8_t direction = 0;  // 0 backward, 1 forward
    std::uint8_t multiColor = 0; // nonzero: colours from the colour wheel
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const SharedLightEffect&) const = default;
};

// The shared effect, written on the window thread and read by the synchronisation thread: one
// whole record at a time, so the thread never mixes the values of two settings.
class SharedLightSettings {
public:
    SharedLightEffect get() const {
        std::lock_guard lock(lock_);
        return value_;
    }
    // Values out of range are clamped.
    void set(const SharedLightEffect& value);

    // The program's one instance.
    static SharedLightSettings& process();

private:
    mutable std::mutex lock_;
    SharedLightEffect value_;
};

} // namespace quasar
