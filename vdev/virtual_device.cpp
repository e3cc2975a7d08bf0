/*
 * Emulates USB HID devices for code that looks for hidraw devices: under a root directory it
 * builds a sysfs-like tree (USB device folder, HID folder, hidraw entry, class link) and, in a dev
 * folder, one Unix seqpacket socket per interface that stands for the hidraw node. Clients connect
 * to that socket and exchange reports. A serving thread polls an eventfd, the listening sockets
 * and the client connections; it keeps every report it receives and passes reports on a device's
 * command node to handleReport, sending each answer to every client of that node. Every public
 * method, and the thread while it handles what poll returned, holds the one mutex mu. The
 * constructor clears leftovers, start launches the thread, stop joins it, and the destructor
 * unplugs everything and removes the empty folders.
 */
#include "vdev/virtual_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/trace.h"
#include "vdev/device_model.h"

namespace fs = std::filesystem;

namespace quasar::vdev {

namespace {

// Cap on each device's received list; onReport drops the oldest report once this many are kept.
constexpr std::size_t kReceivedKept = 4096;
// Size of the serving thread's receive buffer; on a seqpacket socket the part of a longer packet
// beyond it is discarded.
constexpr std::size_t kMaxReport = 4096;
// Folder under sys where usb1 and the ports 1-N are made; the constructor and destructor clean
// along the same path.
constexpr const char* kControllerPath = "devices/pci0000:00/0000:00:14.0";
// Written as MAJOR in every hidraw uevent file.
constexpr int kHidrawMajor = 241;

// Four uppercase hex digits of the low 16 bits, e.g. 0x320F gives "320F"; used in HID folder names
// and in dumpState.
std::string hex4Upper(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}
// Lowercase form for the idVendor and idProduct files, e.g. 0x320F gives "320f".
std::string hex4Lower(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
    return b;
}
// Eight uppercase digits, the width HID_ID and MODALIAS use, e.g. 0x320F gives "0000320F".
std::string hex8Upper(unsigned v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Two lowercase digits per byte with no separator, e.g. {0x0A, 0xFF} gives "0aff"; empty input
// gives an empty string.
std::string bytesHex(const std::vector<std::uint8_t>& v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(v.size() * 2);
    for (std::uint8_t b : v) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Formats one three-byte key-table entry, e.g. {0x02, 0x00, 0x04} gives "02.00.04"; the caller
// must point at three readable bytes.
std::string actionText(const std::uint8_t* a) {
    char b[12];
    std::snprintf(b, sizeof b, "%02X.%02X.%02X", a[0], a[1], a[2]);
    return b;
}

// Only these two models get settings records in dumpState.
bool isKeyboard(DeviceModel model) {
    return model == DeviceModel::Keyboard || model == DeviceModel::KeyboardReceiver;
}

// The keyboard's settings records, one per on-board profile, field by field.
Json::Value settingsRecords(const DeviceMemory& m, int profiles) {
    Json::Value records(Json::arrayValue);
    for (int p = 0; p < profiles; ++p) {
        const std::size_t at = static_cast<std::size_t>(p) * kSettingsRecordStride;
        // Stops at the first record that does not fit whole in settings, so short memory yields
        // fewer records than profiles.
        if (at + kSettingsRecordSize > m.settings.size()) break;
        const std::uint8_t* r = m.settings.data() + at;
        Json::Value v;
        v["profile"] = p;
        v["offset"] = static_cast<Json::UInt>(at);
        v["bytes"] = bytesHex({r, r + kSettingsRecordSize});
        v["effect"] = r[1];
        v["brightness"] = r[2];
        v["speed"] = 3 - r[3]; // stored as 3 - speed
        v["option"] = r[4];
        v["multicolor"] = r[5];
        v["red"] = r[6];
        v["green"] = r[7];
        v["blue"] = r[8];
        v["ledMode"] = r[18];
        v["wFlag"] = r[19];
        v["sixKeyFlag"] = r[20];
        v["winLock"] = r[21];
        v["pollingRate"] = r[22];
        records.append(v);
    }
    return records;
}

// The entries of the key table: the factory action (what ReadKeyTable answers), the user's
// action (what WriteKeyTable set) and the LED index (-1 for none).
Json::Value keyEntries(const DeviceMemory& m) {
    Json::Value keys(Json::arrayValue);
    for (std::size_t k = 0; k < keyTableEntries(m); ++k) {
        Json::Value v;
        v["position"] = static_cast<Json::UInt>(k);
        v["factory"] = actionText(m.factoryKeyTable.data() + 3 * k);
        v["action"] = actionText(m.keyTable.data() + 3 * k);
        v["led"] = m.keyLedMap[k] == 0xFF ? -1 : static_cast<int>(m.keyLedMap[k]);
        keys.append(v);
    }
    return keys;
}

// The colour table as red, green, blue per LED index.
Json::Value ledColors(const DeviceMemory& m) {
    Json::Value leds(Json::arrayValue);
    // The i + 2 bound keeps only whole triples: with 8 colour bytes two LEDs are listed and the
    // last two bytes are ignored.
    for (std::size_t i = 0; i + 2 < m.colors.size(); i += 3)
        leds.append(bytesHex({m.colors.begin() + static_cast<std::ptrdiff_t>(i),
                              m.colors.begin() + static_cast<std::ptrdiff_t>(i + 3)}));
    return leds;
}

// Little-endian read, e.g. bytes {0xAA, 0x55} give 0x55AA; the caller must make sure at + 1 is in
// range.
std::uint16_t le16(const std::vector<std::uint8_t>& v, std::size_t at) {
    return static_cast<std::uint16_t>(v[at] | (v[at + 1] << 8));
}

// The macro image in macro memory, as far as it reads: marker 0x55AA, total length, count, the
// offset of each macro's block, each block's events (delay, type, down flag, code).
Json::Value macroImage(const DeviceMemory& m) {
    Json::Value image;
    const std::size_t size = macroCapacity(m);
    image["valid"] = false;
    // The header takes the first 16 bytes and the offset table follows it; on any early return
    // valid stays false, while length and count may already be filled in.
    if (size < 16 || le16(m.macro, 0) != 0x55AA) return image;
    const std::size_t total = le16(m.macro, 2), count = le16(m.macro, 4);
    image["length"] = static_cast<Json::UInt>(total);
    image["count"] = static_cast<Json::UInt>(count);
    // The image must fit the capacity and hold the header plus two bytes per offset: a count of 3
    // needs a total of at least 22.
    if (total > size || 16 + 2 * count > total) return image;
    Json::Value macros(Json::arrayValue);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = le16(m.macro, 16 + 2 * i);
        // Each block starts with a 4-byte head whose first two bytes are its event count;
        // four-byte events follow, so a block at 22 with 2 events needs a total of at least 34.
        if (at + 4 > total) return image;
        const std::size_t events = le16(m.macro, at);
        if (at + 4 + 4 * events > total) return image;
        Json::Value macro;
        macro["offset"] = static_cast<Json::UInt>(at);
        Json::Value list(Json::arrayValue);
        for (std::size_t e = 0; e < events; ++e) {
            const std::uint8_t* ev = m.macro.data() + at + 4 + 4 * e;
            Json::Value event;
            // Delay is little-endian; in the third byte the top bit is the down flag and the low
            // seven bits the type, e.g. 0x81 is type 1, down.
            event["delay"] = ev[0] | (ev[1] << 8);
            event["type"] = ev[2] & 0x7F;
            event["down"] = (ev[2] & 0x80) != 0;
            event["code"] = ev[3];
            list.append(event);
        }
        macro["events"] = list;
        macros.append(macro);
    }
    image["macros"] = macros;
    image["valid"] = true;
    return image;
}

// Replaces the file's contents; false if it could not be opened or the write failed.
bool writeFile(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

// Resets the descriptor to -1, so a second call does nothing.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// True for the keyboard and its receiver or the mouse and its receiver, in either order.
bool areTwins(DeviceModel a, DeviceModel b) {
    auto pair = [&](DeviceModel x, DeviceModel y) {
        return (a == x && b == y) || (a == y && b == x);
    };
    return pair(DeviceModel::Keyboard, DeviceModel::KeyboardReceiver) ||
           pair(DeviceModel::Mouse, DeviceModel::MouseReceiver);
}

} // namespace

struct VirtualDeviceHost::Impl {
    struct Node {
        // Used in the interface folder name (1-port:1.N), in HID_PHYS and by openCount.
        int interfaceNumber = 0;
        bool commandNode = false; // carries the command and event collections
        std::vector<std::uint8_t> descriptor;
        // Lowest number free at plug time; -1 while unplugged.
        int hidraw = -1;
        // Taken from nextInstance at each plug, so a replug gets a new HID folder name; it keeps
        // its last value while unplugged.
        int instance = 0;
        int listenFd = -1;
        // Accepted connections, each of which gets every input report broadcast on this node.
        std::vector<int> clients;
        std::uint64_t opens = 0; // connections ever accepted, over every plug
        std::string socketPath;
        fs::path classLink;
    };
    // One emulated device; id is its index in devices and its port is id + 1.
    struct Device {
        int id = 0;
        // state.memory is shared with the twin when twinOf is set, so writes through either device
        // are seen by both.
        DeviceState state;
        // For keyboards the boot node comes first and the command node last; every method that
        // reads nodes.back() relies on the command node being last.
        std::vector<Node> nodes;
        bool plugged = false;
        int port = 0;
        int twinOf = -1;
        // A device of another vendor: these ids instead of the model's, one node, no answers.
        std::optional<ModelIdentity> foreign;
        fs::path usbDir;
        // Reports received on any of the device's nodes, oldest first.
        std::deque<std::vector<std::uint8_t>> received;
    };

    std::string root;
    fs::path sys, dev;
    mutable std::mutex mu;
    // Entries are never removed, so an id stays a valid index after unplug.
    std::vector<std::unique_ptr<Device>> devices;
    // hidraw numbers held by plugged nodes; freed in unplugNodes so a later plug can reuse them.
    std::set<int> usedHidraw;
    int nextInstance = 1;
    int newNodeMode =
        -1; // permission bits of the nodes plugged from now on; -1: as bind() makes them
    // eventfd; writing to it makes the thread's poll return so it rebuilds its poll set.
    int wakeFd = -1;
    std::vector<int> closeLater; // shut down, closed by the serving thread when it is not polling
    std::thread thread;
    // Atomic because serve checks it in its loop condition without holding mu.
    std::atomic<bool> running{false};

    static ModelIdentity identityOf(const Device& d) {
        return d.foreign ? *d.foreign : modelIdentity(d.state.model);
    }

    // nullptr for a negative or out-of-range id.
    Device* find(int id) const {
        if (id < 0 || static_cast<std::size_t>(id) >= devices.size()) return nullptr;
        return devices[id].get();
    }

    // Takes every connection waiting on the node. A client's open has returned once its
    // connection is queued, so whoever counts the opens takes the queue first (under mu).
    bool acceptWaiting(Node& n) {
        // Loops until accept4 fails, which on the nonblocking listener means the queue is empty;
        // returns whether at least one connection was taken. Needs mu.
        bool any = false;
        for (;;) {
            int c = ::accept4(n.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) return any;
            n.clients.push_back(c);
            ++n.opens;
            any = true;
        }
    }

    // Adds 1 to the eventfd counter; the write's result is not checked.
    void wake() {
        if (wakeFd >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
    }

    // A connection the serving thread may be polling: shut it down now (the client sees the end
    // at once) and close it once the thread is out of poll(), so its number is never reused
    // under the thread's feet.
    void retireFd(int fd) {
        if (fd < 0) return;
        ::shutdown(fd, SHUT_RDWR);
        // Without the thread nothing is polling, so the descriptor can be closed at once.
        if (running)
            closeLater.push_back(fd);
        else
            ::close(fd);
    }

    // Smallest unused number, e.g. with {0, 1, 3} in use it gives 2.
    int lowestFreeHidraw() const {
        int n = 0;
        while (usedHidraw.count(n))
            ++n;
        return n;
    }

    // Makes one node: the HID device directory (new instance), its hidraw entry, the class link
    // and the listening socket.
    bool plugNode(Device& d, Node& n) {
        // Order matters: the sysfs entries are written first and the socket is renamed into place
        // last, so the node appears only when everything it refers to exists.
        const ModelIdentity ident = identityOf(d);
        const std::string portName = "1-" + std::to_string(d.port);
        const fs::path ifDir = d.usbDir / (portName + ":1." + std::to_string(n.interfaceNumber));
        n.instance = nextInstance++;
        n.hidraw = lowestFreeHidraw();
        // E.g. vendor 0x320F, product 0x5064, instance 10 gives "0003:320F:5064.000A".
        const std::string hidName = "0003:" + hex4Upper(ident.vendorId) + ":" +
                                    hex4Upper(ident.productId) + "." +
                                    hex4Upper(static_cast<unsigned>(n.instance));
        const fs::path hidDir = ifDir / hidName;
        const std::string node = "hidraw" + std::to_string(n.hidraw);
        const fs::path rawDir = hidDir / "hidraw" / node;
        std::error_code ec;
        fs::create_directories(rawDir, ec);
        if (ec) return false;
        char ifnum[8];
        // Two lowercase hex digits and a newline, e.g. interface 1 gives "01\n".
        std::snprintf(ifnum, sizeof ifnum, "%02x\n", n.interfaceNumber);
        bool ok = writeFile(ifDir / "bInterfaceNumber", ifnum);
        ok = ok &&
             writeFile(hidDir / "uevent",
                       "DRIVER=hid-generic\nHID_ID=0003:" + hex8Upper(ident.vendorId) + ":" +
                           hex8Upper(ident.productId) + "\nHID_NAME=" + ident.productName +
                           "\nHID_PHYS=usb-0000:00:14.0-" + std::to_string(d.port) + "/input" +
                           std::to_string(n.interfaceNumber) +
                           "\nHID_UNIQ=\nMODALIAS=hid:b0003g0001v" + hex8Upper(ident.vendorId) +
                           "p" + hex8Upper(ident.productId) + "\n");
        ok = ok && writeFile(hidDir / "report_descriptor",
                             std::string(n.descriptor.begin(), n.descriptor.end()));
        ok = ok && writeFile(rawDir / "uevent", "MAJOR=" + std::to_string(kHidrawMajor) +
                                                    "\nMINOR=" + std::to_string(n.hidraw) +
                                                    "\nDEVNAME=" + node + "\n");
        // From rawDir (hidDir/hidraw/hidrawN), ../../ leads back to the HID folder.
        fs::create_directory_symlink("../../", rawDir / "device", ec);
        ok = ok && !ec;
        // The class link sits at sys/class/hidraw/hidrawN, so ../.. plus the path of rawDir
        // relative to sys resolves to rawDir; any old link is removed first because creating it
        // fails if the name exists.
        n.classLink = sys / "class" / "hidraw" / node;
        fs::create_directories(n.classLink.parent_path(), ec);
        fs::remove(n.classLink, ec);
        fs::create_directory_symlink(fs::path("../..") / fs::relative(rawDir, sys), n.classLink,
                                     ec);
        ok = ok && !ec;
        // Folders already made stay on failure; plug removes them through unplugNodes.
        if (!ok) return false;

        // The node is made under a hidden name and renamed into place once it listens and has its
        // permissions, as a kernel node appears whole: whoever watches the folder never finds a
        // node that refuses connections or is briefly open to all.
        n.socketPath = (dev / node).string();
        const std::string makingPath = (dev / ("." + node)).string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The check is on the hidden name, one character longer than the final one, and the
        // terminating zero must fit too.
        if (makingPath.size() >= sizeof addr.sun_path) {
            trace::printf("vdev: node path too long for a socket: %s", n.socketPath.c_str());
            return false;
        }
        std::memcpy(addr.sun_path, makingPath.c_str(), makingPath.size() + 1);
        ::unlink(makingPath.c_str());
        ::unlink(n.socketPath.c_str());
        // Seqpacket keeps message boundaries, so each send is read as one whole report, as a
        // hidraw read returns one report.
        n.listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (n.listenFd < 0) return false;
        // Any failing step removes the hidden name and closes the listener; the hidraw number is
        // not marked used.
        if (::bind(n.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(n.listenFd, 16) != 0 ||
            (newNodeMode >= 0 &&
             ::chmod(makingPath.c_str(), static_cast<mode_t>(newNodeMode)) != 0) ||
            ::rename(makingPath.c_str(), n.socketPath.c_str()) != 0) {
            ::unlink(makingPath.c_str());
            closeFd(n.listenFd);
            return false;
        }
        usedHidraw.insert(n.hidraw);
        return true;
    }

    // Writes the USB device files, then makes each node; returns false and undoes everything if
    // any step fails. Needs mu.
    bool plug(Device& d) {
        const ModelIdentity ident = identityOf(d);
        d.usbDir = sys / kControllerPath / "usb1" / ("1-" + std::to_string(d.port));
        std::error_code ec;
        fs::create_directories(d.usbDir, ec);
        if (ec) return false;
        char bcd[8];
        // High byte info[2] then low byte info[1], e.g. 0x01 and 0x02 give "0102\n".
        std::snprintf(bcd, sizeof bcd, "%02x%02x\n", d.state.memory->info[2],
                      d.state.memory->info[1]);
        bool ok = writeFile(d.usbDir / "idVendor", hex4Lower(ident.vendorId) + "\n") &&
                  writeFile(d.usbDir / "idProduct", hex4Lower(ident.productId) + "\n") &&
                  writeFile(d.usbDir / "bcdDevice", bcd) &&
                  writeFile(d.usbDir / "manufacturer", "NORVO\n") &&
                  writeFile(d.usbDir / "product", std::string(ident.productName) + "\n");
        // Because of ok &&, the nodes after the first failure are not attempted.
        for (Node& n : d.nodes)
            ok = ok && plugNode(d, n);
        d.plugged = true; // so that a partial plug is undone by unplugNodes
        if (!ok) {
            unplugNodes(d);
            return false;
        }
        // The thread adds the new listeners to its poll set on its next pass.
        wake();
        return true;
    }

    // Copes with partly plugged nodes since each field is checked before it is undone; the device
    // itself, its memory and its received reports stay.
    void unplugNodes(Device& d) {
        std::error_code ec;
        for (Node& n : d.nodes) {
            for (int fd : n.clients)
                retireFd(fd);
            n.clients.clear();
            if (n.listenFd >= 0) {
                retireFd(n.listenFd);
                n.listenFd = -1;
            }
            if (!n.socketPath.empty()) ::unlink(n.socketPath.c_str());
            n.socketPath.clear();
            if (!n.classLink.empty()) fs::remove(n.classLink, ec);
            n.classLink.clear();
            if (n.hidraw >= 0) usedHidraw.erase(n.hidraw);
            n.hidraw = -1;
        }
        if (!d.usbDir.empty()) fs::remove_all(d.usbDir, ec);
        d.plugged = false;
        wake();
    }

    // Sends one input report to every client of the node, as hidraw hands each input report to
    // every reader. A client that does not read loses reports rather than blocking the device.
    static void broadcast(Node& n, const std::vector<std::uint8_t>& report) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; results are ignored.
        for (int fd : n.clients)
            [[maybe_unused]] ssize_t sent =
                ::send(fd, report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // An event code as report 3 (little-endian) on the command/event node.
    static void sendCode(Device& d, std::uint16_t code) {
        // E.g. code 0x1234 is sent as {kEventReportId, 0x34, 0x12}; nodes.back() is the command
        // node.
        broadcast(d.nodes.back(), {kEventReportId, static_cast<std::uint8_t>(code & 0xFF),
                                   static_cast<std::uint8_t>(code >> 8)});
    }

    // Every report is recorded, whatever the node; only the command node passes it on and answers.
    // Runs with mu held.
    void onReport(Device& d, Node& n, const std::uint8_t* data, std::size_t length) {
        if (d.received.size() >= kReceivedKept) d.received.pop_front();
        d.received.emplace_back(data, data + length);
        if (!n.commandNode) return;
        for (const auto& answer : handleReport(d.state, data, length))
            broadcast(n, answer);
    }

    // Each pass builds the poll set under mu, polls without it so other methods can run, then
    // handles the results under mu again and closes retired descriptors.
    void serve() {
        struct Watch {
            int fd;
            int device;
            std::size_t node;
            bool listener;
        };
        std::vector<pollfd> fds;
        std::vector<Watch> watches;
        std::vector<std::uint8_t> buf(kMaxReport);
        while (running) {
            fds.clear();
            watches.clear();
            {
                std::lock_guard lock(mu);
                // The wake eventfd is always entry 0; a device of -1 marks it in watches.
                fds.push_back({wakeFd, POLLIN, 0});
                watches.push_back({wakeFd, -1, 0, false});
                for (const auto& d : devices) {
                    if (!d->plugged) continue;
                    for (std::size_t i = 0; i < d->nodes.size(); ++i) {
                        const Node& n = d->nodes[i];
                        if (n.listenFd >= 0) {
                            fds.push_back({n.listenFd, POLLIN, 0});
                            watches.push_back({n.listenFd, d->id, i, true});
                        }
                        for (int fd : n.clients) {
                            fds.push_back({fd, POLLIN, 0});
                            watches.push_back({fd, d->id, i, false});
                        }
                    }
                }
            }
            // Any poll error other than an interrupted call ends the thread.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            // Devices may have been unplugged or replugged while polling, so every watch below is
            // checked again before use.
            std::lock_guard lock(mu);
            for (std::size_t w = 0; w < fds.size(); ++w) {
                if (!fds[w].revents) continue;
                const Watch& watch = watches[w];
                if (watch.device < 0) {
                    std::uint64_t v;
                    // Reading the eventfd resets its counter, so the next poll blocks again.
                    [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
                    continue;
                }
                Device* d = find(watch.device);
                if (!d || !d->plugged) continue;
                Node& n = d->nodes[watch.node];
                if (watch.listener) {
                    // A replug made a new listener; the old descriptor in this watch no longer
                    // belongs to the node.
                    if (n.listenFd != watch.fd) continue;
                    acceptWaiting(n);
                    continue;
                }
                auto it = std::find(n.clients.begin(), n.clients.end(), watch.fd);
                if (it == n.clients.end()) continue; // gone since the poll set was built
                bool drop = false;
                // Drains all waiting packets from this client before moving on.
                for (;;) {
                    ssize_t got = ::recv(watch.fd, buf.data(), buf.size(), MSG_DONTWAIT);
                    if (got > 0) {
                        onReport(*d, n, buf.data(), static_cast<std::size_t>(got));
                        continue;
                    }
                    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                        break;
                    drop = true; // orderly close (0) or a broken connection
                    break;
                }
                if (drop) {
                    it = std::find(n.clients.begin(), n.clients.end(), watch.fd);
                    if (it != n.clients.end()) n.clients.erase(it);
                    ::close(watch.fd);
                }
            }
            // Retired descriptors are closed only now, with poll done, so their numbers cannot be
            // reused by a descriptor still in fds.
            for (int fd : closeLater)
                ::close(fd);
            closeLater.clear();
        }
    }
};

VirtualDeviceHost::VirtualDeviceHost(std::string rootDir) : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(rootDir);
    impl_->sys = fs::path(impl_->root) / "sys";
    impl_->dev = fs::path(impl_->root) / "dev";
    std::error_code ec;
    // A run that was killed leaves its nodes behind; they would show up as devices that answer
    // nothing, so a new host starts from a clean tree.
    for (const fs::path& dir :
         {impl_->sys / "class" / "hidraw", impl_->sys / kControllerPath / "usb1", impl_->dev}) {
        std::vector<fs::path> stale;
        // A missing folder sets ec and yields no entries. Names are collected first so removal
        // does not disturb the iteration.
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            // Only entries named hidraw... or 1-... are removed; anything else in these folders
            // stays.
            if (name.rfind("hidraw", 0) == 0 || name.rfind("1-", 0) == 0)
                stale.push_back(entry.path());
        }
        for (const fs::path& p : stale)
            fs::remove_all(p, ec);
    }
    fs::create_directories(impl_->sys / "class" / "hidraw", ec);
    fs::create_directories(impl_->sys / kControllerPath / "usb1", ec);
    fs::create_directories(impl_->dev, ec);
    // If this fails wakeFd stays -1 and start refuses to run.
    impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The thread is stopped first so nothing polls while nodes are removed. fs::remove only deletes
// empty folders, and the list goes from deepest to shallowest so each parent is empty by the time
// it is tried.
VirtualDeviceHost::~VirtualDeviceHost() {
    stop();
    std::lock_guard lock(impl_->mu);
    for (auto& d : impl_->devices)
        if (d->plugged) impl_->unplugNodes(*d);
    for (int fd : impl_->closeLater)
        ::close(fd);
    impl_->closeLater.clear();
    closeFd(impl_->wakeFd);
    // Leave no empty skeleton behind; anything else in these folders is not ours to remove.
    std::error_code ec;
    for (const fs::path& p :
         {impl_->sys / kControllerPath / "usb1", impl_->sys / kControllerPath,
          impl_->sys / "devices/pci0000:00", impl_->sys / "devices", impl_->sys / "class/hidraw",
          impl_->sys / "class", impl_->sys, impl_->dev})
        fs::remove(p, ec);
}

// Returns the new id, or -1 if twinOf names no device, is not its twin, or plugging fails; a
// failed device is not kept, so the next add gets the same id.
int VirtualDeviceHost::addDevice(DeviceModel model, int twinOf) {
    std::lock_guard lock(impl_->mu);
    auto d = std::make_unique<Impl::Device>();
    d->id = static_cast<int>(impl_->devices.size());
    d->port = d->id + 1;
    d->state = makeDeviceState(model);
    if (twinOf >= 0) {
        // One keyboard or mouse reached both ways: the cable device and its receiver share what
        // the device stores (each keeps its own faults, reports and nodes).
        const Impl::Device* twin = impl_->find(twinOf);
        if (!twin || !areTwins(model, twin->state.model)) return -1;
        d->state.memory = twin->state.memory;
        d->twinOf = twinOf;
    }
    const ModelIdentity ident = modelIdentity(model);
    // The boot node is pushed before the command node, keeping the command node last.
    if (model == DeviceModel::Keyboard || model == DeviceModel::KeyboardReceiver) {
        // The keyboard's boot interface: present like on the real bus, never claimed.
        Impl::Node boot;
        boot.interfaceNumber = 0;
        boot.descriptor = bootKeyboardDescriptor();
        d->nodes.push_back(std::move(boot));
    }
    Impl::Node main;
    main.interfaceNumber = ident.interfaceNumber;
    main.commandNode = true;
    main.descriptor = reportDescriptor(model);
    d->nodes.push_back(std::move(main));
    // Plugged before it is stored, so a device that failed to plug never appears in devices.
    if (!impl_->plug(*d)) return -1;
    impl_->devices.push_back(std::move(d));
    return impl_->devices.back()->id;
}

// A single boot-keyboard node with commandNode false, so onReport records its reports but never
// answers; that node is also nodes.back().
int VirtualDeviceHost::addForeignDevice(std::uint16_t vendorId, std::uint16_t productId) {
    std::lock_guard lock(impl_->mu);
    auto d = std::make_unique<Impl::Device>();
    d->id = static_cast<int>(impl_->devices.size());
    d->port = d->id + 1;
    d->state = makeDeviceState(DeviceModel::Keyboard); // never consulted: the node answers nothing
    d->foreign = ModelIdentity{vendorId, productId, 0, false, "Other Vendor Keyboard"};
    Impl::Node node;
    node.interfaceNumber = 0;
    node.descriptor = bootKeyboardDescriptor();
    d->nodes.push_back(std::move(node));
    if (!impl_->plug(*d)) return -1;
    impl_->devices.push_back(std::move(d));
    return impl_->devices.back()->id;
}

bool VirtualDeviceHost::isForeign(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    return d && d->foreign;
}

void VirtualDeviceHost::setNewNodeMode(int mode) {
    std::lock_guard lock(impl_->mu);
    // Keeps the permission and special bits; a negative mode goes back to whatever bind makes.
    impl_->newNodeMode = mode < 0 ? -1 : (mode & 07777);
}

bool VirtualDeviceHost::setNodeMode(int id, int mode) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->find(id);
    if (!d || !d->plugged || mode < 0) return false;
    for (const Impl::Node& n : d->nodes)
        if (::chmod(n.socketPath.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return false;
    return true;
}

// Calling it again while running returns true. running is set before the thread starts so serve
// does not exit at once, and reset if creating the thread throws.
bool VirtualDeviceHost::start() {
    std::lock_guard lock(impl_->mu);
    if (impl_->running) return true;
    if (impl_->wakeFd < 0) return false;
    impl_->running = true;
    try {
        impl_->thread = std::thread([this] { impl_->serve(); });
    } catch (...) {
        impl_->running = false;
        return false;
    }
    return true;
}

// running is cleared and the thread woken under mu, but the join happens outside it because serve
// takes mu; descriptors retired during its last pass are closed afterwards.
void VirtualDeviceHost::stop() {
    {
        std::lock_guard lock(impl_->mu);
        if (!impl_->running) return;
        impl_->running = false;
        impl_->wake();
    }
    if (impl_->thread.joinable()) impl_->thread.join();
    std::lock_guard lock(impl_->mu);
    for (int fd : impl_->closeLater)
        ::close(fd);
    impl_->closeLater.clear();
}

std::string VirtualDeviceHost::rootDir() const {
    return impl_->root;
}
std::string VirtualDeviceHost::sysfsRoot() const {
    return impl_->sys.string();
}
std::string VirtualDeviceHost::devRoot() const {
    return impl_->dev.string();
}

std::vector<int> VirtualDeviceHost::deviceIds() const {
    std::lock_guard lock(impl_->mu);
    std::vector<int> ids;
    for (const auto& d : impl_->devices)
        ids.push_back(d->id);
    return ids;
}

bool VirtualDeviceHost::hasDevice(int id) const {
    std::lock_guard lock(impl_->mu);
    return impl_->find(id) != nullptr;
}

DeviceModel VirtualDeviceHost::model(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    return d ? d->state.model : DeviceModel::Keyboard;
}

bool VirtualDeviceHost::isPlugged(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    return d && d->plugged;
}

// The command node's socket; empty for an unknown or unplugged device.
std::string VirtualDeviceHost::nodePath(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    return d && d->plugged ? d->nodes.back().socketPath : std::string();
}

int VirtualDeviceHost::hidrawNumber(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    return d && d->plugged ? d->nodes.back().hidraw : -1;
}

// Works while unplugged too, giving the last instance used.
int VirtualDeviceHost::instanceNumber(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    return d ? d->nodes.back().instance : -1;
}

// Accepts waiting connections first, and wakes the thread so it starts polling them.
int VirtualDeviceHost::clientCount(int id) const {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->find(id);
    if (!d) return 0;
    Impl::Node& n = d->nodes.back();
    if (n.listenFd >= 0 && impl_->acceptWaiting(n)) impl_->wake();
    // Openers that have closed already but whose end the serving thread has not read yet are
    // not open any more: a quick open-and-close (a discovery probe) is not a listener.
    int open = 0;
    for (int fd : n.clients) {
        pollfd p{fd, POLLRDHUP, 0};
        // POLLRDHUP with a zero timeout tells whether the peer has closed; such clients are not
        // counted but stay in clients until serve reads their end.
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP))) continue;
        ++open;
    }
    return open;
}

// Cumulative opens of the first node with this interface number, across every plug; 0 if none
// matches.
std::uint64_t VirtualDeviceHost::openCount(int id, int interfaceNumber) const {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->find(id);
    if (!d) return 0;
    for (Impl::Node& n : d->nodes) {
        if (n.interfaceNumber != interfaceNumber) continue;
        // An open the serving thread has not got to yet counts too; the thread then polls the
        // new connection from its next pass on.
        if (n.listenFd >= 0 && impl_->acceptWaiting(n)) impl_->wake();
        return n.opens;
    }
    return 0;
}

// The device keeps its id, port and memory; a replug gets a new instance and possibly another
// hidraw number.
bool VirtualDeviceHost::unplug(int id) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->find(id);
    if (!d || !d->plugged) return false;
    impl_->unplugNodes(*d);
    return true;
}

// Only for a device that exists and is unplugged; it reuses the same port.
bool VirtualDeviceHost::replug(int id) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->find(id);
    if (!d || d->plugged) return false;
    return impl_->plug(*d);
}

bool VirtualDeviceHost::sendEvent(int id, std::uint16_t code) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->find(id);
    if (!d || !d->plugged) return false;
    Impl::sendCode(*d, code);
    return true;
}

bool VirtualDeviceHost::sendKey(int id, int position, bool pressed) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->find(id);
    if (!d || !d->plugged) return false;
    const DeviceMemory& m = *d->state.memory;
    // The position must be inside the key table, and a factory entry of three zero bytes means
    // there is no key there.
    if (position < 0 || static_cast<std::size_t>(position) >= keyTableEntries(m)) return false;
    const std::uint8_t* entry = m.factoryKeyTable.data() + 3 * position;
    if (entry[0] == 0 && entry[1] == 0 && entry[2] == 0) return false; // no key sits there
    const auto p = static_cast<std::uint8_t>(position);
    const std::uint16_t code = pressed ? eventKeyPressed(p) : eventKeyReleased(p);
    Impl::sendCode(*d, code);
    return true;
}

bool VirtualDeviceHost::switchProfile(int id, int profile, int second) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->find(id);
    if (!d || !d->plugged) return false;
    // second must be at most 15; a negative second picks the one-argument form. The profile is
    // stored in settings[0], which dumpState shows as activeProfile.
    if (profile < 0 || profile >= deviceProfileCount(d->state.model) || second > 15) return false;
    d->state.memory->settings[0] = static_cast<std::uint8_t>(profile);
    const auto p = static_cast<std::uint8_t>(profile);
    const std::uint16_t code = second < 0
                                   ? eventProfileSwitched(p)
                                   : eventProfileSwitched(p, static_cast<std::uint8_t>(second));
    Impl::sendCode(*d, code);
    return true;
}

void VirtualDeviceHost::setFault(int id, Fault f) {
    std::lock_guard lock(impl_->mu);
    // A count of zero clears the fault back to the default Fault.
    if (auto* d = impl_->find(id)) d->state.fault = f.count == 0 ? Fault{} : f;
}

Fault VirtualDeviceHost::fault(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    return d ? d->state.fault : Fault{};
}

// A copy, oldest first; empty for an unknown id.
std::vector<std::vector<std::uint8_t>> VirtualDeviceHost::receivedReports(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    if (!d) return {};
    return {d->received.begin(), d->received.end()};
}

void VirtualDeviceHost::clearReceived(int id) {
    std::lock_guard lock(impl_->mu);
    if (auto* d = impl_->find(id)) d->received.clear();
}

// Returns a copy; an unknown id gives a default DeviceMemory.
DeviceMemory VirtualDeviceHost::memory(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    return d ? *d->state.memory : DeviceMemory{};
}

// change runs with mu held; since std::mutex is not recursive, it must not call back into this
// host.
void VirtualDeviceHost::updateMemory(int id, const std::function<void(DeviceMemory&)>& change) {
    std::lock_guard lock(impl_->mu);
    if (auto* d = impl_->find(id)) change(*d->state.memory);
}

// Null for an unknown id. The top-level node, hidraw, instance and clients fields describe the
// command node; the nodes array lists every interface.
Json::Value VirtualDeviceHost::dumpState(int id) const {
    std::lock_guard lock(impl_->mu);
    const auto* d = impl_->find(id);
    if (!d) return Json::Value();
    const ModelIdentity ident = Impl::identityOf(*d);
    const DeviceMemory& m = *d->state.memory;
    const Impl::Node& n = d->nodes.back();
    Json::Value v(Json::objectValue);
    v["id"] = d->id;
    v["model"] = d->foreign ? "foreign" : modelName(d->state.model);
    v["vendorId"] = hex4Upper(ident.vendorId);
    v["productId"] = hex4Upper(ident.productId);
    v["plugged"] = d->plugged;
    if (d->twinOf >= 0) v["twinOf"] = d->twinOf;
    v["node"] = d->plugged ? n.socketPath : std::string();
    v["hidraw"] = d->plugged ? n.hidraw : -1;
    v["instance"] = n.instance;
    v["clients"] = static_cast<int>(n.clients.size());
    Json::Value nodes(Json::arrayValue);
    for (const Impl::Node& node : d->nodes) {
        Json::Value e;
        e["interface"] = node.interfaceNumber;
        e["commandNode"] = node.commandNode;
        e["node"] = d->plugged ? node.socketPath : std::string();
        e["hidraw"] = d->plugged ? node.hidraw : -1;
        e["clients"] = static_cast<int>(node.clients.size());
        e["opens"] = static_cast<Json::UInt64>(node.opens);
        nodes.append(e);
    }
    v["nodes"] = nodes;
    v["fault"]["kind"] = faultKindName(d->state.fault.kind);
    v["fault"]["count"] = d->state.fault.count;
    v["received"] = static_cast<Json::UInt64>(d->received.size());
    v["configOpen"] = m.configOpen;
    v["hostLighting"] = m.hostLighting;
    v["configBegins"] = m.configBegins;
    v["configEnds"] = m.configEnds;
    v["lightFrames"] = m.lightFrames;
    v["unbracketedWrites"] = m.unbracketedWrites;
    Json::Value& mem = v["memory"];
    mem["info"] = bytesHex({m.info.begin(), m.info.end()});
    mem["factoryKeyTable"] = bytesHex(m.factoryKeyTable);
    mem["keyTable"] = bytesHex(m.keyTable);
    mem["keyLedMap"] = bytesHex(m.keyLedMap);
    mem["settings"] = bytesHex(m.settings);
    mem["macro"] = bytesHex(m.macro);
    mem["colors"] = bytesHex(m.colors);
    mem["recoil"] = bytesHex(m.recoil);
    mem["lightFrame"] = bytesHex(m.lightFrame);
    mem["status"] = bytesHex(m.status);
    Json::Value lights(Json::arrayValue);
    for (const auto& r : m.headsetLights)
        lights.append(bytesHex(r));
    mem["headsetLights"] = lights;
    // settings[0] holds the active profile, as switchProfile writes it.
    v["activeProfile"] = m.settings.empty() ? 0 : m.settings[0];
    v["settingsRecords"] = isKeyboard(d->state.model)
                               ? settingsRecords(m, deviceProfileCount(d->state.model))
                               : Json::Value(Json::arrayValue);
    v["keyTableEntries"] = static_cast<Json::UInt>(keyTableEntries(m));
    v["keys"] = keyEntries(m);
    v["ledColors"] = ledColors(m);
    v["macroCapacity"] = static_cast<Json::UInt>(macroCapacity(m));
    v["macroImage"] = macroImage(m);
    return v;
}

// Each dumpState takes the lock on its own, so devices may change between two entries.
Json::Value VirtualDeviceHost::dumpAll() const {
    Json::Value all(Json::arrayValue);
    for (int id : deviceIds())
        all.append(dumpState(id));
    return all;
}

} // namespace quasar::vdev
