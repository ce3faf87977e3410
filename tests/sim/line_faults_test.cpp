// The line between the simulated phone and the host: a USB serial adapter's latency timer, a cable
// pulled and put back on a pty, and the line faults that strike at named points of a run.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "sim_host.h"

using namespace simtest;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// `rounds` AT commands one after the other, each sent as soon as the last answer is complete.
long msForAtRounds(DirectHost& host, int rounds) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        host.send("AT\r");
        const Bytes got = host.read(9, 2000);  // "AT\r" echoed, then "\r\nOK\r\n"
        EXPECT_EQ(asText(got), "AT\r\r\nOK\r\n");
    }
    return msSince(start);
}

}  // namespace

TEST(SimAdapter, AnswersWaitForTheNextTickOfTheLatencyTimer) {
    // Each request is sent right after an answer came, that is right after a tick: its answer then
    // waits the whole period of the timer, and only that.
    DirectHost adapter("adapter_latency_ms = 100\n");
    const long slow = msForAtRounds(adapter, 10);
    EXPECT_GE(slow, 9 * 100);
    // One period per answer is 1000 ms, two would be 2000 ms: the rest is room for a loaded
    // machine.
    EXPECT_LT(slow, 1800);

    // Without the timer the same rounds take a fraction of that.
    DirectHost plain("");
    EXPECT_LT(msForAtRounds(plain, 10), slow / 2);
    adapter.phone.setAdapterLatency(0);
    EXPECT_LT(msForAtRounds(adapter, 10), slow / 2) << "latency switched off";
}

TEST(SimAdapter, AFullUsbPacketGoesOutAtOnce) {
    DirectHost host("adapter_latency_ms = 255\n");
    // A single byte comes at a tick; sent right after it, a held byte would wait the whole 255 ms.
    host.send("z");
    ASSERT_EQ(host.read(1, 1000).size(), 1u);
    const auto start = Clock::now();
    host.send(std::string(62, 'x'));  // echoed: one full packet
    EXPECT_EQ(host.read(62, 1000).size(), 62u);
    EXPECT_LT(msSince(start), 150) << "not held until the tick (255 ms)";
    host.send("y");
    EXPECT_EQ(host.read(1, 80).size(), 0u) << "a single byte waits for the timer";
    EXPECT_EQ(host.read(1, 1000).size(), 1u);
}

namespace {

// The host's end of a pty-served phone whose cable can be pulled: opens the link path as a port.
class PluggedHost {
public:
    explicit PluggedHost(const std::string& scenarioText)
        : dir_(std::filesystem::temp_directory_path() /
               ("sim-unplug-" + std::to_string(::getpid()))),
          link_((std::filesystem::create_directories(dir_), (dir_ / "ttyUSB0").string())),
          phone(scenario(scenarioText)) {
        phone.start(link_);
    }
    ~PluggedHost() {
        closePort();
        phone.stop();
        std::filesystem::remove_all(dir_);
    }

    std::string path() const { return (dir_ / "ttyUSB0").string(); }
    bool openPort() {
        fd_ = ::open(path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return false;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B57600);  // the AT interpreter's speed
        return ::tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    void closePort() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool write(const std::string& text) {
        return ::write(fd_, text.data(), text.size()) == static_cast<long>(text.size());
    }
    // Everything that arrives until the line is quiet for quietMs; stops at a hang-up.
    std::string drain(int quietMs = 300) {
        std::string all;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0) return all;
            if (p.revents & POLLHUP) {
                hungUp_ = true;
                return all;
            }
            char buffer[256];
            const long n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return all;
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // How the open port looks after the cable was pulled: poll's events, what a read and a write
    // give.
    void expectVanished() {
        pollfd p{fd_, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 1000), 1);
        EXPECT_TRUE(p.revents & POLLHUP);
        char c;
        EXPECT_EQ(::read(fd_, &c, 1), 0) << "a hung-up port reads as ended";
        errno = 0;
        EXPECT_EQ(::write(fd_, "A", 1), -1);
        EXPECT_EQ(errno, EIO);
    }
    bool hungUp() const { return hungUp_; }

private:
    std::filesystem::path dir_;
    sim::PtyLink link_;
    int fd_ = -1;
    bool hungUp_ = false;

public:
    sim::Phone phone;
};

}  // namespace

TEST(SimUnplug, PulledByHandThenPutBackUnderTheSamePath) {
    PluggedHost host("");
    ASSERT_TRUE(host.openPort());
    ASSERT_TRUE(host.write("AT\r"));
    EXPECT_EQ(host.drain(), "AT\r\r\nOK\r\n");
    const std::string before = std::filesystem::read_symlink(host.path());

    host.phone.unplug();
    host.expectVanished();
    host.closePort();
    EXPECT_FALSE(std::filesystem::exists(before)) << "the device node is gone with the adapter";

    host.phone.repair();
    ASSERT_TRUE(host.phone.waitPhase("repaired", 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(host.openPort());
    ASSERT_TRUE(host.write("AT\r"));
    EXPECT_EQ(host.drain(), "AT\r\r\nOK\r\n");
}

TEST(SimUnplug, FaultAtThePointThenBackByItself) {
    PluggedHost host("fault at unplug ms=400\n");
    ASSERT_TRUE(host.openPort());
    ASSERT_TRUE(host.write("AT\r"));
    const auto pulled = Clock::now();
    // The echo of "AT" may still arrive or be lost in the hang-up, as bytes in flight on a pulled
    // adapter are; the answer never comes.
    EXPECT_EQ(host.drain().find("OK"), std::string::npos);
    EXPECT_TRUE(host.hungUp());
    host.closePort();
    EXPECT_FALSE(host.openPort()) << "nothing under the path while the adapter is out";

    ASSERT_TRUE(host.phone.waitPhase("repaired", 2000));
    EXPECT_GE(msSince(pulled), 350);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(host.openPort());
    ASSERT_TRUE(host.write("AT\r"));
    EXPECT_EQ(host.drain(), "AT\r\r\nOK\r\n");
    const auto phases = host.phone.state().phases;
    EXPECT_NE(std::find(phases.begin(), phases.end(), "unplugged"), phases.end());
}
