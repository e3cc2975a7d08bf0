#pragma once
// The lighting pieces every device object shares: the light colour table, the frame generators
// with their constant tables and state, the intensity area used by the reactive effects, and the
// 512-byte light frame.
//
// The colour table is written by a device's lighting worker while the window thread paints from
// it; every entry is one relaxed atomic 32-bit word, so a reader sees whole entries (a painted
// frame may still mix entries of two successive steps). Everything else here belongs to the
// thread that steps the effects.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "profiles/profile_document.h"

namespace quasar {

struct LightEntry {
    std::uint8_t red = 0, green = 0, blue = 0, brightness = 0;
    bool operator==(const LightEntry&) const = default;
};

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The most lights a light frame carries, and the frame's size in bytes.
inline constexpr int kMaxFrameLights = 170;
inline constexpr std::size_t kLightFrameBytes = 512;

// Brightness levels 0-4 as component multipliers.
inline constexpr std::array<std::uint8_t, 5> kBrightnessLevels = {0, 85, 170, 200, 255};

// Blink half-periods by speed 0-4, in units of 200 ms.
inline constexpr std::array<std::uint8_t, 5> kBlinkHalfPeriods = {28, 23, 18, 13, 7};

inline constexpr std::array<Rgb, 4> kPalette = {
    {{0, 255, 180}, {0, 255, 0}, {255, 255, 255}, {255, 0, 0}}};

namespace detail {
constexpr std::array<Rgb, 256> makeColorWheel() {
    std::array<Rgb, 256> w{};
    // Six segments of 32 entries: one component rises from 1 in steps of 8 (reaching 255 at the
    // segment's end), then the previous one falls from 248 in steps of 8 to 0.
    for (int i = 0; i < 192; ++i) {
        const int seg = i / 32, k = i % 32;
        const auto rise = static_cast<std::uint8_t>(8 * k + 1);
        const auto fall = static_cast<std::uint8_t>(248 - 8 * k);
        switch (seg) {
        case 0:
            w[i] = {255, rise, 0};
            break;
        case 1:
            w[i] = {fall, 255, 0};
            break;
        case 2:
            w[i] = {0, 255, rise};
            break;
        case 3:
            w[i] = {0, fall, 255};
            break;
        case 4:
            w[i] = {rise, 0, 255};
            break;
        default:
            w[i] = {255, 0, fall};
            break;
        }
    }
    // Entries 192-255 repeat 0-63, so routines may index past 191 without a wrap.
    for (int i = 192; i < 256; ++i)
        w[i] = w[i - 192];
    return w;
}

inline constexpr std::array<std::uint8_t, 64> kBreathRise = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  12,  14,  16,  18,  20,
    22,  24,  27,  30,  33,  36,  39,  42,  45,  49,  53,  57,  61,  65,  69,  73,
    77,  81,  85,  89,  94,  99,  104, 109, 114, 119, 124, 129, 134, 140, 146, 152,
    158, 164, 170, 176, 182, 188, 194, 200, 206, 213, 220, 227, 234, 241, 248, 255};

constexpr std::array<std::uint8_t, 128> makeBreathCurve() {
    std::array<std::uint8_t, 128> c{};
    for (int i = 0; i < 64; ++i) {
        c[i] = kBreathRise[i];
        c[127 - i] = kBreathRise[i];
    }
    return c;
}
} // namespace detail

// Red -> yellow -> green -> cyan -> blue -> magenta -> red over entries 0-191.
inline constexpr std::array<Rgb, 256> kColorWheel = detail::makeColorWheel();

// Rising over entries 0-63, then the same values falling over 64-127.
inline constexpr std::array<std::uint8_t, 128> kBreathCurve = detail::makeBreathCurve();

// The generators' stepping rule on 8-bit values. Forward: c + s when that is below the limit,
// otherwise 0. Backward: c - s (modulo 256) when that is below the limit, otherwise limit - s.
constexpr std::uint8_t stepValue(bool forward, std::uint8_t limit, std::uint8_t current,
                                 std::uint8_t step) {
    if (forward) {
        const auto next = static_cast<std::uint8_t>(current + step);
        return next < limit ? next : 0;
    }
    const auto next = static_cast<std::uint8_t>(current - step);
    return next < limit ? next : static_cast<std::uint8_t>(limit - step);
}

// The brightness multiplier of a level; levels above 4 count as 4.
constexpr std::uint8_t brightnessLevel(int level) {
    return kBrightnessLevels[level < 0 ? 0 : (level > 4 ? 4 : level)];
}

// The blink half-period of a speed, in milliseconds; speeds above 4 count as 4.
constexpr std::uint32_t blinkHalfPeriodMs(int speed) {
    return kBlinkHalfPeriods[speed < 0 ? 0 : (speed > 4 ? 4 : speed)] * 200u;
}

// (component x brightness) >> 8.
constexpr std::uint8_t scaleComponent(std::uint8_t component, std::uint8_t brightness) {
    return static_cast<std::uint8_t>((component * brightness) >> 8);
}

class LightCanvas {
public:
    static constexpr int kIntensityLights = 170;
    static constexpr int kPatternSize = 23;

    LightCanvas() = default;
    LightCanvas(const LightCanvas&) = delete;
    LightCanvas& operator=(const LightCanvas&) = delete;

    // Resizes the colour table and clears every entry to zero. Negative counts give no lights.
    // Not safe against concurrent readers: call it before the worker and the painting start.
    void resize(int lightCount);
    int lightCount() const { return count_; }

    // Stores the entry when 0 <= index < light count; otherwise nothing happens.
    void setLightColor(int index, LightEntry entry);
    // The entry, or all zero outside the range.
    LightEntry getLightColor(int index) const;
    // Every entry := the given one.
    void fill(LightEntry entry);
    // True when an entry changed since the last call (and clears the mark): a painter repaints
    // only then. An entry written before the mark is seen by the caller that takes it.
    bool takeChanged() { return changed_.exchange(false, std::memory_order_acq_rel); }

    // Generators: each writes every entry of the colour table from the lighting state
    // (fx is the direction: 0 backward, 1 forward; light is the brightness level 0-4).
    void frameBreathCycle(const LightInfoValues& state);
    void frameBreathPalette(const LightInfoValues& state);
    void frameStatic(const LightInfoValues& state);
    void frameSpectrum(const LightInfoValues& state);
    void frameBlinkCycle(const LightInfoValues& state, std::uint32_t nowMs);
    void frameBlinkPalette(const LightInfoValues& state, std::uint32_t nowMs);
    void frameOff();

    // Generator state: step counter, palette or wheel index, blink phase and the time of the last
    // blink toggle. resetGenerators clears all four.
    std::uint8_t generatorStep() const { return step_; }
    std::uint8_t generatorIndex() const { return index_; }
    bool blinkPhase() const { return blinkOn_; }
    void resetGenerators();

    // Lowers intensity[light] by one step of the fade table for the mode and returns the new
    // value; 0 stays 0 and lights outside the area give 0.
    std::uint8_t fadeIntensity(int light, int mode);
    // Intensity 255 for the first 9 lights whose pattern byte is set.
    void seedIntensity();
    // Rotates the pattern ring by one place: forward (direction 1) moves every byte one place up
    // (the last comes round to the first), backward one place down.
    void rotatePattern(int direction);
    // Zeroes the 170 intensities and the pattern ring.
    void clearIntensity();

    // Two areas of 170 intensities; the first is the one fadeIntensity works on.
    std::array<std::uint8_t, 2 * kIntensityLights>& intensityArea() { return intensity_; }
    const std::array<std::uint8_t, 2 * kIntensityLights>& intensityArea() const {
        return intensity_;
    }
    std::uint8_t intensity(int light) const {
        return light >= 0 && light < kIntensityLights ? intensity_[light] : 0;
    }
    void setIntensity(int light, std::uint8_t value) {
        if (light >= 0 && light < kIntensityLights) intensity_[light] = value;
    }
    std::array<std::uint8_t, kPatternSize>& pattern() { return pattern_; }
    const std::array<std::uint8_t, kPatternSize>& pattern() const { return pattern_; }

    // Builds the light frame: 512 bytes of zeros, then for each light i below the light count and
    // below 170 the bytes 3i..3i+2 := red, green, blue scaled by the entry's brightness. Returns
    // the number of bytes to send (lights x 3).
    std::size_t buildLightFrame(std::array<std::uint8_t, kLightFrameBytes>& frame) const;

private:
    static std::uint32_t pack(LightEntry e) {
        return std::uint32_t{e.red} | std::uint32_t{e.green} << 8 | std::uint32_t{e.blue} << 16 |
               std::uint32_t{e.brightness} << 24;
    }
    static LightEntry unpack(std::uint32_t v) {
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
    void blink(const LightInfoValues& state, std::uint32_t nowMs, bool palette);

    // Stores v when it differs; true when it did.
    bool store(int index, std::uint32_t v) {
        if (table_[index].load(std::memory_order_relaxed) == v) return false;
        table_[index].store(v, std::memory_order_relaxed);
        return true;
    }

    std::unique_ptr<std::atomic<std::uint32_t>[]> table_;
    int count_ = 0;
    std::atomic<bool> changed_{false};

    std::uint8_t step_ = 0;
    std::uint8_t index_ = 0;
    bool blinkOn_ = false;
    std::uint32_t lastToggleMs_ = 0;

    std::array<std::uint8_t, 2 * kIntensityLights> intensity_{};
    std::array<std::uint8_t, kPatternSize> pattern_{};
};

} // namespace quasar
