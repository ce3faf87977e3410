/*
 * Blocks SIGINT from construction to destruction, and takes it with sigtimedwait on a thread
 * started by Start, so no signal handler ever runs. The thread wakes every 200 ms to check
 * m_stopping, which Stop sets before joining. Take tells a first press from a second one by the
 * time since the previous press.
 */
#include "tools/vqstation/interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace station {

namespace {

// Stop's join waits at most about this long.
constexpr long kStopPollNs = 200'000'000;  // how soon Stop is noticed

sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

Interrupts::Interrupts() {
    const sigset_t set = InterruptSet();
    // The mask is inherited by threads created later, so a SIGINT stays pending until sigtimedwait
    // takes it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Interrupts::~Interrupts() {
    Stop();
    const sigset_t set = InterruptSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void Interrupts::Start(std::function<void()> onFirst, std::function<void()> onSecond) {
    m_onFirst = std::move(onFirst);
    m_onSecond = std::move(onSecond);
    m_thread = std::thread([this] { Take(); });
}

void Interrupts::Stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
}

void Interrupts::Take() {
    const sigset_t set = InterruptSet();
    const timespec poll{0, kStopPollNs};
    bool pressed = false;
    std::chrono::steady_clock::time_point last;
    while (!m_stopping) {
        if (sigtimedwait(&set, nullptr, &poll) != SIGINT) continue;  // time-out or EINTR
        const auto now = std::chrono::steady_clock::now();
        // Presses at 0 s and 2.5 s give a second press; a press at 10 s is then a first one again.
        const bool second = pressed && now - last <= kSecondWithin;
        pressed = true;
        last = now;
        if (second) {
            m_onSecond();
        } else {
            m_onFirst();
        }
    }
}

}  // namespace station
