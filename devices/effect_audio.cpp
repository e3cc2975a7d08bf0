// The seven audio drawings of effect 29 and the audio colour state they share (wheel position W,
// band offset O, call counter). Spectrum values are 0-2000 (clamped when they arrive).

#include <algorithm>

#include "devices/board_geometry.h"
#include "devices/keyboard_lighting.h"

namespace quasar {

using board::kColumns;
using board::kGrid;
using board::kLights;
using board::kRows;

namespace {

// Bar measure: 600 for silence, 0 at 2000; below 0 for the summed groups of modes 5 and 6.
constexpr std::int32_t barMeasure(std::int32_t v) {
    // Integer division truncates toward zero: a value of 1000 gives 600 - 300 = 300, and any value
    // above 2000 gives a negative measure.
    return 600 - v * 600 / 2000;
}
constexpr std::int32_t clampedBar(std::int32_t v) {
    const std::int32_t h = barMeasure(v);
    // A negative measure is replaced by 500, not by 0, so a group summed above 2000 reads close to
    // silence.
    return h < 0 ? 500 : h;
}
constexpr std::uint8_t wheelAt(int v) {
    // The double modulo keeps negative inputs in 0-191: -5 gives -5 + 192 = 187, and 200 gives 8.
    return static_cast<std::uint8_t>(((v % 192) + 192) % 192);
}
int cell(int column, int row) {
    // Returns -1 off the grid and for grid entries that hold no key, so callers can pass row - 1
    // or column ± 1 freely and skip on a negative result.
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return -1;
    const int light = kGrid[column][row];
    return light < kLights ? light : -1;
}

} // namespace

void KeyboardLighting::audioReset() {
    // With every flag set to 1, mode 4 fires no dot in a column until that column's bottom cell
    // has faded below 10.
    columnFlags_.fill(1);
    wheelPos_ = 0;
    bandOffset_ = 0;
    audioCalls_ = 0;
    beatTotal_ = 0;
}

void KeyboardLighting::takeSpectrum(std::array<std::int32_t, 25>& out) {
    // Copies and then zeroes the spectrum, so each call consumes it; a frame with no new data sees
    // zeros, which every bar reads as silence.
    out = spectrum_;
    spectrum_.fill(0);
}

Rgb KeyboardLighting::audioColour(std::uint8_t wheelPos) const {
    // With seven-colour off, the wheel position is ignored and every lit cell takes the fixed
    // foreground colour.
    return audio_.sevenColor ? kColorWheel[wheelPos]
                             : Rgb{audio_.fgRed, audio_.fgGreen, audio_.fgBlue};
}

void KeyboardLighting::audioLit(int light, std::uint8_t wheelPos) {
    if (light < 0) return;
    // Full intensity here is what the following unlit frames fade down from, leaving a trail.
    canvas_.setIntensity(light, 255);
    paint(light, audioColour(wheelPos), level());
}

// An unlit cell fades unless its neighbour still holds (intensity >= hold); below 10 it shows
// the background, above it the trail in the wheel or foreground colour.
void KeyboardLighting::audioUnlit(int light, std::uint8_t wheelPos, int neighbour, int hold) {
    if (light < 0) return;
    // A cell with no neighbour (-1) always fades. Otherwise it holds while the neighbour is still
    // at or above `hold`, so a trail clears one cell at a time from the neighbour's side.
    if (neighbour < 0 || canvas_.intensity(neighbour) < hold) canvas_.fadeIntensity(light, 29);
    const std::uint8_t v = canvas_.intensity(light);
    if (v < 10)
        paint(light, {audio_.bkRed, audio_.bkGreen, audio_.bkBlue}, level());
    else
        paint(light, audioColour(wheelPos), scaleComponent(level(), v));
}

void KeyboardLighting::audioDispatch() {
    // Modes outside 0-6 draw nothing and leave the canvas as it is.
    switch (audio_.audioMode) {
    case 0:
        audioSpectrumColumns();
        break;
    case 1:
        audioCentreBars();
        break;
    case 2:
        audioRipple();
        break;
    case 3:
        audioSpeedRing();
        break;
    case 4:
        audioPeakDots();
        break;
    case 5:
        audioSixBandRows();
        break;
    case 6:
        audioAlternatingRows();
        break;
    default:
        break;
    }
}

void KeyboardLighting::audioSpectrumColumns() { // mode 0
    std::array<std::int32_t, 25> s;
    takeSpectrum(s);
    wheelPos_ = stepValue(forward(), 192, wheelPos_, 1);
    // The band offset moves one band only once every 31 calls of this mode; this mode does not
    // read it itself.
    if (++audioCalls_ >= 31) {
        audioCalls_ = 0;
        bandOffset_ = stepValue(forward(), 25, bandOffset_, 1);
    }
    for (int c = 0; c < kColumns; ++c) {
        // n is the first lit row, counted from row 0: silence gives 700*6/600 = 7 (no row lit),
        // 1000 gives 400*6/600 = 4, and 2000 gives 1, so row 0 never lights.
        const int n = (barMeasure(s[c]) + 100) * 6 / 600;
        const std::uint8_t w = wheelAt(wheelPos_ + 10 * (c + 1));
        for (int r = 0; r < kRows; ++r) {
            if (r >= n)
                audioLit(cell(c, r), w);
            else
                audioUnlit(cell(c, r), w, cell(c, r - 1), 10);
        }
    }
}

void KeyboardLighting::audioCentreBars() { // mode 1
    std::array<std::int32_t, 25> s;
    takeSpectrum(s);
    wheelPos_ = stepValue(forward(), 192, wheelPos_, 1);
    bandOffset_ = stepValue(forward(), 25, bandOffset_, 1);
    for (int r = 0; r < kRows; ++r) {
        // Left bar for row r reads band (offset + 3(r+1)) mod 25. Silence gives 700*12/600 = 14
        // (nothing lit in columns 0-8); a full 2000 gives 2, lighting columns 2-8.
        const int a = (clampedBar(s[(bandOffset_ + 3 * (r + 1)) % 25]) + 100) * 12 / 600;
        // The right bar reads the fixed odd bands 1, 3, 5 and so on, one per row.
        const int b = (clampedBar(s[1 + 2 * r]) + 100) * 12 / 600;
        // Left bar grows from column 8 towards 0; its trail shrinks from column 0.
        for (int j = 0; j <= 8; ++j) {
            const std::uint8_t w = wheelAt(wheelPos_ + 7 * (j + 1));
            if (j >= a)
                audioLit(cell(j, r), w);
            else
                audioUnlit(cell(j, r), w, j == 0 ? -1 : cell(j - 1, r), 10);
        }
        // Right bar grows from column 9 towards 22; its trail shrinks from column 22.
        for (int j = 22; j >= 9; --j) {
            const std::uint8_t w = wheelAt(wheelPos_ + 7 * (j + 1));
            // With b = 14 (silence), j <= 7 lights nothing in 9-22; with b = 2, columns 9-19
            // light.
            if (j <= 21 - b)
                audioLit(cell(j, r), w);
            else
                audioUnlit(cell(j, r), w, j >= 21 ? -1 : cell(j + 1, r), 10);
        }
    }
}

void KeyboardLighting::audioRipple() { // mode 2
    // Reads no spectrum: it lights cells from the ripple planes, then moves the planes one step.
    lightPlanes();
    movePlanes();
    for (int i = 0; i < lights(); ++i) {
        const std::uint8_t v = canvas_.fadeIntensity(i, 29);
        // Every light's own wheel phase advances 9 of 192 steps per call, whether it is lit or
        // not.
        colorPhase_[i] = stepValue(true, 192, colorPhase_[i], 9);
        if (v < 10)
            paint(i, {audio_.bkRed, audio_.bkGreen, audio_.bkBlue}, level());
        else
            paint(i, kColorWheel[colorPhase_[i]], scaleComponent(level(), v));
    }
}

void KeyboardLighting::audioSpeedRing() { // mode 3
    std::array<std::int32_t, 25> s;
    takeSpectrum(s);
    std::int32_t sum = 0;
    for (auto v : s)
        sum += clampedBar(v);
    // The average bar over 25 bands scaled to 0-20: silence averages 600, giving l = 20, and all
    // bands at 2000 give l = 0. The wheel then steps by l.
    const int l = std::clamp(sum / 25 * 20 / 600, 0, 20);
    wheelPos_ = stepValue(forward(), 192, wheelPos_, static_cast<std::uint8_t>(l));
    for (int r = 0; r < 12; ++r) {
        const Rgb c = kColorWheel[wheelAt(wheelPos_ + 9 * (r + 1))];
        for (auto p : board::kDiagonalGrid[r]) {
            if (p >= kLights) continue;
            const auto light = board::kKeyOrderLookup[p];
            if (light >= kLights) continue;
            // l = 20 lights no ring, l = 0 lights all 12, and l = 10 lights rings 0-9; the rest
            // decay under fade mode 0.
            if (r < 20 - l)
                canvas_.setIntensity(light, 255);
            else
                canvas_.fadeIntensity(light, 0);
            paint(light, c, scaleComponent(level(), canvas_.intensity(light)));
        }
    }
}

void KeyboardLighting::audioPeakDots() { // mode 4
    std::array<std::int32_t, 25> s;
    takeSpectrum(s);
    wheelPos_ = stepValue(forward(), 192, wheelPos_, 1);
    for (int i = 0; i < kColumns; ++i) {
        // Same scale as mode 0: n = 7 for silence, down to 1 for 2000, reading band (offset + 1 +
        // i) mod 25.
        const int n = (barMeasure(s[(bandOffset_ + 1 + i) % 25]) + 100) * 6 / 600;
        const int bottom = cell(i, 5);
        // A column re-arms only after its bottom cell (row 5) has faded below 10, so each column
        // shows one falling dot at a time.
        if (bottom >= 0 && canvas_.intensity(bottom) < 10) columnFlags_[i] = 0;
        for (int j = 0; j < kRows; ++j) {
            const int light = cell(i, j);
            if (light < 0) continue;
            // Every cell first decays as a trail with hold 5, coloured from its own wheel phase.
            audioUnlit(light, colorPhase_[light], cell(i, j - 1), 5);
            // Only the first row at or below the bar's top (j = n) in an armed column is set to
            // 255, because the flag is cleared at once. Its brightness shows from the next call's
            // paint.
            if (j >= n && columnFlags_[i] == 0) {
                canvas_.setIntensity(light, 255);
                columnFlags_[i] = 1;
            }
        }
    }
}

// Six band groups of consecutive spectrum values, each the group's sum divided by 3.
void KeyboardLighting::sumBandGroups(const std::array<std::int32_t, 25>& s, const int (&sizes)[6],
                                     std::array<std::int32_t, 6>& groups) {
    // b runs on across groups, so the sizes must sum to at most 25: mode 5 uses bands 0-23 and
    // mode 6 uses bands 0-20. Dividing by 3 rather than by the size lets large groups pass 2000.
    for (int g = 0, b = 0; g < 6; ++g) {
        std::int32_t sum = 0;
        for (int k = 0; k < sizes[g]; ++k)
            sum += s[b++];
        groups[g] = sum / 3;
    }
}

void KeyboardLighting::audioSixBandRows() { // mode 5
    std::array<std::int32_t, 25> s;
    takeSpectrum(s);
    wheelPos_ = stepValue(forward(), 192, wheelPos_, 1);
    // In this mode the offset cycles over 8 values and is not read.
    bandOffset_ = stepValue(forward(), 8, bandOffset_, 1);
    static constexpr int sizes[6] = {2, 3, 3, 4, 5, 7};
    std::array<std::int32_t, 6> groups;
    sumBandGroups(s, sizes, groups);
    for (int r = 0; r < kRows; ++r) {
        // Row r shows group 5 - r. A silent group gives 23 - 700*23/600 = 23 - 26 = -3 (nothing
        // lit); a group at 2000 gives 23 - 3 = 20, lighting columns 0-20.
        const int l = 23 - (clampedBar(groups[5 - r]) + 100) * 23 / 600;
        for (int j = 22; j >= 0; --j) {
            const std::uint8_t w = wheelAt(wheelPos_ + 3 * (j + 1));
            if (j <= l)
                audioLit(cell(j, r), w);
            else
                audioUnlit(cell(j, r), w, j >= 21 ? -1 : cell(j + 1, r), 10);
        }
    }
}

void KeyboardLighting::audioAlternatingRows() { // mode 6
    std::array<std::int32_t, 25> s;
    takeSpectrum(s);
    wheelPos_ = stepValue(forward(), 192, wheelPos_, 1);
    bandOffset_ = stepValue(forward(), 25, bandOffset_, 1);
    static constexpr int sizes[6] = {2, 2, 3, 4, 5, 5};
    std::array<std::int32_t, 6> groups;
    sumBandGroups(s, sizes, groups);
    for (int r = 0; r < kRows; ++r) {
        // l runs from 23 for silence down to 0 for loud; a group at 1000 gives 300*23/600 = 11.
        const int l = clampedBar(groups[r]) * 23 / 600;
        int w = wheelPos_;
        // w advances 2 wheel steps after each drawn cell that is lit or still bright, and only in
        // seven-colour mode, so the colour gradient follows the visible part of the row. Cells
        // with no key do not advance it.
        auto draw = [&](int j, bool lit, int neighbour) {
            const int light = cell(j, r);
            if (light < 0) return;
            const std::uint8_t pos = wheelAt(w);
            if (lit)
                audioLit(light, pos);
            else
                audioUnlit(light, pos, neighbour, 10);
            const bool fromWheel = audio_.sevenColor && (lit || canvas_.intensity(light) >= 10);
            if (fromWheel) w = wheelAt(w + 2);
        };
        // Odd rows grow from column 0 rightwards and even rows from column 22 leftwards: for l =
        // 11, odd rows light 0-12 and even rows light 11-22.
        if (r % 2 == 1) {
            // Columns 0 to 23 - L, kept inside the grid's 23 columns.
            const int last = std::min(23 - l, kColumns - 1);
            for (int j = 22; j >= 0; --j)
                draw(j, j <= last, j >= 21 ? -1 : cell(j + 1, r));
        } else {
            for (int j = 0; j <= 22; ++j)
                draw(j, j >= l, j <= 1 ? -1 : cell(j - 1, r));
        }
    }
}

} // namespace quasar
