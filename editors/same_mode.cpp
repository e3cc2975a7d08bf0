/*
 * Translates between a light class's shared effect types and that class's own effect numbers
 * through one fixed column per class. SharedLightSettings keeps a single process-wide shared
 * effect, clamped to its ranges before it is stored under a lock.
 */
#include "editors/same_mode.h"

#include <algorithm>

namespace quasar {

namespace {

// Effect numbers of the shared types by class: keyboard, mouse, mousepad and headset.
constexpr std::array<int, kSharedTypes> kKeyboardShared = {5, 6, 23, 4, 28};
constexpr std::array<int, kSharedTypes> kMouseShared = {2, 3, 4, 1, 9};
constexpr std::array<int, kSharedTypes> kPadShared = {2, 3, 4, 1, 8};

// The mousepad and headset classes share one column; any other class gets nullptr, which both
// lookups report as no match.
const std::array<int, kSharedTypes>* sharedColumn(int lightClass) {
    switch (lightClass) {
    case kLightKeyboard:
        return &kKeyboardShared;
    case kLightMouse:
        return &kMouseShared;
    case kLightMousePad:
    case kLightHeadset:
        return &kPadShared;
    default:
        return nullptr;
    }
}

} // namespace

// For example, keyboard type 2 gives 23, and a type outside 0 to kSharedTypes-1 gives -1.
int sharedEffectOf(int lightClass, int sharedType) {
    const auto* column = sharedColumn(lightClass);
    if (!column || sharedType < 0 || sharedType >= kSharedTypes) return -1;
    return (*column)[static_cast<std::size_t>(sharedType)];
}

std::optional<int> sharedTypeOf(int lightClass, int effect) {
    const auto* column = sharedColumn(lightClass);
    if (!column) return std::nullopt;
    // This is a linear scan where the first match wins, so keyboard effect 4 gives type 3.
    for (int t = 0; t < kSharedTypes; ++t)
        if ((*column)[static_cast<std::size_t>(t)] == effect) return t;
    return std::nullopt;
}

void SharedLightSettings::set(const SharedLightEffect& value) {
    SharedLightEffect v = value;
    // Out-of-range fields are clamped instead of rejected, and only the store itself is held under
    // the lock.
    v.type = std::min<std::uint8_t>(v.type, kSharedTypes - 1);
    v.brightness = std::min<std::uint8_t>(v.brightness, 4);
    v.speed = std::min<std::uint8_t>(v.speed, 4);
    v.direction = v.direction ? 1 : 0;
    v.multiColor = v.multiColor ? 1 : 0;
    std::lock_guard lock(lock_);
    value_ = v;
}

SharedLightSettings& SharedLightSettings::process() {
    // Function-local static: one instance per process, created on first call.
    static SharedLightSettings settings;
    return settings;
}

} // namespace quasar
