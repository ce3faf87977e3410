// The phone's end of the cable. Two kinds: a pseudo-terminal master (the updater opens the slave as
// its serial port) and an in-process cable whose host end a test drives directly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace os {
class PtyMaster;
}

namespace sim {

class Link {
public:
    virtual ~Link();
    // Bytes from the host, waiting at most timeoutMs for the first; 0 on time-out or closed line.
    virtual long read(std::uint8_t* buffer, std::size_t size, int timeoutMs) = 0;
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
    virtual std::uint32_t hostBaud() const = 0;  // the speed the host's side is set to
    virtual bool hostOpen() const = 0;           // whether the host holds its end open
    // The cable pulled out (the host's port vanishes) and put back. False where a link cannot.
    virtual bool unplug();
    virtual bool replug();
    virtual bool plugged() const;
};

// Serves the slave of a pty: the host's speed is what the slave programmed last.
//
// Given a pty, the link serves it and cannot be unplugged. Made without one, the link opens a pty
// of its own; unplug() then closes its master, as a USB serial adapter that is pulled out: the
// host's reads and writes fail and poll reports a hang-up. replug() opens a new pty, whose slave
// has another path; `linkPath`, when given, is a symlink kept pointing at the current slave, so
// the host finds the adapter again under the same name.
class PtyLink : public Link {
public:
    explicit PtyLink(os::PtyMaster& pty);
    explicit PtyLink(std::string linkPath = {});
    ~PtyLink() override;
    long read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override;
    bool write(const std::uint8_t* data, std::size_t size) override;
    std::uint32_t hostBaud() const override;
    bool hostOpen() const override;
    bool unplug() override;
    bool replug() override;
    bool plugged() const override;

    bool ok() const;                // a pty is open (or the link is unplugged on purpose)
    std::string slavePath() const;  // the current slave; empty while unplugged

private:
    bool plugIn();

    std::unique_ptr<os::PtyMaster> owned_;
    os::PtyMaster* pty_ = nullptr;
    std::string linkPath_;
    bool ownsPty_ = false;
    bool failed_ = false;
    mutable std::mutex mutex_;  // guards the slave's path for queries from other threads
    std::string slavePath_;
};

// Points `path` at `target` with a symlink; replaces only a symlink (or nothing). False with a
// notice on standard error when it cannot.
bool pointSymlink(const std::string& path, const std::string& target);

// A USB serial adapter between the phone's line and the host, as the common FTDI chips work: what
// the phone sends waits in the adapter and reaches the host only at the next tick of its latency
// timer, or as soon as a full USB packet (62 bytes) is waiting. A latency of 0 passes bytes at
// once.
class AdapterLink : public Link {
public:
    AdapterLink(Link& wire, int latencyMs);
    void setLatency(int latencyMs);
    long read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override;
    bool write(const std::uint8_t* data, std::size_t size) override;
    std::uint32_t hostBaud() const override;
    bool hostOpen() const override;
    bool unplug() override;
    bool replug() override;
    bool plugged() const override;
    // Hands over what is due at this moment; the caller's loop calls it often.
    void deliver();
    // How long until the next tick (at most `limitMs`): the longest a read may wait. Rounded down
    // to whole milliseconds: a read that woke up to a millisecond late would hand the answer
    // over after the tick, which a real adapter does not; under a millisecond the loop polls.
    int msToNextTick(int limitMs) const;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kPacketData = 62;

    Clock::time_point nextTick(Clock::time_point after) const;

    Link& wire_;
    int latencyMs_;
    Clock::time_point epoch_ = Clock::now();
    Clock::time_point due_{};  // the tick that hands over what is held
    std::vector<std::uint8_t> held_;
};

// An in-process cable. The host end starts open at 57600 baud; closing it drops what the phone sent
// and the host has not read, as closing a real port does.
class DirectLink : public Link {
public:
    long read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override;
    bool write(const std::uint8_t* data, std::size_t size) override;
    std::uint32_t hostBaud() const override;
    bool hostOpen() const override;

    // The host's end.
    void hostSetOpen(bool open);
    void hostSetBaud(std::uint32_t baud);
    void hostWrite(const std::vector<std::uint8_t>& bytes);
    // Waits at most timeoutMs for the first byte, then takes what is waiting (at most maxBytes).
    std::vector<std::uint8_t> hostRead(std::size_t maxBytes, int timeoutMs);
    // Collects bytes until `count` have arrived or timeoutMs have passed in all.
    std::vector<std::uint8_t> hostReadExactly(std::size_t count, int timeoutMs);

private:
    mutable std::mutex mutex_;
    std::condition_variable toPhoneReady_;
    std::condition_variable toHostReady_;
    std::deque<std::uint8_t> toPhone_;
    std::deque<std::uint8_t> toHost_;
    std::uint32_t baud_ = 57600;
    bool open_ = true;
};

}  // namespace sim
