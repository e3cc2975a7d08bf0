// Macro files are the user's (and other programs') files: every input is split at 0 bytes into
// up to eight macro files, each read as JSON like the macro store reads it, and the image the
// keyboard gets is built from their events. The image must describe itself exactly: header,
// length, count, offsets and blocks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>

#include "devices/keyboard_records.h"
#include "profiles/side_stores.h"

using namespace quasar;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

unsigned word(const std::vector<std::uint8_t>& image, std::size_t at) {
    return image[at] | (image[at + 1] << 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<MacroEvents> macros;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::size_t start = 0;
    while (start <= size && macros.size() < 8) {
        std::size_t end = start;
        while (end < size && data[end] != 0)
            ++end;
        Json::Value file;
        std::string errors;
        const char* text = reinterpret_cast<const char*>(data);
        if (end > start && !reader->parse(text + start, text + end, &file, &errors))
            file = Json::Value();
        macros.push_back(macroEvents(file));
        start = end + 1;
    }

    const std::size_t total = macroImageLength(macros);
    const auto image = buildMacroImage(macros);
    if (!image) {
        check(total > 0xFFFF);
        return 0;
    }
    check(image->size() == total);
    check(word(*image, 0) == 0x55AA);
    check(word(*image, 2) == total);
    check(word(*image, 4) == macros.size());
    for (std::size_t i = 6; i < 16; ++i)
        check((*image)[i] == 0);
    std::size_t block = 16 + 2 * macros.size();
    for (std::size_t m = 0; m < macros.size(); ++m) {
        check(word(*image, 16 + 2 * m) == block);
        check(word(*image, block) == macros[m].size());
        check(word(*image, block + 2) == 0);
        for (std::size_t e = 0; e < macros[m].size(); ++e) {
            const std::size_t at = block + 4 + 4 * e;
            const MacroEventRecord& ev = macros[m][e];
            const unsigned delay = ev.delay > 0xFFFF ? 0xFFFF : ev.delay;
            check(word(*image, at) == delay);
            check(((*image)[at + 2] & 0x80) == (ev.down ? 0x80 : ((ev.type & 0x80) ? 0x80 : 0)));
            check((*image)[at + 3] == (ev.button & 0xFF));
        }
        block += 4 + 4 * macros[m].size();
    }
    check(block == total);
    // What the keyboard object reports for a memory of m units of 128 bytes.
    for (std::size_t units : {0u, 1u, 16u, 255u}) {
        const int over = macroOverflowCount(total, units * 128);
        check((over == 0) == (total <= units * 128));
        if (over) check(static_cast<std::size_t>(over) == (total - units * 128) / 4 + 1);
    }
    return 0;
}
