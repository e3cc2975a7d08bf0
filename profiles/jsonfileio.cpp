/*
 * Reads and writes whole files with plain POSIX calls. Reading opens without blocking, accepts
 * only regular files up to kMaxFileBytes and parses the text with JsonCpp, turning every failure
 * into null. Writing serialises the value, fills a temporary named per process and thread, fsyncs
 * it, renames it over the target and then syncs the folder. The string helpers after that stand
 * alone; only makeTimestampName keeps state, a process-wide last millisecond under a mutex.
 */
#include "profiles/jsonfileio.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include "platform/trace.h"
#include "platform/unique_fd.h"

namespace quasar {

namespace {

// Reads the whole of fd; a file that reports a size of 0 (procfs, sysfs) is read to its end.
bool readAll(int fd, std::string& out, std::uintmax_t limit) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        // The limit is checked against the total before each append, so a file that grows past
        // kMaxFileBytes after fstat still fails instead of filling memory.
        if (out.size() + static_cast<std::size_t>(n) > limit) return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked; the loop resumes from done until the whole text
        // is out, and retries a call cut short by a signal.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string JsonFileIo::readFileText(const std::string& path) const {
    std::string out;
    // Non-blocking open: a path naming a FIFO (an import chosen by the user, say) must not wait
    // for a writer that never comes. Only regular files are read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    int err = fd ? 0 : errno;
    // Traces errno of the open on every call, 0 when it succeeded.
    trace::printf("readjsonFile 错误吗：：%d\n", err);
    if (!fd) return {};
    struct stat st {};
    bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uintmax_t>(st.st_size) <= kMaxFileBytes;
    if (ok) {
        out.reserve(static_cast<std::size_t>(st.st_size));
        ok = readAll(fd.get(), out, kMaxFileBytes);
    }
    if (!ok) return {};
    return out;
}

Json::Value JsonFileIo::readJsonFile(const std::string& path) const {
    std::string text = readFileText(path);
    // A missing file and a zero-byte file both arrive here as empty text; the path is traced and
    // null returned without parsing.
    if (text.empty()) {
        trace::printf("%s\n", path.c_str());
        return Json::Value();
    }
    Json::CharReaderBuilder builder;
    // Comments are kept in the parsed values so that writeJsonFile, whose commentStyle is All,
    // writes them back.
    builder["collectComments"] = true;
    builder["allowComments"] = true;
    // Deeply nested input must not exhaust the stack.
    builder["stackLimit"] = 256;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // JsonCpp throws on some inputs (nesting beyond the stack limit); those read as null too.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            return Json::Value();
    } catch (const std::exception&) {
        return Json::Value();
    }
    return root;
}

bool JsonFileIo::writeJsonFile(const std::string& path, const Json::Value& value) const {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    builder["emitUTF8"] = true;
    builder["commentStyle"] = "All";
    std::string text = Json::writeString(builder, value);
    text += '\n';

    // The temporary name is unique per process and thread so concurrent writers never share it.
    std::ostringstream tmpName;
    // Example: p.json in process 42 gives p.json.tmp.42. followed by the thread id; O_TRUNC below
    // reuses a leftover of the same name.
    tmpName << path << ".tmp." << ::getpid() << '.' << std::this_thread::get_id();
    const std::string tmp = tmpName.str();
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    // fsync before rename makes the data durable before the name points at it; close runs even
    // after a failed write so the descriptor is released, and its own error counts.
    bool ok = writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    std::string dir =
        path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    // The file itself is complete and in place by now; a folder that cannot be synced (some
    // file systems refuse) costs only the durability of the name, so its result is not a failure.
    if (UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dfd)
        (void)::fsync(dfd.get());
    return true;
}

// Both slash kinds end the folder part. Examples: C:\d\Macro.json gives Macro, a/b.c.json gives
// b.c, and .hidden stays .hidden because a leading dot is not taken as an extension.
std::string JsonFileIo::fileTitle(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    return std::string(name);
}

std::string makeTimestampName() {
    using namespace std::chrono;
    static std::mutex mutex;
    // Shared by every thread of the process: the last millisecond handed out. A later call polls
    // every 200 microseconds until the clock is strictly past it, which after the wall clock is
    // set back means waiting until it catches up.
    static std::int64_t lastMs = 0;
    std::int64_t ms;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (;;) {
            ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
            if (ms > lastMs) break;
            std::this_thread::sleep_for(microseconds(200));
        }
        lastMs = ms;
    }
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[64];
    // The year unpadded, then month, day, hour, minute and second zero-padded to two digits and
    // the millisecond to three, joined by underscores.
    std::snprintf(buf, sizeof buf, "%d_%02d_%02d_%02d_%02d_%02d_%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units
            // are consumed.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        char32_t cp;
        std::size_t len;
        char32_t min;
        // The lead byte gives the sequence length and the smallest code point that length may
        // carry, so an overlong form such as C0 80 for U+0000 falls below min and is rejected.
        if (c < 0x80) {
            cp = c, len = 1, min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, len = 2, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, len = 3, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, len = 4, min = 0x10000;
        } else {
            // A continuation byte out of place, or a lead byte of F8 or above.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool valid = i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += u'\uFFFD';
            // Only the lead byte is skipped, so the bytes after it are scanned again: E2 28 A1
            // gives U+FFFD, then '(' and U+FFFD.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // Example: U+1F600 minus 0x10000 is 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200
            // = DE00.
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string toHex8(std::uint32_t value) {
    static constexpr char kDigits[] = "0123"
                                      "4567"
                                      "89AB"
                                      "CDEF";
    std::string out(8, '0');
    // Fills from the last digit backwards, one nibble each, so 0x1A2B gives 00001A2B.
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return out;
}

bool splitIndexedName(std::string_view name, std::string& prefix, int& number) {
    std::size_t us = name.find_last_of('_');
    if (us == std::string_view::npos) return false;
    std::string_view digits = name.substr(us + 1);
    // At most nine digits keep the value below 1,000,000,000, inside int range. Examples: x_ and
    // x_1a fail, _7 gives prefix _ and 7; on failure prefix and number are left untouched.
    if (digits.empty() || digits.size() > 9) return false;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    prefix = std::string(name.substr(0, us + 1));
    number = value;
    return true;
}

} // namespace quasar
