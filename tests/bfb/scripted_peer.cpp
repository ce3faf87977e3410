/*
 * Plays the phone for the tests. The constructor points COMn at the pty slave through VQ_COMPORTS,
 * and play starts a thread running run(). run() reads what the port writes, logs it in received_
 * and matches the script's steps in order against the still unmatched bytes, replying on the
 * master. Without a running thread, receivedAtLeast reads the master itself. received_ and
 * ratesSeen_ are shared under mutex_, pending_ belongs to the thread, and stop_ and stepsDone_ are
 * atomic.
 */
#include "scripted_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace bfbtest {

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The length is the payload size cast to one byte, so it is right only up to 255 bytes. For
// example, Frame(0x02, {0x14}) gives 02 01 03 14.
Bytes Frame(std::uint8_t type, const Bytes& payload) {
    const auto length = static_cast<std::uint8_t>(payload.size());
    Bytes frame;
    frame.reserve(3 + payload.size());
    frame.push_back(type);
    frame.push_back(length);
    frame.push_back(static_cast<std::uint8_t>(type ^ length));
    for (std::uint8_t b : payload) frame.push_back(b);
    return frame;
}

// The XOR of the whole result is then zero.
Bytes WithCheck(Bytes payload) {
    std::uint8_t check = 0;
    for (std::uint8_t b : payload) check ^= b;
    payload.push_back(check);
    return payload;
}

ScriptedPeer::ScriptedPeer(int comNumber) {
    // setenv overwrites the variable, so the most recently built peer decides where a port opens.
    const std::string map = "COM" + std::to_string(comNumber) + "=" + master_.slavePath();
    setenv("VQ_COMPORTS", map.c_str(), 1);
}

ScriptedPeer::~ScriptedPeer() {
    // run() checks stop_ after each 20 ms read, so the join waits at most about one read.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    unsetenv("VQ_COMPORTS");
}

void ScriptedPeer::send(const Bytes& bytes) {
    master_.write(bytes.data(), bytes.size());
}

// Must be called at most once per peer, because it assigns to thread_.
void ScriptedPeer::play(std::vector<Step> steps) {
    steps_ = std::move(steps);
    thread_ = std::thread([this] { run(); });
}

Bytes ScriptedPeer::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::uint32_t> ScriptedPeer::ratesSeen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ratesSeen_;
}

// With a timeout of 0, it takes one look (or one 20 ms read when no thread runs) and returns what
// has arrived.
Bytes ScriptedPeer::receivedAtLeast(std::size_t count, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // No thread is reading, so the bytes are taken here in 20 ms slices.
        if (!thread_.joinable()) {
            std::uint8_t buffer[256];
            const long got = master_.read(buffer, sizeof buffer, 20);
            std::lock_guard<std::mutex> lock(mutex_);
            if (got > 0) received_.insert(received_.end(), buffer, buffer + got);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (received_.size() >= count || std::chrono::steady_clock::now() >= end)
                return received_;
        }
        if (thread_.joinable()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ScriptedPeer::run() {
    while (!stop_) {
        std::uint8_t buffer[256];
        // A negative result is an error and is followed by a 5 ms pause so the loop does not spin.
        const long got = master_.read(buffer, sizeof buffer, 20);
        if (got <= 0) {
            if (got < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.insert(received_.end(), buffer, buffer + got);
        }
        pending_.insert(pending_.end(), buffer, buffer + got);
        // One burst of input can complete several steps, including those with an empty expect,
        // which match at once at the front.
        while (stepsDone_ < steps_.size()) {
            const Step& step = steps_[stepsDone_];
            const auto at = std::search(pending_.begin(), pending_.end(), step.expect.begin(),
                                        step.expect.end());
            if (at == pending_.end() && !step.expect.empty()) break;
            // Everything up to the end of the match is dropped, including bytes before it that no
            // step wanted.
            pending_.erase(pending_.begin(), at + static_cast<long>(step.expect.size()));
            const std::uint32_t rate = master_.slaveBaudRate();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ratesSeen_.push_back(rate);
            }
            // The input is used up but the step is not counted, so the same step waits for the
            // next copy of its bytes.
            if (step.baud != 0 && rate != step.baud) continue;  // garbled at this rate
            if (step.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
            const Bytes reply = step.reply;
            ++stepsDone_;  // counted before the reply goes out, so a caller that got it sees the
                           // count
            master_.write(reply.data(), reply.size());
        }
    }
}

}  // namespace bfbtest
