#pragma once
// The keyboard's host-side lighting: the thirty effect routines with their set-ups, the ripple
// planes, the key reactions, the audio drawings, the per-light overlays and the playback of a
// custom light file's steps. The keyboard object owns one and feeds it the effect mirror, the
// custom light list, the effect-step list, key events and audio input; its colour table
// (canvas()) is what the keyboard page paints.
//
// Every operation that changes the lighting state takes one lock, and a worker pass holds the
// same lock, so key reactions (listener thread), beat ripples and effect set-ups (window thread)
// never interleave with a step. The colour table itself is read without the lock.
//
// Time is passed in: runPass(now) does what the worker's 1 ms passes would have done up to now,
// and nextDueMs() says when the next step falls due, so a worker can sleep until then and a test
// can drive it with any clock.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "devices/light_canvas.h"
#include "profiles/profile_document.h"

namespace quasar {

class KeyboardLighting {
public:
    static constexpr int kLights = 170;
    // The clock moves a "tick" for the worker once it has moved by more than 1 ms.
    static constexpr std::uint32_t kTickChangeMs = 2;
    // How often per-light overlays are brought up to date while something is shown.
    static constexpr std::uint32_t kOverlayFrameMs = 16;
    // How long an effect whose picture does not change may wait for its next step.
    static constexpr std::uint32_t kIdleMs = 3600 * 1000;

    // With a colour table of its own of the given size.
    explicit KeyboardLighting(int lightCount = kLights);
    // Drawing into its owner's colour table (the device object's), which outlives it; the owner
    // sizes it.
    explicit KeyboardLighting(LightCanvas& table);
    KeyboardLighting(const KeyboardLighting&) = delete;
    KeyboardLighting& operator=(const KeyboardLighting&) = delete;

    LightCanvas& canvas() { return canvas_; }
    const LightCanvas& canvas() const { return canvas_; }

    // The effect mirror. setLightSettings only stores it; selectEffect stores it and, when the
    // effect changed or is 20 (custom colours), resets the effect state and runs the new
    // effect's set-up. Returns true when the set-up ran.
    void setLightSettings(const LightInfoValues& values);
    bool selectEffect(const LightInfoValues& values);
    LightInfoValues lightSettings() const;
    void setAudioLightSettings(const AudioLightValues& values);
    AudioLightValues audioLightSettings() const;

    // Per-light overlays (one entry per light position) and the steps of a custom light file.
    void setLightList(const std::vector<LightListEntry>& list);
    void setEffectSteps(const std::vector<CustomEffectStep>& steps);
    int currentEffectStep() const;

    // The user's per-key colours (effect 20), kept apart from the live colour table.
    void setCustomColors(const std::array<LightEntry, kLights>& colors);
    void setCustomColor(int light, LightEntry color);
    std::array<LightEntry, kLights> customColors() const;

    // Key index -> key-table position (255 = none), as the keyboard read it from the device.
    void setKeyPositions(const std::vector<std::uint8_t>& positions);
    // A key event from the listener: the first key index 0-125 whose position matches reacts;
    // an unknown position changes nothing. State 1 pressed, 2 released.
    void keyEvent(int position, int state);
    void keyReaction(int key, int state);

    // Audio input. The first 25 spectrum values are kept (each clamped to 0-2000); with effect 29
    // in audio mode 2 they also feed the beat detector that starts ripples at light 51.
    void feedAudioSpectrum(const std::int32_t* values, int count);
    void feedAudioLevels(const std::int32_t* values, int count);

    // Clears the effect's counters, the per-light phases, reactive states, intensities and the
    // planes, then the audio state; and runs the set-up of the mirror's effect.
    void resetEffectState();
    void runSetUp();

    // One worker pass at time now (milliseconds): counts the tick changes since the last pass,
    // runs the effect's routine for every threshold reached (or plays the effect steps), then
    // the overlays. The first pass only starts the count.
    void runPass(std::uint32_t nowMs);
    // When the next pass has something to do.
    std::uint32_t nextDueMs() const;
    // Forgets the pass timing: the next pass starts counting afresh.
    void restartTiming();
    // Called (outside the lock) after a change of settings, lists, custom colours or audio
    // levels, so a sleeping worker can look at its due time again. Set it before the worker runs.
    void setChangeListener(std::function<void()> listener);

    // Runs the mirror's effect routine once (effects without a routine play the step list).
    void stepEffect(std::uint32_t nowMs);

    // The tick changes an effect needs before it steps, at the mirror's speed.
    static int threshold(int effect, int speed);
    static bool hasRoutine(int effect);

    // Reactive state, for tests and the audio service.
    std::uint8_t colorPhase(int light) const;
    std::uint8_t reactiveState(int light) const;
    std::uint8_t plane(int which, int column) const;
    void setPlane(int which, int column, std::uint8_t bits);
    void seedRandom(unsigned seed);

private:
    using Lock = std::lock_guard<std::mutex>;
    // Holds the lock for a change of inputs; afterwards marks them changed and tells the
    // listener.
    struct Change {
        explicit Change(KeyboardLighting& owner) : k(owner), lock(owner.mutex_) {}
        ~Change() {
            k.inputsChanged_ = true;
            lock.unlock();
            if (k.onChange_) k.onChange_();
        }
        KeyboardLighting& k;
        std::unique_lock<std::mutex> lock;
    };

    // Everything below runs under mutex_.
    void resetLocked();
    void setUpLocked();
    void stepLocked(std::uint32_t nowMs);
    void playStepsLocked(std::uint32_t nowMs, bool runStep);
    void overlayLocked(std::uint32_t nowMs);
    void reactLocked(int key, int state);
    bool idleLocked() const;
    void rippleAt(int light);

    int lights() const;
    bool forward() const { return mirror_.fx != 0; }
    bool multi() const { return mirror_.multiColor != 0; }
    std::uint8_t level() const { return brightnessLevel(mirror_.light); }
    Rgb fixedColor() const { return {mirror_.red, mirror_.green, mirror_.blue}; }
    void paint(int light, Rgb c, std::uint8_t brightness) {
        canvas_.setLightColor(light, {c.red, c.green, c.blue, brightness});
    }
    void paintColumn(int column, Rgb c, std::uint8_t brightness);
    // Intensity 255 and, with multicolour, a random colour phase 0-191.
    void lightUp(int light);
    // fadeIntensity with the mode, then the colour phase (or fixed) colour at level x intensity.
    void fadeAndColor(int light, int mode);
    int random(int bound);

    // Effect routines.
    void columnWave();
    void rowWave();
    void keyOrderRainbow();
    void snake();
    void rainSetUp();
    void rain();
    void sparkle();
    void keyBreathSetUp();
    void keyBreath();
    void pulseKeyOrder(int step);
    void customStatic();
    void diagonalWave();
    void columnColorWave();
    void bounceSetUp();
    void bounce();
    void paletteColor();
    void breathing();
    void staticColor();
    void reactiveFade();
    void reactiveRipple();
    void reactiveLine();
    void colorCycle();
    void pulseSetUp();
    void pulse();
    void scriptedShow();
    void pattern();
    void rainbowSetUp();
    void audioColor();

    // Ripple planes.
    void lightPlanes();
    void movePlanes();
    void shiftPlanes();

    // Audio drawings (effect 29).
    void audioReset();
    void audioDispatch();
    void audioSpectrumColumns();
    void audioCentreBars();
    void audioRipple();
    void audioSpeedRing();
    void audioPeakDots();
    void audioSixBandRows();
    void audioAlternatingRows();
    void takeSpectrum(std::array<std::int32_t, 25>& out);
    static void sumBandGroups(const std::array<std::int32_t, 25>& s, const int (&sizes)[6],
                              std::array<std::int32_t, 6>& groups);
    void audioLit(int light, std::uint8_t wheelPos);
    void audioUnlit(int light, std::uint8_t wheelPos, int neighbour, int hold);
    Rgb audioColour(std::uint8_t wheelPos) const;

    // Neighbours of effect 25.
    bool nearHeldKey(int light, int except) const;

    mutable std::mutex mutex_;
    LightCanvas own_;
    LightCanvas& canvas_;
    LightInfoValues mirror_{};
    AudioLightValues audio_{};
    bool selected_ = false;
    bool inputsChanged_ = true;
    std::function<void()> onChange_;

    std::vector<LightListEntry> lightList_;
    std::vector<CustomEffectStep> steps_;
    int currentStep_ = 0;
    std::uint32_t stepStartMs_ = 0;
    bool stepStarted_ = false;

    std::array<LightEntry, kLights> custom_{};
    std::vector<std::uint8_t> keyPositions_;

    // Effect counters.
    std::uint8_t pos_ = 0;        // the routine's position (wave, rainbow, snake, pattern ...)
    std::uint8_t breathStep_ = 0; // effect 5
    std::uint8_t showPhase_ = 0;  // effect 14
    std::uint8_t showStep_ = 0;   // effect 14
    std::uint8_t callCount_ = 0;  // effect 13's every second call

    // Reactive state.
    std::array<std::uint8_t, kLights> phase_{};
    std::array<std::uint8_t, kLights> colorPhase_{};
    std::array<std::uint8_t, kLights> react_{};
    std::array<std::uint8_t, kLights> held_{}; // effect 25: keys held down
    std::array<std::array<std::uint8_t, 23>, 4> planes_{};

    // Audio input and state.
    std::array<std::int32_t, 25> spectrum_{};
    std::array<std::uint32_t, 25> columnFlags_{};
    std::array<std::int32_t, 6> levels_{};
    std::uint8_t wheelPos_ = 0;   // W
    std::uint8_t bandOffset_ = 0; // O
    std::uint8_t audioCalls_ = 0;
    std::int32_t beatTotal_ = 0;

    // Overlays.
    std::array<std::uint8_t, kLights> ovCounter_{};
    std::array<std::uint8_t, kLights> ovPhase_{};
    std::array<std::uint8_t, kLights> ovBlinkOn_{};
    std::array<std::uint32_t, kLights> ovToggleMs_{};
    std::array<std::uint32_t, kLights> ovCycleMs_{};
    std::uint32_t ovLastMs_ = 0;
    bool ovStarted_ = false;

    // Pass timing.
    bool timing_ = false;
    std::uint32_t tickMs_ = 0;
    std::uint32_t tickChanges_ = 0;

    std::minstd_rand rng_;
};

} // namespace quasar
