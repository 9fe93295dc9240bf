/*
 * Checks how a printer name is turned into an open device, what writes to it do, and which error
 * number each failure gives. The fixture makes a scratch folder and puts the route under test into
 * ZYBRA_LPT2; tests then open LPT2 through it and write to plain files, /dev/full or FIFOs that
 * stand in for a printer. In the FIFO tests that write, the read end is opened before the device
 * and its state decides the outcome: closed, idle or draining. The last two tests open no printer:
 * they check the search for the render helper and the parsing of socket addresses.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/run_end.hpp"
#include "platform/linux/devices.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/signals.hpp"

namespace zybra::linux_platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrinterRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallSignalHandlers();  // SIGPIPE must not kill the test
        // The process ID keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("zybra-routes-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        unsetenv("ZYBRA_LPT2");
        fs::remove_all(dir);
    }
    // The setting has to be in the environment before Open runs. The device outlives the temporary
    // LinuxPrinterDevices that opened it. The default stall of 30 s is far longer than a test
    // should take, so a test of the timeout passes a short one.
    std::unique_ptr<PrinterDevice> OpenWith(const std::string& setting,
                                            std::chrono::milliseconds stall = 30s) {
        setenv("ZYBRA_LPT2", setting.c_str(), 1);
        return LinuxPrinterDevices(stall).Open("LPT2");
    }
    // Gives 0 when the step ends normally. An exception of another type is not caught here and
    // fails the test.
    static int ErrorOf(const std::function<void()>& step) {
        try {
            step();
        } catch (const RunTimeError& error) {
            return error.Number();
        }
        return 0;
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string Contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir;
};

TEST_F(PrinterRoutes, FileRouteCreatesTheFileWithTheFirstByteOnly) {
    const fs::path out = dir / "page.pcl";
    auto unused = OpenWith("file:" + out.string());
    unused->Close();
    EXPECT_FALSE(fs::exists(out));  // nothing printed, nothing made

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the device opens.
    std::ofstream(out) << "old contents that are replaced";
    auto device = OpenWith("file:" + out.string());
    EXPECT_EQ(Contents(out), "old contents that are replaced");
    // The literal is split because E is a hex digit: "\x1BE" would be read as one escape.
    device->Write(
        "\x1B"
        "E");
    // The length is given because the data begins with a NUL, which would end a plain C string at
    // once. With ESC and E before it, the file holds 2 + 4 = 6 bytes.
    device->Write(std::string("\0\xFF\r\n", 4));
    device->Close();
    EXPECT_EQ(Contents(out), std::string("\x1B"
                                         "E\0\xFF\r\n",
                                         6));
}

TEST_F(PrinterRoutes, PathRouteAppendsAndNeverCreates) {
    const fs::path out = dir / "existing";
    std::ofstream(out) << "before|";
    auto device = OpenWith(out.string());
    device->Write("after");
    device->Close();
    EXPECT_EQ(Contents(out), "before|after");

    EXPECT_EQ(ErrorOf([&] { OpenWith((dir / "missing").string()); }), kDeviceUnavailable);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(PrinterRoutes, FailuresOnOpen) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open for writing would wait here for a reader, so the error also shows that
    // opening does not hang.
    EXPECT_EQ(ErrorOf([&] { OpenWith(fifo.string()); }), kDeviceUnavailable);  // nobody reads
    // The missing folder is reported on opening, although the file itself is not made until the
    // first byte.
    EXPECT_EQ(ErrorOf([&] { OpenWith("file:" + (dir / "no" / "such" / "folder.pcl").string()); }),
              kPathNotFound);
    unsetenv("ZYBRA_LPT3");
    if (!fs::exists("/dev/lp2")) {
        EXPECT_EQ(ErrorOf([] { LinuxPrinterDevices().Open("LPT3"); }), kDeviceUnavailable);
    }
}

TEST_F(PrinterRoutes, FailuresOnWrite) {
    // /dev/full opens normally and fails each write with ENOSPC, the error of a full disk.
    auto full = OpenWith("/dev/full");
    EXPECT_EQ(ErrorOf([&] { full->Write("x"); }), kOutOfPaper);

    // A reader that went away: a write fault, not the death of the program.
    const fs::path fifo = dir / "gone";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open before there is a writer; the device then finds a reader
    // and opens.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto device = OpenWith(fifo.string());
    close(reader);
    EXPECT_EQ(ErrorOf([&] { device->Write("x"); }), kWriteFault);
}

TEST_F(PrinterRoutes, DeviceThatStopsTakingBytesTimesOutAndIsClosedByItsDestructor) {
    const fs::path fifo = dir / "stuck";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // does not read until the end
    auto device = OpenWith(fifo.string(), 200ms);
    const auto start = std::chrono::steady_clock::now();
    // 1 << 20 is 1,048,576 bytes, more than a FIFO holds by default (65,536 on Linux), so the
    // write fills it and then makes no progress.
    EXPECT_EQ(ErrorOf([&] { device->Write(std::string(1 << 20, 'x')); }), kDeviceTimeout);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);

    device.reset();  // no Close after the error: the destructor closes the FIFO's write end
    char buffer[65536];
    ssize_t got = 0;
    // Empties the FIFO. Read then returns 0 if no write end is left, but -1 with EAGAIN if one is
    // still open, which the check below tells apart.
    while ((got = read(reader, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, 0) << "no end of file: the device is still open";
    close(reader);
}

TEST_F(PrinterRoutes, SlowReaderGetsEveryByte) {
    const fs::path fifo = dir / "slow";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto device = OpenWith(fifo.string());
    // Declared before the thread that fills it, so it is destroyed after that thread has been
    // joined.
    std::string received;
    // Stopped and joined on every way out of the test, a failed Write included.
    std::jthread drain([&](const std::stop_token& stop) {
        char buffer[4096];
        while (received.size() < 300000 && !stop.stop_requested()) {
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    std::string page(300000, '\0');
    // As 7 is odd, each run of 256 bytes holds every byte value once, NUL and line ends included:
    // byte 36 is 252, byte 37 is 259 - 256 = 3.
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * 7);
    device->Write(page);
    // Write may return while bytes are still in the FIFO. The join waits until all 300,000 have
    // arrived, and makes it safe to close the reader and look at the string.
    drain.join();
    device->Close();
    close(reader);
    EXPECT_EQ(received, page);
}

TEST_F(PrinterRoutes, RenderHelperBesideTheProgramElseInTheInstallFolder) {
    const std::string installed = RenderProgramBeside("");  // the program's folder is unknown
    EXPECT_TRUE(installed.starts_with('/')) << installed;   // never looked up by a bare name
    EXPECT_TRUE(installed.ends_with("/zybra/zybra-render")) << installed;

    const fs::path helper = dir / "zybra-render";
    EXPECT_EQ(RenderProgramBeside(dir.string()), installed);  // none beside the program
    std::ofstream(helper) << "#!/bin/sh\n";
    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(RenderProgramBeside(dir.string()), installed);  // one that cannot run
    fs::permissions(helper, fs::perms::owner_all);
    EXPECT_EQ(RenderProgramBeside(dir.string()), helper.string());
    EXPECT_EQ(RenderProgramBeside(dir.string() + "/"), helper.string());
}

TEST(SocketRoute, Addresses) {
    struct Case {
        std::string text;
        SocketAddress address;
    };
    // Port 9100 is filled in where the text names none. Brackets set off an IPv6 host, whose own
    // colons would otherwise look like the one before a port.
    const Case cases[] = {
        {"printer.example", {"printer.example", "9100"}},
        {"10.0.0.5:9101", {"10.0.0.5", "9101"}},
        {"[fe80::1]:9100", {"fe80::1", "9100"}},
        {"[::1]", {"::1", "9100"}},
        {"printer:9100/queue?waiteof=false", {"printer", "9100"}},  // the form CUPS writes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseSocketAddress(c.text), c.address) << c.text;
    }
    // In order: nothing at all, no host, a colon without a port, a bracket left open, and a path
    // without a host.
    for (const std::string bad : {"", ":9100", "printer:", "[::1", "/path"}) {
        EXPECT_THROW(ParseSocketAddress(bad), RunTimeError) << bad;
    }
}

}  // namespace
}  // namespace zybra::linux_platform
