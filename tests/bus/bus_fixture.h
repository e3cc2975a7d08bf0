#pragma once
// A private message bus for a test (its own dbus-daemon, never the user's), and the test's
// "program": a thread running the headless toolkit's loop as the window thread, with a device
// directory of real keyboard objects on the virtual keyboard.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/keyboard_device.h"
#include "profiles/jsonfileio.h"
#include "profiles/profile_library.h"
#include "shell/device_directory.h"
#include "shell/toolkit/headless.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace quasar::testing {

// The keyboard objects the test made, as the device manager would list them. Runs on the window
// thread like the real one.
class KeyboardDirectory : public DeviceDirectory {
public:
    struct Entry {
        std::unique_ptr<CZentrovaKeyboardDevice> device;
        bool online = false;
    };

    void add(std::unique_ptr<CZentrovaKeyboardDevice> device, bool online) {
        CZentrovaUSBDevice* raw = device.get();
        entries_.push_back({std::move(device), online});
        deviceChanged(raw, true);
    }
    void remove(CZentrovaUSBDevice* device) {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.device.get() == device; });
        if (it == entries_.end()) return;
        auto gone = std::move(it->device);
        entries_.erase(it);
        deviceChanged(gone.get(), false);
    }
    void setOnline(CZentrovaUSBDevice* device, bool online) {
        for (auto& e : entries_)
            if (e.device.get() == device) e.online = online;
        deviceChanged(device, true);
    }
    CZentrovaKeyboardDevice* keyboard(std::size_t i) const { return entries_.at(i).device.get(); }
    // The interfaces the test's program has claimed.
    std::vector<ClaimedInterface> claimed;
    std::vector<ClaimedInterface> claimedInterfaces() const override { return claimed; }
    std::size_t size() const { return entries_.size(); }
    int selectCalls = 0;

    std::vector<CZentrovaUSBDevice*> devices() const override {
        std::vector<CZentrovaUSBDevice*> out;
        for (const auto& e : entries_)
            out.push_back(e.device.get());
        return out;
    }
    std::vector<CZentrovaKeyboardDevice*> keyboards() const override {
        std::vector<CZentrovaKeyboardDevice*> out;
        for (const auto& e : entries_)
            out.push_back(e.device.get());
        return out;
    }
    CZentrovaUSBDevice* currentDevice() const override {
        return entries_.empty() ? nullptr : entries_.front().device.get();
    }
    CDeviceProfileUI* profileBarOf(CZentrovaUSBDevice*) const override { return nullptr; }
    DeviceSummary summarize(CZentrovaUSBDevice* device) const override {
        DeviceSummary s;
        for (const auto& e : entries_) {
            if (e.device.get() != device) continue;
            s.device = device;
            s.className = "keyboard";
            s.kind = e.device->deviceIdentity().kind;
            s.receiver = e.device->receiverMode();
            s.connected = e.device->channel().isOpen();
            s.online = e.online;
            s.profileUuid = e.device->profileName();
            ProfileLibrary library("keyboard");
            library.loadProfileList();
            for (const auto& entry : library.entries())
                if (entry.uuid == s.profileUuid) s.profileName = entry.name;
        }
        return s;
    }
    bool contains(const CZentrovaUSBDevice* device) const override {
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.device.get() == device; });
    }
    int selectProfile(CZentrovaUSBDevice* device, int index, std::string& error) override {
        ++selectCalls;
        auto* kb = find(device);
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        if (!kb || index < 0 || index >= static_cast<int>(library.entries().size())) {
            error = "no such profile";
            return -1;
        }
        if (!library.selectProfile(index)) {
            error = "the profile list could not be written";
            return -1;
        }
        kb->setCurrentProfileName(library.selectedUuid());
        const int status = apply(*kb, error);
        profileChanged(device);
        return status;
    }
    int applyCurrentProfile(CZentrovaUSBDevice* device, std::string& error) override {
        auto* kb = find(device);
        if (!kb) return -1;
        return apply(*kb, error);
    }

private:
    CZentrovaKeyboardDevice* find(CZentrovaUSBDevice* device) const {
        for (const auto& e : entries_)
            if (e.device.get() == device) return e.device.get();
        return nullptr;
    }
    // Without a device the selection is only stored, as the window does with an unplugged one.
    static int apply(CZentrovaKeyboardDevice& kb, std::string& error) {
        if (!kb.channel().isOpen()) {
            kb.loadProfile();
            return 0;
        }
        const auto result = kb.applyProfileToDevice();
        if (result.ok()) return 0;
        if (!result.message.empty()) {
            error = result.message;
            return -1;
        }
        error = "the keyboard refused " + result.failure.step;
        return result.failure.status < 0 ? result.failure.status : -101;
    }

    std::vector<Entry> entries_;
};

// The window thread of the test's program: a thread running the headless toolkit's loop.
class ProgramThread {
public:
    ProgramThread() {
        thread_ = std::thread([this] {
            ui::HeadlessToolkit toolkit;
            {
                std::lock_guard lock(m_);
                toolkit_ = &toolkit;
            }
            cv_.notify_all();
            toolkit.runLoop();
            // Work still queued runs before the toolkit goes, so nothing made there outlives it.
            toolkit.processEvents();
            // The toolkit goes only once the thread that ended the loop is done with it.
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return quitReturned_; });
            toolkit_ = nullptr;
        });
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return toolkit_ != nullptr; });
    }
    ~ProgramThread() {
        toolkit_->quit();
        {
            std::lock_guard lock(m_);
            quitReturned_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    ui::Toolkit& toolkit() { return *toolkit_; }
    // Runs fn on the window thread and waits for it.
    void run(const std::function<void()>& fn) { ASSERT_TRUE(toolkit_->send(fn)); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    ui::Toolkit* toolkit_ = nullptr;
    bool quitReturned_ = false;
    std::thread thread_;
};

} // namespace quasar::testing
