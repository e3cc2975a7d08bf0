// What the virtual device offers hot-plug tests: nodes of other vendors as the HID code sees
// them, permission bits from the moment a node appears, and the control lines for both.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "platform/hid/hid_device.h"
#include "support/temp_dir.h"
#include "vdev/virtual_device.h"

namespace quasar::testing {
namespace {

namespace fs = std::filesystem;

// Masks with 07777 so only the permission bits, including setuid, setgid and sticky, are compared
// and the socket file type bits drop out. A failed stat is a test failure, and the
// zero-initialised struct then yields 0.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(VdevNodes, ForeignDevicesAreListedWithTheirOwnIdsAndNeverAnswer) {
    TempDir temp;
    vdev::VirtualDeviceHost host(temp.path());
    // The foreign device is added before the supported one, so ids follow the order of adding. The
    // host dumps it as model "foreign" with its vendor id in upper-case four-digit hex.
    const int logitech = host.addForeignDevice(0x046D, 0xC52B);
    const int keyboard = host.addDevice(vdev::DeviceModel::Keyboard);
    ASSERT_GE(logitech, 0);
    ASSERT_TRUE(host.start());
    // Both variables point the HID code at the host's sysfs and dev trees, so the enumeration
    // below walks the virtual nodes.
    ScopedEnv sysfs("QUASAR_SYSFS_ROOT", host.sysfsRoot()), dev("QUASAR_DEV_ROOT", host.devRoot());
    EXPECT_TRUE(host.isForeign(logitech));
    EXPECT_FALSE(host.isForeign(keyboard));
    EXPECT_EQ(host.dumpState(logitech)["model"].asString(), "foreign");
    EXPECT_EQ(host.dumpState(logitech)["vendorId"].asString(), "046D");

    HidDevice hid;
    ASSERT_TRUE(hid.enumerateInterfaces());
    std::set<std::string> foreignPaths;
    // Only interfaces whose path carries the foreign vendor id are kept; exactly one is expected.
    while (auto path = hid.nextInterfacePath())
        if (parseVendorId(*path) == 0x046D) foreignPaths.insert(*path);
    ASSERT_EQ(foreignPaths.size(), 1u);
    const std::string path = *foreignPaths.begin();
    // Everything before the first '#' must be the host's node path. The rest of the path carries
    // the ids that parseProductId and parseInterfaceNumber read back.
    EXPECT_EQ(path.substr(0, path.find('#')), host.nodePath(logitech));
    EXPECT_EQ(parseProductId(path), 0xC52B);
    EXPECT_EQ(parseInterfaceNumber(path), 0);

    // It opens, takes a report, and answers nothing.
    ASSERT_TRUE(hid.open(path, {.readAccess = true, .writeAccess = true}));
    // The write of a two-byte report succeeds, but the read with its short timeout fails because
    // the foreign node never replies. openCount then shows the host saw exactly one open on
    // interface 0.
    const std::uint8_t report[2] = {0, 1};
    EXPECT_TRUE(hid.write(report, sizeof report, nullptr, 1000));
    std::uint8_t answer[64];
    EXPECT_FALSE(hid.read(answer, sizeof answer, nullptr, 50));
    EXPECT_EQ(host.openCount(logitech, 0), 1u);
}

TEST(VdevNodes, NodesAppearWholeWithTheirPermissionBits) {
    TempDir temp;
    vdev::VirtualDeviceHost host(temp.path());
    // The mode set here applies to nodes created afterwards. -1 goes back to the default, so the
    // mouse is born with mode 0 and the mousepad with nonzero bits.
    host.setNewNodeMode(0);
    const int mouse = host.addDevice(vdev::DeviceModel::Mouse);
    host.setNewNodeMode(-1);
    const int mousepad = host.addDevice(vdev::DeviceModel::Mousepad);
    ASSERT_GE(mouse, 0);
    ASSERT_GE(mousepad, 0);
    EXPECT_EQ(modeOf(host.nodePath(mouse)), 0u);
    EXPECT_NE(modeOf(host.nodePath(mousepad)), 0u);
    EXPECT_TRUE(fs::is_socket(host.nodePath(mousepad)));
    // No half-made node is left under its making name.
    for (const auto& entry : fs::directory_iterator(host.devRoot()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();

    // A live node's mode can be changed later. After unplug the same call returns false and
    // changes nothing.
    ASSERT_TRUE(host.setNodeMode(mouse, 0660));
    EXPECT_EQ(modeOf(host.nodePath(mouse)), 0660u);
    ASSERT_TRUE(host.unplug(mouse));
    EXPECT_FALSE(host.setNodeMode(mouse, 0666)); // unplugged: no node to change
}

TEST(VdevNodes, ControlLines) {
    TempDir temp;
    vdev::VirtualDeviceHost host(temp.path());
    bool quit = false;
    // Each line returns "ok", "ok <id>" or a reply starting with "error: ". quit is an out flag
    // the commands may set; none of these lines sets it.
    auto run = [&](const std::string& line) { return vdev::runControlCommand(host, line, quit); };
    // Vendor and product are hex, and the last word is a count: three foreign devices take ids 0,
    // 1 and 2. The reply names the first id.
    EXPECT_EQ(run("foreign 046d c52b 3"), "ok 0");
    EXPECT_EQ(host.deviceIds().size(), 3u);
    EXPECT_TRUE(host.isForeign(2));
    EXPECT_EQ(run("newmode 0"), "ok");
    // Under "newmode 0" the keyboard gets the next id, 3, with mode 0. "mode 3 644" reads its mode
    // as octal, giving 0644.
    EXPECT_EQ(run("add keyboard"), "ok 3");
    EXPECT_EQ(modeOf(host.nodePath(3)), 0u);
    EXPECT_EQ(run("newmode default"), "ok");
    EXPECT_EQ(run("mode 3 644"), "ok");
    EXPECT_EQ(modeOf(host.nodePath(3)), 0644u);
    EXPECT_NE(run("list").find("\"model\":\"foreign\""), std::string::npos) << run("list");

    for (const char* line : {"foreign", "foreign 046d", "foreign zz 1", "foreign 1 10000",
                             "foreign 1 2 0", "foreign 1 2 1001", "mode 3", "mode 3 9",
                             "mode 99 644", "newmode", "newmode 8", "newmode 17777"})
        EXPECT_EQ(run(line).rfind("error: ", 0), 0u) << line;
    // Each malformed line must answer with a reply that begins "error: " (rfind at 0 is a prefix
    // test). That includes counts 0 and 1001, a five-digit product, a non-octal mode, a mode above
    // 07777 and the unknown device 99, and none of them may add a device.
    EXPECT_EQ(host.deviceIds().size(), 4u); // the refused lines added nothing
    EXPECT_FALSE(quit);
}

} // namespace
} // namespace quasar::testing
