// The keyboard's lighting: pass timing with an injected clock, overlays, effect-step playback,
// set-ups, key reactions, ripple planes, the effect routines and the audio drawings.

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "devices/board_geometry.h"
#include "devices/keyboard_lighting.h"

using namespace quasar;
using board::kGrid;

namespace {

// Builds the settings for one effect; index becomes selectItem and each number is narrowed to a
// byte. The level argument sets the drawn intensity in the tests below: 4 gives 255 and 2 gives
// 170.
LightInfoValues effect(int index, bool multi = true, int speed = 0, int fx = 1, int level = 4,
                       Rgb colour = {200, 100, 50}) {
    LightInfoValues v;
    v.selectItem = static_cast<std::uint8_t>(index);
    v.multiColor = multi ? 1 : 0;
    v.speed = static_cast<std::uint8_t>(speed);
    v.fx = static_cast<std::uint8_t>(fx);
    v.light = static_cast<std::uint8_t>(level);
    v.red = colour.red;
    v.green = colour.green;
    v.blue = colour.blue;
    return v;
}

// Drops the entry's fourth field (its intensity), so a light can be compared with a kColorWheel
// colour alone.
Rgb rgb(const LightEntry& e) {
    return {e.red, e.green, e.blue};
}

// Reads one light from the canvas the lighting draws into; an untouched light equals LightEntry{}.
LightEntry at(const KeyboardLighting& l, int light) {
    return l.canvas().getLightColor(light);
}

int intensity(const KeyboardLighting& l, int light) {
    return l.canvas().intensity(light);
}

} // namespace

// ---- timing
// --------------------------------------------------------------------------------------

TEST(LightingTiming, ThresholdsPerSpeed) {
    struct Case {
        int effect;
        // Indexed by speed 0 to 3. Effects 1, 12, 30 and 0 share 6, 5, 4, 3, while 16 and 18 stay
        // at 4 and 29 at 2 whatever the speed.
        int thresholds[4];
    } cases[] = {{1, {6, 5, 4, 3}},  {12, {6, 5, 4, 3}}, {30, {6, 5, 4, 3}}, {16, {4, 4, 4, 4}},
                 {18, {4, 4, 4, 4}}, {29, {2, 2, 2, 2}}, {0, {6, 5, 4, 3}}};
    for (const auto& c : cases)
        for (int speed = 0; speed < 4; ++speed)
            EXPECT_EQ(KeyboardLighting::threshold(c.effect, speed), c.thresholds[speed])
                << c.effect << " speed " << speed;
    // Speed 9 gives the same threshold as speed 3.
    EXPECT_EQ(KeyboardLighting::threshold(1, 9), 3); // speeds above 3 count as 3
    // Effects 0 and 19 are driven by setEffectSteps in the step tests, even though neither has a
    // routine of its own.
    for (int e : {0, 19, 31, 200})
        EXPECT_FALSE(KeyboardLighting::hasRoutine(e)) << e;
    for (int e : {1, 18, 20, 29, 30})
        EXPECT_TRUE(KeyboardLighting::hasRoutine(e)) << e;
}

TEST(LightingTiming, TheWaveStepsAfterItsTickChangesWithOneMillisecondPasses) {
    // Effect 1 advances after 6 tick changes at speed 0 and after 3 at speed 3; a tick change
    // is counted when the clock has moved by more than 1 ms.
    struct Case {
        // dueAfterMs is twice the effect 1 threshold, because a tick change needs the clock to
        // move by more than 1 ms. At speed 0 that is 6 ticks x 2 ms = 12 ms, and at speed 3 it is
        // 3 x 2 = 6 ms.
        int speed;
        std::uint32_t dueAfterMs;
    } cases[] = {{0, 12}, {1, 10}, {2, 8}, {3, 6}};
    for (const auto& c : cases) {
        KeyboardLighting l;
        l.selectEffect(effect(1, true, c.speed));
        const std::uint32_t t0 = 50000;
        l.runPass(t0);
        EXPECT_EQ(l.nextDueMs(), t0 + c.dueAfterMs) << c.speed;
        const int light = kGrid[0][1]; // column 0 shows wheel (p + 1) after step p
        // Every pass before the due time must leave the light blank; the first pass at t0 only
        // schedules the first step.
        for (std::uint32_t t = 1; t < c.dueAfterMs; ++t) {
            l.runPass(t0 + t);
            ASSERT_EQ(at(l, light), LightEntry{}) << c.speed << " at " << t;
        }
        l.runPass(t0 + c.dueAfterMs);
        EXPECT_EQ(rgb(at(l, light)), kColorWheel[2]) << c.speed;
        // A second step falls due exactly one period later, so steps stay on a fixed grid from t0.
        l.runPass(t0 + 2 * c.dueAfterMs);
        EXPECT_EQ(rgb(at(l, light)), kColorWheel[3]) << c.speed;
    }
}

TEST(LightingTiming, PassesCountTimeNotWakeUpsSoAPauseResumesWhereTheEffectWouldBe) {
    // Stepped every millisecond, and stepped only at the far end, the wave lands on the same
    // position; a pause of several whole cycles changes nothing either.
    const std::uint32_t t0 = 1000;
    const int light = kGrid[5][2];
    // The wave has 192 positions, so it wraps: 192 steps land on 0, and 192 x 7 + 5 steps land on
    // 5.
    struct Case {
        std::uint32_t steps;
        int expectedPos;
    } cases[] = {{10, 10}, {191, 191}, {192, 0}, {192 * 7 + 5, 5}, {100000, 100000 % 192}};
    for (const auto& c : cases) {
        KeyboardLighting every, once;
        every.selectEffect(effect(1, true, 0));
        once.selectEffect(effect(1, true, 0));
        every.runPass(t0);
        once.runPass(t0);
        // At speed 0 one step takes 12 ms, so the end time is 12 ms per expected step.
        const std::uint32_t end = t0 + 12 * c.steps;
        // The pass-every-millisecond run is skipped for the 100000-step case, which would need 1.2
        // million passes; the single jump still has to reach the wrapped position.
        if (c.steps < 1000)
            for (std::uint32_t t = t0 + 1; t <= end; ++t)
                every.runPass(t);
        once.runPass(end);
        // Column 5 adds 7 x 5 to the wave position and column 0 shows position + 1. For 10 steps
        // that gives (10 + 1 + 35) % 192 = 46.
        const Rgb expected = kColorWheel[(c.expectedPos + 1 + 7 * 5) % 192];
        EXPECT_EQ(rgb(at(once, light)), expected) << c.steps;
        if (c.steps < 1000) {
            EXPECT_EQ(rgb(at(every, light)), expected) << c.steps;
        }
    }
}

// ---- overlays
// ------------------------------------------------------------------------------------

TEST(LightingOverlay, ModesOverwriteTheirLightAfterEveryPass) {
    // The first field is the overlay mode. The second sets the level, as the expected values show:
    // 2 gives 170, 3 gives 200 and 4 gives 255 (breathing scales the curve by 255 instead).
    const LightListEntry breathing{0, 4, 0, 0, 0, 10, 20, 30, 1};
    const LightListEntry fixed{1, 2, 0, 0, 0, 10, 20, 30, 1};
    const LightListEntry blink{2, 4, 4, 0, 1, 10, 20, 30, 1};
    const LightListEntry cycle{3, 3, 4, 0, 0, 10, 20, 30, 1};
    const LightListEntry off{4, 4, 0, 0, 0, 10, 20, 30, 1};
    struct Case {
        LightListEntry entry;
        std::uint32_t afterMs;
        LightEntry expected;
    } cases[] = {
        // breathing at speed 0 grows by 4 per millisecond: 40 after 10 ms
        {breathing, 10, {10, 20, 30, static_cast<std::uint8_t>((kBreathCurve[40] * 255) >> 8)}},
        // 32 ms reach 128: the counter restarts at 0
        {breathing, 32, {10, 20, 30, 0}},
        {breathing, 33, {10, 20, 30, static_cast<std::uint8_t>((kBreathCurve[4] * 255) >> 8)}},
        {fixed, 1, {10, 20, 30, 170}},
        // blink at speed 4: on after 1400 ms with the wheel phase advanced by 14
        {blink, 1399, {0, 0, 0, 0}},
        {blink, 1400, {kColorWheel[14].red, kColorWheel[14].green, kColorWheel[14].blue, 255}},
        {blink, 2800, {0, 0, 0, 0}},
        // colour cycle at speed 4: one phase step every 7 ms
        {cycle, 70, {kColorWheel[10].red, kColorWheel[10].green, kColorWheel[10].blue, 200}},
        {cycle, 7 * 192 + 7, {kColorWheel[1].red, kColorWheel[1].green, kColorWheel[1].blue, 200}},
        {off, 5, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Each case runs twice, once with a pass every millisecond and once with a single jump.
        // Overlays must therefore follow elapsed time, not the number of passes.
        for (bool everyMs : {true, false}) {
            KeyboardLighting l;
            l.selectEffect(effect(6, false, 0, 1, 4, {255, 255, 255})); // static white beneath
            // Only light 7 carries an overlay; the other 169 entries are left zero.
            std::vector<LightListEntry> list(170);
            list[7] = c.entry;
            l.setLightList(list);
            const std::uint32_t t0 = 9000;
            l.runPass(t0);
            if (everyMs)
                for (std::uint32_t t = 1; t < c.afterMs; ++t)
                    l.runPass(t0 + t);
            l.runPass(t0 + c.afterMs);
            EXPECT_EQ(at(l, 7), c.expected) << "mode " << int(c.entry.mode) << " after "
                                            << c.afterMs << (everyMs ? " 1ms" : "");
            // Light 8 is checked only from 12 ms on, the point at which the first step of the
            // static white effect has drawn.
            if (c.afterMs >= 12) {
                EXPECT_EQ(at(l, 8), (LightEntry{255, 255, 255, 255}));
            } // untouched
        }
    }
}

TEST(LightingOverlay, OffKeepsALightDarkWhateverTheEffect) {
    KeyboardLighting l;
    // Effect 4 at speed 3 keeps animating underneath, so light 31 turns out lit while light 30
    // stays dark on every probe.
    l.selectEffect(effect(4, true, 3));
    std::vector<LightListEntry> list(170);
    list[30] = {4, 4, 0, 0, 0, 255, 255, 255, 1};
    l.setLightList(list);
    l.runPass(0);
    for (std::uint32_t t = 1; t < 300; t += 5) {
        l.runPass(t);
        ASSERT_EQ(at(l, 30), LightEntry{}) << t;
    }
    EXPECT_NE(at(l, 31), LightEntry{});
}

// ---- effect steps
// --------------------------------------------------------------------------------

TEST(LightingSteps, PlaybackFollowsTheStepDurations) {
    // The red step lasts 500 ms at level 4 (intensity 255) and the green step 300 ms at level 2
    // (intensity 170), so one round takes 800 ms.
    CustomEffectStep red{1, 1, 4, 3, 0, 255, 0, 0, 500, 0};
    CustomEffectStep green{1, 1, 2, 3, 0, 0, 255, 0, 300, 0};
    KeyboardLighting l;
    l.setEffectSteps({red, green});
    l.selectEffect(effect(19));
    const std::uint32_t t0 = 70000;
    struct Probe {
        std::uint32_t at;
        int step;
        LightEntry colour;
    } probes[] = {{0, 0, {}},
                  {6, 0, {255, 0, 0, 255}},
                  {498, 0, {255, 0, 0, 255}},
                  {500, 1, {255, 0, 0, 255}}, // the step changed; it draws at its next tick
                  {504, 1, {0, 255, 0, 170}},
                  {799, 1, {0, 255, 0, 170}},
                  {800, 0, {0, 255, 0, 170}},
                  {806, 0, {255, 0, 0, 255}},
                  {800 * 5 + 510, 1, {0, 255, 0, 170}}}; // a long pause counts whole rounds
    std::uint32_t t = t0;
    for (const auto& p : probes) {
        // Time is fed in 1 ms passes, or in 1000 ms jumps for the far probe. A last pass then
        // lands exactly on the probe time.
        for (; t <= t0 + p.at; t += (p.at > 1000 ? 1000 : 1))
            l.runPass(t);
        l.runPass(t0 + p.at);
        // The next probe resumes just after this one, so no millisecond is run twice.
        t = t0 + p.at + 1;
        EXPECT_EQ(l.currentEffectStep(), p.step) << p.at;
        // For the last probe, 4510 ms mod 800 leaves 510, which falls inside the green step (500
        // to 800 ms).
        EXPECT_EQ(at(l, 40), p.colour) << p.at;
    }
}

TEST(LightingSteps, OneStepRestartsEveryDurationAndAnEmptyListIsDark) {
    // A single breathing step of 500 ms. With only one step in the list, its generator must
    // restart at each duration.
    CustomEffectStep breathe{0, 1, 4, 3, 0, 10, 10, 10, 500, 0};
    KeyboardLighting l;
    l.setEffectSteps({breathe});
    l.selectEffect(effect(0));
    const std::uint32_t t0 = 3000;
    for (std::uint32_t t = t0; t < t0 + 498; ++t)
        l.runPass(t);
    // After almost 498 ms the generator has moved well past its start.
    EXPECT_GT(l.canvas().generatorStep(), 60);
    for (std::uint32_t t = t0 + 498; t <= t0 + 506; ++t)
        l.runPass(t);
    EXPECT_EQ(l.currentEffectStep(), 0);
    EXPECT_LE(l.canvas().generatorStep(), 2); // restarted at 500 ms

    KeyboardLighting empty;
    // The canvas is filled with junk before anything runs. Effect 31 has no routine and there are
    // no steps, so the pass at 12 ms must clear it.
    empty.canvas().fill({1, 2, 3, 4});
    empty.selectEffect(effect(31));
    empty.runPass(0);
    empty.runPass(12);
    EXPECT_EQ(at(empty, 0), LightEntry{});
}

// ---- set-up and custom colours ------------------------------------------------------------------

TEST(LightingSetUp, RunsWhenTheEffectChangesOrIsCustomAndResetsTheState) {
    KeyboardLighting l;
    // selectEffect returns true when the set-up ran. The reaction that follows shows what a set-up
    // clears.
    EXPECT_TRUE(l.selectEffect(effect(7)));
    l.keyReaction(30, 1);
    EXPECT_EQ(intensity(l, 30), 255);
    EXPECT_FALSE(l.selectEffect(effect(7, false, 2))); // same effect: state kept
    EXPECT_EQ(intensity(l, 30), 255);
    // A different effect resets the intensity and the reactive state. Most effects set the light
    // phases to 33 x (i + 1) % 192; for light 100 that is 3333 % 192 = 69.
    EXPECT_TRUE(l.selectEffect(effect(8)));
    EXPECT_EQ(intensity(l, 30), 0);
    EXPECT_EQ(l.reactiveState(30), 0);
    // the rainbow set-up of most effects
    for (int i : {0, 1, 100, 169})
        EXPECT_EQ(l.colorPhase(i), 33 * (i + 1) % 192) << i;
    l.selectEffect(effect(24));
    for (int i : {0, 1, 100})
        EXPECT_EQ(l.colorPhase(i), 0) << i;
    // Effect 13 seeds column 9 of all four planes with 0x40, and effect 16 seeds column 1 with
    // 0x01.
    l.selectEffect(effect(13));
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(l.plane(p, 9), 0x40);
    l.selectEffect(effect(16));
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(l.plane(p, 1), 0x01);
        EXPECT_EQ(l.plane(p, 9), 0);
    }
    // Effect 20 runs its set-up on every select, even when it is already active.
    EXPECT_TRUE(l.selectEffect(effect(20)));
    EXPECT_TRUE(l.selectEffect(effect(20)));
}

TEST(LightingSetUp, CustomColoursLiveApartFromTheAnimatedTable) {
    KeyboardLighting l;
    std::array<LightEntry, 170> custom{};
    for (int i = 0; i < 170; ++i)
        custom[i] = {static_cast<std::uint8_t>(i), 7, 9, static_cast<std::uint8_t>(255 - i)};
    l.setCustomColors(custom);
    // Level 2: the selected custom effect shows the stored colours, intensities included, until
    // the first step.
    l.selectEffect(effect(20, false, 0, 1, 2));
    for (int i : {0, 55, 169})
        EXPECT_EQ(at(l, i), custom[i]) << i; // loaded as stored
    l.stepEffect(0);
    // After one step, each light keeps its stored colour but takes the level's intensity of 170.
    for (int i : {0, 55, 169})
        EXPECT_EQ(at(l, i), (LightEntry{custom[i].red, 7, 9, 170})) << i; // at the level
    // Animations never become the user's colours.
    l.selectEffect(effect(1));
    // Twenty steps of the animated wave must leave the stored custom table unchanged.
    for (int s = 0; s < 20; ++s)
        l.stepEffect(0);
    EXPECT_EQ(l.customColors(), custom);
    l.setCustomColor(55, {1, 2, 3, 4});
    l.setCustomColor(170, {1, 2, 3, 4});
    EXPECT_EQ(l.customColors()[55], (LightEntry{1, 2, 3, 4}));
}

// ---- key events and reactions
// --------------------------------------------------------------------

TEST(LightingKeys, AnEventFindsTheFirstKeyWithItsPosition) {
    KeyboardLighting l;
    l.selectEffect(effect(7));
    // 255 marks a key without a position.
    std::vector<std::uint8_t> positions(170, 255);
    positions[44] = 20;
    positions[50] = 20;  // same position: the first index wins
    positions[126] = 21; // beyond 125: never a key
    l.setKeyPositions(positions);
    l.keyEvent(20, 1);
    // Only the first index with position 20 reacts, so light 50 stays dark.
    EXPECT_EQ(intensity(l, 44), 255);
    EXPECT_EQ(intensity(l, 50), 0);
    l.keyEvent(21, 1);
    l.keyEvent(99, 1);
    l.keyEvent(255, 1); // "none" matches nothing
    for (int i = 0; i < 170; ++i)
        if (i != 44) {
            ASSERT_EQ(intensity(l, i), 0) << i;
        }
}

TEST(LightingKeys, ReactiveFadeRisesWhileHeldAndFallsAfterRelease) {
    KeyboardLighting l;
    // Level 4 with a plain colour, so the drawn intensity is the reaction value scaled by 255 >>
    // 8.
    l.selectEffect(effect(7, false, 0, 1, 4, {100, 100, 100}));
    l.keyReaction(40, 1);
    EXPECT_EQ(l.reactiveState(40), 1);
    l.stepEffect(0);
    EXPECT_EQ(at(l, 40), (LightEntry{100, 100, 100, 254})); // 255 x 255 >> 8
    l.keyReaction(40, 2);
    EXPECT_EQ(l.reactiveState(40), 2);
    // After release the intensity falls by 5 per step: 255 becomes 205 after 10 steps.
    for (int s = 1; s <= 10; ++s) {
        l.stepEffect(0);
        EXPECT_EQ(intensity(l, 40), 255 - 5 * s);
    }
    // 255 / 5 = 51 steps reach zero, so 60 more are plenty; at zero the state returns to 0.
    for (int s = 0; s < 60; ++s)
        l.stepEffect(0);
    EXPECT_EQ(intensity(l, 40), 0);
    EXPECT_EQ(l.reactiveState(40), 0);
}

TEST(LightingKeys, RisingNeighboursStayInsideTheGridAndShareWithHeldKeys) {
    KeyboardLighting l;
    l.selectEffect(effect(25));
    // A key in grid column 0, row 1 (light 120).
    l.keyReaction(120, 1);
    // Gains around a pressed key: 255 on it, 150 one light away, 90 diagonally or two rows away,
    // and 60 two columns away. Column 0 has nothing on its left.
    struct Gain {
        int column, row, value;
    } gains[] = {{0, 1, 255}, {0, 2, 150}, {0, 3, 90}, {1, 1, 150}, {1, 2, 90}, {2, 1, 60}};
    std::set<int> touched;
    for (const auto& g : gains) {
        EXPECT_EQ(intensity(l, kGrid[g.column][g.row]), g.value) << g.column << "," << g.row;
        EXPECT_EQ(l.reactiveState(kGrid[g.column][g.row]), 1);
        touched.insert(kGrid[g.column][g.row]);
    }
    for (int i = 0; i < 170; ++i)
        if (!touched.count(i)) {
            ASSERT_EQ(intensity(l, i), 0) << i;
        }
    // Gains add up to at most 255.
    l.keyReaction(kGrid[1][1], 1); // light 21 beside it
    // The gains add up: kGrid[0][2] gets 150 from light 120 and 90 from light 21, making 240.
    // Light 21 itself gets 150 + 255, which is capped at 255.
    EXPECT_EQ(intensity(l, kGrid[0][2]), 240);
    EXPECT_EQ(intensity(l, kGrid[1][2]), 240);
    EXPECT_EQ(intensity(l, kGrid[1][1]), 255);
    // Releasing 120 while 21 is held: the shared neighbours keep rising, the others fall.
    l.keyReaction(120, 2);
    EXPECT_EQ(l.reactiveState(kGrid[0][2]), 1); // next to 21 as well
    EXPECT_EQ(l.reactiveState(kGrid[1][2]), 1);
    EXPECT_EQ(l.reactiveState(120), 1);         // next to 21
    EXPECT_EQ(l.reactiveState(kGrid[0][3]), 2); // only 120's
    l.keyReaction(kGrid[1][1], 2);
    EXPECT_EQ(l.reactiveState(kGrid[1][2]), 2);
    EXPECT_EQ(l.reactiveState(120), 2);
}

// ---- ripple planes
// -------------------------------------------------------------------------------

TEST(LightingPlanes, APressRipplesOutwardsAndLeavesTheBoard) {
    KeyboardLighting l;
    l.selectEffect(effect(8, false));
    // In each plane a column holds one bit per row, so row 2 of column 11 is 0x04.
    const int key = kGrid[11][2]; // light 52
    l.keyReaction(key, 2);        // releases start nothing
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(l.plane(p, 11), 0);
    l.keyReaction(key, 1);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(l.plane(p, 11), 0x04);
    l.stepEffect(0);
    // 215 is 255 less one fade of 40.
    EXPECT_EQ(intensity(l, key), 215); // lit, then faded once (mode 8)
    // One move: P1 towards column 0 and row 0, P2 towards 22 and row 0, P3 towards 22 and row
    // 5, P4 towards 0 and row 5, each keeping a trail.
    EXPECT_EQ(l.plane(0, 10), 0x04);
    EXPECT_EQ(l.plane(0, 11), 0x02);
    EXPECT_EQ(l.plane(1, 12), 0x04);
    EXPECT_EQ(l.plane(1, 11), 0x02);
    EXPECT_EQ(l.plane(2, 12), 0x04);
    EXPECT_EQ(l.plane(2, 11), 0x08);
    EXPECT_EQ(l.plane(3, 10), 0x04);
    EXPECT_EQ(l.plane(3, 11), 0x08);
    l.stepEffect(0);
    EXPECT_GT(intensity(l, kGrid[10][2]), 200); // the ripple reached the neighbours
    EXPECT_GT(intensity(l, kGrid[12][2]), 200);
    // The ripple must leave the board. The guard stops a loop that never empties at 200 steps.
    int steps = 0;
    auto anyBits = [&] {
        for (int p = 0; p < 4; ++p)
            for (int c = 0; c < 23; ++c)
                if (l.plane(p, c)) return true;
        return false;
    };
    while (anyBits()) {
        l.stepEffect(0);
        ASSERT_LT(++steps, 200);
    }
    // Rows 6 and 7 light nothing.
    l.resetEffectState();
    // 0xC0 sets only the bits for rows 6 and 7, which map to no light.
    for (int c = 0; c < 23; ++c)
        l.setPlane(0, c, 0xC0);
    l.stepEffect(0);
    for (int i = 0; i < 170; ++i)
        ASSERT_EQ(intensity(l, i), 0) << i;
}

TEST(LightingPlanes, TheLineShiftsSidewaysOnly) {
    KeyboardLighting l;
    l.selectEffect(effect(9));
    // Planes 0 and 2 are cleared by this effect. Plane 1 moves right and plane 3 moves left, and
    // bits pushed past column 22 or column 0 disappear.
    l.setPlane(0, 5, 0x01);
    l.setPlane(2, 5, 0x01);
    l.setPlane(1, 5, 0x02);
    l.setPlane(1, 22, 0x10);
    l.setPlane(3, 5, 0x08);
    l.setPlane(3, 0, 0x08);
    l.stepEffect(0);
    for (int c = 0; c < 23; ++c) {
        EXPECT_EQ(l.plane(0, c), 0);
        EXPECT_EQ(l.plane(2, c), 0);
    }
    EXPECT_EQ(l.plane(1, 6), 0x02);
    EXPECT_EQ(l.plane(1, 5), 0);
    EXPECT_EQ(l.plane(1, 0), 0);
    EXPECT_EQ(l.plane(3, 4), 0x08);
    EXPECT_EQ(l.plane(3, 5), 0);
    EXPECT_EQ(l.plane(3, 22), 0);
    EXPECT_EQ(intensity(l, kGrid[5][0]), 215); // lit from P1 before the shift, then faded
}

TEST(LightingTiming, AStillPictureWaitsForAChangeInsteadOfStepping) {
    KeyboardLighting l;
    int told = 0;
    // The listener is told on each change that needs a redraw: once for the select here, and again
    // for new settings.
    l.setChangeListener([&] { ++told; });
    l.selectEffect(effect(6, false, 0, 1, 4, {1, 2, 3}));
    EXPECT_EQ(told, 1);
    l.runPass(100);
    // The first pass at 100 ms schedules the first step 12 ms later, even for a static effect.
    EXPECT_EQ(l.nextDueMs(), 112u); // the first step still falls due
    l.runPass(112);
    EXPECT_EQ(at(l, 9), (LightEntry{1, 2, 3, 255}));
    // Once the static picture is drawn, the next pass is put off by at least kIdleMs.
    EXPECT_GE(l.nextDueMs() - 112u, KeyboardLighting::kIdleMs); // nothing left to draw
    l.setLightSettings(effect(6, false, 0, 1, 4, {7, 8, 9}));   // a new colour
    EXPECT_EQ(told, 2);
    // New settings pull the next step back to 12 ms after the last one, at 124.
    EXPECT_EQ(l.nextDueMs(), 124u);
    l.runPass(124);
    EXPECT_EQ(at(l, 9), (LightEntry{7, 8, 9, 255}));

    // An animated overlay keeps the steps coming; a static one does not.
    std::vector<LightListEntry> list(170);
    // Mode 1 (fixed) lets the lighting go idle, while mode 0 (breathing) keeps the 12 ms steps
    // going.
    list[3] = {1, 4, 0, 0, 0, 5, 5, 5, 1};
    l.setLightList(list);
    l.runPass(136);
    EXPECT_GE(l.nextDueMs() - 136u, KeyboardLighting::kIdleMs);
    list[3].mode = 0;
    l.setLightList(list);
    l.runPass(148);
    EXPECT_EQ(l.nextDueMs(), 160u);
    // Moving effects never idle.
    l.selectEffect(effect(1));
    l.runPass(160);
    l.runPass(172);
    EXPECT_EQ(l.nextDueMs(), 184u);
}

TEST(LightingSetUp, DrawsIntoItsOwnersTableWhenGivenOne) {
    // The owner's table has only 126 lights, fewer than the 170 used elsewhere.
    LightCanvas table;
    table.resize(126);
    KeyboardLighting l(table);
    EXPECT_EQ(&l.canvas(), &table);
    l.selectEffect(effect(6, false, 0, 1, 4, {3, 4, 5}));
    l.stepEffect(0);
    EXPECT_EQ(table.getLightColor(125), (LightEntry{3, 4, 5, 255}));
    // Light 126 lies past the owner's table and reads back as an empty entry.
    EXPECT_EQ(table.getLightColor(126), LightEntry{}); // beyond the owner's lights
}
