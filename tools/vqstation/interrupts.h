// Ctrl-C during a run. Made before any other thread starts, it blocks SIGINT in the calling thread
// and so in every thread started later; a thread of its own then takes the signal: the first
// Ctrl-C calls onFirst, another within kSecondWithin calls onSecond (a later one counts as a first
// one again).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace station {

class Interrupts {
public:
    static constexpr std::chrono::seconds kSecondWithin{3};

    Interrupts();
    // Stops taking the signal; SIGINT then ends the process as usual.
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Starts taking the signal; a Ctrl-C that came before is taken now.
    void Start(std::function<void()> onFirst, std::function<void()> onSecond);
    // Stops taking it (before what the callbacks use goes away); a Ctrl-C then waits until the
    // destructor.
    void Stop();

private:
    void Take();

    std::function<void()> m_onFirst;
    std::function<void()> m_onSecond;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace station
