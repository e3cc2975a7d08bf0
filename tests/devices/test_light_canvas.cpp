// The device base's lighting pieces: colour table, constant tables, stepping rule, generators,
// fade table, intensity area and light frame.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "devices/light_canvas.h"

using namespace quasar;

namespace {

// Builds lighting values for the generators. level is the brightness level index, forward sets fx
// to 1, multi sets multiColor, and speed selects the blink half period.
LightInfoValues lighting(int level, bool forward, bool multi, Rgb colour = {10, 20, 30},
                         int speed = 0) {
    LightInfoValues v;
    v.light = static_cast<std::uint8_t>(level);
    v.fx = forward ? 1 : 0;
    v.multiColor = multi ? 1 : 0;
    v.red = colour.red;
    v.green = colour.green;
    v.blue = colour.blue;
    v.speed = static_cast<std::uint8_t>(speed);
    return v;
}

// An entry's colour without its brightness, for comparing against wheel and palette entries.
Rgb colourOf(const LightEntry& e) {
    return {e.red, e.green, e.blue};
}

} // namespace

TEST(LightCanvasTable, StoresInsideTheRangeOnly) {
    LightCanvas canvas;
    canvas.resize(170);
    ASSERT_EQ(canvas.lightCount(), 170);
    canvas.setLightColor(0, {1, 2, 3, 4});
    canvas.setLightColor(169, {5, 6, 7, 8});
    // Indexes -1 and 170 lie outside a 170-entry table, so both writes are ignored.
    canvas.setLightColor(-1, {9, 9, 9, 9});
    canvas.setLightColor(170, {9, 9, 9, 9});
    EXPECT_EQ(canvas.getLightColor(0), (LightEntry{1, 2, 3, 4}));
    EXPECT_EQ(canvas.getLightColor(169), (LightEntry{5, 6, 7, 8}));
    EXPECT_EQ(canvas.getLightColor(-1), LightEntry{});
    EXPECT_EQ(canvas.getLightColor(170), LightEntry{});
    // Entry 168 was never set, so it reads back empty.
    EXPECT_EQ(canvas.getLightColor(168), LightEntry{});

    canvas.resize(4); // clears every entry
    EXPECT_EQ(canvas.lightCount(), 4);
    EXPECT_EQ(canvas.getLightColor(0), LightEntry{});
    // A negative size is taken as 0, after which every write is ignored.
    canvas.resize(-3);
    EXPECT_EQ(canvas.lightCount(), 0);
    canvas.setLightColor(0, {1, 1, 1, 1});
    EXPECT_EQ(canvas.getLightColor(0), LightEntry{});
}

TEST(LightCanvasTable, AnEmptyTableMakesEveryFrameOperationANoOp) {
    LightCanvas canvas;
    // A table that was never resized has no lights, so every generator returns without changing
    // anything.
    const auto s = lighting(4, true, true);
    canvas.frameBreathCycle(s);
    canvas.frameBreathPalette(s);
    canvas.frameStatic(s);
    canvas.frameSpectrum(s);
    canvas.frameBlinkCycle(s, 100000);
    canvas.frameBlinkPalette(s, 200000);
    canvas.frameOff();
    std::array<std::uint8_t, kLightFrameBytes> frame;
    // The frame is prefilled with 0xEE so the check shows buildLightFrame zeroes every byte even
    // when it reports 0 bytes used.
    frame.fill(0xEE);
    EXPECT_EQ(canvas.buildLightFrame(frame), 0u);
    for (auto b : frame)
        ASSERT_EQ(b, 0);
}

TEST(LightCanvasTable, AReaderNeverSeesHalfAnEntry) {
    LightCanvas canvas;
    canvas.resize(170);
    std::atomic<bool> done{false};
    // The writer sets all four fields of each entry to the round number, so an entry whose fields
    // differ would mix two writes.
    std::thread writer([&] {
        for (int round = 0; round < 2000; ++round) {
            const auto v = static_cast<std::uint8_t>(round);
            for (int i = 0; i < 170; ++i)
                canvas.setLightColor(i, {v, v, v, v});
        }
        done = true;
    });
    bool torn = false;
    // Reads go on until the writer finishes or a mixed entry turns up.
    while (!done && !torn) {
        for (int i = 0; i < 170; ++i) {
            const LightEntry e = canvas.getLightColor(i);
            if (e.green != e.red || e.blue != e.red || e.brightness != e.red) torn = true;
        }
    }
    writer.join();
    EXPECT_FALSE(torn);
}

TEST(LightTables, StepRule) {
    struct Case {
        bool forward;
        int limit, current, step, expected;
    } cases[] = {
        {true, 128, 0, 1, 1},      {true, 128, 126, 1, 127}, {true, 128, 127, 1, 0},
        {true, 192, 190, 2, 0},    {true, 192, 189, 2, 191}, {true, 25, 24, 1, 0},
        {false, 128, 0, 1, 127},   {false, 128, 1, 1, 0},    {false, 192, 0, 1, 191},
        {false, 96, 1, 2, 94},     {false, 52, 10, 1, 9},    {true, 192, 255, 1, 0},
        {false, 128, 200, 1, 127}, {true, 192, 250, 9, 3}, // 8-bit sum wraps to 3
    };
    // Forward adds the step in 8 bits and gives 0 once the sum reaches the limit: 127 + 1 = 128
    // becomes 0, and 250 + 9 wraps to 3, which is below 192. Backward gives limit − step when
    // current is below the step or not below the limit: 1 − 2 with limit 96 gives 94, and 200 with
    // limit 128 gives 127.
    for (const auto& c : cases)
        EXPECT_EQ(stepValue(c.forward, static_cast<std::uint8_t>(c.limit),
                            static_cast<std::uint8_t>(c.current),
                            static_cast<std::uint8_t>(c.step)),
                  c.expected)
            << c.forward << " " << c.limit << " " << c.current << " " << c.step;
}

TEST(LightTables, ColourWheelAnchorsAndRepeat) {
    struct Case {
        int index;
        Rgb colour;
    } anchors[] = {{0, {255, 1, 0}},   {32, {248, 255, 0}},  {63, {0, 255, 0}}, {96, {0, 248, 255}},
                   {127, {0, 0, 255}}, {160, {255, 0, 248}}, {191, {255, 0, 0}}};
    // The wheel is a 192-step cycle. Entries 192 to 255 repeat entries 0 to 63, so an 8-bit index
    // past 191 still finds a colour.
    for (const auto& a : anchors)
        EXPECT_EQ(kColorWheel[a.index], a.colour) << a.index;
    for (int i = 192; i < 256; ++i)
        EXPECT_EQ(kColorWheel[i], kColorWheel[i - 192]) << i;
    // Smooth: no component jumps by more than 8 between neighbours of the cycle.
    for (int i = 0; i < 192; ++i) {
        const Rgb a = kColorWheel[i], b = kColorWheel[(i + 1) % 192];
        EXPECT_LE(std::abs(a.red - b.red), 8) << i;
        EXPECT_LE(std::abs(a.green - b.green), 8) << i;
        EXPECT_LE(std::abs(a.blue - b.blue), 8) << i;
    }
}

TEST(LightTables, BreathingCurveLevelsAndHalfPeriods) {
    struct Case {
        int position, value;
    } curve[] = {{0, 0},    {10, 10},  {11, 12},  {17, 24},  {18, 27},
                 {44, 134}, {45, 140}, {62, 248}, {63, 255}, {64, 255},
                 {65, 248}, {100, 57}, {117, 10}, {126, 1},  {127, 0}};
    // The curve rises strictly up to 255 at position 63 and mirrors around the middle, with
    // curve[i] equal to curve[127 − i].
    for (const auto& c : curve)
        EXPECT_EQ(kBreathCurve[c.position], c.value) << c.position;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(kBreathCurve[i], kBreathCurve[127 - i]);
    for (int i = 1; i < 64; ++i)
        EXPECT_GT(kBreathCurve[i], kBreathCurve[i - 1]);

    // Levels 4 and 5 both give full brightness, 255.
    const int levels[] = {0, 85, 170, 200, 255, 255};
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(brightnessLevel(l), levels[l]) << l;
    // The blink half period falls by 1000 ms per speed step from 5600 to 2600, then holds at 1400
    // for speeds 4 and 5.
    const std::uint32_t halves[] = {5600, 4600, 3600, 2600, 1400, 1400};
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ(blinkHalfPeriodMs(s), halves[s]) << s;
    EXPECT_EQ(kPalette[0], (Rgb{0, 255, 180}));
    EXPECT_EQ(kPalette[3], (Rgb{255, 0, 0}));
}

TEST(LightGenerators, BreathCycleChangesColourWhenTheStepPassesZero) {
    LightCanvas canvas;
    canvas.resize(3);
    const auto multi = lighting(4, true, true);
    // Steps 1 ... 127 keep the first colour; the 128th call passes 127 -> 0 and advances it.
    for (int i = 1; i <= 127; ++i) {
        // Level 4 scales by 255, so each call's brightness is curve[step] × 255 >> 8; for example,
        // curve[63] = 255 gives 254.
        canvas.frameBreathCycle(multi);
        ASSERT_EQ(canvas.generatorStep(), i);
        ASSERT_EQ(colourOf(canvas.getLightColor(2)), kColorWheel[0]);
        ASSERT_EQ(canvas.getLightColor(0).brightness, (kBreathCurve[i] * 255) >> 8);
    }
    // The 128th call wraps the step to 0 and moves the wheel index from 0 to 16, and the
    // brightness becomes curve[0] = 0.
    canvas.frameBreathCycle(multi);
    EXPECT_EQ(canvas.generatorStep(), 0);
    EXPECT_EQ(colourOf(canvas.getLightColor(1)), kColorWheel[16]);
    EXPECT_EQ(canvas.getLightColor(1).brightness, 0);

    // The wheel index runs 0, 16, ... 176, 192, 0.
    std::vector<int> indexes;
    // Every 128 calls is one full breath and one advance by 16. Starting from 16, the index is 192
    // after the eleventh cycle of this loop, and the next wrap goes to 0 instead of 208.
    for (int cycle = 0; cycle < 13; ++cycle) {
        for (int i = 0; i < 128; ++i)
            canvas.frameBreathCycle(multi);
        indexes.push_back(canvas.generatorIndex());
    }
    EXPECT_EQ(indexes.at(10), 192);
    EXPECT_EQ(indexes.at(11), 0);
    EXPECT_EQ(indexes.at(12), 16);

    LightCanvas mono;
    mono.resize(2);
    // A single colour at level 2 keeps the given colour and scales it by 170, and running backward
    // the step still stays below 128.
    const auto fixed = lighting(2, false, false, {1, 2, 3});
    for (int i = 0; i < 600; ++i) {
        mono.frameBreathCycle(fixed);
        ASSERT_EQ(colourOf(mono.getLightColor(1)), (Rgb{1, 2, 3}));
        ASSERT_LT(mono.generatorStep(), 128);
        ASSERT_EQ(mono.getLightColor(1).brightness,
                  (kBreathCurve[mono.generatorStep()] * 170) >> 8);
    }
}

TEST(LightGenerators, BreathPaletteStaysInsideItsFourColours) {
    LightCanvas canvas;
    canvas.resize(1);
    // Leave the shared index far outside the palette through the blink's wheel use.
    canvas.frameBlinkCycle(lighting(4, true, true), 100000);
    for (int i = 0; i < 20; ++i)
        canvas.frameBlinkCycle(lighting(4, true, true), 100000 + i * 6000);
    std::vector<Rgb> seen;
    for (int i = 0; i < 128 * 6; ++i) {
        // The palette breath keeps the index below 4 and moves to the next palette colour once
        // every 128 calls, wrapping from 3 back to 0.
        canvas.frameBreathPalette(lighting(4, true, false));
        ASSERT_LT(canvas.generatorIndex(), 4);
        if (i % 128 == 0) seen.push_back(colourOf(canvas.getLightColor(0)));
    }
    EXPECT_EQ(seen[1], kPalette[1]);
    EXPECT_EQ(seen[2], kPalette[2]);
    EXPECT_EQ(seen[3], kPalette[3]);
    EXPECT_EQ(seen[4], kPalette[0]);
}

TEST(LightGenerators, StaticSpectrumAndOff) {
    LightCanvas canvas;
    canvas.resize(5);
    canvas.frameStatic(lighting(3, true, true, {7, 8, 9}));
    // Level 3 stores brightness 200 with the given colour in every entry.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(canvas.getLightColor(i), (LightEntry{7, 8, 9, 200}));
    // The spectrum steps through the 192-entry wheel, so the 192nd call wraps to 0 and paints
    // wheel[0] at level 1's brightness, 85. Stepping backward from 0 goes to 191.
    for (int i = 1; i <= 191; ++i)
        canvas.frameSpectrum(lighting(1, true, false));
    EXPECT_EQ(canvas.generatorStep(), 191);
    canvas.frameSpectrum(lighting(1, true, false));
    EXPECT_EQ(canvas.generatorStep(), 0);
    EXPECT_EQ(canvas.getLightColor(4),
              (LightEntry{kColorWheel[0].red, kColorWheel[0].green, kColorWheel[0].blue, 85}));
    canvas.frameSpectrum(lighting(1, false, false));
    EXPECT_EQ(canvas.generatorStep(), 191);
    canvas.frameOff();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(canvas.getLightColor(i), LightEntry{});
}

TEST(LightGenerators, BlinkTogglesEveryHalfPeriodOfItsSpeed) {
    struct Case {
        int speed;
        std::uint32_t period;
    } cases[] = {{4, 1400}, {0, 5600}, {2, 3600}};
    for (const auto& c : cases) {
        LightCanvas canvas;
        canvas.resize(2);
        const auto s = lighting(4, true, false, {50, 60, 70}, c.speed);
        const std::uint32_t t0 = 1000000;
        canvas.frameBlinkCycle(s, t0); // first call toggles on
        ASSERT_TRUE(canvas.blinkPhase());
        EXPECT_EQ(canvas.getLightColor(1), (LightEntry{50, 60, 70, 255}));
        // The light stays on one time unit before the half period ends and flips exactly when it
        // does; the second half behaves the same way.
        canvas.frameBlinkCycle(s, t0 + c.period - 1);
        EXPECT_TRUE(canvas.blinkPhase()) << c.speed;
        canvas.frameBlinkCycle(s, t0 + c.period);
        EXPECT_FALSE(canvas.blinkPhase()) << c.speed;
        // The off phase stores an empty entry, brightness included.
        EXPECT_EQ(canvas.getLightColor(1), LightEntry{});
        canvas.frameBlinkCycle(s, t0 + 2 * c.period - 1);
        EXPECT_FALSE(canvas.blinkPhase()) << c.speed;
        canvas.frameBlinkCycle(s, t0 + 2 * c.period);
        EXPECT_TRUE(canvas.blinkPhase()) << c.speed;
    }

    // Multicolour: each toggle advances the wheel by 16, back to 0 when it reaches 192.
    LightCanvas canvas;
    canvas.resize(1);
    const auto s = lighting(4, true, true, {}, 4);
    std::vector<int> indexes;
    // Calls 1400 apart each toggle at speed 4. The first call toggles too and already moves the
    // index from 0 to 16, so after 11 toggles it is 176 and the 12th goes back to 0.
    for (int i = 1; i <= 13; ++i) {
        canvas.frameBlinkCycle(s, 1400u * static_cast<std::uint32_t>(i));
        indexes.push_back(canvas.generatorIndex());
    }
    EXPECT_EQ(indexes[0], 16);
    EXPECT_EQ(indexes[10], 176);
    EXPECT_EQ(indexes[11], 0);
    EXPECT_EQ(indexes[12], 16);
    EXPECT_EQ(colourOf(canvas.getLightColor(0)), kColorWheel[16]);

    LightCanvas palette;
    palette.resize(1);
    // Palette blinking moves one palette colour per toggle, so 9 toggles from 0 end on index 9 mod
    // 4 = 1.
    for (int i = 1; i <= 9; ++i) {
        palette.frameBlinkPalette(s, 1400u * static_cast<std::uint32_t>(i));
        ASSERT_LT(palette.generatorIndex(), 4);
    }
    EXPECT_EQ(palette.generatorIndex(), 1);
    EXPECT_EQ(colourOf(palette.getLightColor(0)), kPalette[1]);
}

TEST(LightIntensity, FadeTable) {
    struct Row {
        int value, mode0, mode29, other;
    } rows[] = {
        {255, 215, 210, 215}, {144, 104, 99, 104}, {143, 103, 103, 103}, {128, 88, 88, 88},
        {127, 97, 92, 97},    {112, 82, 77, 82},   {111, 81, 81, 81},    {96, 66, 66, 66},
        {95, 65, 70, 65},     {80, 50, 55, 50},    {79, 49, 59, 49},     {64, 34, 44, 34},
        {63, 48, 53, 53},     {32, 17, 22, 22},    {31, 23, 26, 23},     {17, 9, 12, 9},
        {16, 15, 15, 15},     {1, 0, 0, 0},        {0, 0, 0, 0},
    };
    LightCanvas canvas;
    // fadeIntensity subtracts an amount set by the value's band and the mode, then stores the
    // result. For example, 255 becomes 215 in mode 0 but 210 in mode 29, 143 becomes 103 in all
    // modes, and 1 becomes 0.
    for (const auto& r : rows) {
        const struct {
            int mode, expected;
        } modes[] = {{0, r.mode0}, {29, r.mode29}, {8, r.other}, {21, r.other}};
        for (const auto& m : modes) {
            // The value is reset before each mode because fadeIntensity overwrites the stored
            // intensity with its result.
            canvas.setIntensity(5, static_cast<std::uint8_t>(r.value));
            EXPECT_EQ(canvas.fadeIntensity(5, m.mode), m.expected) << r.value << " mode " << m.mode;
            EXPECT_EQ(canvas.intensity(5), m.expected);
        }
    }
    // An index outside 0 to 169 fades nothing and returns 0.
    EXPECT_EQ(canvas.fadeIntensity(-1, 0), 0);
    EXPECT_EQ(canvas.fadeIntensity(170, 0), 0);

    // A lit light fades to 0 in a bounded number of steps and stays there.
    canvas.setIntensity(9, 255);
    int steps = 0;
    // From 255, mode 29 must reach 0 in fewer than 64 calls and then stay at 0.
    while (canvas.fadeIntensity(9, 29) != 0)
        ASSERT_LT(++steps, 64);
    EXPECT_EQ(canvas.fadeIntensity(9, 29), 0);
}

TEST(LightIntensity, PatternRingSeedRotateAndClear) {
    LightCanvas canvas;
    auto& ring = canvas.pattern();
    for (int i = 0; i < 23; i += 2)
        ring[i] = 1; // 12 set bytes: 0, 2, ... 22
    // Seeding sets intensity 255 at the index of each set ring byte and stops after nine, so
    // indexes 18, 20 and 22 stay 0.
    canvas.seedIntensity();
    for (int i = 0; i < 23; ++i) {
        const bool seeded = i % 2 == 0 && i <= 16; // the first 9 set bytes only
        EXPECT_EQ(canvas.intensity(i), seeded ? 255 : 0) << i;
    }

    ring.fill(0);
    ring[0] = 7;
    ring[22] = 9;
    // Rotating with 1 moves every byte up one place and the last byte to the front. Rotating with
    // 0 moves them down, so two such turns carry 9 and 7 to 21 and 22.
    canvas.rotatePattern(1);
    EXPECT_EQ(ring[0], 9);
    EXPECT_EQ(ring[1], 7);
    canvas.rotatePattern(0);
    canvas.rotatePattern(0);
    EXPECT_EQ(ring[0], 0);
    EXPECT_EQ(ring[21], 9);
    EXPECT_EQ(ring[22], 7);

    canvas.intensityArea()[170] = 33; // the second area is not the reactive one
    // Clearing zeroes the 170 reactive intensities and the ring but leaves the area from 170 on
    // untouched.
    canvas.clearIntensity();
    for (int i = 0; i < 170; ++i)
        ASSERT_EQ(canvas.intensity(i), 0);
    for (auto b : ring)
        ASSERT_EQ(b, 0);
    EXPECT_EQ(canvas.intensityArea()[170], 33);
}

TEST(LightFrame, ScalesEachComponentByItsBrightnessAndHoldsAtMost170Lights) {
    struct Case {
        int lights;
        std::size_t bytes;
    } cases[] = {{1, 3}, {88, 264}, {170, 510}, {200, 510}};
    // Each light takes 3 bytes, with each component scaled by brightness >> 8; for example, 255 at
    // brightness 88 gives 87. The frame holds at most 170 lights, so 200 lights still use 510
    // bytes, and the rest of the frame is zeroed.
    for (const auto& c : cases) {
        LightCanvas canvas;
        canvas.resize(c.lights);
        for (int i = 0; i < c.lights; ++i)
            canvas.setLightColor(i, {255, 128, 3, static_cast<std::uint8_t>(i % 256)});
        std::array<std::uint8_t, kLightFrameBytes> frame;
        frame.fill(0xEE);
        ASSERT_EQ(canvas.buildLightFrame(frame), c.bytes) << c.lights;
        const int shown = std::min(c.lights, 170);
        for (int i = 0; i < shown; ++i) {
            ASSERT_EQ(frame[3 * i], (255 * i) >> 8);
            ASSERT_EQ(frame[3 * i + 1], (128 * i) >> 8);
            ASSERT_EQ(frame[3 * i + 2], (3 * i) >> 8);
        }
        for (std::size_t b = c.bytes; b < frame.size(); ++b)
            ASSERT_EQ(frame[b], 0) << b;
    }
}

TEST(LightCanvasTable, ChangesAreMarkedOnlyWhenAnEntryChanges) {
    LightCanvas canvas;
    canvas.resize(10);
    // takeChanged returns whether anything changed since the last call and clears the mark.
    // Resizing counts as a change.
    EXPECT_TRUE(canvas.takeChanged()); // resized
    EXPECT_FALSE(canvas.takeChanged());
    canvas.setLightColor(3, {1, 2, 3, 4});
    EXPECT_TRUE(canvas.takeChanged());
    canvas.setLightColor(3, {1, 2, 3, 4}); // the same entry again
    canvas.setLightColor(10, {9, 9, 9, 9}); // outside
    EXPECT_FALSE(canvas.takeChanged());
    const LightInfoValues white{0, 4, 0, 0, 0, 255, 255, 255, {0, 0, 0}, 0, 0, 0};
    // frameStatic marks a change when it alters entries, and frameOff afterwards marks one too,
    // since the entries become empty.
    canvas.frameStatic(white);
    EXPECT_TRUE(canvas.takeChanged());
    canvas.frameStatic(white); // a static picture repaints nothing
    EXPECT_FALSE(canvas.takeChanged());
    canvas.frameOff();
    EXPECT_TRUE(canvas.takeChanged());
}
