/*
 * Implements three phone-side links: PtyLink over a pseudo-terminal master, AdapterLink, which
 * holds outgoing bytes as a USB serial adapter's latency timer does, and DirectLink, two byte
 * queues under one mutex with one condition variable per direction. AdapterLink wraps another link
 * and forwards baud, open and plug queries to it. Its held bytes leave only during write, read,
 * setLatency or deliver, so the caller must keep calling one of these.
 */
#include "sim/link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/os/pty.h"

namespace sim {

// The base link reports plug actions as impossible and is always plugged; only PtyLink and
// AdapterLink override this.
Link::~Link() = default;

bool Link::unplug() {
    return false;
}

bool Link::replug() {
    return false;
}

bool Link::plugged() const {
    return true;
}

// lstat looks at the link itself, not its target. A missing path passes, and only a non-symlink is
// refused.
bool pointSymlink(const std::string& path, const std::string& target) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "phonesim: %s exists and is not a symlink\n", path.c_str());
            return false;
        }
    }
    // A new name renamed over the old one: the host never finds the path missing.
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    // symlink() fails if the name exists, hence the unlink of any leftover `.new` first. rename()
    // then swaps the name in one step; on any failure the temporary name is removed.
    if (::symlink(target.c_str(), fresh.c_str()) != 0 ||
        ::rename(fresh.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "phonesim: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

// A borrowed pty: ownsPty_ stays false, so unplug() and replug() refuse.
PtyLink::PtyLink(os::PtyMaster& pty) : pty_(&pty), slavePath_(pty.slavePath()) {}

// failed_ records whether the first pty could be opened; ok() reports it.
PtyLink::PtyLink(std::string linkPath) : linkPath_(std::move(linkPath)), ownsPty_(true) {
    failed_ = !plugIn();
}

PtyLink::~PtyLink() = default;

// The new master is kept only if the symlink could be pointed at its slave; otherwise it is
// dropped and the link stays unplugged. Only slavePath_ is locked because slavePath() may be read
// from another thread.
bool PtyLink::plugIn() {
    auto pty = std::make_unique<os::PtyMaster>();
    if (!pty->ok()) return false;
    if (!linkPath_.empty() && !pointSymlink(linkPath_, pty->slavePath())) return false;
    owned_ = std::move(pty);
    pty_ = owned_.get();
    std::lock_guard lock(mutex_);
    slavePath_ = pty_->slavePath();
    return true;
}

bool PtyLink::ok() const {
    return !failed_;
}

std::string PtyLink::slavePath() const {
    std::lock_guard lock(mutex_);
    return slavePath_;
}

// While unplugged the read still waits its full timeout, so the caller's poll loop keeps its pace.
// Errors from the pty are reported as 0 bytes, as the interface promises.
long PtyLink::read(std::uint8_t* buffer, std::size_t size, int timeoutMs) {
    if (!pty_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    const long n = pty_->read(buffer, size, timeoutMs);
    return n < 0 ? 0 : n;
}

bool PtyLink::write(const std::uint8_t* data, std::size_t size) {
    return pty_ && pty_->write(data, size);
}

std::uint32_t PtyLink::hostBaud() const {
    return pty_ ? pty_->slaveBaudRate() : 0;
}

bool PtyLink::hostOpen() const {
    return pty_ && pty_->slaveOpen();
}

bool PtyLink::unplug() {
    if (!ownsPty_ || !pty_) return false;
    // pty_ is cleared before the master is destroyed so that no call uses the freed object;
    // plugged() now reports false.
    pty_ = nullptr;
    owned_.reset();  // closing the master hangs up every open slave descriptor
    // The path goes with the device, as /dev/ttyUSB0 does: left in place it would name whatever pty
    // the kernel hands out next under the old number.
    if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
    std::lock_guard lock(mutex_);
    slavePath_.clear();
    return true;
}

bool PtyLink::replug() {
    // Only an owned pty that is currently unplugged can be plugged back in.
    if (!ownsPty_ || pty_) return false;
    failed_ = !plugIn();
    return !failed_;
}

bool PtyLink::plugged() const {
    return pty_ != nullptr;
}

AdapterLink::AdapterLink(Link& wire, int latencyMs)
    : wire_(wire), latencyMs_(std::max(0, latencyMs)) {}

// A change restarts the tick grid at this moment and moves anything held to the new first tick.
// The delivery that follows sends it at once when the latency became 0.
void AdapterLink::setLatency(int latencyMs) {
    latencyMs = std::max(0, latencyMs);
    if (latencyMs == latencyMs_) return;
    latencyMs_ = latencyMs;
    epoch_ = Clock::now();
    due_ = nextTick(epoch_);
    deliver();
}

// Ticks fall at epoch_ + k × period, and the first one strictly after `after` is returned. With 16
// ms and after = epoch_ + 20 ms: 20/16 + 1 = 2, so the tick is epoch_ + 32 ms. Exactly on epoch_ +
// 16 ms also gives 32 ms.
AdapterLink::Clock::time_point AdapterLink::nextTick(Clock::time_point after) const {
    if (latencyMs_ == 0) return after;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(latencyMs_));
    const auto ticks = (after - epoch_) / period + 1;
    return epoch_ + period * ticks;
}

int AdapterLink::msToNextTick(int limitMs) const {
    if (held_.empty()) return limitMs;
    // A tick already past gives a negative count, clamped to 0 so the read only polls.
    const auto left = std::chrono::floor<std::chrono::milliseconds>(due_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, limitMs));
}

void AdapterLink::deliver() {
    if (held_.empty()) return;
    // When the host's port is closed, held bytes are dropped rather than delivered to a later
    // opener.
    if (!wire_.hostOpen()) {
        held_.clear();  // closing the port flushes the adapter
        return;
    }
    if (latencyMs_ == 0 || Clock::now() >= due_) {
        // Everything held goes out in one write once the tick is due.
        wire_.write(held_.data(), held_.size());
        held_.clear();
    }
}

// Delivering around the read, with the read's wait cut to the next tick, keeps held bytes from
// waiting behind a blocked read.
long AdapterLink::read(std::uint8_t* buffer, std::size_t size, int timeoutMs) {
    deliver();
    const long n = wire_.read(buffer, size, msToNextTick(timeoutMs));
    deliver();
    return n;
}

bool AdapterLink::write(const std::uint8_t* data, std::size_t size) {
    if (latencyMs_ == 0) return wire_.write(data, size);
    if (!wire_.hostOpen()) return false;
    // Only the first byte into an empty buffer sets the tick; later bytes join it and leave at the
    // same tick.
    if (held_.empty()) due_ = nextTick(Clock::now());
    held_.insert(held_.end(), data, data + size);
    // A full packet goes out at once; the rest waits for the timer.
    while (held_.size() >= kPacketData) {
        if (!wire_.write(held_.data(), kPacketData)) return false;
        held_.erase(held_.begin(), held_.begin() + kPacketData);
        if (held_.empty()) break;
    }
    return true;
}

std::uint32_t AdapterLink::hostBaud() const {
    return wire_.hostBaud();
}

bool AdapterLink::hostOpen() const {
    return wire_.hostOpen();
}

bool AdapterLink::unplug() {
    // Bytes inside a pulled adapter are lost.
    held_.clear();
    return wire_.unplug();
}

bool AdapterLink::replug() {
    return wire_.replug();
}

bool AdapterLink::plugged() const {
    return wire_.plugged();
}

long DirectLink::read(std::uint8_t* buffer, std::size_t size, int timeoutMs) {
    std::unique_lock lock(mutex_);
    // Wakes as soon as a byte arrives; on time-out the loop below takes nothing and 0 is returned.
    toPhoneReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return !toPhone_.empty(); });
    std::size_t n = 0;
    while (n < size && !toPhone_.empty()) {
        buffer[n++] = toPhone_.front();
        toPhone_.pop_front();
    }
    return static_cast<long>(n);
}

bool DirectLink::write(const std::uint8_t* data, std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        // While the host end is closed the phone's bytes are refused, not queued.
        if (!open_) return false;
        toHost_.insert(toHost_.end(), data, data + size);
    }
    // Notified after the lock is released, so the woken reader can take the mutex at once.
    toHostReady_.notify_all();
    return true;
}

std::uint32_t DirectLink::hostBaud() const {
    std::lock_guard lock(mutex_);
    return baud_;
}

bool DirectLink::hostOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void DirectLink::hostSetOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    // Only the phone-to-host queue is dropped; bytes the host already wrote stay for the phone.
    if (!open) toHost_.clear();
}

void DirectLink::hostSetBaud(std::uint32_t baud) {
    std::lock_guard lock(mutex_);
    baud_ = baud;
}

void DirectLink::hostWrite(const std::vector<std::uint8_t>& bytes) {
    {
        std::lock_guard lock(mutex_);
        toPhone_.insert(toPhone_.end(), bytes.begin(), bytes.end());
    }
    toPhoneReady_.notify_all();
}

std::vector<std::uint8_t> DirectLink::hostRead(std::size_t maxBytes, int timeoutMs) {
    std::unique_lock lock(mutex_);
    toHostReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return !toHost_.empty(); });
    std::vector<std::uint8_t> out;
    while (out.size() < maxBytes && !toHost_.empty()) {
        out.push_back(toHost_.front());
        toHost_.pop_front();
    }
    return out;
}

std::vector<std::uint8_t> DirectLink::hostReadExactly(std::size_t count, int timeoutMs) {
    // One deadline covers all the waits, so several trickling arrivals cannot stretch the total
    // past timeoutMs. The result may hold fewer than `count` bytes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(mutex_);
    std::vector<std::uint8_t> out;
    while (out.size() < count) {
        if (!toHostReady_.wait_until(lock, deadline, [this] { return !toHost_.empty(); })) break;
        while (out.size() < count && !toHost_.empty()) {
            out.push_back(toHost_.front());
            toHost_.pop_front();
        }
    }
    return out;
}

}  // namespace sim
