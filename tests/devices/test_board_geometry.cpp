// The effect tables that follow the board: checked against the board file the keyboard page
// draws (skin/tools/board-88.json), and for the shape each walk or grid must have.

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "devices/board_geometry.h"
#include "profiles/jsonfileio.h"

using namespace quasar;
using namespace quasar::board;

namespace {

// Reads the board file and turns each key's x, y, w and h into quarter-key units by multiplying by
// 4, so 1.25 becomes 5, reporting any value off that grid with its key index. The loop stops at
// the shorter of the file's key list and kBoardKeyCount, leaving unread entries zero, and width
// and height are compared in the same units.
std::array<BoardKey, kBoardKeyCount> readBoard() {
    const Json::Value doc = JsonFileIo().readJsonFile(QUASAR_BOARD_FILE);
    std::array<BoardKey, kBoardKeyCount> keys{};
    EXPECT_EQ(doc["keys"].size(), static_cast<unsigned>(kBoardKeyCount));
    for (int i = 0; i < kBoardKeyCount && i < static_cast<int>(doc["keys"].size()); ++i) {
        const Json::Value& k = doc["keys"][i];
        auto q = [&](const char* name) {
            const double v = k[name].asDouble() * 4;
            EXPECT_EQ(v, static_cast<int>(v)) << "not on the quarter grid: key " << i;
            return static_cast<std::uint8_t>(v);
        };
        keys[i] = {static_cast<std::uint8_t>(k["key"].asInt()), q("x"), q("y"), q("w"), q("h")};
    }
    EXPECT_EQ(doc["width"].asDouble() * 4, kBoardWidth);
    EXPECT_EQ(doc["height"].asDouble() * 4, kBoardHeight);
    return keys;
}

// The light indices the board keys carry; a repeated index would count once.
std::set<int> boardKeySet() {
    std::set<int> s;
    for (const auto& k : kBoardKeys)
        s.insert(k.key);
    return s;
}

// Linear search by light index; an index that no board key carries throws, which gtest reports as
// a failure of the calling test.
const BoardKey& keyOf(int index) {
    for (const auto& k : kBoardKeys)
        if (k.key == index) return k;
    throw std::out_of_range("not a board key");
}

// Every board key exactly once among the entries below 170; the rest are markers.
template <class Range> void expectEachBoardKeyOnce(const Range& entries, const char* what) {
    // A multiset, so a key listed twice counts 2 and fails; entries of kLights or more are skipped
    // as markers, and the size check also catches a light below kLights that is not a board key.
    std::multiset<int> seen;
    for (auto v : entries)
        if (v < kLights) seen.insert(v);
    const auto keys = boardKeySet();
    EXPECT_EQ(seen.size(), keys.size()) << what;
    for (int k : keys)
        EXPECT_EQ(seen.count(k), 1u) << what << ": key " << k;
}

} // namespace

// Compares the file with the built-in table field by field, then runs each derive function on the
// file's keys; each derived table must equal its built-in one, so a board file change not carried
// into the tables fails here.
TEST(BoardGeometry, TheBoardTableIsTheBoardFileAndTheTablesDeriveFromIt) {
    const auto fromFile = readBoard();
    for (int i = 0; i < kBoardKeyCount; ++i) {
        EXPECT_EQ(fromFile[i].key, kBoardKeys[i].key) << i;
        EXPECT_EQ(fromFile[i].x, kBoardKeys[i].x) << i;
        EXPECT_EQ(fromFile[i].y, kBoardKeys[i].y) << i;
        EXPECT_EQ(fromFile[i].w, kBoardKeys[i].w) << i;
        EXPECT_EQ(fromFile[i].h, kBoardKeys[i].h) << i;
    }
    EXPECT_EQ(board::detail::deriveKeyOrder(fromFile), kKeyOrder);
    EXPECT_EQ(board::detail::deriveSnakePath(fromFile), kSnakePath);
    EXPECT_EQ(board::detail::deriveSecondGrid(fromFile), kSecondGrid);
    EXPECT_EQ(board::detail::deriveDiagonalGrid(fromFile), kDiagonalGrid);
    EXPECT_EQ(board::detail::derivePattern(fromFile), kPattern);
    EXPECT_EQ(board::detail::deriveRandomPool(fromFile), kRandomPool);
}

TEST(BoardGeometry, EveryBoardKeyHasAGridCell) {
    for (const auto& k : kBoardKeys)
        EXPECT_GE(kGridCells[k.key].column, 0) << int(k.key);
    // The grid's cells map back to their lights.
    for (int c = 0; c < kColumns; ++c)
        for (int r = 0; r < kRows; ++r) {
            const int light = kGrid[c][r];
            // Cells holding kLights or more are empty; for a real light kGridCells must lead back
            // to the same cell, so the two tables agree both ways.
            if (light >= kLights) continue;
            EXPECT_EQ(kGrid[kGridCells[light].column][kGridCells[light].row], light);
        }
}

TEST(BoardGeometry, KeyOrderRunsTheFunctionRowBackThenSnakesDownAndUpTheColumns) {
    const std::vector<int> start = {15, 14, 13, 12, 11, 10, 9,  8,  7,  6,   5,
                                    4,  3,  2,  1,  0,  21, 42, 63, 84, 105, 106};
    for (std::size_t i = 0; i < start.size(); ++i)
        EXPECT_EQ(kKeyOrder[i], start[i]) << i;
    expectEachBoardKeyOnce(kKeyOrder, "key order");
    for (int i = kBoardKeyCount; i < kLights; ++i)
        EXPECT_EQ(kKeyOrder[i], kNoLight);
    // Below the function row, consecutive keys are neighbours: at most one column apart.
    for (int i = 17; i < kBoardKeyCount; ++i) {
        // Starting at 17 compares entries 16 and 17 onward, so the jump from the last function-row
        // key (0) to 21 is not checked.
        const auto& a = keyOf(kKeyOrder[i - 1]);
        const auto& b = keyOf(kKeyOrder[i]);
        // 2x + w is the key's centre in eighths; dividing by 8 gives its column in whole key
        // widths, e.g. x = 6 and w = 4 give 16 / 8 = 2.
        EXPECT_LE(std::abs((2 * a.x + a.w) / 8 - (2 * b.x + b.w) / 8), 1) << i;
    }
    // The look-up gives the listed lights themselves and "none" for the rest.
    for (int light = 0; light < kLights; ++light) {
        const bool listed = std::find(kKeyOrder.begin(), kKeyOrder.end(), light) != kKeyOrder.end();
        EXPECT_EQ(kKeyOrderLookup[light], listed ? light : kNoLight) << light;
    }
}

TEST(BoardGeometry, SnakeRunsTheRowsAlternately) {
    for (int i = 0; i <= 15; ++i)
        EXPECT_EQ(kSnakePath[i], i);
    EXPECT_EQ(kSnakePath[16], 37); // row 1 from the right
    EXPECT_EQ(kSnakePath[32], 21);
    EXPECT_EQ(kSnakePath[33], 42); // row 2 from the left again
    expectEachBoardKeyOnce(kSnakePath, "snake");
    // Within a row the snake never jumps back.
    for (int i = 1; i < kBoardKeyCount; ++i) {
        const auto& a = keyOf(kSnakePath[i - 1]);
        const auto& b = keyOf(kSnakePath[i]);
        if (a.y != b.y) continue;
        // y is in quarter units: y 0 is the function row, and below it (y - 2) / 4 gives the row,
        // e.g. y = 10 gives row 2; even rows must run rightwards, odd rows leftwards, and steps
        // between rows are skipped.
        const int row = a.y == 0 ? 0 : (a.y - 2) / 4;
        EXPECT_EQ(row % 2 == 0, b.x > a.x) << i;
    }
}

TEST(BoardGeometry, SecondGridColumnsCutTheBoardFromLeftToRight) {
    expectEachBoardKeyOnce(std::vector<int>(&kSecondGrid[0][0], &kSecondGrid[0][0] + 23 * 7),
                           "second grid");
    for (int c = 0; c < kColumns; ++c) {
        int lastRow = -1;
        for (auto v : kSecondGrid[c]) {
            if (v == kNone) continue;
            const auto& k = keyOf(v);
            const int centre = 2 * k.x + k.w; // eighths
            // Multiplying avoids division: with the centre in eighths and kBoardWidth in quarters,
            // centre / (2 * kBoardWidth) must lie in [c / kColumns, (c + 1) / kColumns), so column
            // c holds the keys whose centres fall in its equal slice of the board; within a column
            // y must strictly increase.
            EXPECT_GE(centre * kColumns, c * 2 * kBoardWidth) << int(v);
            EXPECT_LT(centre * kColumns, (c + 1) * 2 * kBoardWidth) << int(v);
            EXPECT_GT(k.y, lastRow) << int(v);
            lastRow = k.y;
        }
    }
}

TEST(BoardGeometry, DiagonalRowsRunFromTheTopLeftToTheBottomRight) {
    expectEachBoardKeyOnce(std::vector<int>(&kDiagonalGrid[0][0], &kDiagonalGrid[0][0] + 144),
                           "diagonal grid");
    int previousMax = -1;
    for (int r = 0; r < 12; ++r) {
        int lo = 1 << 20, hi = -1;
        for (auto v : kDiagonalGrid[r]) {
            if (v >= kLights) continue;
            const auto& k = keyOf(v);
            // u is the sum of the centre's x and y in eighths, so a larger u lies further towards
            // the bottom right.
            const int u = 2 * k.x + k.w + 2 * k.y + k.h;
            lo = std::min(lo, u);
            hi = std::max(hi, u);
        }
        ASSERT_GE(hi, 0) << "empty diagonal " << r;
        // Each diagonal row must lie wholly beyond the previous one: its smallest u above the
        // previous row's largest.
        EXPECT_GT(lo, previousMax) << r;
        previousMax = hi;
    }
    EXPECT_EQ(kDiagonalGrid[0][0], 0); // Esc starts the first diagonal
}

TEST(BoardGeometry, PatternSweepsRoundTheBoardCentreInEvenSteps) {
    expectEachBoardKeyOnce(std::vector<int>(&kPattern[0][0], &kPattern[0][0] + 52 * 12), "pattern");
    long long previous = -1;
    for (int s = 0; s < 52; ++s) {
        int n = 0;
        for (auto v : kPattern[s]) {
            if (v >= kLights) continue;
            ++n;
            const long long a = board::detail::sweepAngle(keyOf(v));
            EXPECT_GE(a, previous) << s;
            // previous keeps the largest angle so far, so angles must never fall over the whole
            // sequence, within a step or between steps.
            previous = std::max(previous, a);
        }
        EXPECT_GE(n, 1) << s;
        EXPECT_LE(n, 2) << s;
    }
}

TEST(BoardGeometry, RandomPoolPicksAmongTheBoardKeysOnly) {
    EXPECT_EQ(kRandomPoolKeys, kBoardKeyCount);
    expectEachBoardKeyOnce(kRandomPool, "random pool");
    for (int i = kRandomPoolKeys; i < 111; ++i)
        EXPECT_EQ(kRandomPool[i], kNoLight);
}

TEST(BoardGeometry, Curves) {
    // Point checks: the band curve rises from 22 to 255 at 47 and 48 and falls back to 22 at 95;
    // the pulse curve peaks at 24, is 1 at 87 and stays 0 from 88 to 191.
    EXPECT_EQ(kBandCurve[0], 22);
    EXPECT_EQ(kBandCurve[47], 255);
    EXPECT_EQ(kBandCurve[48], 255);
    EXPECT_EQ(kBandCurve[95], 22);
    EXPECT_EQ(kPulseCurve[0], 0);
    EXPECT_EQ(kPulseCurve[24], 255);
    EXPECT_EQ(kPulseCurve[87], 1);
    for (int i = 88; i < 192; ++i)
        EXPECT_EQ(kPulseCurve[i], 0) << i;
}
