/*
 * Implements the vendor commands on top of CommandChannel. Requests are built by buildRequest and
 * sent through the channel's full transaction, under the command lock, the lighting lock or no
 * extra lock. checkAnswer then folds the channel status together with the answer's status byte.
 * Commands that span several reports go through runChunked, which cuts total into chunks of the
 * channel's chunk size (24 through the receiver, 56 by cable), asks an offset function for each
 * chunk and copies answer payloads into the caller's span. SendLightFrame instead streams chunks
 * through the quick transaction, so light frames and the other commands meet only at the I/O lock.
 */
#include "devicelink/commands.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/trace.h"

namespace quasar {

namespace {

// Which channel lock lockedTransact holds around a transaction; None adds none beyond the I/O lock
// that transact takes itself.
enum class LockKind { Command, Lighting, None };

using Report = std::array<std::uint8_t, CommandChannel::kReportSize>;

// Channel status first, then the answer's status byte.
int checkAnswer(int status, const Report& answer) {
    // A failed transaction's status is returned as is, so byte 7 of an answer that never arrived
    // is not judged.
    if (status != kStatusOk) return status;
    if (answer[7] == 0xFF) return kStatusRefusedFF;
    if (answer[7] == 0xFE) return kStatusRefusedFE;
    return kStatusOk;
}

// The chosen lock is held for the whole transaction and released on return; the byte count is not
// asked for.
int lockedTransact(CommandChannel& channel, LockKind lock, const Report& request, Report& answer) {
    auto run = [&] {
        return channel.transact(request.data(), request.size(), answer.data(), answer.size(),
                                nullptr);
    };
    switch (lock) {
    case LockKind::Command: {
        std::lock_guard<std::mutex> guard(channel.commandLock());
        return run();
    }
    case LockKind::Lighting: {
        std::lock_guard<std::mutex> guard(channel.lightingLock());
        return run();
    }
    case LockKind::None:
        break;
    }
    return run();
}

// The bytes of data for one chunk; missing bytes (data shorter than total) stay zero.
std::span<const std::uint8_t> chunkOf(std::span<const std::uint8_t> data, std::size_t p,
                                      std::size_t length) {
    // A chunk starting past the data's end gets an empty span and goes out as zeros: with data of
    // 30 bytes and chunk 24, p=24 carries 6 bytes and p=48 carries none.
    if (p >= data.size()) return {};
    return data.subspan(p, std::min(length, data.size() - p));
}

// One transaction per chunk: length = min(chunk, total - p), offset = offsetOf(p). Answer bytes
// 8.. go to output at p (when output is given, never past its end).
int runChunked(CommandChannel& channel, CommandCode code, std::size_t total, std::size_t chunk,
               LockKind lock, const std::function<std::uint16_t(std::size_t)>& offsetOf,
               std::span<const std::uint8_t> data, std::span<std::uint8_t> output) {
    // A chunk of 0 would never advance p, so it becomes 56.
    if (chunk == 0) chunk = kMaxPayload;
    // Example: total 100 with chunk 24 gives p = 0, 24, 48, 72, 96 and lengths 24, 24, 24, 24, 4,
    // so five transactions. The loop returns at the first failing chunk.
    for (std::size_t p = 0; p < total; p += chunk) {
        const std::size_t length = std::min(chunk, total - p);
        Report request =
            buildRequest(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(length),
                         offsetOf(p), chunkOf(data, p, length));
        Report answer{};
        int status = checkAnswer(lockedTransact(channel, lock, request, answer), answer);
        if (status != kStatusOk) return status;
        if (p < output.size()) {
            // n is bounded by what is left of output and by 56, so the copy never runs past output
            // or past byte 63 of the answer: output 30 bytes, p=24, length 24 gives n=6.
            const std::size_t n = std::min({length, output.size() - p, kMaxPayload});
            std::memcpy(output.data() + p, answer.data() + kPayloadOffset, n);
        }
    }
    return kStatusOk;
}

int simpleCommand(CommandChannel& channel, CommandCode code) {
    // No length, offset 0, no payload: only the code and checksum are set.
    Report request = buildRequest(static_cast<std::uint8_t>(code), 0, 0);
    Report answer{};
    return checkAnswer(lockedTransact(channel, LockKind::Command, request, answer), answer);
}

// Kept to 16 bits, so p above 65535 would wrap.
std::uint16_t plainOffset(std::size_t p) {
    return static_cast<std::uint16_t>(p);
}

} // namespace

// Bytes 0 to 2 are left out because bytes 1 and 2 hold the sum itself; the sum wraps modulo 65536.
std::uint16_t reportChecksum(const std::uint8_t* report) {
    std::uint16_t sum = 0;
    for (std::size_t i = 3; i < CommandChannel::kReportSize; ++i)
        sum = static_cast<std::uint16_t>(sum + report[i]);
    return sum;
}

std::array<std::uint8_t, 64> buildRequest(std::uint8_t code, std::uint8_t length,
                                          std::uint16_t offset,
                                          std::span<const std::uint8_t> payload) {
    std::array<std::uint8_t, 64> report{};
    report[0] = kReportId;
    report[3] = code;
    report[4] = length;
    report[5] = static_cast<std::uint8_t>(offset & 0xFF);
    report[6] = static_cast<std::uint8_t>(offset >> 8);
    report[7] = 0;
    // An empty span may carry a null pointer, which memcpy must not be given even for 0 bytes.
    if (!payload.empty())
        std::memcpy(report.data() + kPayloadOffset, payload.data(),
                    std::min(payload.size(), kMaxPayload));
    // Computed after every other byte is set, since it covers the header bytes 3 to 7 and the
    // payload.
    const std::uint16_t sum = reportChecksum(report.data());
    report[1] = static_cast<std::uint8_t>(sum & 0xFF);
    report[2] = static_cast<std::uint8_t>(sum >> 8);
    return report;
}

int ConfigBegin(CommandChannel& channel) {
    return simpleCommand(channel, CommandCode::ConfigBegin);
}

int ConfigEnd(CommandChannel& channel) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return simpleCommand(channel, CommandCode::ConfigEnd);
}

// 34 bytes: two reports (24 then 10) through the receiver, one report by cable.
int ReadDeviceInfo(CommandChannel& channel, DeviceInfoBlock& info) {
    return runChunked(channel, CommandCode::ReadDeviceInfo, DeviceInfoBlock::kSize,
                      channel.chunkSize(), LockKind::Command, plainOffset, {}, info.bytes);
}

int ReadSettings(CommandChannel& channel, std::span<std::uint8_t> output, std::size_t total,
                 std::uint16_t baseOffset) {
    return runChunked(
        channel, CommandCode::ReadSettings, total, channel.chunkSize(), LockKind::Command,
        [baseOffset](std::size_t p) { return static_cast<std::uint16_t>(baseOffset + p); }, {},
        output);
}

int WriteSettings(CommandChannel& channel, std::span<const std::uint8_t> data, std::size_t total,
                  std::uint16_t baseOffset) {
    return runChunked(
        channel, CommandCode::WriteSettings, total, channel.chunkSize(), LockKind::Command,
        [baseOffset](std::size_t p) { return static_cast<std::uint16_t>(baseOffset + p); }, data,
        {});
}

// total is the block size: the default 512 takes 22 reports with chunk 24 (21 of 24, then 8) and
// 10 reports with chunk 56 (9 of 56, then 8).
int ReadKeyTable(CommandChannel& channel, std::span<std::uint8_t> output) {
    return runChunked(channel, CommandCode::ReadKeyTable, channel.blockSize(), channel.chunkSize(),
                      LockKind::Command, plainOffset, {}, output);
}

int WriteKeyTable(CommandChannel& channel, std::span<const std::uint8_t> data, int block) {
    if (block != 0) return kStatusBadBlock;
    // Low byte from p, high byte from block * 512 + p; with block 0 this equals p, e.g. p=280
    // gives low 0x18 and high 1, so 0x0118.
    auto offsetOf = [block](std::size_t p) {
        const auto low = static_cast<std::uint16_t>(p & 0xFF);
        const auto high = static_cast<std::uint16_t>(((block * 512 + p) >> 8) & 0xFF);
        return static_cast<std::uint16_t>(low | (high << 8));
    };
    return runChunked(channel, CommandCode::WriteKeyTable, channel.blockSize(), channel.chunkSize(),
                      LockKind::Command, offsetOf, data, {});
}

int WriteKeyColors(CommandChannel& channel, std::span<const std::uint8_t> data, std::size_t total,
                   int baseIndex, int stride) {
    // The product is taken in long so baseIndex * stride does not overflow int before the offset
    // is cut to 16 bits: baseIndex 3, stride 3 gives base 9, and the chunk at p=24 goes to offset
    // 33.
    const long base = static_cast<long>(baseIndex) * stride;
    return runChunked(
        channel, CommandCode::WriteKeyColors, total, channel.chunkSize(), LockKind::Lighting,
        [base](std::size_t p) { return static_cast<std::uint16_t>(base + static_cast<long>(p)); },
        data, {});
}

int SendLightFrame(CommandChannel& channel, std::span<const std::uint8_t> frame,
                   std::size_t total) {
    // Chunk size 0 falls back to 56, as in runChunked.
    const std::size_t chunk = channel.chunkSize() ? channel.chunkSize() : kMaxPayload;
    for (std::size_t p = 0; p < total; p += chunk) {
        // Only the full transaction sets the busy flag, so this sees other commands but not other
        // frames. The check is made per chunk, so one frame can go out in part.
        if (channel.busy()) {
            trace::line("放弃灯光数据");
            continue;
        }
        // Frames never go through the receiver.
        if (channel.receiverMode()) continue;
        const std::size_t length = std::min(chunk, total - p);
        Report request = buildRequest(static_cast<std::uint8_t>(CommandCode::SendLightFrame),
                                      static_cast<std::uint8_t>(length),
                                      static_cast<std::uint16_t>(p), chunkOf(frame, p, length));
        Report answer{};
        int status;
        {
            // The lighting lock covers only the quick transaction; the answer's status byte is
            // checked after it is released.
            std::lock_guard<std::mutex> guard(channel.lightingLock());
            status = channel.transactQuick(request.data(), request.size(), answer.data(),
                                           answer.size(), nullptr);
        }
        status = checkAnswer(status, answer);
        if (status != kStatusOk) return status;
    }
    return kStatusOk;
}

int WriteMacroData(CommandChannel& channel, std::span<const std::uint8_t> data, std::size_t total) {
    return runChunked(channel, CommandCode::WriteMacroData, total, channel.chunkSize(),
                      LockKind::Command, plainOffset, data, {});
}

int WriteRecoilData(CommandChannel& channel, std::span<const std::uint8_t> data,
                    std::size_t total) {
    // The chunk is 56 whatever the connection mode, and the transaction is not serialised against
    // other configuration commands by the command lock.
    return runChunked(channel, CommandCode::WriteRecoilData, total, kMaxPayload, LockKind::None,
                      plainOffset, data, {});
}

int ReadStatus(CommandChannel& channel, std::span<std::uint8_t> output, std::size_t length,
               std::uint16_t offset) {
    // One report carries at most 56 bytes; a longer request would read past the answer.
    length = std::min(length, kMaxPayload);
    Report request = buildRequest(static_cast<std::uint8_t>(CommandCode::ReadStatus),
                                  static_cast<std::uint8_t>(length), offset);
    Report answer{};
    // The answer's payload is only copied once both the channel status and status byte 7 are
    // accepted.
    int status = checkAnswer(lockedTransact(channel, LockKind::Command, request, answer), answer);
    if (status != kStatusOk) return status;
    // An empty output may carry a null pointer, which memcpy must not be given even for 0 bytes.
    if (!output.empty())
        std::memcpy(output.data(), answer.data() + kPayloadOffset, std::min(length, output.size()));
    return kStatusOk;
}

int ReadKeyLedMap(CommandChannel& channel, std::span<std::uint8_t> output) {
    // A third of the block size: 512 gives 170 bytes, which is eight reports with chunk 24 (seven
    // of 24, then 2).
    return runChunked(channel, CommandCode::ReadKeyLedMap, channel.blockSize() / 3,
                      channel.chunkSize(), LockKind::Command, plainOffset, {}, output);
}

int HostLightingOn(CommandChannel& channel) {
    return simpleCommand(channel, CommandCode::HostLightingOn);
}

bool ReceiverLinkQuery(CommandChannel& channel) {
    if (!channel.receiverMode()) return true;
    Report request = buildRequest(static_cast<std::uint8_t>(CommandCode::ReceiverLinkQuery), 0, 0);
    Report answer{};
    // checkAnswer is not used here; byte 7 is tested below together with byte 8. The request's own
    // code is 0xAA, so an answer echoing 0xAA in byte 3 matches in transact and comes back ok
    // rather than unreachable.
    const int status = lockedTransact(channel, LockKind::Command, request, answer);
    return status == kStatusOk && answer[8] == 0xFF && answer[7] != 0xFF && answer[7] != 0xFE;
}

} // namespace quasar
