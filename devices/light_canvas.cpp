/*
 * Keeps the light colour table as packed 32-bit atomic words and runs the effect generators that
 * rewrite it. setLightColor and fill store only values that differ, then raise changed_ with
 * release ordering, which pairs with takeChanged's acquire. The generators share step_, index_ and
 * the blink state, so switching effects carries the index over, which is why the palette
 * generators first pull it back into range. fadeIntensity, seedIntensity, rotatePattern and
 * clearIntensity work only on the intensity and pattern arrays. buildLightFrame reads the table
 * entry by entry and scales each one for sending.
 */
#include "devices/light_canvas.h"

#include <algorithm>

namespace quasar {

void LightCanvas::resize(int lightCount) {
    // A count of 0 leaves the table null; every loop and range check then uses count_ 0, so it is
    // never dereferenced.
    count_ = std::max(lightCount, 0);
    table_ = count_ > 0 ? std::make_unique<std::atomic<std::uint32_t>[]>(count_) : nullptr;
    for (int i = 0; i < count_; ++i)
        table_[i].store(0, std::memory_order_relaxed);
    // Raised even when nothing was non-zero, so a painter redraws after any resize.
    changed_.store(true, std::memory_order_release);
}

void LightCanvas::setLightColor(int index, LightEntry entry) {
    if (index < 0 || index >= count_) return;
    // The release store comes after the relaxed entry store, so a caller that takes the flag with
    // acquire ordering sees this entry.
    if (store(index, pack(entry))) changed_.store(true, std::memory_order_release);
}

LightEntry LightCanvas::getLightColor(int index) const {
    if (index < 0 || index >= count_) return {};
    return unpack(table_[index].load(std::memory_order_relaxed));
}

void LightCanvas::fill(LightEntry entry) {
    const std::uint32_t v = pack(entry);
    bool changed = false;
    for (int i = 0; i < count_; ++i)
        changed = store(i, v) || changed;
    if (changed) changed_.store(true, std::memory_order_release);
}

void LightCanvas::resetGenerators() {
    step_ = 0;
    index_ = 0;
    blinkOn_ = false;
    lastToggleMs_ = 0;
}

void LightCanvas::frameBreathCycle(const LightInfoValues& s) {
    // With limit 128, forward runs 0..127 and wraps to 0; backward from 0 wraps to 127. This keeps
    // the breath-curve index in range.
    step_ = stepValue(s.fx != 0, 128, step_, 1);
    // The colour advances once per full breath. Starting from 0 it reaches 192 and then returns to
    // 0, since only values above 192 reset.
    if (step_ == 0) {
        index_ = static_cast<std::uint8_t>(index_ + 16);
        if (index_ > 192) index_ = 0; // 0, 16, ... 176, 192, 0
    }
    const Rgb c = s.multiColor ? kColorWheel[index_] : Rgb{s.red, s.green, s.blue};
    fill({c.red, c.green, c.blue, scaleComponent(kBreathCurve[step_], brightnessLevel(s.light))});
}

void LightCanvas::frameBreathPalette(const LightInfoValues& s) {
    // The index is shared with the wheel generators: keep it inside the palette.
    if (index_ >= kPalette.size()) index_ = 0;
    step_ = stepValue(s.fx != 0, 128, step_, 1);
    // The index advances once per breath and wraps after the 4th palette entry.
    if (step_ == 0 && ++index_ >= kPalette.size()) index_ = 0;
    const Rgb c = kPalette[index_];
    fill({c.red, c.green, c.blue, scaleComponent(kBreathCurve[step_], brightnessLevel(s.light))});
}

void LightCanvas::frameStatic(const LightInfoValues& s) {
    fill({s.red, s.green, s.blue, brightnessLevel(s.light)});
}

void LightCanvas::frameSpectrum(const LightInfoValues& s) {
    // Limit 192 keeps the index within one turn of the wheel, 0-191; backward from 0 gives 191.
    step_ = stepValue(s.fx != 0, 192, step_, 1);
    const Rgb c = kColorWheel[step_];
    fill({c.red, c.green, c.blue, brightnessLevel(s.light)});
}

void LightCanvas::blink(const LightInfoValues& s, std::uint32_t nowMs, bool palette) {
    if (palette && index_ >= kPalette.size()) index_ = 0;
    // Unsigned subtraction still gives the elapsed time when nowMs wraps. Speed 0 toggles every 28
    // * 200 = 5600 ms, and speed 4 every 1400 ms.
    if (nowMs - lastToggleMs_ >= blinkHalfPeriodMs(s.speed)) {
        blinkOn_ = !blinkOn_;
        lastToggleMs_ = nowMs;
        // The index advances at every toggle, including the one that turns the lights off.
        if (palette) {
            if (++index_ >= kPalette.size()) index_ = 0;
        } else {
            index_ = static_cast<std::uint8_t>(index_ + 16);
            // Uses >= 192, so the wheel index runs 0, 16, ... 176.
            if (index_ >= 192) index_ = 0;
        }
    }
    if (!blinkOn_) {
        fill({});
        return;
    }
    Rgb c;
    if (palette)
        c = kPalette[index_];
    else
        c = s.multiColor ? kColorWheel[index_] : Rgb{s.red, s.green, s.blue};
    fill({c.red, c.green, c.blue, brightnessLevel(s.light)});
}

void LightCanvas::frameBlinkCycle(const LightInfoValues& s, std::uint32_t nowMs) {
    blink(s, nowMs, false);
}

void LightCanvas::frameBlinkPalette(const LightInfoValues& s, std::uint32_t nowMs) {
    blink(s, nowMs, true);
}

void LightCanvas::frameOff() {
    fill({});
}

std::uint8_t LightCanvas::fadeIntensity(int light, int mode) {
    if (light < 0 || light >= kIntensityLights) return 0;
    const int v = intensity_[light];
    if (v == 0) return 0;
    int d;
    // The step depends on the band and on modes 29 and 0: 150 falls to 105 in mode 29 and to 110
    // otherwise, 20 falls to 15 in mode 29, and values up to 16 fall by 1.
    if (v >= 144)
        d = mode == 29 ? 45 : 40;
    else if (v >= 128)
        d = 40;
    else if (v >= 112)
        d = mode == 29 ? 35 : 30;
    else if (v >= 96)
        d = 30;
    else if (v >= 80)
        d = mode == 29 ? 25 : 30;
    else if (v >= 64)
        d = mode == 29 ? 20 : 30;
    else if (v >= 32)
        d = mode == 0 ? 15 : 10;
    else if (v >= 17)
        d = mode == 29 ? 5 : 8;
    else
        d = 1;
    intensity_[light] = static_cast<std::uint8_t>(std::max(v - d, 0));
    return intensity_[light];
}

void LightCanvas::seedIntensity() {
    int seeded = 0;
    // Pattern byte i seeds light i, scanning from index 0 until 9 lights are seeded.
    for (int i = 0; i < kPatternSize && seeded < 9; ++i) {
        if (pattern_[i] == 0) continue;
        intensity_[i] = 255;
        ++seeded;
    }
}

void LightCanvas::rotatePattern(int direction) {
    // Rotating the reversed range left moves each byte one place up: {1, 2, 3} becomes {3, 1, 2},
    // and the backward branch gives {2, 3, 1}.
    if (direction != 0)
        std::rotate(pattern_.rbegin(), pattern_.rbegin() + 1, pattern_.rend());
    else
        std::rotate(pattern_.begin(), pattern_.begin() + 1, pattern_.end());
}

void LightCanvas::clearIntensity() {
    // Only the first 170-byte area is cleared; the second area keeps its values.
    std::fill(intensity_.begin(), intensity_.begin() + kIntensityLights, std::uint8_t{0});
    pattern_.fill(0);
}

std::size_t LightCanvas::buildLightFrame(std::array<std::uint8_t, kLightFrameBytes>& frame) const {
    frame.fill(0);
    // At most 170 lights, so the last bytes written are 507-509 of the 512.
    const int lights = std::min(count_, kMaxFrameLights);
    for (int i = 0; i < lights; ++i) {
        const LightEntry e = getLightColor(i);
        frame[3 * i] = scaleComponent(e.red, e.brightness);
        frame[3 * i + 1] = scaleComponent(e.green, e.brightness);
        frame[3 * i + 2] = scaleComponent(e.blue, e.brightness);
    }
    // For example, 104 lights give 312 bytes to send.
    return static_cast<std::size_t>(lights) * 3;
}

} // namespace quasar
