#pragma once
// The keyboard's board geometry as the effect routines draw on it: the 23 x 6 light grid, the
// walks over the keys (key order, snake path), the second grid, the 12 x 12 diagonal grid, the
// 52-step pattern and the random pool, the scripted show's tables and the two curves.
//
// The walks and grids that follow the board's shape are derived at compile time from the key
// positions of the 88-key board (kBoardKeys, the same positions the keyboard page draws), so they
// match what the user sees. Light positions of 170 or more and the 255 of the grids are markers,
// never indexes.

#include <array>
#include <cstdint>

#include "devices/light_canvas.h"

namespace quasar::board {

inline constexpr std::uint8_t kNoLight = 170; // "no light" in the grids and walks
inline constexpr std::uint8_t kNone = 255;    // "none" in the second grid and the show tables
inline constexpr int kLights = 170;
inline constexpr int kColumns = 23;
inline constexpr int kRows = 6;

// One key of the board: key index and its rectangle in quarter key units.
struct BoardKey {
    std::uint8_t key;
    std::uint8_t x, y, w, h;
};

inline constexpr int kBoardKeyCount = 88;
inline constexpr int kBoardWidth = 73;  // quarter units (18.25 keys)
inline constexpr int kBoardHeight = 26; // quarter units (6.5 keys)

// clang-format off
inline constexpr std::array<BoardKey, kBoardKeyCount> kBoardKeys = {{
    {0, 0, 0, 4, 4}, {1, 8, 0, 4, 4}, {2, 12, 0, 4, 4}, {3, 16, 0, 4, 4}, {4, 20, 0, 4, 4},
    {5, 26, 0, 4, 4}, {6, 30, 0, 4, 4}, {7, 34, 0, 4, 4}, {8, 38, 0, 4, 4}, {9, 44, 0, 4, 4},
    {10, 48, 0, 4, 4}, {11, 52, 0, 4, 4}, {12, 56, 0, 4, 4}, {13, 61, 0, 4, 4}, {14, 65, 0, 4, 4},
    {15, 69, 0, 4, 4}, {21, 0, 6, 4, 4}, {22, 4, 6, 4, 4}, {23, 8, 6, 4, 4}, {24, 12, 6, 4, 4},
    {25, 16, 6, 4, 4}, {26, 20, 6, 4, 4}, {27, 24, 6, 4, 4}, {28, 28, 6, 4, 4}, {29, 32, 6, 4, 4},
    {30, 36, 6, 4, 4}, {31, 40, 6, 4, 4}, {32, 44, 6, 4, 4}, {33, 48, 6, 4, 4}, {34, 52, 6, 8, 4},
    {35, 61, 6, 4, 4}, {36, 65, 6, 4, 4}, {37, 69, 6, 4, 4}, {42, 0, 10, 6, 4}, {43, 6, 10, 4, 4},
    {44, 10, 10, 4, 4}, {45, 14, 10, 4, 4}, {46, 18, 10, 4, 4}, {47, 22, 10, 4, 4},
    {48, 26, 10, 4, 4}, {49, 30, 10, 4, 4}, {50, 34, 10, 4, 4}, {51, 38, 10, 4, 4},
    {52, 42, 10, 4, 4}, {53, 46, 10, 4, 4}, {54, 50, 10, 4, 4}, {75, 55, 10, 5, 8},
    {56, 61, 10, 4, 4}, {57, 65, 10, 4, 4}, {58, 69, 10, 4, 4}, {63, 0, 14, 7, 4},
    {64, 7, 14, 4, 4}, {65, 11, 14, 4, 4}, {66, 15, 14, 4, 4}, {67, 19, 14, 4, 4},
    {68, 23, 14, 4, 4}, {69, 27, 14, 4, 4}, {70, 31, 14, 4, 4}, {71, 35, 14, 4, 4},
    {72, 39, 14, 4, 4}, {73, 43, 14, 4, 4}, {74, 47, 14, 4, 4}, {62, 51, 14, 4, 4},
    {84, 0, 18, 5, 4}, {102, 5, 18, 4, 4}, {85, 9, 18, 4, 4}, {86, 13, 18, 4, 4},
    {87, 17, 18, 4, 4}, {88, 21, 18, 4, 4}, {89, 25, 18, 4, 4}, {90, 29, 18, 4, 4},
    {91, 33, 18, 4, 4}, {92, 37, 18, 4, 4}, {93, 41, 18, 4, 4}, {94, 45, 18, 4, 4},
    {95, 49, 18, 11, 4}, {96, 65, 18, 4, 4}, {105, 0, 22, 5, 4}, {106, 5, 22, 5, 4},
    {107, 10, 22, 5, 4}, {108, 15, 22, 25, 4}, {109, 40, 22, 5, 4}, {110, 45, 22, 5, 4},
    {111, 50, 22, 5, 4}, {112, 55, 22, 5, 4}, {113, 61, 22, 4, 4}, {114, 65, 22, 4, 4},
    {115, 69, 22, 4, 4},
}};

// Grid: 23 columns x 6 rows of light positions (kNoLight = none).
inline constexpr std::uint8_t kGrid[kColumns][kRows] = {
    {170, 120, 121, 122, 123, 124}, {170, 21, 42, 63, 84, 105}, {0, 22, 43, 64, 102, 106},
    {1, 23, 44, 65, 85, 20},        {2, 24, 45, 66, 86, 107},   {3, 25, 46, 67, 87, 126},
    {4, 26, 47, 68, 88, 127},       {18, 27, 48, 69, 89, 108},  {5, 28, 49, 70, 90, 128},
    {6, 29, 50, 71, 91, 129},       {7, 30, 51, 72, 92, 109},   {8, 31, 52, 73, 93, 125},
    {9, 32, 53, 74, 94, 110},       {10, 33, 54, 62, 100, 111}, {11, 34, 55, 75, 19, 130},
    {12, 101, 103, 79, 95, 112},    {13, 35, 56, 82, 80, 113},  {14, 36, 57, 83, 96, 114},
    {15, 37, 58, 17, 81, 115},      {170, 38, 59, 76, 97, 116}, {170, 39, 60, 77, 98, 104},
    {170, 40, 61, 78, 99, 117},     {170, 41, 16, 119, 118, 131},
};

// The scripted show: 16 pairs and 20 opening rows of up to 6 lights.
inline constexpr std::uint8_t kShowPairs[16][2] = {
    {28, 92}, {29, 91}, {30, 90}, {31, 69}, {52, 48}, {72, 28}, {92, 29}, {91, 30},
    {90, 31}, {69, 52}, {48, 72}, {49, 71}, {50, 70}, {51, 49}, {71, 50}, {70, 51},
};
inline constexpr std::uint8_t kShowOpening[20][6] = {
    {0, 255, 255, 255, 255, 255},   {1, 115, 255, 255, 255, 255},  {2, 114, 255, 255, 255, 255},
    {3, 113, 21, 255, 255, 255},    {4, 112, 22, 255, 255, 255},   {5, 111, 23, 255, 255, 255},
    {6, 110, 24, 96, 42, 255},      {7, 109, 25, 95, 43, 255},     {8, 90, 26, 100, 44, 255},
    {31, 69, 27, 94, 45, 75},       {52, 48, 28, 93, 46, 62},      {72, 28, 29, 92, 47, 74},
    {92, 29, 50, 91, 48, 73},       {91, 30, 70, 90, 49, 72},      {90, 31, 69, 69, 50, 71},
    {69, 52, 48, 48, 51, 70},       {48, 72, 255, 255, 52, 69},    {28, 93, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255}, {255, 255, 255, 255, 255, 255},
};

inline constexpr std::array<std::uint8_t, 88> kPulseRise = {
    0,   4,   8,   14,  22,  33,  45,  61,  77,  84,  100, 110, 120, 130, 140, 150, 158, 166,
    175, 182, 191, 204, 220, 234, 255, 248, 241, 234, 227, 220, 213, 206, 200, 194, 188, 182,
    176, 170, 164, 158, 152, 146, 140, 134, 129, 124, 119, 114, 109, 104, 99,  94,  89,  85,
    81,  77,  73,  69,  65,  61,  57,  53,  49,  45,  42,  39,  36,  33,  30,  27,  24,  22,
    20,  18,  16,  14,  12,  10,  9,   8,   7,   6,   5,   4,   3,   2,   2,   1};
// clang-format on

namespace detail {

// Centre of a key in eighth key units, and the board row it starts in (0 function row ... 5).
constexpr int centreX(const BoardKey& k) {
    return 2 * k.x + k.w;
}
constexpr int centreY(const BoardKey& k) {
    return 2 * k.y + k.h;
}
constexpr int rowOf(const BoardKey& k) {
    return k.y == 0 ? 0 : (k.y - 2) / 4;
}

template <std::size_t N, class Less>
constexpr void sortKeys(std::array<BoardKey, N>& a, int n, Less less) {
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && less(a[j], a[j - 1]); --j) {
            const BoardKey t = a[j];
            a[j] = a[j - 1];
            a[j - 1] = t;
        }
}

// The function row from right to left, then the other rows column by column (columns one key
// unit wide, by key centre), down the first column, up the next, and so on.
template <std::size_t N>
constexpr std::array<std::uint8_t, kLights> deriveKeyOrder(const std::array<BoardKey, N>& keys) {
    std::array<BoardKey, N> a = keys;
    sortKeys(a, static_cast<int>(N), [](const BoardKey& p, const BoardKey& q) {
        const bool pTop = rowOf(p) == 0, qTop = rowOf(q) == 0;
        if (pTop != qTop) return pTop;
        if (pTop) return centreX(p) > centreX(q);
        const int pc = centreX(p) / 8, qc = centreX(q) / 8;
        if (pc != qc) return pc < qc;
        return pc % 2 == 0 ? rowOf(p) < rowOf(q) : rowOf(p) > rowOf(q);
    });
    std::array<std::uint8_t, kLights> out{};
    for (auto& v : out)
        v = kNoLight;
    for (std::size_t i = 0; i < N; ++i)
        out[i] = a[i].key;
    return out;
}

// Row by row, left to right on even rows and right to left on odd rows.
template <std::size_t N>
constexpr std::array<std::uint8_t, kLights> deriveSnakePath(const std::array<BoardKey, N>& keys) {
    std::array<BoardKey, N> a = keys;
    sortKeys(a, static_cast<int>(N), [](const BoardKey& p, const BoardKey& q) {
        if (rowOf(p) != rowOf(q)) return rowOf(p) < rowOf(q);
        return rowOf(p) % 2 == 0 ? centreX(p) < centreX(q) : centreX(p) > centreX(q);
    });
    std::array<std::uint8_t, kLights> out{};
    for (auto& v : out)
        v = kNoLight;
    for (std::size_t i = 0; i < N; ++i)
        out[i] = a[i].key;
    return out;
}

// The board's width cut into 23 equal columns, each listing its keys from top to bottom.
template <std::size_t N>
constexpr std::array<std::array<std::uint8_t, 7>, kColumns>
deriveSecondGrid(const std::array<BoardKey, N>& keys) {
    std::array<BoardKey, N> a = keys;
    sortKeys(a, static_cast<int>(N),
             [](const BoardKey& p, const BoardKey& q) { return rowOf(p) < rowOf(q); });
    std::array<std::array<std::uint8_t, 7>, kColumns> out{};
    for (auto& c : out)
        for (auto& v : c)
            v = kNone;
    std::array<int, kColumns> fill{};
    for (std::size_t i = 0; i < N; ++i) {
        const int c = centreX(a[i]) * kColumns / (2 * kBoardWidth);
        if (c >= 0 && c < kColumns && fill[c] < 7) out[c][fill[c]++] = a[i].key;
    }
    return out;
}

// Twelve diagonal bands (x + y of the key centre), from the top left corner to the bottom right,
// each listing up to 12 keys from top to bottom.
template <std::size_t N>
constexpr std::array<std::array<std::uint8_t, 12>, 12>
deriveDiagonalGrid(const std::array<BoardKey, N>& keys) {
    int lo = 1 << 20, hi = -1;
    for (const auto& k : keys) {
        const int u = centreX(k) + centreY(k);
        lo = u < lo ? u : lo;
        hi = u > hi ? u : hi;
    }
    std::array<BoardKey, N> a = keys;
    sortKeys(a, static_cast<int>(N), [](const BoardKey& p, const BoardKey& q) {
        if (rowOf(p) != rowOf(q)) return rowOf(p) < rowOf(q);
        return centreX(p) < centreX(q);
    });
    std::array<std::array<std::uint8_t, 12>, 12> out{};
    for (auto& r : out)
        for (auto& v : r)
            v = kNoLight;
    std::array<int, 12> fill{};
    for (std::size_t i = 0; i < N; ++i) {
        const int band = (centreX(a[i]) + centreY(a[i]) - lo) * 12 / (hi - lo + 1);
        if (fill[band] < 12) out[band][fill[band]++] = a[i].key;
    }
    return out;
}

// A monotonic stand-in for the angle of (dx, dy) around the board centre (y pointing down,
// clockwise from the right), in [0, 4 * 2^16).
constexpr long long sweepAngle(const BoardKey& k) {
    // Stretch the height to the width so the sweep crosses the wide board evenly.
    const long long dx = static_cast<long long>(centreX(k) - kBoardWidth) * kBoardHeight;
    const long long dy = static_cast<long long>(centreY(k) - kBoardHeight) * kBoardWidth;
    constexpr long long one = 1 << 16;
    if (dx == 0 && dy == 0) return 0;
    if (dy >= 0 && dx > 0) return one * dy / (dx + dy);
    if (dy > 0 && dx <= 0) return one + one * -dx / (-dx + dy);
    if (dy <= 0 && dx < 0) return 2 * one + one * -dy / (-dx - dy);
    return 3 * one + one * dx / (dx - dy);
}

// A sweep round the board centre: the keys ordered by their angle, spread evenly over 52 steps.
template <std::size_t N>
constexpr std::array<std::array<std::uint8_t, 12>, 52>
derivePattern(const std::array<BoardKey, N>& keys) {
    std::array<BoardKey, N> a = keys;
    sortKeys(a, static_cast<int>(N), [](const BoardKey& p, const BoardKey& q) {
        if (sweepAngle(p) != sweepAngle(q)) return sweepAngle(p) < sweepAngle(q);
        return p.key < q.key;
    });
    std::array<std::array<std::uint8_t, 12>, 52> out{};
    for (auto& r : out)
        for (auto& v : r)
            v = kNoLight;
    std::array<int, 52> fill{};
    for (std::size_t i = 0; i < N; ++i) {
        const int step = static_cast<int>(i * 52 / N);
        if (fill[step] < 12) out[step][fill[step]++] = a[i].key;
    }
    return out;
}

// The board's keys, then kNoLight; random picks draw from the keys only.
template <std::size_t N>
constexpr std::array<std::uint8_t, 111> deriveRandomPool(const std::array<BoardKey, N>& keys) {
    std::array<std::uint8_t, 111> out{};
    for (auto& v : out)
        v = kNoLight;
    for (std::size_t i = 0; i < N && i < out.size(); ++i)
        out[i] = keys[i].key;
    return out;
}

constexpr std::array<std::uint8_t, kLights>
deriveKeyOrderLookup(const std::array<std::uint8_t, kLights>& order) {
    std::array<std::uint8_t, kLights> out{};
    for (auto& v : out)
        v = kNoLight;
    for (auto k : order)
        if (k < kLights) out[k] = k;
    return out;
}

constexpr std::array<std::uint8_t, 96> makeBandCurve(const std::array<std::uint8_t, 128>& breath) {
    std::array<std::uint8_t, 96> out{};
    for (int i = 0; i < 48; ++i) {
        out[i] = breath[16 + i];
        out[95 - i] = breath[16 + i];
    }
    return out;
}

constexpr std::array<std::uint8_t, 192> makePulseCurve() {
    std::array<std::uint8_t, 192> out{};
    for (std::size_t i = 0; i < kPulseRise.size(); ++i)
        out[i] = kPulseRise[i];
    return out;
}

// Grid cell (column, row) of each light position; column -1 when the light is not on the grid.
struct GridCell {
    std::int8_t column = -1, row = -1;
};
constexpr std::array<GridCell, kLights> makeGridCells() {
    std::array<GridCell, kLights> out{};
    for (int c = 0; c < kColumns; ++c)
        for (int r = 0; r < kRows; ++r)
            if (kGrid[c][r] < kLights && out[kGrid[c][r]].column < 0)
                out[kGrid[c][r]] = {static_cast<std::int8_t>(c), static_cast<std::int8_t>(r)};
    return out;
}

} // namespace detail

// 170 light positions over the board's keys one by one (kNoLight after the last key).
inline constexpr auto kKeyOrder = detail::deriveKeyOrder(kBoardKeys);
// 170 steps of the snake (kNoLight = skip).
inline constexpr auto kSnakePath = detail::deriveSnakePath(kBoardKeys);
// 23 columns x 7 entries (kNone = none).
inline constexpr auto kSecondGrid = detail::deriveSecondGrid(kBoardKeys);
// 12 diagonal rows x 12 positions (kNoLight = none).
inline constexpr auto kDiagonalGrid = detail::deriveDiagonalGrid(kBoardKeys);
// 52 steps x 12 positions (kNoLight = none).
inline constexpr auto kPattern = detail::derivePattern(kBoardKeys);
// 111 positions; the first kRandomPoolKeys are keys.
inline constexpr auto kRandomPool = detail::deriveRandomPool(kBoardKeys);
inline constexpr int kRandomPoolKeys = kBoardKeyCount;
// Light index -> itself when it is in the key order, else kNoLight.
inline constexpr auto kKeyOrderLookup = detail::deriveKeyOrderLookup(kKeyOrder);
// The grid cell of each light position.
inline constexpr auto kGridCells = detail::makeGridCells();
// The breathing curve's entries 16-63, then the same 48 values falling.
inline constexpr auto kBandCurve = detail::makeBandCurve(kBreathCurve);
// A quick rise and a long fall over entries 0-87, then dark up to entry 191.
inline constexpr auto kPulseCurve = detail::makePulseCurve();

} // namespace quasar::board
