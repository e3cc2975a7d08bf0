// What each effect routine must draw, and the audio drawings of effect 29 fed with test spectra.

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "devices/board_geometry.h"
#include "devices/keyboard_lighting.h"

using namespace quasar;
using namespace quasar::board;

namespace {

// Builds the settings the lighting takes: the effect number, the multicolour flag, fx (the wave
// direction, 1 forward and 0 backward), the brightness level and the fixed colour. As the tests
// below show, level 4 scales to 255, 3 to 200, 2 to 170 and 1 to 85.
LightInfoValues effect(int index, bool multi = true, int fx = 1, int level = 4,
                       Rgb colour = {200, 100, 50}) {
    LightInfoValues v;
    v.selectItem = static_cast<std::uint8_t>(index);
    v.multiColor = multi ? 1 : 0;
    v.fx = static_cast<std::uint8_t>(fx);
    v.light = static_cast<std::uint8_t>(level);
    v.red = colour.red;
    v.green = colour.green;
    v.blue = colour.blue;
    return v;
}

Rgb rgb(const LightEntry& e) {
    return {e.red, e.green, e.blue};
}
LightEntry at(const KeyboardLighting& l, int light) {
    return l.canvas().getLightColor(light);
}
int intensity(const KeyboardLighting& l, int light) {
    return l.canvas().intensity(light);
}
// Scales v by level / 256 rounding down, e.g. scaled(255, 255) = 65025 >> 8 = 254 and scaled(200,
// 255) = 199.
std::uint8_t scaled(int level, int v) {
    return static_cast<std::uint8_t>((level * v) >> 8);
}
// Index of the first wheel entry equal to c, or -1 when the colour is not among the 192 wheel
// entries.
int wheelIndexOf(Rgb c) {
    for (int i = 0; i < 192; ++i)
        if (kColorWheel[i] == c) return i;
    return -1;
}
// The grid is indexed by column, then row; entries of kLights or more are empty cells.
int light(int column, int row) {
    return kGrid[column][row];
}

} // namespace

TEST(EffectRoutines, ColumnAndRowWavesMoveTheWheelAcrossTheGrid) {
    struct Case {
        int effect;
        bool byColumn;
        int spacing; // wheel steps between neighbouring columns or rows
        int offset;  // wheel index of column/row 0 at position p is p + offset
    } cases[] = {{1, true, 7, 1}, {2, true, 2, 0}, {12, false, 24, 1}};
    for (const auto& c : cases)
        for (int fx : {1, 0}) {
            KeyboardLighting l;
            l.selectEffect(effect(c.effect, true, fx));
            for (int s = 0; s < 3; ++s)
                l.stepEffect(0);
            const int p = fx ? 3 : 192 - 3; // forward 1, 2, 3; backward 191, 190, 189
            const int lines = c.byColumn ? 23 : 6;
            for (int i = 0; i < lines; ++i) {
                // e.g. effect 1 forward, column 2: (3 + 1 + 7 * 2) % 192 = 18.
                const int expected = (p + c.offset + c.spacing * i) % 192;
                for (int j = 0; j < (c.byColumn ? 6 : 23); ++j) {
                    const int li = c.byColumn ? kGrid[i][j] : kGrid[j][i];
                    if (li >= kLights) continue;
                    ASSERT_EQ(rgb(at(l, li)), kColorWheel[expected])
                        << c.effect << " fx " << fx << " line " << i;
                    ASSERT_EQ(at(l, li).brightness, 255);
                }
            }
        }
    // Row wave ignores the multicolour flag.
    KeyboardLighting row;
    row.selectEffect(effect(12, false));
    row.stepEffect(0);
    // One forward step gives position 1, plus offset 1, plus 24 wheel steps per row for row 2:
    // index 50.
    EXPECT_EQ(rgb(at(row, light(3, 2))), kColorWheel[2 + 48]);
}

TEST(EffectRoutines, MonochromeWavesShapeTheBrightnessOfTheFixedColour) {
    struct Case {
        int effect;
        const std::uint8_t* curve;
        int offset, spacing;
    } cases[] = {{1, kBandCurve.data(), 1, 7}, {2, kPulseCurve.data(), 0, 1}};
    for (const auto& c : cases) {
        KeyboardLighting l;
        l.selectEffect(effect(c.effect, false, 1, 3, {9, 8, 7}));
        for (int s = 0; s < 40; ++s)
            l.stepEffect(0);
        // After 40 steps each column on row 2 takes its brightness from the curve at (40 + offset
        // + spacing * column) % 96, e.g. effect 2, column 5 reads index 45, scaled to 200 for
        // level 3, while the colour stays 9, 8, 7.
        for (int col = 0; col < 23; ++col) {
            const int li = light(col, 2);
            EXPECT_EQ(rgb(at(l, li)), (Rgb{9, 8, 7}));
            EXPECT_EQ(at(l, li).brightness,
                      scaled(200, c.curve[(40 + c.offset + c.spacing * col) % 96]))
                << c.effect << " column " << col;
        }
    }
}

TEST(EffectRoutines, KeyOrderRainbowWalksTheKeysFiveWheelStepsApart) {
    KeyboardLighting l;
    l.selectEffect(effect(3));
    // One step puts key k of the key order at wheel index (1 + 5k) % 192, e.g. k = 40 gives 9.
    l.stepEffect(0);
    for (int k = 0; k < kBoardKeyCount; ++k)
        EXPECT_EQ(rgb(at(l, kKeyOrder[k])), kColorWheel[(1 + 5 * k) % 192]) << k;
    // Without multicolour the same walk reads the 96-entry band curve as brightness instead of the
    // wheel.
    KeyboardLighting mono;
    mono.selectEffect(effect(3, false, 1, 4, {1, 2, 3}));
    mono.stepEffect(0);
    for (int k = 0; k < kBoardKeyCount; ++k)
        EXPECT_EQ(at(mono, kKeyOrder[k]).brightness, scaled(255, kBandCurve[(1 + 5 * k) % 96]));
}

TEST(EffectRoutines, BreathingFollowsTheCurveWithColumnColours) {
    KeyboardLighting l;
    l.selectEffect(effect(5, true, 1, 2));
    for (int s = 1; s <= 130; ++s) {
        l.stepEffect(0);
        // 130 steps pass the curve's wrap: step 128 reads index 0 again.
        const int step = s % 128;
        ASSERT_EQ(at(l, light(4, 3)).brightness, scaled(170, kBreathCurve[step])) << s;
    }
    // On row 3, column 4 shows wheel 28 and column 0 wheel 0.
    EXPECT_EQ(rgb(at(l, light(4, 3))), kColorWheel[28]);
    EXPECT_EQ(rgb(at(l, light(0, 3))), kColorWheel[0]);
}

TEST(EffectRoutines, StaticAndPaletteColours) {
    KeyboardLighting mono;
    mono.selectEffect(effect(6, false, 1, 1, {4, 5, 6}));
    // Level 1 gives brightness 85 on every light.
    mono.stepEffect(0);
    for (int i = 0; i < kLights; ++i)
        ASSERT_EQ(at(mono, i), (LightEntry{4, 5, 6, 85}));

    KeyboardLighting multi;
    multi.selectEffect(effect(6));
    multi.stepEffect(0);
    for (int r = 0; r < 12; ++r)
        for (auto li : kDiagonalGrid[r])
            if (li < kLights) {
                // Diagonal row r takes wheel 138 - 12r, e.g. row 11 gives 6.
                EXPECT_EQ(rgb(at(multi, li)), kColorWheel[138 - 12 * r]) << r;
            }

    // For effect 17, fx picks the palette colour: 0 and 4 both give wheel 174.
    const struct { int fx, index; } palette[] = {{0, 174}, {1, 25}, {2, 70}, {3, 95}, {4, 174}};
    for (const auto& p : palette) {
        KeyboardLighting l;
        l.selectEffect(effect(17, true, p.fx, 4));
        l.stepEffect(0);
        EXPECT_EQ(at(l, 77), (LightEntry{kColorWheel[p.index].red, kColorWheel[p.index].green,
                                         kColorWheel[p.index].blue, 255}))
            << p.fx;
    }
}

TEST(EffectRoutines, DiagonalWaveRunsOverTheDiagonalRows) {
    KeyboardLighting l;
    l.selectEffect(effect(18));
    l.stepEffect(0);
    for (int r = 0; r < 12; ++r)
        for (auto li : kDiagonalGrid[r])
            if (li < kLights) {
                // After one step diagonal row r is at (1 + 7(r + 1)) % 192, so row 0 reads 8.
                EXPECT_EQ(rgb(at(l, li)), kColorWheel[(1 + 7 * (r + 1)) % 192]);
            }

    KeyboardLighting mono;
    mono.selectEffect(effect(18, false, 1, 4, {50, 60, 70}));
    for (int s = 0; s < 3; ++s)
        mono.stepEffect(0); // b = 2, 4, 6
    for (int r = 0; r < 12; ++r)
        for (auto li : kDiagonalGrid[r]) {
            if (li >= kLights) continue;
            // Three steps leave the band at 6; each diagonal row sits 11 curve steps further, so
            // row 2 reads (6 + 22) % 96 = 28.
            const int band = kBandCurve[(6 + 11 * r) % 96];
            EXPECT_EQ(intensity(mono, li), band) << r;
            EXPECT_EQ(at(mono, li), (LightEntry{50, 60, 70, scaled(255, band)})) << r;
        }
}

TEST(EffectRoutines, SnakeLightsItsPathAndTheBackwardSnakeRestartsAtTheLastStep) {
    KeyboardLighting l;
    l.selectEffect(effect(21, false));
    for (int s = 0; s < 5; ++s) {
        l.stepEffect(0);
        EXPECT_EQ(intensity(l, kSnakePath[s]), 214) << s; // 254, faded once
        if (s > 0) {
            EXPECT_LT(intensity(l, kSnakePath[s - 1]), 214);
        }
    }
    for (int s = 5; s < 170; ++s)
        l.stepEffect(0);
    l.stepEffect(0); // after step 169 comes step 0 again
    EXPECT_EQ(intensity(l, kSnakePath[0]), 214);

    KeyboardLighting back;
    back.selectEffect(effect(21, false, 0));
    back.stepEffect(0); // step 0, then 169
    EXPECT_EQ(intensity(back, kSnakePath[0]), 214);
    // Steps 169 down to 88 are markers: nothing new lights until step 87, the last key.
    for (int s = 169; s >= kBoardKeyCount; --s) {
        // The loop makes 82 calls, one for each marker step from 169 down to 88, and none may
        // light a key fresh at 214.
        back.stepEffect(0);
        for (int i = 0; i < kLights; ++i)
            ASSERT_NE(intensity(back, i), 214) << s;
    }
    back.stepEffect(0);
    // The next call is step 87, whose path entry is the last board key.
    EXPECT_EQ(intensity(back, kSnakePath[kBoardKeyCount - 1]), 214);
}

TEST(EffectRoutines, PatternLightsTheKeysOfEachStepAndLetsThemFade) {
    KeyboardLighting l;
    l.selectEffect(effect(24, false, 1, 4, {255, 255, 255}));
    l.stepEffect(0); // step 1
    l.stepEffect(0); // step 2
    for (auto li : kPattern[2])
        if (li < kLights) {
            // Keys of the current step, 2, read 250 and those of step 1 read 245: they fade by 5
            // per call.
            EXPECT_EQ(intensity(l, li), 250);
        }
    for (auto li : kPattern[1])
        if (li < kLights) {
            EXPECT_EQ(intensity(l, li), 245);
        }
    for (auto li : kPattern[2])
        if (li < kLights) {
            // Brightness is scaled(255, 250) = 249, and after two calls the current step's keys
            // are at colour phase 3.
            EXPECT_EQ(at(l, li).brightness, scaled(255, 250));
            EXPECT_EQ(l.colorPhase(li), 3);
        }
    // Colour phases stop at 255.
    for (int s = 0; s < 200; ++s)
        l.stepEffect(0);
    // Light (0, 1) still reaches phase 255 after 202 calls, so phases advance on lights outside
    // the pattern too and stop there.
    EXPECT_EQ(l.colorPhase(light(0, 1)), 255); // never part of the pattern
}

TEST(EffectRoutines, SparkleLightsAtMostSixBoardKeysPerStep) {
    KeyboardLighting l;
    // A fixed seed makes the sparkles repeat from run to run.
    l.seedRandom(7);
    l.selectEffect(effect(10));
    std::set<int> seen;
    for (int s = 0; s < 50; ++s) {
        l.stepEffect(0);
        // A light counts as freshly lit when it reads exactly 215.
        int fresh = 0;
        for (int i = 0; i < kLights; ++i)
            if (intensity(l, i) == 215) {
                ++fresh;
                seen.insert(i);
                EXPECT_TRUE(std::any_of(kBoardKeys.begin(), kBoardKeys.end(),
                                        [i](const BoardKey& k) { return k.key == i; }));
            }
        EXPECT_GE(fresh, 1);
        EXPECT_LE(fresh, 6);
    }
    // Over 50 steps more than 40 different keys must sparkle, so the choice spreads over the
    // board.
    EXPECT_GT(seen.size(), 40u);
}

TEST(EffectRoutines, PhaseDrivenEffectsAdvanceEachLight) {
    struct Case {
        int effect;
        int phaseStep; // per call
    } cases[] = {{11, 1}, {15, 2}, {22, 1}};
    for (const auto& c : cases) {
        KeyboardLighting l;
        l.selectEffect(effect(c.effect, false, 1, 4, {10, 20, 30}));
        const int li = 44;
        l.stepEffect(0);
        // A whole cycle takes 192 / phaseStep calls, e.g. 96 for effect 15; over it the brightness
        // must reach scaled(255, 255) = 254 and 0.
        const int steps = 192 / c.phaseStep; // a whole cycle of the curve
        std::vector<int> seen;
        for (int s = 0; s < steps; ++s) {
            l.stepEffect(0);
            seen.push_back(at(l, li).brightness);
            ASSERT_EQ(rgb(at(l, li)), (Rgb{10, 20, 30})) << c.effect;
        }
        // Over one cycle the brightness runs through the pulse curve: it reaches full and dark.
        EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), scaled(255, 255)) << c.effect;
        EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), 0) << c.effect;
    }
    // Colour cycle with multicolour: each light one wheel step further per call.
    KeyboardLighting cycle;
    cycle.selectEffect(effect(11));
    // The phase is read before the step, so the check holds whatever the start phase is, wrap at
    // 192 included.
    const int before = cycle.colorPhase(10);
    cycle.stepEffect(0);
    EXPECT_EQ(cycle.colorPhase(10), (before + 1) % 192);
    EXPECT_EQ(rgb(at(cycle, 10)), kColorWheel[(before + 1) % 192]);
}

TEST(EffectRoutines, ScriptedShowOpensPairsThenWaitsForLight72ThenRipples) {
    KeyboardLighting l;
    l.selectEffect(effect(14, false));
    // Phase one: each of 20 calls lights the next opening row at 215.
    for (int row = 0; row < 20; ++row) {
        l.stepEffect(0);
        for (auto li : kShowOpening[row])
            if (li < kLights) {
                EXPECT_EQ(intensity(l, li), 215) << "row " << row;
            }
    }
    // Then 31 calls light the 16 pairs in turn, wrapping after pair 15.
    for (int s = 0; s < 31; ++s) {
        l.stepEffect(0);
        EXPECT_EQ(intensity(l, kShowPairs[s % 16][0]), 215) << s;
        EXPECT_EQ(intensity(l, kShowPairs[s % 16][1]), 215) << s;
    }
    int waits = 0;
    // The show then waits for light 72 to go dark: meanwhile nothing is lit fresh and plane 0
    // stays empty, and the wait must end within 100 calls.
    while (intensity(l, 72) != 0) {
        l.stepEffect(0);
        ++waits;
        for (int i = 0; i < kLights; ++i)
            ASSERT_NE(intensity(l, i), 215) << "lit while waiting";
        for (int c = 0; c < 23; ++c)
            ASSERT_EQ(l.plane(0, c), 0);
        ASSERT_LT(waits, 100);
    }
    EXPECT_GT(waits, 0);
    l.stepEffect(0); // light 72 is dark: phase 2 next
    l.stepEffect(0); // the ripple starts at light 52
    // A plane holds one bit per row for each column, so the ripple's start shows as light 52's row
    // bit in its column.
    EXPECT_EQ(l.plane(0, kGridCells[52].column), 1 << kGridCells[52].row);
    int steps = 0;
    // The ripple must reach light 124 within 60 calls.
    while (intensity(l, 124) == 0) {
        l.stepEffect(0);
        ASSERT_LT(++steps, 60);
    }
}

TEST(EffectRoutines, PulseAndBounceKeepTheirPlanesGoing) {
    struct Case {
        int effect;
        int column, bit;
    } cases[] = {{13, 9, 0x40}, {16, 1, 0x01}};
    for (const auto& c : cases) {
        KeyboardLighting l;
        l.selectEffect(effect(c.effect, false));
        std::set<int> lit;
        // Over 120 calls more than 20 lights must light at some point, and at least one bit must
        // remain in the four planes, so the effect is still going.
        for (int s = 0; s < 120; ++s) {
            l.stepEffect(0);
            for (int i = 0; i < kLights; ++i)
                if (intensity(l, i) > 0) lit.insert(i);
        }
        EXPECT_GT(lit.size(), 20u) << c.effect;
        bool any = false;
        for (int p = 0; p < 4; ++p)
            for (int col = 0; col < 23; ++col)
                any = any || l.plane(p, col) != 0;
        EXPECT_TRUE(any) << c.effect << " died out";
    }
}

TEST(EffectRoutines, AudioColourTakesTheFirstThreeLevels) {
    KeyboardLighting l;
    l.selectEffect(effect(30, false, 1, 2));
    // Red, green and blue come from the first three levels, limited to 0 to 255: 300 becomes 255
    // and -4 becomes 0; level 2 gives brightness 170.
    const std::int32_t levels[6] = {10, 300, -4, 0, 0, 0};
    l.feedAudioLevels(levels, 6);
    l.stepEffect(0);
    EXPECT_EQ(at(l, 100), (LightEntry{10, 255, 0, 170}));
}

// ---- audio drawings --------------------------------------------------------------------------

namespace {

// Effect 29 at level 4 in one audio mode, with background 1, 2, 3, foreground 200, 201, 202 and
// the seven-colour flag; feed gives all 25 spectrum bands one value.
struct Audio {
    KeyboardLighting l;
    explicit Audio(int mode, bool seven = false) {
        AudioLightValues a;
        a.audioMode = static_cast<std::uint8_t>(mode);
        a.bkRed = 1;
        a.bkGreen = 2;
        a.bkBlue = 3;
        a.fgRed = 200;
        a.fgGreen = 201;
        a.fgBlue = 202;
        a.sevenColor = seven ? 1 : 0;
        l.setAudioLightSettings(a);
        l.selectEffect(effect(29, false, 1, 4));
    }
    void feed(std::int32_t all) {
        std::array<std::int32_t, 25> s;
        s.fill(all);
        l.feedAudioSpectrum(s.data(), 25);
    }
    // A cell counts as lit only at intensity 255, so a faded cell does not.
    bool lit(int column, int row) const {
        const int li = kGrid[column][row];
        return li < kLights && intensity(l, li) == 255;
    }
};

} // namespace

TEST(AudioDrawings, SilenceLightsNothingAndShowsTheBackground) {
    for (int mode : {0, 1, 3, 4, 5}) {
        Audio a(mode);
        for (int s = 0; s < 3; ++s) {
            a.feed(0);
            a.l.stepEffect(0);
        }
        // After three silent steps no light is at 255; in every mode but 3, cell (5, 3) shows the
        // background at full brightness.
        for (int i = 0; i < kLights; ++i)
            ASSERT_NE(intensity(a.l, i), 255) << mode;
        if (mode != 3) {
            EXPECT_EQ(at(a.l, light(5, 3)), (LightEntry{1, 2, 3, 255})) << mode;
        }
    }
}

TEST(AudioDrawings, FullBandsLightTheBarsThePartsDescribe) {
    struct Case {
        int mode;
        std::vector<std::pair<int, int>> lit, unlit; // (column, row)
    } cases[] = {
        // mode 0: n = 1, rows 1-5 of every column
        {0, {{0, 1}, {0, 5}, {12, 1}, {22, 5}}, {{2, 0}, {12, 0}}},
        // mode 1: A = B = 2: left columns 2-8, right columns 9-19
        {1, {{2, 0}, {8, 3}, {9, 3}, {19, 5}}, {{1, 1}, {20, 2}, {22, 4}}},
        // mode 5: row 5 (2 bands, 1333) columns 0-12; row 0 (7 bands, 4666 -> 500) column 0
        {5, {{0, 5}, {12, 5}, {5, 4}}, {{2, 0}, {3, 0}, {13, 5}}},
    };
    for (const auto& c : cases) {
        Audio a(c.mode);
        // One feed and one step; the foreground colour is checked on the first listed lit cell.
        a.feed(2000);
        a.l.stepEffect(0);
        for (auto [col, row] : c.lit)
            EXPECT_TRUE(a.lit(col, row)) << c.mode << ": " << col << "," << row;
        for (auto [col, row] : c.unlit)
            EXPECT_FALSE(a.lit(col, row)) << c.mode << ": " << col << "," << row;
        EXPECT_EQ(rgb(at(a.l, kGrid[c.lit[0].first][c.lit[0].second])), (Rgb{200, 201, 202}));
    }
}

TEST(AudioDrawings, SpectrumValuesAreClampedAndDrawnOnce) {
    Audio a(0);
    a.feed(99999); // counts as 2000
    a.l.stepEffect(0);
    EXPECT_TRUE(a.lit(4, 1));
    EXPECT_FALSE(a.lit(4, 0));
    a.l.stepEffect(0); // the spectrum was taken: the top of the bar fades instead of lighting
    EXPECT_FALSE(a.lit(4, 1));
    EXPECT_GT(intensity(a.l, light(4, 1)), 0);
    Audio b(0);
    b.feed(-5000); // counts as 0
    b.l.stepEffect(0);
    for (int i = 0; i < kLights; ++i)
        ASSERT_NE(intensity(b.l, i), 255);
}

TEST(AudioDrawings, AlternatingRowsStayInsideTheGrid) {
    // Loud enough for L = 0 on every row: odd rows light columns 0-22, even rows 0-22.
    Audio a(6, true);
    a.feed(2000);
    a.l.stepEffect(0);
    for (int row = 0; row < 6; ++row) {
        const int groupBands[6] = {2, 2, 3, 4, 5, 5};
        // For row 1 with 2 bands: 2 * 2000 / 3 = 1333, * 600 / 2000 = 399, so h = 201 and l = 201
        // * 23 / 600 = 7; a negative h counts as 500.
        const int h = 600 - groupBands[row] * 2000 / 3 * 600 / 2000;
        const int l = (h < 0 ? 500 : h) * 23 / 600;
        for (int col = 0; col < 23; ++col) {
            if (kGrid[col][row] >= kLights) continue;
            // Odd rows light from column 0 up to 23 - l, at most 22, and even rows from l
            // rightwards, so row 1 lights columns 0 to 16.
            const bool expected = row % 2 == 1 ? col <= std::min(23 - l, 22) : col >= l;
            EXPECT_EQ(a.lit(col, row), expected) << row << "," << col;
        }
    }
    // With the seven-colour flag, each lit cell of a row takes the next but one wheel position
    // (row 1 runs from column 22 down, lit from column 16).
    ASSERT_TRUE(a.lit(16, 1));
    // Two wheel steps per cell going left from column 16: column 15 reads 3 and column 0 reads 1 +
    // 2 * 16 = 33.
    EXPECT_EQ(wheelIndexOf(rgb(at(a.l, light(16, 1)))), 1);
    EXPECT_EQ(wheelIndexOf(rgb(at(a.l, light(15, 1)))), 3);
    EXPECT_EQ(wheelIndexOf(rgb(at(a.l, light(0, 1)))), 33);
}

TEST(AudioDrawings, SpeedRingAndPeakDots) {
    Audio ring(3);
    ring.feed(2000); // a = 0, L = 0: every diagonal row lit
    ring.l.stepEffect(0);
    for (int r = 0; r < 12; ++r)
        for (auto li : kDiagonalGrid[r])
            if (li < kLights) {
                EXPECT_EQ(intensity(ring.l, li), 255) << r;
            }

    Audio dots(4);
    dots.feed(2000); // n = 1: each column starts one dot, at row 1
    dots.l.stepEffect(0);
    for (int col = 0; col < 23; ++col) {
        // Each column must hold exactly one lit cell among its six rows.
        int dotsInColumn = 0;
        for (int row = 0; row < 6; ++row)
            dotsInColumn += dots.lit(col, row) ? 1 : 0;
        EXPECT_EQ(dotsInColumn, 1) << col;
    }
}

TEST(AudioDrawings, BeatsStartRipplesAtLight51) {
    Audio a(2);
    // Ripples start at light 51's grid cell, seen as its row bit in the planes of its column.
    const auto cell = kGridCells[51];
    a.feed(2000); // beat value 25 per call
    a.feed(2000);
    EXPECT_EQ(a.l.plane(0, cell.column), 0);
    a.feed(2000); // 75 >= 71
    // The beat sets that bit in all four planes at once.
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(a.l.plane(p, cell.column), 1 << cell.row);
    a.l.stepEffect(0);
    // The next step draws the ripple's start brightly on light 51.
    EXPECT_GT(intensity(a.l, 51), 200);
    // Other modes do not detect beats.
    Audio other(0);
    for (int i = 0; i < 5; ++i)
        other.feed(2000);
    // Five full feeds in mode 0 leave the plane at light 51's column empty.
    EXPECT_EQ(other.l.plane(0, cell.column), 0);
}
