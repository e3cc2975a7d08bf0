// The keyboard's effect routines, their set-ups and the ripple planes. Each routine advances its
// own counters and writes the colour entries of the lights it draws; all run under the
// lighting's lock and allocate nothing.

#include <algorithm>

#include "devices/board_geometry.h"
#include "devices/keyboard_lighting.h"

namespace quasar {

using board::kColumns;
using board::kGrid;
using board::kLights;
using board::kRows;

namespace {
constexpr std::uint8_t scaled(std::uint8_t level, std::uint8_t value) {
    return scaleComponent(level, value);
}
constexpr std::uint8_t wheelIndex(int v) {
    // Unlike the audio wheel helper, this one does not correct negative inputs; every caller here
    // passes sums that are not negative.
    return static_cast<std::uint8_t>(v % 192);
}
} // namespace

// Grid entries with no key (>= kLights) are skipped; the column index itself is not range-checked.
void KeyboardLighting::paintColumn(int column, Rgb c, std::uint8_t brightness) {
    for (int r = 0; r < kRows; ++r) {
        const int light = kGrid[column][r];
        if (light < kLights) paint(light, c, brightness);
    }
}

void KeyboardLighting::lightUp(int light) {
    if (light < 0 || light >= kLights) return;
    canvas_.setIntensity(light, 255);
    // In multi-colour mode each newly lit key gets a random wheel colour; otherwise its colour
    // phase is left as it was.
    if (multi()) colorPhase_[light] = static_cast<std::uint8_t>(random(192));
}

void KeyboardLighting::fadeAndColor(int light, int mode) {
    // The routine's effect number is passed as the fade mode, and the returned intensity scales
    // the brightness.
    const std::uint8_t v = canvas_.fadeIntensity(light, mode);
    paint(light, multi() ? kColorWheel[colorPhase_[light]] : fixedColor(), scaled(level(), v));
}

// ---- set-ups -----------------------------------------------------------------------------------

void KeyboardLighting::rainbowSetUp() {
    // Phases 33 apart wrap at 192: light 0 gets 33, light 1 gets 66, light 5 gets 198 mod 192 = 6.
    for (int i = 0; i < kLights; ++i)
        colorPhase_[i] = wheelIndex(33 * (i + 1));
}

void KeyboardLighting::keyBreathSetUp() {
    // Staggered by column, so the breathing runs across the board.
    for (int c = 0; c < kColumns; ++c)
        for (auto light : board::kSecondGrid[c])
            if (light < kLights) phase_[light] = wheelIndex(8 * c);
    // Runs after the phases are set, so the keys also start with the rainbow colour spread.
    rainbowSetUp();
}

void KeyboardLighting::rainSetUp() {
    // Each column starts its drop at its own time; lower keys of a column follow the upper ones.
    for (int c = 0; c < kColumns; ++c)
        for (int r = 0; r < 7; ++r) {
            const auto light = board::kSecondGrid[c][r];
            // The +192 keeps the value from going negative, since 6r is at most 36: column 0, row
            // 6 gives 156, and column 1, row 0 gives 229 mod 192 = 37.
            if (light < kLights) phase_[light] = wheelIndex(37 * c + 192 - 6 * r);
        }
    rainbowSetUp();
}

void KeyboardLighting::pulseSetUp() {
    // Seeds row 6 (bit 0x40) of column 9 in all four planes, the state that pulse looks for when
    // it re-seeds.
    for (auto& p : planes_)
        p[9] |= 0x40;
}

void KeyboardLighting::bounceSetUp() {
    // Seeds row 0 of column 1 in all four planes, matching what bounce checks for.
    for (auto& p : planes_)
        p[1] |= 0x01;
}

// ---- ripple planes -----------------------------------------------------------------------------

void KeyboardLighting::lightPlanes() {
    for (int c = 0; c < kColumns; ++c) {
        // A key lights if any of the four planes has its row bit set.
        const int bits = planes_[0][c] | planes_[1][c] | planes_[2][c] | planes_[3][c];
        for (int r = 0; r < kRows; ++r) // bits 6 and 7 lie beyond the grid's rows
            if (bits & (1 << r)) lightUp(kGrid[c][r]);
    }
}

void KeyboardLighting::movePlanes() {
    auto& p1 = planes_[0];
    auto& p2 = planes_[1];
    auto& p3 = planes_[2];
    auto& p4 = planes_[3];
    // Plane 1 spreads one column towards 0 per call, and the copy left behind drops one row (>>
    // 1). Each column becomes old(c) >> 1 | old(c + 1).
    p1[0] >>= 1;
    for (int c = 0; c < 22; ++c) {
        // Plane 4 spreads towards column 0 as well, but its leftover moves up a row (<< 1); bits
        // shifted past bit 7 are lost.
        p4[c] = static_cast<std::uint8_t>(p4[c] << 1);
        const std::uint8_t a = p1[c + 1];
        p1[c] |= a;
        p1[c + 1] = a >> 1;
        p4[c] |= p4[c + 1];
    }
    // Column 22 has no right-hand source, so it only shifts.
    p4[22] = static_cast<std::uint8_t>(p4[22] << 1);
    p2[22] >>= 1;
    p3[22] = static_cast<std::uint8_t>(p3[22] << 1);
    // Descending order reads each column before it is overwritten. Plane 2 spreads towards column
    // 22 with its leftover dropping a row, and plane 3 does the same with its leftover rising: a
    // lone 0x08 in column 5 of plane 2 becomes 0x08 in column 6 and 0x04 in column 5.
    for (int c = 21; c >= 0; --c) {
        const std::uint8_t a = p2[c];
        p2[c + 1] |= a;
        p2[c] = a >> 1;
        const std::uint8_t b = p3[c];
        p3[c + 1] |= b;
        p3[c] = static_cast<std::uint8_t>(b << 1);
    }
}

void KeyboardLighting::shiftPlanes() {
    // Keeps only planes 4 and 2, moving them one column left and one column right with no row
    // change, so lit points travel as straight horizontal lines.
    planes_[0].fill(0);
    planes_[2].fill(0);
    auto& p4 = planes_[3];
    auto& p2 = planes_[1];
    for (int c = 0; c < 22; ++c)
        p4[c] = p4[c + 1];
    p4[22] = 0;
    for (int c = 22; c > 0; --c)
        p2[c] = p2[c - 1];
    p2[0] = 0;
}

// ---- routines ----------------------------------------------------------------------------------

void KeyboardLighting::columnWave() { // effect 1
    if (multi()) {
        // Multi-colour columns sit 7 wheel steps apart; the single-colour path uses a 96-step
        // brightness curve instead.
        pos_ = stepValue(forward(), 192, pos_, 1);
        for (int c = 0; c < kColumns; ++c)
            paintColumn(c, kColorWheel[wheelIndex(pos_ + 1 + 7 * c)], level());
    } else {
        pos_ = stepValue(forward(), 96, pos_, 1);
        for (int c = 0; c < kColumns; ++c)
            paintColumn(c, fixedColor(),
                        scaled(level(), board::kBandCurve[(pos_ + 1 + 7 * c) % 96]));
    }
}

void KeyboardLighting::columnColorWave() { // effect 2
    if (multi()) {
        pos_ = stepValue(forward(), 192, pos_, 1);
        for (int c = 0; c < kColumns; ++c)
            paintColumn(c, kColorWheel[wheelIndex(pos_ + 2 * c)], level());
    } else {
        pos_ = stepValue(forward(), 96, pos_, 1);
        for (int c = 0; c < kColumns; ++c)
            paintColumn(c, fixedColor(), scaled(level(), board::kPulseCurve[(pos_ + c) % 96]));
    }
}

void KeyboardLighting::keyOrderRainbow() { // effect 3
    const bool m = multi();
    pos_ = stepValue(forward(), m ? 192 : 96, pos_, 1);
    for (int k = 0; k < 126; ++k) {
        const int light = board::kKeyOrder[k];
        if (light >= kLights) continue;
        if (m)
            paint(light, kColorWheel[wheelIndex(pos_ + 5 * k)], level());
        else
            paint(light, fixedColor(), scaled(level(), board::kBandCurve[(pos_ + 5 * k) % 96]));
    }
}

void KeyboardLighting::breathing() { // effect 5
    // Wraps at 128, so the breath curve is indexed 0-127.
    breathStep_ = breathStep_ + 1 >= 128 ? 0 : breathStep_ + 1;
    const std::uint8_t b = scaled(level(), kBreathCurve[breathStep_]);
    for (int c = 0; c < kColumns; ++c)
        paintColumn(c, multi() ? kColorWheel[wheelIndex(7 * c)] : fixedColor(), b);
}

void KeyboardLighting::staticColor() { // effect 6
    if (!multi()) {
        for (int i = 0; i < lights(); ++i)
            paint(i, fixedColor(), level());
        return;
    }
    for (int r = 0; r < 12; ++r)
        for (auto p : board::kDiagonalGrid[r]) {
            if (p >= kLights) continue;
            const auto light = board::kKeyOrderLookup[p];
            // Each diagonal gets a fixed hue: diagonal 0 uses 138 and diagonal 11 uses 6.
            if (light < kLights) paint(light, kColorWheel[138 - 12 * r], level());
        }
}

void KeyboardLighting::reactiveFade() { // effects 7 and 25
    for (int i = 0; i < lights(); ++i) {
        int v = canvas_.intensity(i);
        // State 1 ramps up by 15 (17 calls from 0 to 255). State 2 ramps down by 5 (51 calls from
        // 255) and returns to 0 at dark. Any other state keeps the intensity.
        if (react_[i] == 1) {
            v = std::min(v + 15, 255);
        } else if (react_[i] == 2) {
            v = std::max(v - 5, 0);
            if (v == 0) react_[i] = 0;
        }
        canvas_.setIntensity(i, static_cast<std::uint8_t>(v));
        paint(i, multi() ? kColorWheel[colorPhase_[i]] : fixedColor(),
              scaled(level(), static_cast<std::uint8_t>(v)));
    }
}

void KeyboardLighting::reactiveRipple() { // effect 8
    lightPlanes();
    movePlanes();
    for (int i = 0; i < lights(); ++i) {
        // Every light's hue moves 7 wheel steps per call while it fades.
        colorPhase_[i] = wheelIndex(colorPhase_[i] + 7);
        fadeAndColor(i, 8);
    }
}

void KeyboardLighting::reactiveLine() { // effect 9
    lightPlanes();
    shiftPlanes();
    for (int i = 0; i < lights(); ++i)
        fadeAndColor(i, 9);
}

void KeyboardLighting::sparkle() { // effect 10
    for (int n = 0; n < 6; ++n) {
        // Six random picks per call; picks can repeat, and pool entries with no key are skipped,
        // so fewer than six keys may light.
        const int light = board::kRandomPool[random(board::kRandomPoolKeys)];
        if (light >= kLights) continue;
        canvas_.setIntensity(light, 255);
        colorPhase_[light] = static_cast<std::uint8_t>(random(192));
    }
    for (int i = 0; i < lights(); ++i)
        fadeAndColor(i, 10);
}

void KeyboardLighting::colorCycle() { // effect 11
    for (int i = 0; i < lights(); ++i) {
        colorPhase_[i] = colorPhase_[i] + 1 >= 192 ? 0 : colorPhase_[i] + 1;
        if (multi())
            paint(i, kColorWheel[colorPhase_[i]], level());
        else
            paint(i, fixedColor(), scaled(level(), board::kPulseCurve[colorPhase_[i]]));
    }
}

void KeyboardLighting::rowWave() { // effect 12
    // Rows sit 24 wheel steps apart.
    pos_ = stepValue(forward(), 192, pos_, 1);
    for (int r = 0; r < kRows; ++r) {
        const Rgb c = kColorWheel[wheelIndex(pos_ + 1 + 24 * r)];
        for (int col = 0; col < kColumns; ++col)
            if (kGrid[col][r] < kLights) paint(kGrid[col][r], c, level());
    }
}

void KeyboardLighting::pulse() { // effect 13
    const int bits = planes_[0][9] | planes_[1][9] | planes_[2][9] | planes_[3][9];
    // When column 9 holds only row 0 or only row 6 across the planes, that bit is copied into all
    // four planes, re-seeding a ripple in four directions.
    if (bits == 0x01 || bits == 0x40)
        for (auto& p : planes_)
            p[9] |= static_cast<std::uint8_t>(bits);
    // The planes advance only on every second call, while fading runs on every call.
    if (++callCount_ % 2 == 0) {
        lightPlanes();
        movePlanes();
    }
    for (int i = 0; i < lights(); ++i)
        fadeAndColor(i, 13);
}

void KeyboardLighting::scriptedShow() { // effect 14
    // Phase 0 plays 20 opening frames. Phase 1 lights 31 pairs (entries 0-15, then 0-14), then
    // waits for light 72 to go dark. Phase 2 seeds a ripple at 52. Phase 3 moves the planes until
    // light 124 lights. Phase 4 waits for 124 to go dark, then restarts.
    switch (showPhase_) {
    case 0:
        if (showStep_ < 20)
            for (auto light : board::kShowOpening[showStep_])
                lightUp(light);
        if (++showStep_ >= 20) {
            showStep_ = 0;
            showPhase_ = 1;
        }
        break;
    case 1:
        if (showStep_ < 31) {
            lightUp(board::kShowPairs[showStep_ % 16][0]);
            lightUp(board::kShowPairs[showStep_ % 16][1]);
            ++showStep_;
        } else if (canvas_.intensity(72) == 0) {
            showStep_ = 0;
            showPhase_ = 2;
        }
        break;
    case 2:
        rippleAt(52);
        showPhase_ = 3;
        break;
    case 3:
        lightPlanes();
        movePlanes();
        if (canvas_.intensity(124) != 0) showPhase_ = 4;
        break;
    default:
        if (canvas_.intensity(124) == 0) {
            showPhase_ = 0;
            showStep_ = 0;
        }
        break;
    }
    for (int i = 0; i < lights(); ++i)
        fadeAndColor(i, 14);
}

void KeyboardLighting::keyBreath() { // effect 15
    pulseKeyOrder(2);
}

// Every key of the key order walks its own phase through the pulse curve by `step`; a key that
// completes the curve starts again with a new random colour.
void KeyboardLighting::pulseKeyOrder(int step) {
    for (auto light : board::kKeyOrder) {
        if (light >= kLights) continue;
        int p = phase_[light] + step;
        // A key leaves the 0-191 curve range after 96 calls at step 2, or 192 at step 1, then
        // restarts at 0; the staggered phase_ values set up earlier keep the keys out of step.
        if (p >= 192) {
            p = 0;
            colorPhase_[light] = static_cast<std::uint8_t>(random(192));
        }
        phase_[light] = static_cast<std::uint8_t>(p);
        paint(light, multi() ? kColorWheel[colorPhase_[light]] : fixedColor(),
              scaled(level(), board::kPulseCurve[p]));
    }
}

void KeyboardLighting::bounce() { // effect 16
    const int first = planes_[0][1] | planes_[1][1] | planes_[2][1] | planes_[3][1];
    // Re-seeds the edges the same way: a lone row 0 in column 1, or a lone row 6 in column 22, is
    // copied into all planes so the wave keeps bouncing.
    if (first == 0x01)
        for (auto& p : planes_)
            p[1] |= 0x01;
    const int last = planes_[0][22] | planes_[1][22] | planes_[2][22] | planes_[3][22];
    if (last == 0x40)
        for (auto& p : planes_)
            p[22] |= 0x40;
    lightPlanes();
    movePlanes();
    // Only keys in the key order fade; others keep their last colour.
    for (auto light : board::kKeyOrder)
        if (light < kLights) fadeAndColor(light, 16);
}

void KeyboardLighting::paletteColor() { // effect 17
    std::uint8_t index = 174;
    // fx 1-3 select fixed wheel entries; any other value uses 174.
    if (mirror_.fx == 1) index = 25;
    if (mirror_.fx == 2) index = 70;
    if (mirror_.fx == 3) index = 95;
    for (int i = 0; i < lights(); ++i)
        paint(i, kColorWheel[index], level());
}

void KeyboardLighting::diagonalWave() { // effect 18
    const bool m = multi();
    // Single-colour mode steps by 2 over a 96-step curve and also stores the band as the key's
    // intensity.
    pos_ = m ? stepValue(forward(), 192, pos_, 1) : stepValue(forward(), 96, pos_, 2);
    for (int r = 0; r < 12; ++r) {
        const std::uint8_t band = board::kBandCurve[(pos_ + 11 * r) % 96];
        for (auto p : board::kDiagonalGrid[r]) {
            if (p >= kLights) continue;
            const auto light = board::kKeyOrderLookup[p];
            if (light >= kLights) continue;
            if (m) {
                paint(light, kColorWheel[wheelIndex(pos_ + 7 * (r + 1))], level());
            } else {
                paint(light, fixedColor(), scaled(level(), band));
                canvas_.setIntensity(light, band);
            }
        }
    }
}

void KeyboardLighting::customStatic() { // effect 20
    for (int i = 0; i < lights(); ++i)
        paint(i, {custom_[i].red, custom_[i].green, custom_[i].blue}, level());
}

void KeyboardLighting::snake() { // effect 21
    // pos_ is shared with the other routines, which can leave it as high as 191, so it is reset to
    // keep the path index within 0-169.
    if (pos_ >= 170) pos_ = 0;
    const auto head = board::kSnakePath[pos_];
    // The head is set to 254 and the trail behind it fades under mode 21.
    if (head < kLights) canvas_.setIntensity(head, 254);
    if (forward())
        pos_ = pos_ + 1 >= 170 ? 0 : pos_ + 1;
    else
        pos_ = pos_ == 0 ? 169 : pos_ - 1; // the last step, not one past it
    for (auto light : board::kKeyOrder)
        if (light < kLights) fadeAndColor(light, 21);
}

void KeyboardLighting::rain() { // effect 22
    pulseKeyOrder(1);
}

void KeyboardLighting::pattern() { // effect 24
    // Reset before stepping, as in snake, because pos_ may hold another routine's larger value.
    if (pos_ >= 52) pos_ = 0;
    pos_ = stepValue(forward(), 52, pos_, 1);
    for (auto light : board::kPattern[pos_])
        if (light < kLights) {
            canvas_.setIntensity(light, 255);
            colorPhase_[light] = 0;
        }
    for (int i = 0; i < lights(); ++i) {
        // Every light fades by 5 per call, so a lit pattern key goes dark after 51 calls.
        const auto v = static_cast<std::uint8_t>(std::max(canvas_.intensity(i) - 5, 0));
        canvas_.setIntensity(i, v);
        colorPhase_[i] = static_cast<std::uint8_t>(std::min(colorPhase_[i] + 3, 255));
        if (multi())
            paint(i, kColorWheel[colorPhase_[i]], level());
        else
            paint(i, fixedColor(), scaled(level(), v));
    }
}

void KeyboardLighting::audioColor() { // effect 30
    // Each channel is clamped into a byte: 300 gives 255 and -4 gives 0.
    const Rgb c{static_cast<std::uint8_t>(std::clamp(levels_[0], 0, 255)),
                static_cast<std::uint8_t>(std::clamp(levels_[1], 0, 255)),
                static_cast<std::uint8_t>(std::clamp(levels_[2], 0, 255))};
    for (int i = 0; i < lights(); ++i)
        paint(i, c, level());
}

} // namespace quasar
