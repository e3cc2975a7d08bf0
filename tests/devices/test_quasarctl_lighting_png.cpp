// quasarctl lighting keyboard preview --png: the keyboard's picture with the effect's colours,
// rendered by a process that has no display.

#include <gtest/gtest.h>

#include <QImage>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quasar::testing {
namespace {

class QuasarctlLightingPng : public ::testing::Test {
protected:
    // Runs quasarctl with the binary as the first argument, and points the XDG data and config
    // folders into dir_ so that settings stored by one call are seen by the next calls in the same
    // test only.
    RunResult ctl(std::vector<std::string> args) {
        args.insert(args.begin(), QUASARCTL_PATH);
        ChildOptions o;
        o.env = {"XDG_DATA_HOME=" + dir_.file("data"), "XDG_CONFIG_HOME=" + dir_.file("config"),
                 "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        return runProgram(args, o);
    }
    // Pixels whose colour is close to the given one.
    static int pixelsNear(const QImage& image, QRgb colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // A pixel counts when each channel differs from the target by less than 40, so
                // (220, 30, 10) is near pure red but (200, 0, 0) is not, its red being 55 away.
                if (std::abs(qRed(p) - qRed(colour)) < 40 &&
                    std::abs(qGreen(p) - qGreen(colour)) < 40 &&
                    std::abs(qBlue(p) - qBlue(colour)) < 40)
                    ++n;
            }
        return n;
    }
    // Holds the data and config folders and the PNG files written by the tests.
    TempDir dir_;
};

TEST_F(QuasarctlLightingPng, TheKeysGlowInTheEffectsColoursWithoutADisplay) {
    ASSERT_EQ(ctl({"lighting", "keyboard", "set", "--effect", "20"}).status, 0);
    struct Case {
        const char* fill;
        int minimum, maximum; // pixels near pure red
    };
    // 1 << 30 leaves the red case with no real upper bound; the "off" case allows up to 50
    // near-red pixels.
    const Case cases[] = {{"FF0000", 2000, 1 << 30}, {"off", 0, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill);
        ASSERT_EQ(ctl({"lighting", "keyboard", "fill", c.fill}).status, 0);
        // Each case writes its own file, so a PNG left by the previous case cannot satisfy the
        // load below.
        const std::string png = dir_.file(std::string(c.fill) + ".png");
        const RunResult run =
            ctl({"lighting", "keyboard", "preview", "--effect", "20", "--png", png});
        ASSERT_EQ(run.status, 0) << run.err;
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(png)));
        EXPECT_GT(image.width(), 400);
        const int red = pixelsNear(image, qRgb(255, 0, 0));
        EXPECT_GE(red, c.minimum);
        EXPECT_LE(red, c.maximum);
    }
}

TEST_F(QuasarctlLightingPng, AFileThatCannotBeWrittenIsAnError) {
    const RunResult run = ctl({"lighting", "keyboard", "preview", "--effect", "1", "--png",
                               dir_.file("missing/folder/out.png")});
    EXPECT_EQ(run.status, 1);
    // rfind from position 0 matches only when the message starts with the prefix.
    EXPECT_EQ(run.err.rfind("quasarctl: cannot write", 0), 0u) << run.err;
    // Asking for --json and --png together is a usage error, exit status 2.
    const RunResult both =
        ctl({"lighting", "keyboard", "preview", "--effect", "1", "--json", "--png", "x.png"});
    EXPECT_EQ(both.status, 2);
}

} // namespace
} // namespace quasar::testing
