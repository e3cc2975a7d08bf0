/*
 * Turns the settings, lists and key and audio input that the keyboard object feeds in into
 * pictures in the shared colour table. Each setter takes the lock through Change, which marks the
 * inputs changed and then calls the change listener outside the lock. runPass converts elapsed
 * milliseconds into tick changes and runs the selected effect's routine through stepLocked once
 * per threshold reached. When the effect has no routine, runPass plays the custom step list
 * through playStepsLocked instead. After either, it brings the per-light overlays up to date.
 * nextDueMs reads the same counters to tell a worker when to call runPass again, and keyEvent and
 * reactLocked change the reactive arrays that the routines then draw from.
 */
#include "devices/keyboard_lighting.h"

#include <algorithm>

#include "devices/board_geometry.h"

namespace quasar {

namespace {

// A pass that finds many steps due (the worker was paused while nothing was shown) runs them
// again, so the effect continues where it would be. A cyclic effect needs at most one cycle
// plus the remainder; the others settle within a few hundred steps.
constexpr std::uint32_t kCatchUpSteps = 256;

// Routine steps after which an effect's picture repeats. runPass cuts a long catch-up to one
// period plus the remainder. A period of 1 means every step draws the same picture, which
// idleLocked relies on. 0 means no known cycle, so the catch-up is capped at kCatchUpSteps
// instead.
std::uint32_t cyclePeriod(int effect, bool multi) {
    switch (effect) {
    case 1:
    case 2:
    case 3:
    case 18:
        return multi ? 192 : 96;
    case 4:
    case 11:
    case 12:
        return 192;
    case 5:
        return 128;
    case 21:
        return 170;
    case 24:
        return 52;
    case 26:
        return 512;
    case 6:
    case 17:
    case 20:
    case 28:
    case 30:
        return 1;
    default:
        return 0;
    }
}

// Milliseconds a step of a custom light file lasts; a step of no duration lasts one pass.
std::uint32_t stepDuration(const CustomEffectStep& s) {
    // A zero or negative time counts as 1 ms, so the round of the list is never zero and the
    // advancing loop in playStepsLocked always moves on.
    return s.time > 0 ? static_cast<std::uint32_t>(s.time) : 1u;
}

} // namespace

// own_ is declared before canvas_, so the table the reference binds to already exists; it is then
// sized to lightCount.
KeyboardLighting::KeyboardLighting(int lightCount) : canvas_(own_) {
    own_.resize(lightCount);
    columnFlags_.fill(1);
}

// own_ stays empty here; every drawing goes to the owner's table.
KeyboardLighting::KeyboardLighting(LightCanvas& table) : canvas_(table) {
    columnFlags_.fill(1);
}

// Capped at kLights so loops over the table never index past the 170-entry arrays, even when the
// table is bigger.
int KeyboardLighting::lights() const {
    return std::min(canvas_.lightCount(), kLights);
}

// bound must be positive; the result is 0 to bound-1, taken as the generator's output modulo
// bound.
int KeyboardLighting::random(int bound) {
    return static_cast<int>(rng_() % static_cast<unsigned>(bound));
}

void KeyboardLighting::seedRandom(unsigned seed) {
    Lock l(mutex_);
    rng_.seed(seed);
}

// ---- settings and lists ------------------------------------------------------------------------

void KeyboardLighting::setLightSettings(const LightInfoValues& values) {
    Change c(*this);
    mirror_ = values;
}

bool KeyboardLighting::selectEffect(const LightInfoValues& values) {
    Change c(*this);
    // The set-up runs on the first selection ever, on a change of effect number, or always for
    // effect 20, which copies the custom colours again. Selecting effect 5 twice only stores the
    // new speed, colour and brightness the second time.
    const bool run =
        !selected_ || values.selectItem != mirror_.selectItem || values.selectItem == 20;
    mirror_ = values;
    selected_ = true;
    if (run) {
        // Reset first so the set-up starts from zeroed counters, phases and planes.
        resetLocked();
        setUpLocked();
    }
    return run;
}

LightInfoValues KeyboardLighting::lightSettings() const {
    Lock l(mutex_);
    return mirror_;
}

void KeyboardLighting::setAudioLightSettings(const AudioLightValues& values) {
    Change c(*this);
    audio_ = values;
}

AudioLightValues KeyboardLighting::audioLightSettings() const {
    Lock l(mutex_);
    return audio_;
}

void KeyboardLighting::setLightList(const std::vector<LightListEntry>& list) {
    Change c(*this);
    lightList_ = list;
    // A new list restarts every overlay. The toggle times start at the last overlay pass rather
    // than at 0, so blinking does not count a huge number of toggles on the next pass.
    ovCounter_.fill(0);
    ovPhase_.fill(0);
    ovBlinkOn_.fill(0);
    ovCycleMs_.fill(0);
    ovToggleMs_.fill(ovLastMs_);
}

void KeyboardLighting::setEffectSteps(const std::vector<CustomEffectStep>& steps) {
    Change c(*this);
    steps_ = steps;
    // The next play starts from the first step, and stepStarted_ false makes it take the current
    // time as that step's start.
    currentStep_ = 0;
    stepStarted_ = false;
}

int KeyboardLighting::currentEffectStep() const {
    Lock l(mutex_);
    return currentStep_;
}

void KeyboardLighting::setCustomColors(const std::array<LightEntry, kLights>& colors) {
    Change c(*this);
    custom_ = colors;
}

void KeyboardLighting::setCustomColor(int light, LightEntry color) {
    Change c(*this);
    // Indexes outside 0 to kLights-1 are ignored, but the change is still signalled.
    if (light >= 0 && light < kLights) custom_[light] = color;
}

std::array<LightEntry, KeyboardLighting::kLights> KeyboardLighting::customColors() const {
    Lock l(mutex_);
    return custom_;
}

// A plain lock: new positions neither mark the inputs changed nor wake the listener.
void KeyboardLighting::setKeyPositions(const std::vector<std::uint8_t>& positions) {
    Lock l(mutex_);
    keyPositions_ = positions;
}

std::uint8_t KeyboardLighting::colorPhase(int light) const {
    Lock l(mutex_);
    return light >= 0 && light < kLights ? colorPhase_[light] : 0;
}

std::uint8_t KeyboardLighting::reactiveState(int light) const {
    Lock l(mutex_);
    return light >= 0 && light < kLights ? react_[light] : 0;
}

std::uint8_t KeyboardLighting::plane(int which, int column) const {
    Lock l(mutex_);
    // which selects one of the four planes; any index out of range reads as 0.
    if (which < 0 || which > 3 || column < 0 || column >= board::kColumns) return 0;
    return planes_[which][column];
}

void KeyboardLighting::setPlane(int which, int column, std::uint8_t bits) {
    Lock l(mutex_);
    // Out-of-range indexes write nothing; a plain lock, so no listener call.
    if (which < 0 || which > 3 || column < 0 || column >= board::kColumns) return;
    planes_[which][column] = bits;
}

// ---- reset and set-up --------------------------------------------------------------------------

void KeyboardLighting::resetEffectState() {
    Change c(*this);
    resetLocked();
}

void KeyboardLighting::runSetUp() {
    Change c(*this);
    setUpLocked();
}

// Leaves the mirror, the lists, the step position, the overlay state and the custom colours as
// they are; only the effect's own drawing state goes back to its start.
void KeyboardLighting::resetLocked() {
    pos_ = 0;
    breathStep_ = 0;
    showPhase_ = 0;
    showStep_ = 0;
    callCount_ = 0;
    canvas_.resetGenerators();
    canvas_.clearIntensity();
    phase_.fill(0);
    colorPhase_.fill(0);
    react_.fill(0);
    held_.fill(0);
    for (auto& p : planes_)
        p.fill(0);
    audioReset();
}

void KeyboardLighting::setUpLocked() {
    // Effects 13, 15, 16 and 22 have a set-up of their own, and 20 copies the custom colours.
    // Every other effect gets rainbowSetUp, and effect 24 then clears the colour phases that
    // set-up may have written.
    switch (mirror_.selectItem) {
    case 13:
        pulseSetUp();
        break;
    case 16:
        bounceSetUp();
        break;
    case 15:
        keyBreathSetUp();
        break;
    case 22:
        rainSetUp();
        break;
    case 20:
        // The custom colours go into the table as they are; the keyboard object sends them.
        for (int i = 0; i < lights(); ++i)
            canvas_.setLightColor(i, custom_[i]);
        break;
    default:
        rainbowSetUp();
        if (mirror_.selectItem == 24) colorPhase_.fill(0);
        break;
    }
}

// ---- worker pass -------------------------------------------------------------------------------

bool KeyboardLighting::hasRoutine(int effect) {
    // Effects 0, 19 and anything outside 1 to 30 have no routine and play the custom step list.
    return effect >= 1 && effect <= 30 && effect != 19;
}

int KeyboardLighting::threshold(int effect, int speed) {
    // Speeds are clamped, so 7 counts as 3 and -1 as 0. With 2 ms per tick change, speed 0 steps
    // every 12 ms and speed 3 every 6 ms.
    if (effect == 29) return 2; // more than one tick change
    if (effect == 16 || effect == 18) return 4;
    static constexpr int bySpeed[4] = {6, 5, 4, 3};
    return bySpeed[std::clamp(speed, 0, 3)];
}

void KeyboardLighting::setChangeListener(std::function<void()> listener) {
    Lock l(mutex_);
    onChange_ = std::move(listener);
}

// An effect that draws the same picture at every step, with no animated overlay on top, needs
// no step until something it draws from changes.
bool KeyboardLighting::idleLocked() const {
    // Idle only when nothing has changed since the last step, the effect's period is 1, and every
    // present overlay is fixed (mode 1) or off (mode 4). The effects with period 1 all have
    // routines, and runPass clears inputsChanged_ only on their path.
    if (inputsChanged_ || cyclePeriod(mirror_.selectItem, multi()) != 1) return false;
    const int n = std::min<int>(static_cast<int>(lightList_.size()), lights());
    for (int i = 0; i < n; ++i)
        if (lightList_[i].present && lightList_[i].mode != 1 && lightList_[i].mode != 4)
            return false;
    return true;
}

void KeyboardLighting::restartTiming() {
    Lock l(mutex_);
    // ovStarted_ is not touched, so the overlays keep their own clock across a restart.
    timing_ = false;
}

void KeyboardLighting::runPass(std::uint32_t now) {
    Lock l(mutex_);
    // The first pass after a restart anchors the tick clock at now, so its elapsed time is 0. The
    // overlay clock is anchored only on the very first pass.
    if (!timing_) {
        timing_ = true;
        tickMs_ = now;
        tickChanges_ = 0;
        if (!ovStarted_) {
            ovStarted_ = true;
            ovLastMs_ = now;
            ovToggleMs_.fill(now);
        }
    }
    // Unsigned subtraction still gives the right difference when the millisecond clock wraps.
    const std::uint32_t elapsed = now - tickMs_;
    // tickMs_ moves by whole tick lengths and keeps the remainder. From tickMs_ 100 at now 107
    // that is 3 changes, tickMs_ 106 and 1 ms carried over.
    if (elapsed >= kTickChangeMs) {
        const std::uint32_t changes = elapsed / kTickChangeMs;
        tickChanges_ += changes;
        tickMs_ += changes * kTickChangeMs;
    }

    const int effect = mirror_.selectItem;
    if (hasRoutine(effect)) {
        const auto thr = static_cast<std::uint32_t>(threshold(effect, mirror_.speed));
        // Whole thresholds become steps and the rest waits in tickChanges_. With a threshold of 4
        // and 9 changes, 2 steps run and 1 change is kept.
        std::uint32_t runs = tickChanges_ / thr;
        // Cleared only when a step actually draws, so idleLocked stays false until the new inputs
        // have been shown.
        if (runs > 0) inputsChanged_ = false;
        tickChanges_ %= thr;
        const std::uint32_t period = cyclePeriod(effect, multi());
        // With period 96 and 250 due steps, 96 + 58 = 154 steps run. With no period, 1000 due
        // steps are cut to 256.
        if (period > 0 && runs > period)
            runs = period + runs % period;
        else if (period == 0 && runs > kCatchUpSteps)
            runs = kCatchUpSteps;
        for (std::uint32_t i = 0; i < runs; ++i)
            stepLocked(now);
    } else {
        // A step list paces itself by the speed of its current step, and always by the speed
        // table.
        const int speed = steps_.empty() ? mirror_.speed : steps_[currentStep_].speed;
        const auto thr = static_cast<std::uint32_t>(threshold(0, speed));
        const std::uint32_t runs = std::min(tickChanges_ / thr, kCatchUpSteps);
        tickChanges_ %= thr;
        // The first call runs even when no step is due so the step clock keeps counting; with
        // runStep false it only advances time.
        playStepsLocked(now, runs > 0);
        for (std::uint32_t i = 1; i < runs; ++i)
            playStepsLocked(now, true);
    }
    // Overlays run on every pass, whether or not a step was due.
    overlayLocked(now);
}

std::uint32_t KeyboardLighting::nextDueMs() const {
    Lock l(mutex_);
    // Before the first pass after a restart, tickMs_ is answered as it stands.
    if (!timing_) return tickMs_;
    if (idleLocked()) return tickMs_ + kIdleMs;
    const int effect = mirror_.selectItem;
    int speed = mirror_.speed;
    if (!hasRoutine(effect) && !steps_.empty()) speed = steps_[currentStep_].speed;
    const auto thr = static_cast<std::uint32_t>(threshold(hasRoutine(effect) ? effect : 0, speed));
    // The tick changes still missing before the next step, or 1 when none are missing. With
    // threshold 5 and 2 changes counted, 3 remain, giving 6 ms after tickMs_.
    const std::uint32_t left = thr > tickChanges_ ? thr - tickChanges_ : 1;
    std::uint32_t offset = left * kTickChangeMs; // relative to tickMs_
    // A due time earlier than the current offset lowers it. One that is already behind tickMs_
    // (negative when read as signed) makes the pass due at tickMs_.
    auto consider = [&](std::uint32_t due) {
        const std::uint32_t o = due - tickMs_;
        if (static_cast<std::int32_t>(o) < 0)
            offset = 0;
        else
            offset = std::min(offset, o);
    };
    // The end of the current custom step is a due time only once that step has started.
    if (!hasRoutine(effect) && !steps_.empty() && stepStarted_)
        consider(stepStartMs_ + stepDuration(steps_[currentStep_]));
    const int n = std::min<int>(static_cast<int>(lightList_.size()), lights());
    // All overlays share ovLastMs_, so one present entry is enough to ask for a frame
    // kOverlayFrameMs after the last overlay pass.
    for (int i = 0; i < n; ++i)
        if (lightList_[i].present) {
            consider(ovLastMs_ + kOverlayFrameMs);
            break;
        }
    return tickMs_ + offset;
}

void KeyboardLighting::stepEffect(std::uint32_t now) {
    Lock l(mutex_);
    // Runs one step at once, ignoring the threshold, the tick count and the overlays.
    if (hasRoutine(mirror_.selectItem))
        stepLocked(now);
    else
        playStepsLocked(now, true);
}

void KeyboardLighting::stepLocked(std::uint32_t now) {
    // Effects 7 and 25 share one routine, and 19 or an unknown number draws nothing. Several cases
    // draw straight through the canvas with the mirror's values.
    switch (mirror_.selectItem) {
    case 1:
        columnWave();
        break;
    case 2:
        columnColorWave();
        break;
    case 3:
        keyOrderRainbow();
        break;
    case 4:
        canvas_.frameSpectrum(mirror_);
        break;
    case 5:
        breathing();
        break;
    case 6:
        staticColor();
        break;
    case 7:
    case 25:
        reactiveFade();
        break;
    case 8:
        reactiveRipple();
        break;
    case 9:
        reactiveLine();
        break;
    case 10:
        sparkle();
        break;
    case 11:
        colorCycle();
        break;
    case 12:
        rowWave();
        break;
    case 13:
        pulse();
        break;
    case 14:
        scriptedShow();
        break;
    case 15:
        keyBreath();
        break;
    case 16:
        bounce();
        break;
    case 17:
        paletteColor();
        break;
    case 18:
        diagonalWave();
        break;
    case 20:
        customStatic();
        break;
    case 21:
        snake();
        break;
    case 22:
        rain();
        break;
    case 23:
        canvas_.frameBlinkCycle(mirror_, now);
        break;
    case 24:
        pattern();
        break;
    case 26:
        canvas_.frameBreathPalette(mirror_);
        break;
    case 27:
        canvas_.frameBlinkPalette(mirror_, now);
        break;
    case 28:
        canvas_.frameOff();
        break;
    case 29:
        audioDispatch();
        break;
    case 30:
        audioColor();
        break;
    default:
        break;
    }
}

void KeyboardLighting::playStepsLocked(std::uint32_t now, bool runStep) {
    // With an empty list, a due step turns every light off.
    if (steps_.empty()) {
        if (runStep) canvas_.frameOff();
        return;
    }
    // An index outside the list falls back to the first step.
    if (currentStep_ < 0 || currentStep_ >= static_cast<int>(steps_.size())) currentStep_ = 0;
    if (!stepStarted_) {
        stepStarted_ = true;
        stepStartMs_ = now;
    }
    // Count time: every duration that has passed moves to the next step, a whole round of the
    // list at once when the pause was longer than that.
    std::uint64_t round = 0;
    // Each duration is at least 1 ms, so round is never 0 and the division below is safe.
    for (const auto& s : steps_)
        round += stepDuration(s);
    std::uint32_t elapsed = now - stepStartMs_;
    bool changed = false;
    // Whole rounds are skipped at once and leave the current step where it was. With durations 100
    // and 200 (round 300) and 950 ms elapsed, 900 ms are skipped, and step 0 keeps 50 of its 100
    // ms.
    if (elapsed >= round) {
        const auto skip = static_cast<std::uint32_t>(elapsed / round * round);
        stepStartMs_ += skip;
        elapsed -= skip;
        changed = true;
    }
    // This loop ends because elapsed is now less than a whole round.
    while (elapsed >= stepDuration(steps_[currentStep_])) {
        const std::uint32_t d = stepDuration(steps_[currentStep_]);
        stepStartMs_ += d;
        elapsed -= d;
        currentStep_ = (currentStep_ + 1) % static_cast<int>(steps_.size());
        changed = true;
    }
    // The restart happens even when runStep is false, so a step that begins between draws still
    // starts fresh.
    if (changed) {
        // The step (or the next one) plays from its beginning.
        canvas_.resetGenerators();
        pos_ = 0;
    }
    if (!runStep) return;

    const CustomEffectStep& s = steps_[currentStep_];
    LightInfoValues v;
    v.light = s.brightness;
    v.speed = s.speed;
    v.fx = s.direction;
    v.multiColor = s.multiColor;
    v.red = s.red;
    v.green = s.green;
    v.blue = s.blue;
    // Modes 3, negative modes and any others not listed turn the lights off.
    switch (s.mode) {
    case 0:
        canvas_.frameBreathCycle(v);
        break;
    case 1:
        canvas_.frameStatic(v);
        break;
    case 2:
        canvas_.frameBlinkCycle(v, now);
        break;
    case 4:
        canvas_.frameSpectrum(v);
        break;
    case 5: {
        // columnWave reads mirror_, so the step's values stand in for the duration of the call and
        // the mirror is restored afterwards.
        const LightInfoValues saved = mirror_;
        mirror_ = v;
        columnWave();
        mirror_ = saved;
        break;
    }
    default:
        canvas_.frameOff();
        break;
    }
}

// ---- overlays ----------------------------------------------------------------------------------

void KeyboardLighting::overlayLocked(std::uint32_t now) {
    // Each rule's pace is per 1 ms of time, however seldom the pass runs.
    const std::uint32_t elapsed = now - ovLastMs_;
    // Every overlay mode advances by this same elapsed time.
    ovLastMs_ = now;
    const int n = std::min<int>(static_cast<int>(lightList_.size()), lights());
    for (int i = 0; i < n; ++i) {
        const LightListEntry& e = lightList_[i];
        if (!e.present) continue;
        const std::uint8_t lvl = brightnessLevel(e.brightness);
        const Rgb own{e.red, e.green, e.blue};
        switch (e.mode) {
        case 0: { // breathing
            // The counter rises by d per ms up to 128, and each wrap moves the colour phase one
            // step around the 192-entry wheel.
            const std::uint32_t d = e.speed + 4u;
            std::uint32_t c = ovCounter_[i];
            // ms until the counter reaches 128, rounded up. With speed 0 (d 4) and counter 120
            // that is 2. One more ms makes the counter 124. Five ms give rest 3 and period 32, so
            // the phase moves by 1 and the counter becomes 12.
            const std::uint32_t toWrap = (128 - std::min<std::uint32_t>(c, 128) + d - 1) / d;
            if (elapsed < toWrap) {
                c += elapsed * d;
            } else {
                const std::uint32_t rest = elapsed - toWrap;
                const std::uint32_t period = (128 + d - 1) / d;
                ovPhase_[i] = static_cast<std::uint8_t>((ovPhase_[i] + 1 + rest / period) % 192);
                c = (rest % period) * d;
            }
            ovCounter_[i] = static_cast<std::uint8_t>(c);
            const Rgb col = e.multiColor ? kColorWheel[ovPhase_[i]] : own;
            paint(i, col, scaleComponent(kBreathCurve[ovCounter_[i]], lvl));
            break;
        }
        case 1:
            paint(i, own, lvl);
            break;
        case 2: { // blink
            const std::uint32_t half = blinkHalfPeriodMs(e.speed);
            // Whole half periods since the last toggle; ovToggleMs_ advances by exactly those, so
            // any leftover time carries into the next pass.
            std::uint32_t toggles = (now - ovToggleMs_[i]) / half;
            if (toggles > 0) {
                ovToggleMs_[i] += toggles * half;
                // The phase repeats every 14 toggles and the on/off state every 2.
                if (toggles > 28) toggles = 28 + toggles % 28;
                for (std::uint32_t t = 0; t < toggles; ++t) {
                    ovBlinkOn_[i] = !ovBlinkOn_[i];
                    ovPhase_[i] =
                        static_cast<std::uint8_t>(ovPhase_[i] + 14 > 191 ? 0 : ovPhase_[i] + 14);
                }
            }
            if (ovBlinkOn_[i])
                paint(i, e.multiColor ? kColorWheel[ovPhase_[i]] : own, lvl);
            else
                paint(i, {}, 0);
            break;
        }
        case 3: { // colour cycle
            // Speed is capped at 4 to index the half-period table.
            const std::uint32_t every = kBlinkHalfPeriods[std::min<int>(e.speed, 4)];
            ovCycleMs_[i] += elapsed;
            // Accumulated ms become whole wheel steps and the remainder is kept. With every 50, 30
            // ms stored and 45 ms elapsed, the phase moves by 1 and 25 ms remain.
            ovPhase_[i] = static_cast<std::uint8_t>((ovPhase_[i] + ovCycleMs_[i] / every) % 192);
            ovCycleMs_[i] %= every;
            paint(i, kColorWheel[ovPhase_[i]], lvl);
            break;
        }
        // Modes 1 and 4 are the static modes that idleLocked accepts.
        case 4:
            paint(i, {}, 0);
            break;
        default:
            break;
        }
    }
}

// ---- key reactions -----------------------------------------------------------------------------

void KeyboardLighting::keyEvent(int position, int state) {
    Lock l(mutex_);
    // Negative positions and 255 (no position) are rejected before the search.
    if (position < 0 || position >= 255) return;
    // Only the first 126 key indexes are searched, and with duplicate positions only the first
    // match reacts.
    const int n = std::min<int>(static_cast<int>(keyPositions_.size()), 126);
    for (int j = 0; j < n; ++j)
        if (keyPositions_[j] == position) {
            reactLocked(j, state);
            return;
        }
}

void KeyboardLighting::keyReaction(int key, int state) {
    // Takes a key index directly, with no position lookup.
    Lock l(mutex_);
    reactLocked(key, state);
}

void KeyboardLighting::rippleAt(int light) {
    // Sets the light's row bit in its column in all four planes; lights off the grid (negative
    // column) change nothing.
    if (light < 0 || light >= kLights) return;
    const auto cell = board::kGridCells[light];
    if (cell.column < 0) return;
    for (auto& p : planes_)
        p[cell.column] |= static_cast<std::uint8_t>(1u << cell.row);
}

namespace {
// Column offset, row offset, and the intensity a pressed key adds to that neighbour.
struct Reach {
    int dc, dr, gain;
};
// Effect 25: what a pressed key lends its neighbours.
constexpr Reach kReach[] = {{0, -1, 150}, {0, 1, 150}, {0, -2, 90},  {0, 2, 90},
                            {-1, 0, 150}, {1, 0, 150}, {-1, -1, 90}, {-1, 1, 90},
                            {1, -1, 90},  {1, 1, 90},  {-2, 0, 60},  {2, 0, 60}};

// The light index in the grid cell at the given offset, or -1 off the grid, outside the board, or
// on a cell whose value is not below board::kLights.
int neighbourOf(int light, const Reach& r) {
    const auto cell = board::kGridCells[light];
    if (cell.column < 0) return -1;
    const int c = cell.column + r.dc, row = cell.row + r.dr;
    if (c < 0 || c >= board::kColumns || row < 0 || row >= board::kRows) return -1;
    const int n = board::kGrid[c][row];
    return n < board::kLights ? n : -1;
}
} // namespace

// True when the light is itself held, or lies within reach of any held key other than except.
// Callers pass -1, so no key is left out.
bool KeyboardLighting::nearHeldKey(int light, int except) const {
    for (int k = 0; k < kLights; ++k) {
        if (!held_[k] || k == except) continue;
        if (k == light) return true;
        for (const auto& r : kReach)
            if (neighbourOf(k, r) == light) return true;
    }
    return false;
}

void KeyboardLighting::reactLocked(int key, int state) {
    if (key < 0 || key >= kLights) return;
    switch (mirror_.selectItem) {
    case 7:
        // Effect 7 reacts to any state: it stores the state, sets full intensity and picks a
        // random colour phase 0-191.
        react_[key] = static_cast<std::uint8_t>(state);
        canvas_.setIntensity(key, 255);
        colorPhase_[key] = static_cast<std::uint8_t>(random(192));
        break;
    case 8:
    case 9:
        // Effects 8 and 9 react only to presses, by starting a ripple.
        if (state == 1) rippleAt(key);
        break;
    case 25:
        if (state == 1) {
            held_[key] = 1;
            react_[key] = 1;
            canvas_.setIntensity(key, 255);
            for (const auto& r : kReach) {
                const int n = neighbourOf(key, r);
                if (n < 0) continue;
                // Added intensity is capped at 255, so 200 plus 90 gives 255.
                canvas_.setIntensity(
                    n, static_cast<std::uint8_t>(std::min(canvas_.intensity(n) + r.gain, 255)));
                react_[n] = 1;
            }
        } else if (state == 2) {
            // held_ is cleared before the checks, so a released key counts only the keys still
            // held.
            held_[key] = 0;
            // A light fades (state 2) only once no held key still reaches it; a light that was
            // never lit keeps its state.
            if (react_[key] == 1 && !nearHeldKey(key, -1)) react_[key] = 2;
            for (const auto& r : kReach) {
                const int n = neighbourOf(key, r);
                if (n >= 0 && react_[n] == 1 && !nearHeldKey(n, -1)) react_[n] = 2;
            }
        }
        break;
    default:
        break;
    }
}

// ---- audio input -------------------------------------------------------------------------------

void KeyboardLighting::feedAudioSpectrum(const std::int32_t* values, int count) {
    // Null input and non-positive counts are ignored before the lock. Bands past the count keep
    // their old values. Spectrum input does not mark the inputs changed.
    if (!values || count <= 0) return;
    Lock l(mutex_);
    const int n = std::min(count, 25);
    for (int i = 0; i < n; ++i)
        spectrum_[i] = std::clamp<std::int32_t>(values[i], 0, 2000);
    if (mirror_.selectItem != 29 || audio_.audioMode != 2) return;
    // Beat detector: the quieter the bands, the less each call adds; a full total is a ripple.
    std::int32_t sum = 0;
    for (int i = 0; i < 25; ++i) {
        // p scales a band to 0-600. A quiet band adds close to 600 to the sum and a full one adds
        // close to 0.
        const std::int32_t p = spectrum_[i] * 600 / 2000;
        sum += p > 600 ? 500 : 600 - p;
    }
    const std::int32_t a = sum / 25;
    // Silence adds 0 and full loudness adds 25. With every band at 1000, p is 300 and a is 300, so
    // 25 - 12 = 13 is added each call, and the sixth call (78) passes 71.
    beatTotal_ += 25 - a * 25 / 600;
    if (beatTotal_ >= 71) {
        beatTotal_ = 0;
        rippleAt(51);
    }
}

void KeyboardLighting::feedAudioLevels(const std::int32_t* values, int count) {
    if (!values || count <= 0) return;
    // Up to six levels are kept as given; Change wakes the worker so they are drawn.
    Change c(*this);
    for (int i = 0; i < std::min(count, 6); ++i)
        levels_[i] = values[i];
}

} // namespace quasar
