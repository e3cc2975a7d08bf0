#pragma once
// A virtual keyboard (cable and receiver twins of one physical keyboard), a keyboard object set up
// without a page whose data live in a temporary folder, and helpers to give it macros and
// profiles and to look at what reached the keyboard.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/commands.h"
#include "devicelink/vdev_fixture.h"
#include "devices/keyboard_device.h"
#include "keymodel/factory_tables.h"
#include "profiles/data_folders.h"
#include "profiles/profile_library.h"
#include "profiles/side_stores.h"

namespace quasar::testing {

class KeyboardTest : public VdevTest {
protected:
    using Reports = std::vector<std::vector<std::uint8_t>>;
    static constexpr int kCableRow = 0;
    static constexpr int kReceiverRow = 2;

    void SetUp() override {
        data_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", temp_.file("data"));
        config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", temp_.file("config"));
    }

    // Plugs a keyboard and its receiver twin (one memory), or only one of them.
    void plugKeyboard(bool cable = true, bool receiver = true) {
        slots_ = InterfaceSlots();
        sysfs_.reset(); // restore the roots before the next host sets them again
        dev_.reset();
        host_.reset();
        host_ = std::make_unique<vdev::VirtualDeviceHost>(temp_.file("vd"));
        cableId_ = receiverId_ = -1;
        if (cable) {
            cableId_ = host_->addDevice(Model::Keyboard);
            ASSERT_GE(cableId_, 0);
            ids_[Model::Keyboard] = cableId_;
        }
        if (receiver) {
            receiverId_ = host_->addDevice(Model::KeyboardReceiver, cableId_);
            ASSERT_GE(receiverId_, 0);
            ids_[Model::KeyboardReceiver] = receiverId_;
        }
        ASSERT_TRUE(host_->start());
        sysfs_ = std::make_unique<ScopedEnv>("QUASAR_SYSFS_ROOT", host_->sysfsRoot());
        dev_ = std::make_unique<ScopedEnv>("QUASAR_DEV_ROOT", host_->devRoot());
    }

    // A keyboard object on the selected profile of the library; connected (channel open on the
    // row) when row >= 0.
    std::unique_ptr<CZentrovaKeyboardDevice> makeKeyboard(int row = kCableRow,
                                                          ChannelTimeouts timeouts = {}) {
        auto kb = std::make_unique<CZentrovaKeyboardDevice>(timeouts);
        InterfaceSlot identity;
        static_cast<SupportedInterface&>(identity) = SupportedInterfaceTable[kCableRow];
        if (row >= 0) static_cast<SupportedInterface&>(identity) = SupportedInterfaceTable[row];
        kb->setUpWithoutPage(identity);
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        kb->setCurrentProfileName(library.selectedUuid());
        if (row >= 0) {
            std::string path = pathOfRow(row);
            EXPECT_FALSE(path.empty());
            EXPECT_TRUE(openChannel(kb->channel(), path,
                                    connectionModeOfKind(SupportedInterfaceTable[row].kind)));
            kb->setReceiverMode(row == kReceiverRow);
        }
        return kb;
    }

    std::string keyboardFolder() { return userDataFolder("keyboard"); }

    // Adds macros with the given event counts (event i: key down/up alternately, button 4 + i,
    // type 1, delay 10 * i).
    void makeMacros(const std::vector<int>& eventCounts) {
        MacroStore store(keyboardFolder());
        store.load();
        for (int count : eventCounts) {
            int index = store.newMacro();
            ASSERT_GE(index, 0);
            std::vector<MacroStepInput> steps;
            for (int i = 0; i < count; ++i) {
                Json::Value e(Json::objectValue);
                e["Action"] = i % 2 == 0 ? "down" : "up";
                e["Button"] = 4 + i;
                e["Type"] = 1;
                steps.push_back({e, std::to_string(10 * i)});
            }
            ASSERT_TRUE(store.saveSteps(index, steps));
        }
    }

    // `count` light effects of the user's (effects 31 on, as the lighting page numbers them),
    // each one step of a steady colour.
    void makeUserLightEffects(int count) {
        std::filesystem::create_directories(keyboardFolder());
        std::string list;
        for (int i = 0; i < count; ++i) {
            const std::string guid = "user" + std::to_string(i);
            list += (i ? "," : "") + std::string(R"({"LightName":"Mine )") + std::to_string(i) +
                    R"(","Guid":")" + guid + "\"}";
            std::ofstream(keyboardFolder() + guid + ".light")
                << R"({"LEDEffectList":[{"LEDREGMode":1,"LEDBrightness":2,"red":9,"green":8,)"
                   R"("blue":7,"Time":500}]})";
        }
        std::ofstream(keyboardFolder() + "norvo_light.config")
            << R"({"LightInfo":[[)" << list << "]]}";
    }

    // Commands of one code the keyboard received, oldest first.
    std::vector<std::vector<std::uint8_t>> commandsOf(std::uint8_t code) {
        std::vector<std::vector<std::uint8_t>> out;
        for (int id : {cableId_, receiverId_})
            for (auto& r : id < 0 ? Reports{} : host_->receivedReports(id))
                if (r.size() > 3 && r[0] == vdev::kCommandReportId && r[3] == code)
                    out.push_back(r);
        return out;
    }
    std::vector<std::uint8_t> allCodes() {
        std::vector<std::uint8_t> out;
        for (int id : {cableId_, receiverId_})
            for (auto& r : id < 0 ? Reports{} : host_->receivedReports(id))
                if (r.size() > 3 && r[0] == vdev::kCommandReportId) out.push_back(r[3]);
        return out;
    }
    void clearReceived() {
        for (int id : {cableId_, receiverId_})
            if (id >= 0) host_->clearReceived(id);
    }

    // Entry index of key j's factory action in the table the keyboard reports (-1 when absent).
    int entryOfKey(const vdev::DeviceMemory& m, int key) {
        const FactoryAction f = KeyPositionTable[key];
        const int e = m.info[5];
        for (int k = 0; k < e; ++k)
            if (m.factoryKeyTable[3 * k] == f.kind && m.factoryKeyTable[3 * k + 1] == f.p1 &&
                m.factoryKeyTable[3 * k + 2] == f.p2)
                return k;
        return -1;
    }

    std::unique_ptr<ScopedEnv> data_, config_;
    int cableId_ = -1;
    int receiverId_ = -1;
};

} // namespace quasar::testing
