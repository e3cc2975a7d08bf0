// The virtual device against plain socket clients, the real hidraw code and the program itself.

#include <gtest/gtest.h>
#include <json/reader.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "keymodel/factory_tables.h"
#include "node_client.h"
#include "platform/hid/hid_device.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "vdev/device_model.h"
#include "vdev/virtual_device.h"

namespace fs = std::filesystem;

namespace quasar::testing {
namespace {

using vdev::DeviceModel;
using Bytes = std::vector<std::uint8_t>;

// The six models that the sysfs check, the HID enumeration and the random-report run each loop
// over. A model left out of this list is skipped by all three.
constexpr DeviceModel kAllModels[] = {DeviceModel::Keyboard, DeviceModel::KeyboardReceiver,
                                      DeviceModel::Mouse,    DeviceModel::MouseReceiver,
                                      DeviceModel::Mousepad, DeviceModel::Headset};

// Reads a whole file as raw bytes. Binary mode keeps report descriptors byte for byte. A file that
// cannot be opened yields an empty string rather than an error, so the EXPECT that follows reports
// it as a plain mismatch.
std::string readText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Parses one JSON text and drops the error text. A malformed dump or list therefore shows up only
// as failing checks on the fields or sizes the caller reads from the returned value.
Json::Value parseJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(b, in, &v, &errors);
    return v;
}

// Copies n bytes starting at `at`. There is no bounds check, so callers must keep at + n within v.
// Answers are 64 bytes and are sliced from byte 8 for at most 56 bytes.
Bytes slice(const Bytes& v, std::size_t at, std::size_t n) {
    return Bytes(v.begin() + at, v.begin() + at + n);
}

// Deterministic test data where byte i is seed + 7i modulo 256, so pattern(3, 5) gives 5, 12, 19.
// A different seed gives different bytes, which lets a stale or misplaced write show up in a
// comparison.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return b;
}

// Every answer is a whole report with the request's code, a status and a valid checksum.
void expectWellFormedAnswer(const Bytes& a, std::uint8_t code, std::uint8_t status) {
    // A whole answer is 64 bytes. Byte 0 is report number 4, bytes 1 and 2 hold the checksum, byte
    // 3 echoes the command code, byte 7 carries the status, and the payload starts at byte 8.
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a[0], 4);
    EXPECT_EQ(a[3], code);
    EXPECT_EQ(a[7], status);
    // The checksum is stored low byte first in bytes 1 and 2, and it must equal reportChecksum
    // computed over the answer itself.
    EXPECT_EQ(a[1] | (a[2] << 8), vdev::reportChecksum(a.data()));
}

// Fixture that owns a temporary root and, from the first add on, the virtual device host built on
// it. start, host, sys, connect and hidDir all dereference host_, so every test calls add (or
// nothing at all) before using them.
class VdevTest : public ::testing::Test {
protected:
    int add(DeviceModel model) {
        // The host is created lazily by the first add. By the time that add returns, leftovers of
        // an earlier run under the root have been cleared, as LeftoversOfAKilledRunAreCleared
        // checks.
        if (!host_) host_ = std::make_unique<vdev::VirtualDeviceHost>(temp_.path());
        const int id = host_->addDevice(model);
        // A negative id means the host refused the model. The EXPECT names the model, but the id
        // is still returned, so later calls receive -1.
        EXPECT_GE(id, 0) << vdev::modelName(model);
        return id;
    }
    void start() { ASSERT_TRUE(host_->start()); }
    vdev::VirtualDeviceHost& host() { return *host_; }
    fs::path sys() const { return host_->sysfsRoot(); }

    // Each call makes a new connection to the device's command node. Connection failure is only
    // EXPECTed, so the test goes on and fails at its first transact.
    std::unique_ptr<NodeClient> connect(int id) {
        auto c = std::make_unique<NodeClient>(host_->nodePath(id));
        EXPECT_TRUE(c->connected());
        return c;
    }
    // The HID device directory of the device's command node, through the class link.
    fs::path hidDir(int id) {
        // Follows the class/hidraw symlink the way a scanner of sysfs would. canonical resolves it
        // to the real HID device directory, whose name changes when a replug creates a new
        // instance.
        const fs::path link =
            sys() / "class/hidraw" / ("hidraw" + std::to_string(host_->hidrawNumber(id)));
        return fs::canonical(link / "device");
    }

    TempDir temp_;
    std::unique_ptr<vdev::VirtualDeviceHost> host_;
};

TEST_F(VdevTest, SysfsTreeLooksLikeTheKernels) {
    // Maps each id to its model so every node is checked against the identity it was added with.
    // std::map visits the devices in id order.
    std::map<int, DeviceModel> ids;
    for (DeviceModel m : kAllModels)
        ids[add(m)] = m;
    start();
    // Collects the hidraw numbers of all devices. insert().second is false on a repeat, so two
    // devices sharing a number fail here.
    std::set<int> hidrawNumbers;
    for (auto [id, model] : ids) {
        SCOPED_TRACE(vdev::modelName(model));
        const vdev::ModelIdentity ident = vdev::modelIdentity(model);
        const int n = host().hidrawNumber(id);
        ASSERT_GE(n, 0);
        EXPECT_TRUE(hidrawNumbers.insert(n).second) << "hidraw number used twice";
        const std::string node = "hidraw" + std::to_string(n);
        const fs::path link = sys() / "class/hidraw" / node;
        ASSERT_TRUE(fs::is_symlink(link));
        // rfind(prefix, 0) == 0 is a starts-with test. The class link must be relative and point
        // into ../../devices/, as the kernel's links do.
        EXPECT_EQ(fs::read_symlink(link).string().rfind("../../devices/", 0), 0u)
            << fs::read_symlink(link);
        // Resolving the link gives the hidraw directory itself. Its uevent must carry the minor
        // number and the node name, each matched with its newline so MINOR=1 cannot match inside
        // MINOR=12.
        const fs::path raw = fs::canonical(link);
        EXPECT_EQ(raw.filename(), node);
        const std::string rawEvent = readText(raw / "uevent");
        EXPECT_NE(rawEvent.find("MINOR=" + std::to_string(n) + "\n"), std::string::npos)
            << rawEvent;
        EXPECT_NE(rawEvent.find("DEVNAME=" + node + "\n"), std::string::npos) << rawEvent;

        const fs::path hid = hidDir(id);
        // The layout expected is HID device dir / hidraw / hidrawN, so the HID directory sits two
        // levels above the node. Its name must start with bus 0003, both IDs in four upper-case
        // hex digits, and a dot before the instance number.
        EXPECT_EQ(hid, raw.parent_path().parent_path());
        char vidPid[32];
        std::snprintf(vidPid, sizeof vidPid, "%04X:%04X", ident.vendorId, ident.productId);
        EXPECT_EQ(hid.filename().string().rfind("0003:" + std::string(vidPid) + ".", 0), 0u) << hid;
        // The HID uevent is searched line by line. HID_ID and MODALIAS use eight-digit IDs,
        // HID_UNIQ is empty, and the interface shows up as a path ending in /inputN.
        const std::string uevent = readText(hid / "uevent");
        char hidId[64], modalias[64];
        std::snprintf(hidId, sizeof hidId, "HID_ID=0003:%08X:%08X\n", ident.vendorId,
                      ident.productId);
        std::snprintf(modalias, sizeof modalias, "MODALIAS=hid:b0003g0001v%08Xp%08X\n",
                      ident.vendorId, ident.productId);
        for (const std::string& line : {std::string("DRIVER=hid-generic\n"), std::string(hidId),
                                        "HID_NAME=" + std::string(ident.productName) + "\n",
                                        "/input" + std::to_string(ident.interfaceNumber) + "\n",
                                        std::string("HID_UNIQ=\n"), std::string(modalias)})
            EXPECT_NE(uevent.find(line), std::string::npos) << line << " in\n" << uevent;
        const std::string descriptor = readText(hid / "report_descriptor");
        // The report_descriptor file must equal the model's descriptor byte for byte. The HID
        // layer derives usage pages and report lengths from these bytes in
        // HidLayerSeesEveryClaimedInterface.
        EXPECT_EQ(Bytes(descriptor.begin(), descriptor.end()), vdev::reportDescriptor(model));

        char text[16];
        // bInterfaceNumber lives in the USB interface directory above the HID device as two
        // lower-case hex digits, so interface 1 reads "01\n". The USB device directory one level
        // further up holds the IDs in four lower-case digits.
        std::snprintf(text, sizeof text, "%02x\n", ident.interfaceNumber);
        EXPECT_EQ(readText(hid.parent_path() / "bInterfaceNumber"), text);
        const fs::path usb = hid.parent_path().parent_path();
        std::snprintf(text, sizeof text, "%04x\n", ident.vendorId);
        EXPECT_EQ(readText(usb / "idVendor"), text);
        std::snprintf(text, sizeof text, "%04x\n", ident.productId);
        EXPECT_EQ(readText(usb / "idProduct"), text);
        // bcdDevice 0102 here is the versionNumber 0x0102 that the HID layer test reads through
        // HidDevice::attributes.
        EXPECT_EQ(readText(usb / "bcdDevice"), "0102\n");

        // The node under the dev root is a Unix socket rather than a character device, and
        // nodePath returns exactly that path.
        EXPECT_TRUE(fs::is_socket(fs::path(host().devRoot()) / node));
        EXPECT_EQ(host().nodePath(id), (fs::path(host().devRoot()) / node).string());
    }
}

// Builds, before any host exists, the tree a killed run would leave behind: a USB interface
// directory, a class link hidraw7 pointing under it, a dev/hidraw7 file, and one unrelated file in
// dev.
TEST_F(VdevTest, LeftoversOfAKilledRunAreCleared) {
    const fs::path root = temp_.path();
    const fs::path oldUsb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-9/1-9:1.1";
    fs::create_directories(oldUsb);
    fs::create_directories(root / "sys/class/hidraw");
    fs::create_directories(root / "dev");
    fs::create_directory_symlink(
        "../../devices/pci0000:00/0000:00:14.0/usb1/1-9/1-9:1.1/x/hidraw/hidraw7",
        root / "sys/class/hidraw/hidraw7");
    // dev/hidraw7 is a regular file here, not a socket; it must still be removed because its name
    // matches a node name.
    std::ofstream(root / "dev/hidraw7") << "";
    std::ofstream(root / "dev/keep.txt") << "not ours";
    // The first add creates the host. Only after this call may the tree be expected clean.
    add(DeviceModel::Mouse);
    // symlink_status checks the link itself. exists() on a dangling link would be false even if
    // the link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "sys/class/hidraw/hidraw7")));
    EXPECT_FALSE(fs::exists(root / "dev/hidraw7"));
    // The parent directory 1-9 must be gone too, not only the interface directory inside it.
    EXPECT_FALSE(fs::exists(oldUsb.parent_path()));
    // A file whose name is not a node name stays, so the cleanup in dev is limited to names like
    // hidrawN.
    EXPECT_TRUE(fs::exists(root / "dev/keep.txt"));
    // The mouse got id 0, and its node socket exists right after add, before start has run.
    EXPECT_TRUE(fs::is_socket(host().nodePath(0)));
}

// The real hidraw code finds every interface the program claims: the 11 rows of supported
// interfaces with their usage pages, and report lengths of 64 on the command collection.
TEST_F(VdevTest, HidLayerSeesEveryClaimedInterface) {
    for (DeviceModel m : kAllModels)
        add(m);
    start();
    // Points the HID layer at the host's sysfs and dev trees instead of the machine's own while
    // these objects live. Both are set before enumerateInterfaces reads them.
    ScopedEnv sysEnv("QUASAR_SYSFS_ROOT", host().sysfsRoot());
    ScopedEnv devEnv("QUASAR_DEV_ROOT", host().devRoot());

    struct Row {
        std::uint16_t vid, pid, mi, col, usagePage, usage;
    };
    // Each row names one interface by vendor, product, interface and collection, with the usage
    // page and usage its caps must report. Column col 0 means the path carries no collection
    // suffix.
    const Row rows[] = {
        {0x320F, 0x5064, 1, 4, 0xFF1C, 0x0092}, {0x320F, 0x5064, 1, 3, 0x000C, 0x0001},
        {0x320F, 0x5001, 1, 4, 0xFF1C, 0x0092}, {0x320F, 0x5001, 1, 3, 0x000C, 0x0001},
        {0x320F, 0x221C, 1, 4, 0xFF1C, 0x0092}, {0x320F, 0x221C, 1, 3, 0x000C, 0x0001},
        {0x320F, 0x221D, 1, 4, 0xFF1C, 0x0092}, {0x320F, 0x221D, 1, 3, 0x000C, 0x0001},
        {0x320F, 0x1004, 1, 4, 0xFF1C, 0x0092}, {0x320F, 0x1004, 1, 3, 0x000C, 0x0001},
        {0x0C76, 0x1630, 3, 0, 0x000C, 0x0001},
    };
    // Every path is collected before matching, so each row scans the whole list. A duplicate then
    // shows as found == 2.
    HidDevice list;
    ASSERT_TRUE(list.enumerateInterfaces());
    std::vector<std::string> paths;
    while (auto p = list.nextInterfacePath())
        paths.push_back(*p);
    // Five vendor devices with four collections, the headset's one, two boot-keyboard interfaces.
    EXPECT_EQ(paths.size(), 5u * 4 + 1 + 2);

    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.pid << " col " << row.col);
        int found = 0;
        for (const std::string& path : paths) {
            // Matching uses the fields parsed from the path rather than string comparison, so the
            // checks do not depend on how the path text is laid out.
            if (parseVendorId(path) != row.vid || parseProductId(path) != row.pid ||
                parseInterfaceNumber(path) != row.mi || parseCollectionNumber(path) != row.col)
                continue;
            ++found;
            if (row.col == 0) {
                EXPECT_EQ(path.find("&col"), std::string::npos) << path;
            }
            HidDevice dev;
            // Each match is opened with the same flags so every interface is tested under one
            // access mode. A failed open stops the test and prints the path.
            ASSERT_TRUE(dev.open(path, {.readAccess = true,
                                        .writeAccess = true,
                                        .overlapped = true,
                                        .shareReadOnly = true}))
                << path;
            EXPECT_EQ(dev.attributes().vendorId, row.vid);
            EXPECT_EQ(dev.attributes().productId, row.pid);
            EXPECT_EQ(dev.attributes().versionNumber, 0x0102);
            EXPECT_EQ(dev.caps().usagePage, row.usagePage);
            EXPECT_EQ(dev.caps().usage, row.usage);
            // Report lengths are checked only on collection 4, the command collection the header
            // comment names.
            if (row.col == 4) {
                EXPECT_EQ(dev.caps().inputReportByteLength, 64);
                EXPECT_EQ(dev.caps().outputReportByteLength, 64);
            }
        }
        // Exactly one match per row rules out both a missing interface and an interface listed
        // twice.
        EXPECT_EQ(found, 1);
    }
}

// Event codes go as report 3 to every client of the node, and decode to the code itself.
TEST_F(VdevTest, EventReachesEveryClientAndDecodesToItsCode) {
    // Adds one keyboard; the node then has three readers: two plain socket clients and one
    // HID-layer listener on the event collection, interface 1 collection 3.
    const int kb = add(DeviceModel::Keyboard);
    start();
    ScopedEnv sysEnv("QUASAR_SYSFS_ROOT", host().sysfsRoot());
    ScopedEnv devEnv("QUASAR_DEV_ROOT", host().devRoot());
    auto a = connect(kb);
    auto b = connect(kb);
    HidDevice listener;
    HidDevice list;
    ASSERT_TRUE(list.enumerateInterfaces());
    std::string eventPath;
    while (auto p = list.nextInterfacePath())
        if (parseInterfaceNumber(*p) == 1 && parseCollectionNumber(*p) == 3) eventPath = *p;
    ASSERT_TRUE(listener.open(
        eventPath,
        {.readAccess = true, .writeAccess = true, .overlapped = true, .shareReadOnly = true}))
        << eventPath;
    // The host counts a connection only once it has taken it. Waiting for all three keeps an event
    // from being sent before a client is counted, which would make that client miss it.
    ASSERT_TRUE(waitUntil([&] { return host().clientCount(kb) == 3; }));

    // The codes include 0xFFFF to cover the top of the 16-bit range.
    for (std::uint16_t code : {std::uint16_t(0x0401), std::uint16_t(0x0505), std::uint16_t(0x11A3),
                               std::uint16_t(0xFFFF)}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(host().sendEvent(kb, code));
        // The expected report is number 3 followed by the code low byte first, so 0x11A3 becomes
        // {3, 0xA3, 0x11}.
        const Bytes expected{3, static_cast<std::uint8_t>(code & 0xFF),
                             static_cast<std::uint8_t>(code >> 8)};
        EXPECT_EQ(a->receive(), expected);
        EXPECT_EQ(b->receive(), expected);
        // The buffer is sized to the collection's input report length. got is the number of bytes
        // read, and unpacking must yield a first data item whose first usage equals the code.
        std::vector<std::uint8_t> report(listener.caps().inputReportByteLength);
        std::uint32_t got = 0;
        ASSERT_TRUE(listener.read(report.data(), report.size(), &got, 2000));
        ASSERT_TRUE(listener.unpackInputReport(report.data(), got));
        auto& items = listener.dataItems(HidReportKind::Input);
        ASSERT_FALSE(items.empty());
        ASSERT_FALSE(items[0].usages.empty());
        EXPECT_EQ(items[0].usages[0], code);
    }
}

// A write per memory area lands at its offset, and reads answer with the area's bytes.
TEST_F(VdevTest, EveryAreaIsWrittenAndReadAtItsOffset) {
    // Three devices, because the areas differ: the keyboard has key table, colours, light frame
    // and macro; the mouse has recoil; the pad has its shorter settings.
    const int kb = add(DeviceModel::Keyboard);
    const int mouse = add(DeviceModel::Mouse);
    const int pad = add(DeviceModel::Mousepad);
    start();
    using Area = std::vector<std::uint8_t> vdev::DeviceMemory::*;
    struct Case {
        int device;
        std::uint8_t write, read; // read 0: checked in memory only
        std::uint16_t offset;
        std::uint8_t length;
        Area area;
    } cases[] = {
        {kb, vdev::CmdWriteSettings, vdev::CmdReadSettings, 25, 26, &vdev::DeviceMemory::settings},
        {kb, vdev::CmdWriteKeyTable, 0, 56, 56, &vdev::DeviceMemory::keyTable},
        {kb, vdev::CmdWriteKeyColors, 0, 0, 56, &vdev::DeviceMemory::colors},
        {kb, vdev::CmdSendLightFrame, 0, 448, 56, &vdev::DeviceMemory::lightFrame},
        {kb, vdev::CmdWriteMacroData, 0, 2000, 48, &vdev::DeviceMemory::macro},
        {mouse, vdev::CmdWriteSettings, vdev::CmdReadSettings, 128, 56,
         &vdev::DeviceMemory::settings},
        {mouse, vdev::CmdWriteRecoilData, 0, 56, 56, &vdev::DeviceMemory::recoil},
        {pad, vdev::CmdWriteSettings, vdev::CmdReadSettings, 0, 21, &vdev::DeviceMemory::settings},
    };
    // One client per device, made before the loop so all writes to a device share one connection.
    std::map<int, std::unique_ptr<NodeClient>> clients;
    for (int id : {kb, mouse, pad})
        clients[id] = connect(id);
    // seed grows by 13 before each use, so the cases get seeds 14, 27, 40 and so on, and their
    // data differ.
    std::uint8_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "device " << c.device << " command " << int(c.write));
        NodeClient& client = *clients[c.device];
        const Bytes data = pattern(c.length, seed += 13);
        // Write first, then compare the host's memory snapshot at the same offset. This catches a
        // write that answers status 0 but lands elsewhere.
        auto answer = client.transact(vdev::makeRequest(c.write, c.length, c.offset, data.data()));
        ASSERT_TRUE(answer);
        expectWellFormedAnswer(*answer, c.write, 0);
        const vdev::DeviceMemory m = host().memory(c.device);
        EXPECT_EQ(slice(m.*c.area, c.offset, c.length), data);
        // Only areas with a read command are read back. The payload of the answer starts at byte
        // 8.
        if (c.read) {
            answer = client.transact(vdev::makeRequest(c.read, c.length, c.offset));
            ASSERT_TRUE(answer);
            expectWellFormedAnswer(*answer, c.read, 0);
            EXPECT_EQ(slice(*answer, 8, c.length), data);
        }
    }
    // One light frame was sent, so the counter is 1.
    EXPECT_EQ(host().memory(kb).lightFrames, 1u);
    // Settings, key table and macro written without a bracket; colours and frames need none.
    EXPECT_EQ(host().memory(kb).unbracketedWrites, 3u);
    // The dump reports the same counter as the memory snapshot.
    EXPECT_EQ(host().dumpState(kb)["unbracketedWrites"].asUInt(), 3u);

    // Read-only areas: the information block in one report, status, key-LED map.
    NodeClient& k = *clients[kb];
    // A snapshot to compare the read-only areas against; they are read at fixed offsets below.
    const vdev::DeviceMemory m = host().memory(kb);
    // By cable the information block comes back whole: 34 bytes at offset 0 in one request, the
    // shape ReportShapesEachLinkTakes requires for this link.
    auto info = k.transact(vdev::makeRequest(vdev::CmdReadDeviceInfo, 34, 0));
    ASSERT_TRUE(info);
    expectWellFormedAnswer(*info, vdev::CmdReadDeviceInfo, 0);
    EXPECT_EQ(slice(*info, 8, 34), Bytes(m.info.begin(), m.info.end()));
    auto status = k.transact(vdev::makeRequest(vdev::CmdReadStatus, 6, 0));
    ASSERT_TRUE(status);
    // Status is read as 6 bytes. Answer byte 8 is status byte 0, expected to be 100 on a fresh
    // keyboard.
    EXPECT_EQ(slice(*status, 8, 6), slice(m.status, 0, 6));
    EXPECT_EQ((*status)[8], 100); // charge
    // The LED map is read at offset 56 and compared with memory from 56, which shows the offset is
    // honoured on reads as well as on writes.
    auto leds = k.transact(vdev::makeRequest(vdev::CmdReadKeyLedMap, 56, 56));
    ASSERT_TRUE(leds);
    EXPECT_EQ(slice(*leds, 8, 56), slice(m.keyLedMap, 56, 56));

    // Bracket and lighting flags.
    for (std::uint8_t code : {vdev::CmdConfigBegin, vdev::CmdHostLightingOn}) {
        auto a = k.transact(vdev::makeRequest(code, 0, 0));
        ASSERT_TRUE(a);
        expectWellFormedAnswer(*a, code, 0);
    }
    EXPECT_TRUE(host().memory(kb).configOpen);
    EXPECT_TRUE(host().memory(kb).hostLighting);
    // Closing the bracket clears configOpen and counts one end.
    ASSERT_TRUE(k.transact(vdev::makeRequest(vdev::CmdConfigEnd, 0, 0)));
    EXPECT_FALSE(host().memory(kb).configOpen);
    EXPECT_EQ(host().memory(kb).configEnds, 1u);
}

// The key tables hold every factory action within the first E entries, in the device's own
// order, and each key found has a LED.
TEST_F(VdevTest, FactoryKeyTablesHoldEveryActionInDeviceOrder) {
    // Each case pairs a model with a factory action array. The keyboard checks the first 126 keys
    // of KeyPositionTable; the mouse receiver checks its whole table.
    struct Case {
        DeviceModel model;
        const FactoryAction* actions;
        std::size_t count;
    } cases[] = {
        {DeviceModel::Keyboard, KeyPositionTable.data(), 126},
        {DeviceModel::MouseReceiver, MouseDefaultKeyTable.data(), MouseDefaultKeyTable.size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(vdev::modelName(c.model));
        // factoryMemory builds fresh memory for a model without any host or socket.
        const vdev::DeviceMemory m = vdev::factoryMemory(c.model);
        EXPECT_EQ(m.keyTable, m.factoryKeyTable) << "the user's table starts as the factory's";
        // E is info byte 5 and each entry takes three bytes, so E * 3 must fit kKeyTableSize.
        // Macro memory is info byte 6 times 128 bytes.
        const std::size_t entries = m.info[5];
        ASSERT_LE(entries * 3, vdev::kKeyTableSize);
        ASSERT_EQ(m.macro.size(), m.info[6] * 128u);
        int outOfIndexOrder = 0;
        std::set<std::uint8_t> leds;
        // For each factory action, a linear search of the first E entries finds k, the index of
        // the first matching triple. k is E when the action is absent.
        for (std::size_t j = 0; j < c.count; ++j) {
            std::size_t k = 0;
            while (k < entries && !(m.keyTable[3 * k] == c.actions[j].kind &&
                                    m.keyTable[3 * k + 1] == c.actions[j].p1 &&
                                    m.keyTable[3 * k + 2] == c.actions[j].p2))
                ++k;
            ASSERT_LT(k, entries) << "action of key " << j << " missing";
            // factoryPositionOfKey must point at an entry in the factory table that holds the same
            // action.
            const int at = vdev::factoryPositionOfKey(c.model, static_cast<int>(j));
            ASSERT_GE(at, 0);
            EXPECT_EQ(slice(m.factoryKeyTable, 3 * at, 3),
                      (Bytes{c.actions[j].kind, c.actions[j].p1, c.actions[j].p2}));
            // Counts keys found at an index other than their own. Even one shows the table is in
            // the device's order rather than key order.
            if (k != j) ++outOfIndexOrder;
            // Each found key has a LED below 170. More than count / 2 distinct LEDs rules out most
            // keys sharing one.
            EXPECT_LT(m.keyLedMap[k], 170) << "key " << j;
            leds.insert(m.keyLedMap[k]);
        }
        EXPECT_GT(outOfIndexOrder, 0);
        EXPECT_GT(leds.size(), c.count / 2);
        // Every byte past the E entries must be zero.
        for (std::size_t b = entries * 3; b < vdev::kKeyTableSize; ++b)
            ASSERT_EQ(m.keyTable[b], 0) << b;
    }
    // The mouse's DPI scale: base 100, 100 per step, coarse steps above 48 reach 6500 at the top.
    const vdev::DeviceMemory mouse = vdev::factoryMemory(DeviceModel::Mouse);
    // The selector is info bytes 9 and 10, low first. The step sits in byte 11, top in 12, and the
    // base in bytes 14 and 15, low first.
    const int selector = mouse.info[9] | (mouse.info[10] << 8);
    const int step = mouse.info[11], top = mouse.info[12],
              base = mouse.info[14] | (mouse.info[15] << 8);
    EXPECT_EQ(selector, 0x3325);
    // Checked as one sum of the stored fields, so the check pins the top value the existing
    // comment gives rather than each field alone.
    EXPECT_EQ(step * 48 + top * 200 + base - 9600, 6500);
}

// A command split the way the host splits it: chunks of at most `chunk` bytes at base + p.
// The data of a read (nullopt when a chunk was refused or not answered).
std::optional<Bytes> chunkedRead(NodeClient& client, std::uint8_t code, std::size_t total,
                                 std::size_t chunk, std::size_t base = 0) {
    // Example: total 34 in chunks of 24 sends 24 bytes at 0, then 10 at 24. Each answer's bytes 8
    // onward, for that chunk's length, are appended in order.
    Bytes out;
    for (std::size_t p = 0; p < total; p += chunk) {
        // The length is cast to one byte. Callers use chunks of at most 56, so it never wraps.
        const auto length = static_cast<std::uint8_t>(std::min(chunk, total - p));
        auto a =
            client.transact(vdev::makeRequest(code, length, static_cast<std::uint16_t>(base + p)));
        // The first answer that is missing, not 64 bytes, carries another code or has a nonzero
        // status ends the whole read with nullopt. No partial data is returned.
        if (!a || a->size() != 64 || (*a)[3] != code || (*a)[7] != 0) return std::nullopt;
        out.insert(out.end(), a->begin() + 8, a->begin() + 8 + length);
    }
    return out;
}
// The status byte of the first chunk not taken (0 when all were), -1 for no answer.
int chunkedWrite(NodeClient& client, std::uint8_t code, const Bytes& data, std::size_t chunk,
                 std::size_t base = 0) {
    // Example: 148 bytes in chunks of 56 go as 56 at 0, 56 at 56 and 36 at 112. A refusal stops
    // the loop, so later chunks are never sent.
    for (std::size_t p = 0; p < data.size(); p += chunk) {
        const auto length = static_cast<std::uint8_t>(std::min(chunk, data.size() - p));
        auto a = client.transact(
            vdev::makeRequest(code, length, static_cast<std::uint16_t>(base + p), data.data() + p));
        // No answer, a wrong size or a foreign code gives -1, which callers tell apart from a
        // refusal status.
        if (!a || a->size() != 64 || (*a)[3] != code) return -1;
        if ((*a)[7] != 0) return (*a)[7];
    }
    return 0;
}

// 16 + 6N + 4 x (events) bytes: marker, length, count, offsets, then each macro's events
// (delay low, delay high, type with bit 7 for "down", code).
Bytes macroImage(const std::vector<int>& eventCounts) {
    // For {10, 20}: 16 header bytes, plus 12 for two offsets and two block heads, plus 40 and 80
    // for the events, gives 148.
    std::size_t total = 16 + 6 * eventCounts.size();
    for (int n : eventCounts)
        total += 4 * static_cast<std::size_t>(n);
    Bytes image(total, 0);
    // Writes v low byte first at `at`. Only the low 16 bits of v are kept.
    auto put16 = [&](std::size_t at, std::size_t v) {
        image[at] = static_cast<std::uint8_t>(v & 0xFF);
        image[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // Header: marker, total length and macro count in bytes 0 to 5. Bytes 6 to 15 stay zero.
    put16(0, 0x55AA);
    put16(2, total);
    put16(4, eventCounts.size());
    // The offset table takes two bytes per macro from byte 16, and the first block follows it. For
    // two macros, that block starts at 20.
    std::size_t at = 16 + 2 * eventCounts.size();
    for (std::size_t i = 0; i < eventCounts.size(); ++i) {
        // Each block begins with its event count in two bytes, then two zero bytes. Events start
        // four bytes in.
        put16(16 + 2 * i, at);
        put16(at, static_cast<std::size_t>(eventCounts[i]));
        for (int e = 0; e < eventCounts[i]; ++e) {
            const std::size_t ev = at + 4 + 4 * static_cast<std::size_t>(e);
            // Delay is 10e + i, type alternates 0x81 for even e (down) and 0x01, and code is 4 +
            // i. Event 3 of macro 1 sits at 64 + 4 + 12 = 80 with delay 31, type 1 and code 5,
            // which the dump test reads back.
            put16(ev, 10 * static_cast<std::size_t>(e) + i);
            image[ev + 2] = static_cast<std::uint8_t>(e % 2 ? 0x01 : 0x81);
            image[ev + 3] = static_cast<std::uint8_t>(0x04 + i);
        }
        // The next block follows after 4 + 4 per event: 20 + 4 + 40 = 64, the second offset the
        // dump test expects.
        at += 4 + 4 * static_cast<std::size_t>(eventCounts[i]);
    }
    return image;
}

// What the keyboard object does at connection and on saving, by cable (56-byte chunks) and
// through the receiver (24-byte chunks) of the same keyboard: the key table it reads is the
// factory layout in the keyboard's own order, so every key is found by its factory action even
// after the user's table was written; the user's table, the settings record and the macro image
// land whole.
TEST_F(VdevTest, KeyboardConfigurationTravelsInEitherMode) {
    // add creates the host first, so host().addDevice is valid. Passing the cable keyboard's id
    // makes the receiver its twin.
    const int cable = add(DeviceModel::Keyboard);
    const int rx = host().addDevice(DeviceModel::KeyboardReceiver, cable);
    ASSERT_GE(rx, 0);
    start();
    // The cable pass with 56-byte chunks runs first, then the receiver pass with 24-byte chunks.
    // Both act on the same keyboard memory.
    for (auto [id, chunk] : {std::pair{cable, std::size_t{56}}, std::pair{rx, std::size_t{24}}}) {
        SCOPED_TRACE(chunk);
        auto client = connect(id);
        // By cable the 34 info bytes go as one request; through the receiver they go as 24 then
        // 10, the shapes each link accepts.
        auto info = chunkedRead(*client, vdev::CmdReadDeviceInfo, 34, chunk);
        ASSERT_TRUE(info);
        const std::size_t entries = (*info)[5];
        ASSERT_EQ(entries, 128u);
        auto table = chunkedRead(*client, vdev::CmdReadKeyTable, entries * 3, chunk);
        auto leds = chunkedRead(*client, vdev::CmdReadKeyLedMap, entries, chunk);
        ASSERT_TRUE(table && leds);

        // 255 marks "not found", and the inner loop stops at the first match because the condition
        // checks position[j].
        std::vector<std::size_t> position(126, 255);
        int outOfIndexOrder = 0;
        for (std::size_t j = 0; j < 126; ++j) {
            for (std::size_t k = 0; k < entries && position[j] == 255; ++k)
                if (slice(*table, 3 * k, 3) ==
                    Bytes{KeyPositionTable[j].kind, KeyPositionTable[j].p1, KeyPositionTable[j].p2})
                    position[j] = k;
            ASSERT_NE(position[j], 255u) << "key " << j;
            EXPECT_NE((*leds)[position[j]], 0xFF) << "key " << j;
            outOfIndexOrder += position[j] != j;
        }
        // More than 100 of the 126 keys must sit at an index other than their own.
        EXPECT_GT(outOfIndexOrder, 100);

        // The user's table: key 0 plays macro 0, key 16 types 'a' (20.00.04).
        Bytes user = *table;
        const auto set = [&](std::size_t key, Bytes action) {
            std::copy(action.begin(), action.end(), user.begin() + 3 * position[key]);
        };
        set(0, {0x70, 0x00, 0x00});
        set(16, {0x20, 0x00, 0x04});
        // The writes are bracketed by ConfigBegin and ConfigEnd, so none of them counts as
        // unbracketed, as checked at the end.
        auto begin = client->transact(vdev::makeRequest(vdev::CmdConfigBegin, 0, 0));
        ASSERT_TRUE(begin);
        expectWellFormedAnswer(*begin, vdev::CmdConfigBegin, 0);
        EXPECT_EQ(chunkedWrite(*client, vdev::CmdWriteKeyTable, user, chunk), 0);
        // Memory holds the user's table exactly, yet the read that follows still returns the
        // factory table read before the write.
        EXPECT_EQ(slice(host().memory(id).keyTable, 0, entries * 3), user);
        EXPECT_EQ(chunkedRead(*client, vdev::CmdReadKeyTable, entries * 3, chunk), table)
            << "reads keep answering the factory layout";

        Bytes record(26, 0);
        record[1] = static_cast<std::uint8_t>(chunk); // a mark of the mode that wrote it
        record[22] = 2;
        EXPECT_EQ(chunkedWrite(*client, vdev::CmdWriteSettings, record, chunk, 0), 0);
        // The settings record round-trips in the same chunk size: 26 bytes are one chunk by cable
        // and 24 + 2 through the receiver.
        EXPECT_EQ(chunkedRead(*client, vdev::CmdReadSettings, 26, chunk, 0), record);

        const Bytes image = macroImage({10, 20});
        ASSERT_EQ(image.size(), 148u);
        // The 148-byte image goes in three chunks by cable and seven through the receiver (six of
        // 24, then 4).
        EXPECT_EQ(chunkedWrite(*client, vdev::CmdWriteMacroData, image, chunk), 0);
        EXPECT_EQ(slice(host().memory(id).macro, 0, 148), image);
        ASSERT_TRUE(client->transact(vdev::makeRequest(vdev::CmdConfigEnd, 0, 0)));
    }
    // One keyboard: what the receiver wrote last is what the cable side holds.
    EXPECT_EQ(host().memory(cable).settings[1], 24);
    // Both passes opened a bracket on the one shared memory, so it counts two begins and no
    // unbracketed write.
    EXPECT_EQ(host().memory(cable).configBegins, 2u);
    EXPECT_EQ(host().memory(cable).unbracketedWrites, 0u);
}

// Exact layouts: the factory entries of keys 0, 16 and 120 and their LEDs, a settings record
// field by field, the macro image and the colour table, as the device keeps and dumps them.
TEST_F(VdevTest, KeyboardMemoryLayoutsAndTheirDump) {
    const int kb = add(DeviceModel::Keyboard);
    const int rx = host().addDevice(DeviceModel::KeyboardReceiver, kb);
    start();
    // Each Key names a key index, the table entry the device places it at, its LED and its
    // three-byte factory action.
    struct Key {
        int index, entry, led;
        Bytes action;
    } keys[] = {{0, 7, 11, {0x20, 0x00, 0x29}},
                {16, 87, 99, {0xA0, 0x1B, 0x00}},
                {120, 95, 41, {0xD0, 0xA2, 0x01}}};
    // A snapshot and dump taken before any write, so the factory action and the current action of
    // each key must be equal.
    vdev::DeviceMemory m = host().memory(kb);
    Json::Value dump = host().dumpState(kb);
    // The dump lists one entry per table entry, E = 128, including entries that hold no key.
    ASSERT_EQ(dump["keys"].size(), 128u);
    for (const Key& k : keys) {
        SCOPED_TRACE(k.index);
        EXPECT_EQ(vdev::factoryPositionOfKey(DeviceModel::Keyboard, k.index), k.entry);
        EXPECT_EQ(slice(m.factoryKeyTable, 3 * k.entry, 3), k.action);
        EXPECT_EQ(m.keyLedMap[k.entry], k.led);
        const Json::Value& entry = dump["keys"][k.entry];
        EXPECT_EQ(entry["position"].asInt(), k.entry);
        EXPECT_EQ(entry["led"].asInt(), k.led);
        char text[12];
        // The dump writes actions as upper-case hex triples, so {0x20, 0x00, 0x29} becomes
        // "20.00.29".
        std::snprintf(text, sizeof text, "%02X.%02X.%02X", k.action[0], k.action[1], k.action[2]);
        EXPECT_EQ(entry["factory"].asString(), text);
        EXPECT_EQ(entry["action"].asString(), text);
    }
    // Entries 29 and 82 hold no key.
    for (int empty : {29, 82}) {
        EXPECT_EQ(slice(m.factoryKeyTable, 3 * empty, 3), (Bytes{0, 0, 0}));
        // An entry without a key has a zero triple and a LED of -1 in the dump.
        EXPECT_EQ(dump["keys"][empty]["led"].asInt(), -1);
    }

    // Profile 2's record through the receiver (24 bytes at 50, 2 at 74): effect 20, brightness
    // 3, speed 1 (stored 2), option 1, one colour 12 34 56, LED mode 2, W flag 1, six-key 0,
    // Windows lock 1, polling rate 2.
    const Bytes record{0x00, 20, 3, 2, 1, 0, 0x12, 0x34, 0x56, 0, 0, 0, 0,
                       0,    0,  0, 0, 0, 2, 1,    0,    1,    2, 0, 0, 0};
    auto viaReceiver = connect(rx);
    // 26 bytes at 50 through the receiver go as 24 at 50 and 2 at 74, the split the comment above
    // gives.
    ASSERT_EQ(chunkedWrite(*viaReceiver, vdev::CmdWriteSettings, record, 24, 50), 0);
    EXPECT_EQ(slice(host().memory(kb).settings, 50, 26), record);
    dump = host().dumpState(kb);
    const Json::Value& r = dump["settingsRecords"][2];
    EXPECT_EQ(r["offset"].asInt(), 50);
    // The dump shows the record as lower-case hex of all 26 bytes, followed by the fields decoded
    // from them.
    EXPECT_EQ(r["bytes"].asString(), "0014030201001234560000000000000000000201000102000000");
    const std::pair<const char*, int> fields[] = {
        {"effect", 20},    {"brightness", 3}, {"speed", 1},      {"option", 1},  {"multicolor", 0},
        {"red", 0x12},     {"green", 0x34},   {"blue", 0x56},    {"ledMode", 2}, {"wFlag", 1},
        {"sixKeyFlag", 0}, {"winLock", 1},    {"pollingRate", 2}};
    for (auto [name, value] : fields)
        EXPECT_EQ(r[name].asInt(), value) << name;
    // Four records in all. The active profile is still 0 because nothing switched it here.
    EXPECT_EQ(dump["settingsRecords"].size(), 4u);
    EXPECT_EQ(dump["activeProfile"].asInt(), 0);

    // Two macros of 10 and 20 events: 148 bytes, decoded from macro memory.
    auto viaCable = connect(kb);
    // The image goes by cable in 56-byte chunks, and the dump decodes it from macro memory.
    ASSERT_EQ(chunkedWrite(*viaCable, vdev::CmdWriteMacroData, macroImage({10, 20}), 56), 0);
    dump = host().dumpState(kb);
    const Json::Value& image = dump["macroImage"];
    EXPECT_TRUE(image["valid"].asBool());
    EXPECT_EQ(image["length"].asInt(), 148);
    ASSERT_EQ(image["macros"].size(), 2u);
    // The macro offsets 20 and 64 follow macroImage's layout for counts 10 and 20.
    EXPECT_EQ(image["macros"][0]["offset"].asInt(), 20);
    EXPECT_EQ(image["macros"][1]["offset"].asInt(), 64);
    EXPECT_EQ(image["macros"][0]["events"].size(), 10u);
    ASSERT_EQ(image["macros"][1]["events"].size(), 20u);
    const Json::Value& event = image["macros"][1]["events"][3];
    EXPECT_EQ(event["delay"].asInt(), 31);
    EXPECT_EQ(event["type"].asInt(), 1);
    EXPECT_FALSE(event["down"].asBool());
    EXPECT_EQ(event["code"].asInt(), 5);
    // Capacity is info byte 6 times 128, that is 16 * 128 = 2048.
    EXPECT_EQ(dump["macroCapacity"].asInt(), 2048);

    // Colours at LED index * 3: key 16's LED 99 at bytes 297-299, sent as the host sends them
    // (E * 3 bytes from offset 0).
    Bytes colours(128 * 3, 0);
    // LED 99 takes bytes 297 to 299. The 384 bytes go as six 56-byte chunks and one of 48.
    colours[297] = 0xFF, colours[298] = 0x80, colours[299] = 0x01;
    ASSERT_EQ(chunkedWrite(*viaCable, vdev::CmdWriteKeyColors, colours, 56), 0);
    dump = host().dumpState(kb);
    // Colours are dumped as lower-case hex per LED. LED 98 next to it stays zero.
    EXPECT_EQ(dump["ledColors"][99].asString(), "ff8001");
    EXPECT_EQ(dump["ledColors"][98].asString(), "000000");
}

// What a real keyboard has no room for is refused, chunk by chunk, and nothing of the refused
// chunk is kept: key-table entries beyond E, LED-map bytes beyond E, macro data beyond the
// memory info byte 6 announces.
TEST_F(VdevTest, KeyboardRefusesWhatItHasNoRoomFor) {
    const int kb = add(DeviceModel::Keyboard);
    start();
    auto client = connect(kb);
    // A 56-byte payload. Each case sends only its first `length` bytes.
    const Bytes payload = pattern(56, 5);
    struct Case {
        const char* what;
        std::uint8_t code, length;
        std::uint16_t offset;
        std::uint8_t status;
    } cases[] = {
        {"last key-table entry", vdev::CmdWriteKeyTable, 3, 381, 0},
        {"key table beyond E", vdev::CmdWriteKeyTable, 6, 381, 0xFE},
        {"read beyond E", vdev::CmdReadKeyTable, 4, 381, 0xFE},
        {"LED map to E", vdev::CmdReadKeyLedMap, 8, 120, 0},
        {"LED map beyond E", vdev::CmdReadKeyLedMap, 9, 120, 0xFE},
        {"macro memory to its end", vdev::CmdWriteMacroData, 8, 2040, 0},
        {"macro beyond its end", vdev::CmdWriteMacroData, 9, 2040, 0xFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = client->transact(vdev::makeRequest(c.code, c.length, c.offset, payload.data()));
        ASSERT_TRUE(a);
        expectWellFormedAnswer(*a, c.code, c.status);
    }
    // A smaller memory announced in info byte 6: the 148-byte image does not fit 128 bytes, the
    // chunks before the overflowing one are kept, the overflowing one is not.
    host().updateMemory(kb, [](vdev::DeviceMemory& m) {
        m.info[6] = 1;
        std::fill(m.macro.begin(), m.macro.end(), 0);
    });
    const Bytes image = macroImage({10, 20});
    // Chunks of 56 at 0 and at 56 fit. The third, 36 bytes at 112, would end at 148 beyond 128 and
    // is refused with 0xFE.
    EXPECT_EQ(chunkedWrite(*client, vdev::CmdWriteMacroData, image, 56), 0xFE);
    const vdev::DeviceMemory m = host().memory(kb);
    EXPECT_EQ(slice(m.macro, 0, 112), slice(image, 0, 112));
    EXPECT_EQ(slice(m.macro, 112, 36), Bytes(36, 0));
    const Json::Value dump = host().dumpState(kb);
    EXPECT_EQ(dump["macroCapacity"].asInt(), 128);
    // With only 112 of the 148 bytes kept, the dump reports the image as not valid and the
    // capacity as 128.
    EXPECT_FALSE(dump["macroImage"]["valid"].asBool());
}

// The device's events on request: synchronise, reload, key press and release by key-table
// position (only where a key sits), profile switches (which also change the active profile the
// host reads back).
TEST_F(VdevTest, EventsOnRequest) {
    const int kb = add(DeviceModel::Keyboard);
    // The mouse exists so that "profile 1 4" has a device with five profiles. Its report goes to
    // its own node, not to the client read here.
    const int mouse = add(DeviceModel::Mouse);
    start();
    auto client = connect(kb);
    // Waiting until the client is counted keeps the first event from being sent before the host
    // has taken the connection.
    ASSERT_TRUE(waitUntil([&] { return host().clientCount(kb) == 1; }));
    // runControlCommand sets quit only for the "quit" command; here it must stay false.
    bool quit = false;
    struct Case {
        const char* line;
        const char* answer;
        Bytes report; // empty: none is sent
    } cases[] = {
        {"sync 0", "ok", {3, 0x01, 0x04}},
        {"reload 0", "ok", {3, 0x02, 0x04}},
        {"press 0 7", "ok", {3, 0x07, 0x05}},
        {"release 0 7", "ok", {3, 0x07, 0x06}},
        {"press 0 127", "ok", {3, 0x7F, 0x05}},
        {"press 0 29", "error: no key at position 29", {}},
        {"release 0 128", "error: no key at position 128", {}},
        {"press 0 256", "error: usage", {}},
        {"press 0", "error: usage", {}},
        {"sync 0 1", "error: usage", {}},
        {"profile 0 2", "ok", {3, 0x02, 0x10}},
        {"profile 0 3 5", "ok", {3, 0x53, 0x11}},
        {"profile 0 4", "error: no profile 4 (the device has 4)", {}},
        {"profile 0 1 16", "error: usage", {}},
        {"profile 1 4", "ok", {}}, // the mouse has five; its report goes to its own node
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // rfind(answer, 0) == 0 checks that the reply starts with the expected text, so error
        // messages may carry more words.
        EXPECT_EQ(vdev::runControlCommand(host(), c.line, quit).rfind(c.answer, 0), 0u);
        // Only cases with a report read one. Refused lines send nothing, which the check after the
        // loop confirms with a short wait.
        if (!c.report.empty()) {
            EXPECT_EQ(client->receive(), c.report);
        }
    }
    EXPECT_FALSE(client->receive(100)) << "refused requests send nothing";
    // Settings byte 0 holds the active profile: 3 for the keyboard after "profile 0 3 5", and 4
    // for the mouse.
    EXPECT_EQ(host().memory(kb).settings[0], 3);
    EXPECT_EQ(host().memory(mouse).settings[0], 4);
    auto active = client->transact(vdev::makeRequest(vdev::CmdReadSettings, 1, 0));
    ASSERT_TRUE(active);
    // The host reads the same active profile back through the settings read, as byte 8 of the
    // answer.
    EXPECT_EQ((*active)[8], 3);
    EXPECT_EQ(host().dumpState(kb)["activeProfile"].asInt(), 3);
    // Once unplugged, control commands for the device answer an error, and switchProfile returns
    // false.
    ASSERT_TRUE(host().unplug(kb));
    EXPECT_EQ(vdev::runControlCommand(host(), "press 0 7", quit), "error: device unplugged");
    EXPECT_FALSE(host().switchProfile(kb, 1));
}

// Damaged, oversized or unknown requests are refused and change nothing.
TEST_F(VdevTest, BadRequestsAreRefusedAndChangeNothing) {
    const int kb = add(DeviceModel::Keyboard);
    start();
    auto client = connect(kb);
    const Bytes payload = pattern(56, 9);
    // A valid request whose checksum is then damaged by flipping bit 0 of its low byte.
    auto badChecksum = vdev::makeRequest(vdev::CmdWriteSettings, 8, 0, payload.data());
    badChecksum[1] ^= 0x01;
    struct Case {
        const char* what;
        std::array<std::uint8_t, 64> request;
        std::uint8_t status;
    } cases[] = {
        {"checksum", badChecksum, 0xFF},
        {"past the settings",
         vdev::makeRequest(vdev::CmdWriteSettings, 8, vdev::kSettingsSize - 4, payload.data()),
         0xFE},
        {"length above 56", vdev::makeRequest(vdev::CmdWriteSettings, 57, 0, payload.data()), 0xFE},
        {"key table block 1", vdev::makeRequest(vdev::CmdWriteKeyTable, 8, 512, payload.data()),
         0xFE},
        {"macro past memory", vdev::makeRequest(vdev::CmdWriteMacroData, 8, 2044, payload.data()),
         0xFE},
        {"no recoil memory", vdev::makeRequest(vdev::CmdWriteRecoilData, 8, 0, payload.data()),
         0xFE},
        {"info past its end", vdev::makeRequest(vdev::CmdReadDeviceInfo, 8, 30), 0xFE},
        {"unknown command", vdev::makeRequest(0x40, 0, 0), 0xFF},
    };
    // One snapshot before all cases. Every refused request must leave settings, key table and
    // macro as they were.
    const vdev::DeviceMemory before = host().memory(kb);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = client->transact(c.request);
        ASSERT_TRUE(answer);
        expectWellFormedAnswer(*answer, c.request[3], c.status);
    }
    const vdev::DeviceMemory after = host().memory(kb);
    EXPECT_EQ(after.settings, before.settings);
    EXPECT_EQ(after.keyTable, before.keyTable);
    EXPECT_EQ(after.macro, before.macro);
}

// Whatever the host sends, each command report gets exactly one well-formed answer and no area
// changes size (run under the sanitizers, this also shows no access outside an area).
TEST(VdevDevice, ArbitraryReportsAreAnsweredSafely) {
    // The mix includes known command codes and 0xAA, 0, 0x40 and 0xFF, so unknown codes are drawn
    // often too.
    const std::uint8_t codes[] = {1,  2,  3,  5,  6,  7,    9, 11,   18,
                                  21, 23, 26, 27, 28, 0xAA, 0, 0x40, 0xFF};
    // A fixed seed makes the run repeatable; the index i printed on failure pins down the report
    // that failed.
    std::mt19937 random(12345);
    for (DeviceModel model : kAllModels) {
        SCOPED_TRACE(vdev::modelName(model));
        // handleReport is driven directly on a DeviceState, with no host or sockets, so each
        // report's answers come back as a list.
        vdev::DeviceState state = vdev::makeDeviceState(model);
        // A copy of the fresh memory, used only to compare area sizes after the run.
        const vdev::DeviceMemory fresh = *state.memory;
        for (int i = 0; i < 4000; ++i) {
            Bytes payload(56);
            for (auto& b : payload)
                b = static_cast<std::uint8_t>(random());
            const std::uint8_t code = codes[random() % std::size(codes)];
            // Two lengths in three fall within 0 to 56 and one in three is any byte value. Offsets
            // are half within 0 to 2099 and half any 16-bit value, reaching past every area.
            const auto length = static_cast<std::uint8_t>(random() % 3 ? random() % 57 : random());
            const auto offset =
                static_cast<std::uint16_t>(random() % 2 ? random() % 2100 : random());
            auto request = vdev::makeRequest(code, length, offset, payload.data());
            // One report in ten has bit 4 flipped in checksum byte 1 or 2.
            if (i % 10 == 0) request[1 + random() % 2] ^= 0x10; // damaged on the way
            // One report in seven is sent with 1 to 80 bytes: shorter ones are cut off, and longer
            // ones are padded with 0xEE.
            const std::size_t sent =
                i % 7 == 0 ? random() % 80 + 1 : 64; // short or long reports too
            Bytes wire(request.begin(), request.end());
            wire.resize(sent, 0xEE);
            const auto answers = vdev::handleReport(state, wire.data(), wire.size());
            ASSERT_EQ(answers.size(), 1u) << i;
            const Bytes& a = answers[0];
            ASSERT_EQ(a.size(), 64u);
            ASSERT_EQ(a[0], 4);
            // A report of 3 bytes or fewer has no code byte, so the answer echoes 0.
            ASSERT_EQ(a[3], sent > 3 ? wire[3] : 0); // a short report arrives zero-filled
            // Only three statuses may appear: 0, 0xFE and 0xFF.
            ASSERT_TRUE(a[7] == 0 || a[7] == 0xFE || a[7] == 0xFF) << int(a[7]);
            ASSERT_EQ(a[1] | (a[2] << 8), vdev::reportChecksum(a.data()));
        }
        const vdev::DeviceMemory& m = *state.memory;
        // No area may grow or shrink, whatever offsets and lengths were accepted.
        EXPECT_EQ(m.keyTable.size(), fresh.keyTable.size());
        EXPECT_EQ(m.settings.size(), fresh.settings.size());
        EXPECT_EQ(m.macro.size(), fresh.macro.size());
        EXPECT_EQ(m.recoil.size(), fresh.recoil.size());
        EXPECT_EQ(m.lightFrame.size(), fresh.lightFrame.size());
        EXPECT_EQ(m.colors.size(), fresh.colors.size());
    }
}

TEST_F(VdevTest, StaleAnswerComesFirstThenTheRightOne) {
    const int kb = add(DeviceModel::Keyboard);
    start();
    auto client = connect(kb);
    // A Stale fault with count 1 adds one extra answer in front of the next real one.
    host().setFault(kb, {vdev::Fault::Stale, 1});
    // Sent without transact because two reports must be read for one request.
    ASSERT_TRUE(client->send(vdev::makeRequest(vdev::CmdReadStatus, 6, 0)));
    auto stale = client->receive();
    auto right = client->receive();
    ASSERT_TRUE(stale && right);
    // The extra answer carries another code, so a host matching answers by code can skip it.
    EXPECT_NE((*stale)[3], vdev::CmdReadStatus);
    expectWellFormedAnswer(*right, vdev::CmdReadStatus, 0);
    EXPECT_EQ((*right)[8], 100);
    // The count of 1 is used up by this one exchange, and the fault returns to None.
    EXPECT_EQ(host().fault(kb).kind, vdev::Fault::None); // used up
    // The next exchange has exactly one answer again; the stale one repeats an earlier answer.
    host().setFault(kb, {vdev::Fault::Stale, 1});
    ASSERT_TRUE(client->send(vdev::makeRequest(vdev::CmdConfigBegin, 0, 0)));
    stale = client->receive();
    ASSERT_TRUE(stale);
    // The second stale answer repeats the last answer sent, the status read before it.
    EXPECT_EQ(*stale, *right);
    expectWellFormedAnswer(*client->receive(), vdev::CmdConfigBegin, 0);
    ASSERT_TRUE(client->send(vdev::makeRequest(vdev::CmdConfigEnd, 0, 0)));
    expectWellFormedAnswer(*client->receive(), vdev::CmdConfigEnd, 0);
    // After the two normal exchanges, nothing else arrives within 200 ms.
    EXPECT_FALSE(client->receive(200));
}

// Refusals and silence apply to as many commands as asked, and the command is not carried out.
TEST_F(VdevTest, RefusalsAndSilenceLastForTheirCount) {
    const int kb = add(DeviceModel::Keyboard);
    start();
    auto client = connect(kb);
    struct Case {
        vdev::Fault::Kind kind;
        int status; // -1: no answer
    } cases[] = {
        {vdev::Fault::RefuseFF, 0xFF}, {vdev::Fault::RefuseFE, 0xFE}, {vdev::Fault::Silent, -1}};
    // seed grows by 5 per write, so each write carries new data and the third write's data is
    // distinct.
    std::uint8_t seed = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(vdev::faultKindName(c.kind));
        // Count 2: the first two writes meet the fault, and the third goes through normally.
        host().setFault(kb, {c.kind, 2});
        const vdev::DeviceMemory before = host().memory(kb);
        for (int i = 0; i < 3; ++i) {
            const Bytes data = pattern(8, seed += 5);
            ASSERT_TRUE(
                client->send(vdev::makeRequest(vdev::CmdWriteSettings, 8, 100, data.data())));
            // A short wait where silence is expected keeps the Silent case quick. Answers that
            // must come get the full 2 s.
            auto answer = client->receive(i < 2 && c.status < 0 ? 300 : 2000);
            if (i < 2) {
                if (c.status < 0) {
                    EXPECT_FALSE(answer);
                } else {
                    ASSERT_TRUE(answer);
                    expectWellFormedAnswer(*answer, vdev::CmdWriteSettings,
                                           static_cast<std::uint8_t>(c.status));
                }
                // While the fault applies, the command is not carried out, so settings stay as
                // before.
                EXPECT_EQ(host().memory(kb).settings, before.settings);
            } else {
                ASSERT_TRUE(answer);
                expectWellFormedAnswer(*answer, vdev::CmdWriteSettings, 0);
                // The third write lands at offset 100.
                EXPECT_EQ(slice(host().memory(kb).settings, 100, 8), data);
            }
        }
    }
    // Without a count the fault stays until cleared.
    host().setFault(kb, {vdev::Fault::RefuseFF, -1});
    for (int i = 0; i < 5; ++i)
        expectWellFormedAnswer(*client->transact(vdev::makeRequest(1, 0, 0)), 1, 0xFF);
    host().setFault(kb, {vdev::Fault::None, -1});
    expectWellFormedAnswer(*client->transact(vdev::makeRequest(1, 0, 0)), 1, 0);
}

TEST_F(VdevTest, UnreachableReceiverAnswersWithAA) {
    // A mouse receiver answers the link query with code 0xAA rather than the query's own code.
    // Byte 8 is 0xFF while the device is reachable.
    const int rx = add(DeviceModel::MouseReceiver);
    start();
    auto client = connect(rx);
    auto link = client->transact(vdev::makeRequest(vdev::CmdReceiverLinkQuery, 0, 0));
    ASSERT_TRUE(link);
    expectWellFormedAnswer(*link, 0xAA, 0);
    EXPECT_EQ((*link)[8], 0xFF);

    // While Unreachable, every command is answered with code 0xAA and status 0 but not carried
    // out. The link query's byte 8 then differs from 0xFF.
    host().setFault(rx, {vdev::Fault::Unreachable, -1});
    const Bytes data = pattern(8, 1);
    auto answer = client->transact(vdev::makeRequest(vdev::CmdWriteSettings, 8, 0, data.data()));
    ASSERT_TRUE(answer);
    expectWellFormedAnswer(*answer, 0xAA, 0);
    EXPECT_NE(slice(host().memory(rx).settings, 0, 8), data);
    link = client->transact(vdev::makeRequest(vdev::CmdReceiverLinkQuery, 0, 0));
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)[3], 0xAA);
    EXPECT_NE((*link)[8], 0xFF);

    // A default-built fault clears the Unreachable state, and normal answers return.
    host().setFault(rx, {});
    link = client->transact(vdev::makeRequest(vdev::CmdReceiverLinkQuery, 0, 0));
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)[8], 0xFF);
    auto status = client->transact(vdev::makeRequest(vdev::CmdReadStatus, 6, 0));
    ASSERT_TRUE(status);
    expectWellFormedAnswer(*status, vdev::CmdReadStatus, 0);
    // Byte 3 (runs without cable) is the host's to fill in: the device holds neither answer.
    EXPECT_EQ((*status)[8 + 3], vdev::kStatusNotConnectionMode);
    // The status byte checked here holds neither 0 nor 1.
    EXPECT_NE((*status)[8 + 3], 0);
    EXPECT_NE((*status)[8 + 3], 1);
}

// A link query answered "reachable" in byte 8 yet refused in byte 7, on request: only the
// status byte tells the host the link is not usable. Other commands pass the fault by and do not
// use up its count.
TEST_F(VdevTest, LinkQueryRefusedWhileByteEightSaysReachable) {
    // A keyboard receiver, which is the only device here, so it has id 0 in the control command at
    // the end.
    const int rx = add(DeviceModel::KeyboardReceiver);
    start();
    auto client = connect(rx);
    for (auto [kind, status] : {std::pair{vdev::Fault::LinkRefusedFF, 0xFF},
                                std::pair{vdev::Fault::LinkRefusedFE, 0xFE}}) {
        SCOPED_TRACE(vdev::faultKindName(kind));
        host().setFault(rx, {kind, 2});
        // A command other than the link query is answered normally and leaves the count at 2, as
        // the header comment states.
        auto other = client->transact(vdev::makeRequest(vdev::CmdReadSettings, 1, 0));
        ASSERT_TRUE(other);
        expectWellFormedAnswer(*other, vdev::CmdReadSettings, 0);
        for (int i = 0; i < 3; ++i) {
            auto link = client->transact(vdev::makeRequest(vdev::CmdReceiverLinkQuery, 0, 0));
            ASSERT_TRUE(link);
            // The first two link queries are refused with the fault's status, and the third gets
            // 0. Byte 8 says reachable throughout.
            expectWellFormedAnswer(*link, 0xAA, i < 2 ? static_cast<std::uint8_t>(status) : 0);
            EXPECT_EQ((*link)[8], 0xFF);
        }
        // Both counted queries used the fault up, and it returns to None.
        EXPECT_EQ(host().fault(rx).kind, vdev::Fault::None);
    }
    bool quit = false;
    // The control syntax names the same fault "link-refuse-fe" with a count of 1.
    EXPECT_EQ(vdev::runControlCommand(host(), "fault 0 link-refuse-fe 1", quit), "ok");
    EXPECT_EQ(host().fault(rx).kind, vdev::Fault::LinkRefusedFE);
}

// Report shapes: by cable the information block is one report (34 bytes at 0), through the
// receiver two (24 at 0, 10 at 24); the receiver's link carries at most 24 payload bytes, recoil
// data excepted (always 56-byte chunks). Other shapes are refused and change nothing.
TEST_F(VdevTest, ReportShapesEachLinkTakes) {
    const int kb = add(DeviceModel::Keyboard);
    // The keyboard receiver is the cable keyboard's twin. The mouse receiver stands alone and is
    // used for the recoil case.
    const int kbRx = host().addDevice(DeviceModel::KeyboardReceiver, kb);
    const int mouseRx = add(DeviceModel::MouseReceiver);
    start();
    const Bytes payload = pattern(56, 3);
    struct Case {
        const char* what;
        int device;
        std::uint8_t code, length;
        std::uint16_t offset;
        std::uint8_t status;
    } cases[] = {
        {"cable info whole", kb, vdev::CmdReadDeviceInfo, 34, 0, 0},
        {"cable info first chunk", kb, vdev::CmdReadDeviceInfo, 24, 0, 0xFE},
        {"cable info second chunk", kb, vdev::CmdReadDeviceInfo, 10, 24, 0xFE},
        {"cable info short", kb, vdev::CmdReadDeviceInfo, 33, 0, 0xFE},
        {"cable info at 1", kb, vdev::CmdReadDeviceInfo, 33, 1, 0xFE},
        {"receiver info first chunk", kbRx, vdev::CmdReadDeviceInfo, 24, 0, 0},
        {"receiver info second chunk", kbRx, vdev::CmdReadDeviceInfo, 10, 24, 0},
        {"receiver info whole", kbRx, vdev::CmdReadDeviceInfo, 34, 0, 0xFE},
        {"receiver info odd split", kbRx, vdev::CmdReadDeviceInfo, 20, 0, 0xFE},
        {"cable settings 56", kb, vdev::CmdWriteSettings, 56, 100, 0},
        {"receiver settings 24", kbRx, vdev::CmdWriteSettings, 24, 200, 0},
        {"receiver settings 25", kbRx, vdev::CmdWriteSettings, 25, 300, 0xFE},
        {"receiver settings read 26", kbRx, vdev::CmdReadSettings, 26, 0, 0xFE},
        {"receiver key table 56", kbRx, vdev::CmdWriteKeyTable, 56, 0, 0xFE},
        {"receiver LED map 25", kbRx, vdev::CmdReadKeyLedMap, 25, 0, 0xFE},
        {"receiver macro 56", kbRx, vdev::CmdWriteMacroData, 56, 0, 0xFE},
        {"receiver status 25", kbRx, vdev::CmdReadStatus, 25, 0, 0xFE},
        {"receiver status 6", kbRx, vdev::CmdReadStatus, 6, 0, 0},
        {"receiver recoil 56", mouseRx, vdev::CmdWriteRecoilData, 56, 56, 0},
        {"receiver unknown command", kbRx, 0x40, 56, 0, 0xFF},
    };
    std::map<int, std::unique_ptr<NodeClient>> clients;
    for (int id : {kb, kbRx, mouseRx})
        clients[id] = connect(id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Snapshots before and after each case tell whether a refused request changed anything.
        const vdev::DeviceMemory before = host().memory(c.device);
        auto a = clients[c.device]->transact(
            vdev::makeRequest(c.code, c.length, c.offset, payload.data()));
        ASSERT_TRUE(a);
        expectWellFormedAnswer(*a, c.code, c.status);
        const vdev::DeviceMemory after = host().memory(c.device);
        // A refused answer leaves the three areas unchanged and carries 56 zero bytes of payload.
        if (c.status != 0) {
            EXPECT_EQ(after.settings, before.settings);
            EXPECT_EQ(after.keyTable, before.keyTable);
            EXPECT_EQ(after.macro, before.macro);
            EXPECT_EQ(slice(*a, 8, 56), Bytes(56, 0)) << "a refusal carries no data";
        } else if (c.code == vdev::CmdReadDeviceInfo) {
            EXPECT_EQ(slice(*a, 8, c.length),
                      slice(Bytes(after.info.begin(), after.info.end()), c.offset, c.length));
        }
    }
    // The recoil chunk through the receiver landed at 56 with the full 56 bytes.
    EXPECT_EQ(slice(host().memory(mouseRx).recoil, 56, 56), payload);
}

TEST_F(VdevTest, UnplugClosesConnectionsAndReplugComesBackAsNewInstance) {
    const int kb = add(DeviceModel::Keyboard);
    start();
    auto client = connect(kb);
    const Bytes data = pattern(16, 77);
    // A write at 200 before the unplug, read back after the replug to show memory survives.
    ASSERT_TRUE(client->transact(vdev::makeRequest(vdev::CmdWriteSettings, 16, 200, data.data())));
    // The client must be counted so that the unplug has a connection to close.
    ASSERT_TRUE(waitUntil([&] { return host().clientCount(kb) == 1; }));
    // Paths and the instance number are taken before unplugging, because afterwards hidrawNumber
    // is -1 and hidDir cannot resolve.
    const std::string node = host().nodePath(kb);
    const fs::path link =
        sys() / "class/hidraw" / ("hidraw" + std::to_string(host().hidrawNumber(kb)));
    const fs::path oldHid = hidDir(kb);
    const int oldInstance = host().instanceNumber(kb);

    ASSERT_TRUE(host().unplug(kb));
    // Unplugging an unplugged device returns false.
    EXPECT_FALSE(host().unplug(kb));
    // NodeClient::receive gives an empty vector when the peer closed the connection, not nullopt.
    auto end = client->receive();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->empty()) << "the connection should end";
    // Sending on the closed connection fails; MSG_NOSIGNAL keeps this from raising SIGPIPE.
    EXPECT_FALSE(client->send(vdev::makeRequest(1, 0, 0)));
    EXPECT_FALSE(fs::exists(node));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(oldHid));
    // A temporary client to the removed node path cannot connect.
    EXPECT_FALSE(NodeClient(node).connected());
    EXPECT_FALSE(host().sendEvent(kb, 0x0401));
    EXPECT_EQ(host().hidrawNumber(kb), -1);

    ASSERT_TRUE(host().replug(kb));
    // A replug comes back as a new instance with a new HID directory name.
    EXPECT_NE(host().instanceNumber(kb), oldInstance);
    EXPECT_NE(hidDir(kb).filename(), oldHid.filename());
    auto again = connect(kb);
    auto read = again->transact(vdev::makeRequest(vdev::CmdReadSettings, 16, 200));
    ASSERT_TRUE(read);
    EXPECT_EQ(slice(*read, 8, 16), data) << "memory survives a replug";
}

// A keyboard reached by cable and through its receiver is one device: what one path writes, the
// other reads; faults stay with the path.
TEST_F(VdevTest, TwinsShareTheirMemory) {
    const int cable = add(DeviceModel::Keyboard);
    const int rx = host().addDevice(DeviceModel::KeyboardReceiver, cable);
    ASSERT_GE(rx, 0);
    // Only the keyboard receiver is accepted as the cable keyboard's twin. A mouse receiver, a
    // second keyboard and an id 99 that does not exist are each refused with -1.
    EXPECT_EQ(host().addDevice(DeviceModel::MouseReceiver, cable), -1);
    EXPECT_EQ(host().addDevice(DeviceModel::Keyboard, cable), -1);
    EXPECT_EQ(host().addDevice(DeviceModel::Mouse, 99), -1);
    start();
    auto viaCable = connect(cable);
    auto viaReceiver = connect(rx);
    const Bytes data = pattern(24, 40);
    ASSERT_TRUE(
        viaReceiver->transact(vdev::makeRequest(vdev::CmdWriteSettings, 24, 0, data.data())));
    auto read = viaCable->transact(vdev::makeRequest(vdev::CmdReadSettings, 24, 0));
    ASSERT_TRUE(read);
    EXPECT_EQ(slice(*read, 8, 24), data);
    // The fault is set on the receiver path only. The cable path keeps answering normally.
    host().setFault(rx, {vdev::Fault::Unreachable, -1});
    read = viaCable->transact(vdev::makeRequest(vdev::CmdReadSettings, 24, 0));
    ASSERT_TRUE(read);
    expectWellFormedAnswer(*read, vdev::CmdReadSettings, 0);
    // The receiver's dump names the cable keyboard's id as its twin.
    EXPECT_EQ(host().dumpState(rx)["twinOf"].asInt(), cable);
}

// Several clients of one node, events, and another device coming and going, all at once: each
// client finds its own answers among everyone's (hidraw hands every input report to every client)
// and nothing is lost or mixed up.
TEST_F(VdevTest, ConcurrentClientsEventsAndReplugs) {
    const int kb = add(DeviceModel::Keyboard);
    const int mouse = add(DeviceModel::Mouse);
    start();
    // Each worker has its own client. It writes 16 bytes, then reads them back, 150 times, at four
    // offsets cycling from its base, counting every failure.
    auto worker = [&](std::uint8_t write, std::uint8_t read, std::uint16_t base, int* failures) {
        NodeClient client(host().nodePath(kb));
        // The answer to (code, offset): other clients' answers and events are skipped.
        auto answerTo = [&](std::uint8_t code, std::uint16_t offset) -> std::optional<Bytes> {
            for (int i = 0; i < 1000; ++i) {
                auto a = client.receive();
                if (!a || a->empty()) return std::nullopt;
                if (a->size() == 64 && (*a)[3] == code && ((*a)[5] | ((*a)[6] << 8)) == offset)
                    return a;
            }
            return std::nullopt;
        };
        for (int i = 0; i < 150; ++i) {
            // Worker A uses offsets 0 to 48 and worker B 384 to 432. The ranges never overlap, so
            // each read must return that worker's own last write.
            const auto offset = static_cast<std::uint16_t>(base + (i % 4) * 16);
            // The seed depends on both the iteration and the base, so the two workers write
            // different data.
            const Bytes data = pattern(16, static_cast<std::uint8_t>(i + base));
            std::optional<Bytes> w;
            if (!client.send(vdev::makeRequest(write, 16, offset, data.data())) ||
                !(w = answerTo(write, offset)) || (*w)[7] != 0) {
                ++*failures;
                continue;
            }
            if (!client.send(vdev::makeRequest(read, 16, offset))) {
                ++*failures;
                continue;
            }
            auto r = answerTo(read, offset);
            if (!r || slice(*r, 8, 16) != data) ++*failures;
        }
    };
    // Each worker writes only its own counter, and the counters are read after join. done is
    // atomic because the churn thread reads it while main sets it.
    int failuresA = 0, failuresB = 0;
    std::atomic<bool> done{false};
    std::thread a(worker, vdev::CmdWriteSettings, vdev::CmdReadSettings, 0, &failuresA);
    std::thread b(worker, vdev::CmdWriteSettings, vdev::CmdReadSettings, 384, &failuresB);
    // Keeps sending events, unplugging and replugging the mouse, and dumping everything until both
    // workers are finished.
    std::thread churn([&] {
        while (!done) {
            host().sendEvent(kb, 0x0505);
            host().unplug(mouse);
            host().replug(mouse);
            (void)host().dumpAll();
            // Events at a pace clients keep up with: a client that falls behind loses reports.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Joins the workers first, then stops the churn, so the churn runs for the whole exchange.
    a.join();
    b.join();
    done = true;
    churn.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
    // Each churn pass replugs after it unplugs, so the mouse ends plugged and accepts a command.
    EXPECT_TRUE(host().isPlugged(mouse));
    EXPECT_TRUE(connect(mouse)->transact(vdev::makeRequest(vdev::CmdConfigBegin, 0, 0)));
}

TEST_F(VdevTest, RecordsEveryReportIncludingHeadsetLights) {
    const int hs = add(DeviceModel::Headset);
    start();
    auto client = connect(hs);
    // A light report of its own size, not a command report.
    Bytes light(vdev::kHeadsetLightReportSize, 0);
    light[0] = 0xFF;
    light[1] = 0x22;
    light[4] = 247;
    ASSERT_TRUE(client->send(light.data(), light.size()));
    const auto request = vdev::makeRequest(vdev::CmdReadSettings, 26, 0);
    // transact returns the first report that comes back, so the light report must get no answer of
    // its own for this check to pass.
    auto answer = client->transact(request);
    ASSERT_TRUE(answer);
    expectWellFormedAnswer(*answer, vdev::CmdReadSettings, 0);
    // The log holds both reports in arrival order, while headsetLights holds only the light one.
    const auto received = host().receivedReports(hs);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], light);
    EXPECT_EQ(received[1], Bytes(request.begin(), request.end()));
    const auto lights = host().memory(hs).headsetLights;
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0], light);
    // clearReceived empties the log.
    host().clearReceived(hs);
    EXPECT_TRUE(host().receivedReports(hs).empty());
}

TEST_F(VdevTest, ControlCommands) {
    const int kb = add(DeviceModel::Keyboard);
    start();
    auto client = connect(kb);
    // The event case below needs the client counted before the command runs.
    ASSERT_TRUE(waitUntil([&] { return host().clientCount(kb) == 1; }));
    bool quit = false;
    struct Case {
        const char* line;
        const char* answerStart;
    } cases[] = {
        {"", ""},
        {"bogus", "error: unknown command"},
        {"unplug 7", "error: unknown device"},
        {"unplug x", "error: unknown device"},
        {"event 0 1zz", "error: usage"},
        {"event 0 10000", "error: usage"},
        {"fault 0 sometimes", "error: unknown fault"},
        {"fault 0 silent many", "error: bad count"},
        {"add toaster", "error: unknown model"},
        {"add mouse-receiver 0", "error: not a twin"},
        {"set 0 status 55 0102", "error: outside the area"},
        {"set 0 battery 0 01", "error: unknown area"},
        {"set 0 status 0 3", "error: usage"},
        {"set 0 status 0 zz", "error: bad hex"},
        {"set 0 status 0 3201", "ok"},
        {"fault 0 refuse-fe 3", "ok"},
        {"event 0 0x1003", "ok"},
    };
    // Codes are hex with an optional 0x: "0x1003" gives 0x1003, while "10000" exceeds 16 bits and
    // is a usage error. Hex data must come in byte pairs, so "3" is a usage error and "zz" is bad
    // hex.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string answer = vdev::runControlCommand(host(), c.line, quit);
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << answer;
        // An empty line gets an empty answer rather than an error.
        if (!*c.answerStart) {
            EXPECT_TRUE(answer.empty());
        }
        // Only "quit" may set the flag.
        EXPECT_FALSE(quit);
    }
    // "set 0 status 0 3201" wrote 0x32 and 0x01 at bytes 0 and 1. Byte 2 stays 0, and byte 3 keeps
    // its value.
    EXPECT_EQ(slice(host().memory(kb).status, 0, 3), (Bytes{0x32, 0x01, 0x00}));
    EXPECT_EQ(host().memory(kb).status[3], vdev::kStatusNotConnectionMode);
    EXPECT_EQ(host().fault(kb).kind, vdev::Fault::RefuseFE);
    EXPECT_EQ(host().fault(kb).count, 3);
    // The event command sent {3, 0x03, 0x10} to the client.
    EXPECT_EQ(client->receive(), (Bytes{3, 0x03, 0x10}));

    const Json::Value dump = parseJson(vdev::runControlCommand(host(), "dump 0", quit));
    EXPECT_EQ(dump["model"].asString(), "keyboard");
    EXPECT_EQ(dump["productId"].asString(), "5064");
    EXPECT_EQ(dump["fault"]["kind"].asString(), "refuse-fe");
    // 34 info bytes as hex make 68 characters. The substring at 10 covers bytes 5 and 6.
    EXPECT_EQ(dump["memory"]["info"].asString().size(), 68u);
    EXPECT_EQ(dump["memory"]["info"].asString().substr(10, 4), "8010"); // E = 128, 16 units

    // add answers "ok" with the new device's id.
    EXPECT_EQ(vdev::runControlCommand(host(), "add mouse", quit), "ok 1");
    const Json::Value list = parseJson(vdev::runControlCommand(host(), "list", quit));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["model"].asString(), "mouse");
    EXPECT_EQ(vdev::runControlCommand(host(), "unplug 1", quit), "ok");
    // A second unplug of the same device answers an error.
    EXPECT_EQ(vdev::runControlCommand(host(), "unplug 1", quit).rfind("error", 0), 0u);
    EXPECT_FALSE(host().isPlugged(1));
    EXPECT_EQ(vdev::runControlCommand(host(), "replug 1", quit), "ok");
    EXPECT_TRUE(host().isPlugged(1));
    EXPECT_EQ(vdev::runControlCommand(host(), "quit", quit), "ok");
    EXPECT_TRUE(quit);
}

// The program: environment lines first, commands on stdin and on the control socket, clean end.
class Program {
public:
    // Runs the vdev binary with --root and the extra arguments. stdin is piped so say can write
    // commands.
    Program(const std::string& root, std::vector<std::string> extra) {
        std::vector<std::string> args{QUASAR_VDEV_PATH, "--root", root};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildOptions options;
        options.pipeStdin = true;
        child_ = std::make_unique<ChildProcess>(args, options);
    }
    // Each command goes out as one newline-terminated line.
    void say(const std::string& line) { ASSERT_TRUE(child_->write(line + "\n")); }
    std::optional<std::string> line(int timeoutMs = 5000) { return child_->readLine(timeoutMs); }
    void closeInput() { child_->closeInput(); }
    pid_t pid() const { return child_->pid(); }
    // The exit status, or -1 when the program has not ended within the time-out.
    int waitExit(int timeoutMs = 5000) { return child_->wait(timeoutMs).value_or(-1); }

private:
    std::unique_ptr<ChildProcess> child_;
};

// Sends one line on the control socket and reads the answer one byte at a time until a newline,
// end of stream or 5 s of silence. Gives an empty string if connect or send fails; the newline is
// not included.
std::string askControlSocket(const std::string& path, const std::string& line) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string text = line + "\n";
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(text.size())) {
            char c;
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 5000) > 0 && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
                answer.push_back(c);
        }
    }
    ::close(fd);
    return answer;
}

TEST(VdevProgram, ServesAndTakesCommandsOnStdinAndSocket) {
    TempDir temp;
    const std::string root = temp.file("vd");
    Program program(root, {"--device", "keyboard", "--device", "mouse-receiver", "--device",
                           "keyboard-receiver@0"});
    ASSERT_GT(program.pid(), 0);
    // The program's first two output lines are the environment assignments for its sys and dev
    // trees under the root.
    EXPECT_EQ(program.line(), "QUASAR_SYSFS_ROOT=" + root + "/sys");
    EXPECT_EQ(program.line(), "QUASAR_DEV_ROOT=" + root + "/dev");

    program.say("list");
    auto listed = program.line();
    ASSERT_TRUE(listed);
    const Json::Value list = parseJson(*listed);
    ASSERT_EQ(list.size(), 3u) << *listed;
    EXPECT_EQ(list[1]["model"].asString(), "mouse-receiver");
    EXPECT_EQ(list[2]["model"].asString(), "keyboard-receiver");
    // Connects to device 0's node as listed. Byte 8 + 5 of the info answer is info byte 5, which
    // is E = 128.
    NodeClient client(list[0]["node"].asString());
    ASSERT_TRUE(client.connected());
    auto info = client.transact(vdev::makeRequest(vdev::CmdReadDeviceInfo, 34, 0));
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)[8 + 5], 128);

    const std::string control = root + "/control.sock";
    // The code "0402" is parsed as hex, and the client receives it low byte first.
    EXPECT_EQ(askControlSocket(control, "event 0 0402"), "ok");
    EXPECT_EQ(client.receive(), (Bytes{3, 0x02, 0x04}));
    // The keyboard's events and memory through both ways in: a key press on the socket, a
    // profile switch on stdin, then the dump shows the active profile and its records.
    EXPECT_EQ(askControlSocket(control, "press 0 7"), "ok");
    EXPECT_EQ(client.receive(), (Bytes{3, 0x07, 0x05}));
    // A command on stdin is answered on stdout, while the control socket answers on its own
    // connection.
    program.say("profile 0 1");
    EXPECT_EQ(program.line(), "ok");
    EXPECT_EQ(client.receive(), (Bytes{3, 0x01, 0x10}));
    // Byte 26 of the settings area is where the dump reads profile 1's effect, which the check
    // below expects as 10.
    program.say("set 0 settings 26 0a");
    EXPECT_EQ(program.line(), "ok");
    const Json::Value dump = parseJson(askControlSocket(control, "dump 0"));
    EXPECT_EQ(dump["activeProfile"].asInt(), 1);
    EXPECT_EQ(dump["settingsRecords"][1]["effect"].asInt(), 10);
    EXPECT_EQ(dump["keys"][7]["factory"].asString(), "20.00.29");
    // nodes[1] was opened once, by this test's client.
    EXPECT_EQ(dump["nodes"][1]["opens"].asInt(), 1);
    program.say("unplug 0");
    EXPECT_EQ(program.line(), "ok");
    // Unplugging closes the client's connection, so the receive returns an empty vector.
    auto end = client.receive();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->empty());
    EXPECT_FALSE(parseJson(askControlSocket(control, "dump 0"))["plugged"].asBool());
    // The twin link stays in device 2's dump after device 0 is unplugged.
    EXPECT_EQ(parseJson(askControlSocket(control, "dump 2"))["twinOf"].asInt(), 0);

    program.say("quit");
    EXPECT_EQ(program.line(), "ok");
    // quit ends the program with status 0 and removes the control socket and the node.
    EXPECT_EQ(program.waitExit(), 0);
    EXPECT_FALSE(fs::exists(control));
    EXPECT_FALSE(fs::exists(root + "/dev/hidraw1"));
}

// Control connections held open while further ones arrive: each is answered, and the program
// keeps serving. (A connection taken in the same pass as the poll once made the loop look at a
// poll entry past the end of its list; the program is built with bounds-checked containers, so
// that ends it here rather than only under a sanitizer.)
TEST(VdevProgram, ControlConnectionsArriveWhileOthersAreOpen) {
    TempDir temp;
    const std::string root = temp.file("vd");
    Program program(root, {"--device", "keyboard", "--no-stdin"});
    ASSERT_GT(program.pid(), 0);
    // Skips the two environment lines before any control connection is made.
    ASSERT_TRUE(program.line());
    ASSERT_TRUE(program.line());
    const std::string control = root + "/control.sock";
    std::vector<int> held;
    // Round i opens one more connection, then asks "list" on every held one, so 78 answers come
    // back over the 12 rounds.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, control.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        held.push_back(fd);
        // Every connection held so far asks once more and is answered.
        for (int c : held) {
            ASSERT_EQ(::send(c, "list\n", 5, MSG_NOSIGNAL), 5);
            std::string answer;
            char ch;
            pollfd p{c, POLLIN, 0};
            while (::poll(&p, 1, 5000) > 0 && ::recv(c, &ch, 1, 0) == 1 && ch != '\n')
                answer.push_back(ch);
            // The list answer starts with device 0's object.
            ASSERT_EQ(answer.substr(0, 9), "[{\"id\":0,");
        }
    }
    // quit over one more connection ends the program while all 12 connections are still open.
    EXPECT_EQ(askControlSocket(control, "quit"), "ok");
    for (int fd : held)
        ::close(fd);
    EXPECT_EQ(program.waitExit(), 0);
}

// Scripts run the program in the background: a "quit" on an ignored stdin, or the end of a stdin
// that is not a terminal, leaves it serving until a signal ends it.
TEST(VdevProgram, KeepsServingWithoutStdinAndEndsOnSigterm) {
    // Runs the check twice: with --no-stdin, and with a piped stdin that is closed, which is not a
    // terminal.
    for (bool noStdin : {true, false}) {
        SCOPED_TRACE(noStdin ? "--no-stdin" : "stdin closed");
        TempDir temp;
        const std::string root = temp.file("vd");
        Program program(root, noStdin
                                  ? std::vector<std::string>{"--device", "headset", "--no-stdin"}
                                  : std::vector<std::string>{"--device", "headset"});
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(program.line());
        ASSERT_TRUE(program.line());
        // With --no-stdin the written "quit" is never read. In the other run stdin reaches its
        // end.
        if (noStdin)
            program.say("quit"); // not read
        else
            program.closeInput();
        EXPECT_EQ(askControlSocket(root + "/control.sock", "list").substr(0, 9), "[{\"id\":0,");
        // The program must still be running after 200 ms, and it answers the socket before and
        // after that wait.
        EXPECT_EQ(program.waitExit(200), -1) << "the program should still serve";
        EXPECT_EQ(askControlSocket(root + "/control.sock", "list").substr(0, 9), "[{\"id\":0,");
        ::kill(program.pid(), SIGTERM);
        EXPECT_EQ(program.waitExit(), 0);
        EXPECT_FALSE(fs::exists(root + "/control.sock"));
    }
}

// Discovery, as quasarctl runs it in its own process, opens only the interfaces it may claim:
// the vendor and event collections (3 and 4) of interface 1 once each to probe them, the
// headset's one collection once, and never a keyboard's boot interface nor collections 1 and 2.
// Collections 1 to 4 share interface 1's node, so an open of collection 1 or 2 shows as a third
// open there.
TEST_F(VdevTest, DiscoveryOpensOnlyWhatItClaims) {
    // Five devices without the mouse receiver. The keyboard and keyboard receiver bring a boot
    // interface each.
    const DeviceModel models[] = {DeviceModel::Keyboard, DeviceModel::KeyboardReceiver,
                                  DeviceModel::Mouse, DeviceModel::Mousepad, DeviceModel::Headset};
    std::vector<int> ids;
    for (DeviceModel m : models)
        ids.push_back(add(m));
    start();
    // quasarctl runs as its own process with the host's trees in its environment, and gets 20 s to
    // finish.
    ChildProcess quasarctl(
        {QUASARCTL_PATH, "list", "--json"},
        {{"QUASAR_SYSFS_ROOT=" + host().sysfsRoot(), "QUASAR_DEV_ROOT=" + host().devRoot()}});
    ASSERT_TRUE(quasarctl.started());
    ASSERT_EQ(quasarctl.wait(20000), 0) << quasarctl.err();
    // Nine entries, matching two collections for each of the four vendor devices and one for the
    // headset.
    EXPECT_EQ(parseJson(quasarctl.out()).size(), 9u) << quasarctl.out();

    // quasarctl has ended; its connections may still wait to be taken. One more connection per
    // node, taken after them (connections are taken in order), tells when all are counted.
    std::vector<std::unique_ptr<NodeClient>> fences;
    // The live client count of the node for one interface, or -1 if the dump lists no such node.
    auto clientsOf = [&](int id, int iface) {
        const Json::Value dump = host().dumpState(id);
        for (const Json::Value& n : dump["nodes"])
            if (n["interface"].asInt() == iface) return n["clients"].asInt();
        return -1;
    };
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(vdev::modelName(models[i]));
        const Json::Value nodes = host().dumpState(ids[i])["nodes"];
        const bool keyboard =
            models[i] == DeviceModel::Keyboard || models[i] == DeviceModel::KeyboardReceiver;
        // Keyboards have two nodes, interface 0 and interface 1; every other model has one.
        ASSERT_EQ(nodes.size(), keyboard ? 2u : 1u);
        for (const Json::Value& n : nodes) {
            fences.push_back(std::make_unique<NodeClient>(n["node"].asString()));
            ASSERT_TRUE(fences.back()->connected());
            const int iface = n["interface"].asInt();
            // A count of 1 means quasarctl's connections are all taken and closed, and only the
            // fence is live.
            ASSERT_TRUE(waitUntil([&] { return clientsOf(ids[i], iface) == 1; })) << iface;
            // Expected opens before the fence: none on a boot interface, one on the headset, and
            // two on interface 1 of the others (collections 3 and 4 once each).
            const std::uint64_t expected = iface == 0                          ? 0
                                           : models[i] == DeviceModel::Headset ? 1
                                                                               : 2;
            EXPECT_EQ(host().openCount(ids[i], iface), expected + 1) << "interface " << iface;
        }
    }
    // The keyboard's first node was opened by the fence alone.
    EXPECT_EQ(host().dumpState(ids[0])["nodes"][0]["opens"].asUInt64(), 1u); // the fence only
}

TEST(VdevProgram, RefusesBadDevices) {
    const std::vector<std::vector<std::string>> cases = {
        {"--device", "toaster"},
        {"--device", "mouse-receiver@0"},                            // no device 0 yet
        {"--device", "keyboard", "--device", "keyboard-receiver@x"}, // not a number
        {"--device", "keyboard", "--device", "mouse-receiver@0"},    // not its twin
        {"--device"},
    };
    for (const auto& args : cases) {
        // The last argument labels each case in the trace.
        SCOPED_TRACE(args.back());
        TempDir temp;
        Program program(temp.file("vd"), args);
        ASSERT_GT(program.pid(), 0);
        // Each case must end with a nonzero status and print nothing at all, not even the
        // environment lines.
        EXPECT_NE(program.waitExit(), 0);
        EXPECT_FALSE(program.line(100));
    }
}

} // namespace
} // namespace quasar::testing
