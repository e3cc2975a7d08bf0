#pragma once
// The keyboard object on its real page: the skin's keyboard layout built as Qt widgets
// (offscreen) in a window of its own, the object bound to it. A test program registers one
// QtPageEnvironment, which makes the program's Qt toolkit (g_tk).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/keyboard_fixture.h"
#include "shell/toolkit/qt/qt_toolkit.h"

namespace quasar::testing {

// The test program's toolkit, while its environment is up.
inline ui::Toolkit* g_tk = nullptr;

class QtPageEnvironment : public ::testing::Environment {
public:
    // programName: what the toolkit is told the program is called.
    explicit QtPageEnvironment(std::string programName) : name_(std::move(programName)) {}
    void SetUp() override {
        static int argc = 1;
        static char* argv[] = {name_.data(), nullptr};
        tk_ = ui::createQtToolkit(argc, argv);
        g_tk = tk_.get();
    }
    void TearDown() override {
        g_tk = nullptr;
        tk_.reset();
    }

private:
    std::string name_;
    std::unique_ptr<ui::Toolkit> tk_;
};

// A window showing the keyboard's page layout (nullptr, with a test failure, when it cannot be
// built).
inline std::unique_ptr<ui::Window> openKeyboardPage() {
    auto window = g_tk->createWindow(DeviceViewTable[1].pageLayoutFile);
    EXPECT_TRUE(window) << "the keyboard page layout cannot be built";
    return window;
}

// A keyboard object from KeyboardTest::makeKeyboard (on the library's selected profile,
// connected through row when row >= 0) bound to the page in window. Its profile is not loaded
// yet.
inline void bindToPage(CZentrovaKeyboardDevice& kb, ui::Window& window) {
    const DeviceView& view = DeviceViewTable[1];
    kb.setMainWindow(&window, window.root());
    kb.setKeyCount(view.keyCount);
    kb.setLightCount(view.lightCount);
    kb.bindPageWidgets();
}

} // namespace quasar::testing
