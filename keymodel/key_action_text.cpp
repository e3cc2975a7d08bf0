/*
 * Converts KeyAction to and from text. Formatting always gives the dotted hex form. Parsing first
 * looks for a dot to choose between the dotted form and a whole integer of at most 24 bits. Both
 * parsing paths go through parseUnsigned, which requires the entire piece to be digits of its
 * base.
 */
#include "keymodel/key_action_text.h"

#include <charconv>
#include <cstdio>

namespace quasar {

namespace {

// Whole-string unsigned parse in `base`; no sign, no spaces, no empty text.
std::optional<std::uint32_t> parseUnsigned(std::string_view s, int base) {
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    // from_chars takes no sign for an unsigned type, skips no spaces, and reports values above 32
    // bits as out of range; each of these becomes nothing here.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // Stopping early, as on "1z", counts as a failure rather than a partial value.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

} // namespace

std::string formatKeyAction(KeyAction a) {
    // Eight characters for "kk.pp.qq" plus the terminator. Each byte is at most 0xFF, so %02x
    // always writes exactly two digits.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%02x.%02x.%02x", a.kind, a.p1, a.p2);
    return buf;
}

std::optional<KeyAction> parseKeyAction(std::string_view text) {
    if (text.find('.') != std::string_view::npos) {
        std::uint8_t bytes[3];
        for (int i = 0; i < 3; ++i) {
            const std::size_t dot = text.find('.');
            const std::string_view part = i < 2 ? text.substr(0, dot) : text;
            // Each of the first two parts needs one or two hex digits and a following dot.
            // "20.1.4" reads as {0x20,0x01,0x04}, while "100.1.4" fails. The last part is the rest
            // of the text, so an extra dot there fails in parseUnsigned.
            if ((i < 2 && dot == std::string_view::npos) || part.size() > 2) return std::nullopt;
            const auto v = parseUnsigned(part, 16);
            if (!v) return std::nullopt;
            bytes[i] = static_cast<std::uint8_t>(*v);
            if (i < 2) text.remove_prefix(dot + 1);
        }
        return KeyAction{bytes[0], bytes[1], bytes[2]};
    }
    std::optional<std::uint32_t> v;
    // A bare "0x" has size 2, so it takes the decimal branch and fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        v = parseUnsigned(text.substr(2), 16);
    else
        v = parseUnsigned(text, 10);
    // "2097412" and "0x200104" are both 0x200104, which gives {0x20,0x01,0x04}. "0x1000000" parses
    // but is rejected here.
    if (!v || *v > 0xFFFFFF) return std::nullopt;
    return actionFromInt(*v);
}

} // namespace quasar
