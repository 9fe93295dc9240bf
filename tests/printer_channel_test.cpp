/*
 * Drives a Channel over fake printer devices and compares the bytes and write sizes that reach a
 * device with what was written. The fixture opens the channel on LPT2 before each of its tests, so
 * they start at the beginning of an empty line; the tab cases need other starting columns and
 * build a fresh fake and channel each time. The last test makes the fake refuse a write and looks
 * at the error raised and at the bytes already passed on.
 */
#include "page/printer_channel.hpp"

#include <gtest/gtest.h>

#include "base/run_end.hpp"
#include "tests/fakes/fakes.hpp"

namespace zybra::page {
namespace {

class PrinterChannelTest : public ::testing::Test {
  protected:
    void SetUp() override { channel.OpenPrinterChannel(devices, "LPT2"); }
    const FakePrinterDevices::Record& Device() { return devices.devices["LPT2"]; }

    // Declared before the channel, so it outlives the channel that is opened on it.
    FakePrinterDevices devices;
    Channel channel;
    platform::NoProgress quiet;
};

TEST_F(PrinterChannelTest, OpeningAndClosingSendNothing) {
    EXPECT_EQ(devices.opened, std::vector<std::string>{"LPT2"});
    channel.ClosePrinterChannel(quiet);
    channel.ClosePrinterChannel(quiet);  // a second close does nothing
    EXPECT_TRUE(Device().closed);
    EXPECT_EQ(Device().bytes, "");
}

TEST_F(PrinterChannelTest, EachWriteIsOneUntranslatedDeviceWrite) {
    const std::string everyByte = [] {
        std::string s;
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    channel.WriteText(everyByte);
    channel.WriteText("");
    channel.EndLine();
    EXPECT_EQ(Device().bytes, everyByte + "\r\n");
    // Three calls but two writes: the 256 bytes went in one piece, and the empty text made none.
    EXPECT_EQ(Device().writeSizes, (std::vector<std::size_t>{256, 2}));
    EXPECT_EQ(channel.LineColumn(), 0);
}

TEST_F(PrinterChannelTest, TabToCountsTheBytesOfTheLine) {
    struct Case {
        std::size_t before;
        int column;
        std::string expected;  // after the bytes already on the line
    };
    // Column 65 has 64 bytes before it; from byte 70 that is only reached on a new line.
    const Case cases[] = {
        {0, 65, std::string(64, ' ')},
        {64, 65, ""},
        {70, 65, "\r\n" + std::string(64, ' ')},
        {3, 1, "\r\n"},
    };
    for (const Case& c : cases) {
        FakePrinterDevices fresh;
        Channel line;
        line.OpenPrinterChannel(fresh, "LPT1");
        line.WriteText(std::string(c.before, 'x'));
        line.TabTo(c.column);
        EXPECT_EQ(fresh.devices["LPT1"].bytes, std::string(c.before, 'x') + c.expected);
        EXPECT_EQ(line.LineColumn(), c.column - 1);
    }
}

TEST(PrinterChannelFailure, ARefusedWriteEndsWithItsNumberAndNothingAfter) {
    FakePrinterDevices devices;
    devices.writeError = kOutOfPaper;
    // Counted from zero: write 0 is "first", write 1 the line end.
    devices.failingWrite = 1;
    Channel channel;
    channel.OpenPrinterChannel(devices, "LPT1");
    channel.WriteText("first");
    try {
        channel.EndLine();
        FAIL() << "the write was refused";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.Number(), kOutOfPaper);
    }
    EXPECT_EQ(devices.devices["LPT1"].bytes, "first");
}

}  // namespace
}  // namespace zybra::page
