/*
 * Animates lighting on linked devices from one thread. run repeats a cycle: turn checks whether
 * any open device is linked, advances the shared effect when a step period has passed, and returns
 * how long to wait. The thread then waits until stop, wake or that time. setDevices replaces the
 * list under devicesLock_ and wakes the thread, so turn and step work on a whole list. The
 * animation state (wheel positions, breath step, blink phase, step times) is kept in members
 * between turns.
 */
#include "shell/light_sync.h"

#include <algorithm>
#include <array>

#include "devices/light_canvas.h"
#include "devices/zentrova_usb_device.h"
#include "platform/trace.h"
#include "shell/device_directory.h"

namespace quasar {

namespace {

// Steps by speed index, in units of the 15.625 ms a system tick commonly lasts: about 440 ms
// at speed 0 and 110 ms at speed 4.
constexpr std::array<std::uint32_t, 5> kStepThresholds = {28, 23, 18, 13, 7};

// The order in which classes are looked at (mice, keyboards, mousepads, headsets) and painted
// (mice, mousepads, headsets, keyboards).
constexpr std::array<int, 4> kLookOrder = {kLightMouse, kLightKeyboard, kLightMousePad,
                                           kLightHeadset};
constexpr std::array<int, 4> kPaintOrder = {kLightMouse, kLightMousePad, kLightHeadset,
                                            kLightKeyboard};

} // namespace

std::uint32_t CLightSyncThread::stepPeriodMs(int speed) {
    // Speeds outside 0..4 are clamped. t * 125 / 8 is t × 15.625 ms in integers: speed 0 gives 28
    // × 125 / 8 = 437 ms and speed 4 gives 109 ms.
    const std::uint32_t t = kStepThresholds[static_cast<std::size_t>(std::clamp(speed, 0, 4))];
    return t * 125 / 8;
}

CLightSyncThread::CLightSyncThread(SharedLightSettings& shared, Clock clock)
    : shared_(shared), clock_(std::move(clock)) {
    // Without a given clock, tickCount is used.
    if (!clock_) clock_ = [] { return tickCount(); };
}

CLightSyncThread::~CLightSyncThread() {
    stop();
}

void CLightSyncThread::setDevices(std::vector<CZentrovaUSBDevice*> devices) {
    std::vector<Linked> list;
    for (CZentrovaUSBDevice* d : devices)
        if (d) list.push_back({d, lightClassOf(d->deviceKind()), d->lightCount()});
    {
        std::lock_guard lock(devicesLock_);
        devices_ = std::move(list);
    }
    wake_.set();
}

void CLightSyncThread::setDevices(const DeviceDirectory& directory) {
    setDevices(directory.devices());
}

void CLightSyncThread::setTurnObserver(std::function<void(std::uint64_t)> observer) {
    observer_ = std::move(observer);
}

void CLightSyncThread::start() {
    // start also restarts: a running thread is stopped, both events are reset, and a pending wake
    // is consumed.
    stop();
    stop_.reset();
    done_.reset();
    // The thread's first turn looks at everything anyway.
    (void)wake_.tryConsume();
    thread_ = std::thread([this] { run(); });
}

bool CLightSyncThread::stop(std::uint32_t timeoutMs) {
    if (!thread_.joinable()) return true;
    stop_.set();
    // stop signals, waits up to timeoutMs for done_, then joins. The return value says whether
    // done_ came in time.
    const bool ended = done_.wait(timeoutMs);
    trace::line(ended ? "线程退出：：对象处于激发状态\n"
                      : "线程退出：：对象处于非激发状态，超时\n");
    thread_.join();
    return ended;
}

void CLightSyncThread::wake() {
    wake_.set();
}

void CLightSyncThread::run() {
    for (;;) {
        const std::uint32_t wait = turn(clock_());
        if (observer_) observer_(steps_.load());
        // Index 0 is stop_, so only stop ends the loop. A wake or a timeout starts another turn.
        if (waitForAny({&stop_, &wake_}, wait) == 0) break;
    }
    trace::line("同步灯光线程设定退出");
    done_.set();
}

std::uint32_t CLightSyncThread::turn(std::uint64_t nowMs) {
    ++turns_;
    std::lock_guard lock(devicesLock_);
    bool linked = false;
    // The flag is set if any device of the four classes has an open, linked channel; devices of
    // other classes are not looked at.
    for (int lightClass : kLookOrder)
        for (const Linked& d : devices_)
            if (d.lightClass == lightClass && d.device->channel().isOpen() &&
                d.device->channel().lightLinked())
                linked = true;
    if (!linked) {
        // Clearing linked_ makes the next linking restart the step and blink timing.
        linked_ = false;
        return kIdleWaitMs;
    }
    const SharedLightEffect effect = shared_.get();
    const std::uint64_t period = stepPeriodMs(effect.speed);
    if (!linked_) {
        // The first step falls due one period after the devices were linked, and a blink's
        // first half-period starts then.
        linked_ = true;
        lastStepMs_ = nowMs;
        lastToggleMs_ = nowMs;
    }
    // Example with period 437: last step at 1000 and now 1500 gives elapsed 500, so a step runs,
    // the last step becomes 1437, and the wait is 374. With now at 2000, elapsed 1000 is at least
    // 874, so the last step resets to 2000.
    const std::uint64_t elapsed = nowMs - lastStepMs_;
    if (elapsed >= period) {
        step(effect, nowMs);
        // A late step does not bring a burst of steps after it.
        lastStepMs_ = elapsed >= 2 * period ? nowMs : lastStepMs_ + period;
        ++steps_;
    }
    const std::uint64_t due = lastStepMs_ + period;
    return due > nowMs ? static_cast<std::uint32_t>(due - nowMs) : 0;
}

void CLightSyncThread::step(const SharedLightEffect& e, std::uint64_t nowMs) {
    const std::uint8_t level = brightnessLevel(e.brightness);
    const Rgb fixed{e.red, e.green, e.blue};
    LightEntry out{};
    switch (e.type) {
    case 0: { // breathing
        // breathStep_ indexes kBreathCurve masked to 0..127. The curve value scales the brightness
        // level, divided by 256.
        breathStep_ = stepValue(e.direction != 0, 128, breathStep_, 1);
        Rgb c = fixed;
        if (e.multiColor) {
            // In multicolour, the wheel moves only on turns where breathStep_ is below 2.
            if (breathStep_ < 2) breathWheel_ = stepValue(true, 192, breathWheel_, 16);
            c = kColorWheel[breathWheel_];
        }
        out = {c.red, c.green, c.blue,
               static_cast<std::uint8_t>((level * kBreathCurve[breathStep_ & 127]) >> 8)};
        break;
    }
    case 1: // static
        out = {fixed.red, fixed.green, fixed.blue, level};
        break;
    case 2: { // blink
        // Blink toggles on its own half period, measured from lastToggleMs_ rather than from the
        // step time. The wheel advances 14 and wraps at 192: 182 + 14 = 196 becomes 0.
        if (nowMs - lastToggleMs_ >= blinkHalfPeriodMs(e.speed)) {
            blinkOn_ = !blinkOn_;
            lastToggleMs_ = nowMs;
            blinkWheel_ = static_cast<std::uint8_t>(blinkWheel_ + 14);
            if (blinkWheel_ >= 192) blinkWheel_ = 0;
        }
        if (blinkOn_) {
            const Rgb c = e.multiColor ? kColorWheel[blinkWheel_] : fixed;
            out = {c.red, c.green, c.blue, level};
        }
        break;
    }
    case 3: { // spectrum
        spectrumWheel_ = stepValue(true, 192, spectrumWheel_, 1);
        const Rgb c = kColorWheel[spectrumWheel_];
        out = {c.red, c.green, c.blue, level};
        break;
    }
    // Off and any unknown type leave out all zero, which paints the lights black.
    default: // off
        break;
    }
    for (int lightClass : kPaintOrder)
        for (const Linked& d : devices_) {
            // Painting checks lightLinked but not isOpen, and each light of a device gets the same
            // entry.
            if (d.lightClass != lightClass || !d.device->channel().lightLinked()) continue;
            for (int i = 0; i < d.lights; ++i)
                d.device->setLightColor(i, out);
        }
}

} // namespace quasar
