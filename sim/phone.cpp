/*
 * Simulates the phone. PhoneCore is a mode machine (off, AT, BFB, loader, halted) that routes each
 * input byte to the boot ROM, the AT interpreter, the BFB service or the update loader, and
 * records the phases it reaches. Phone runs the core on a service thread that wraps the given link
 * in an AdapterLink and a Line and polls for input in short reads. The thread feeds onInput and
 * tick under one mutex that also guards the queries. Bytes at a speed the current mode does not
 * listen at are garbled both ways. Line faults sit between the core and the line and are run from
 * tick.
 */
#include "sim/phone.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>

#include "sim/at_interpreter.h"
#include "sim/bfb_service.h"
#include "sim/boot_rom.h"
#include "sim/line.h"
#include "sim/phone_parts.h"
#include "sim/signature_check.h"
#include "sim/update_loader.h"

namespace sim {

namespace {

// The speed the switched-off phone listens at, where the boot ROM takes bytes.
constexpr std::uint32_t kBootRomBaud = 19200;
// The loader speed of a blank phone, and the host speed that powers a blank phone on from the
// line.
constexpr std::uint32_t kBlankLoaderBaud = 115200;
// A blank phone is switched on by the user while the updater waits on the line: the updater holds
// the port open at 115200 without sending for this long.
constexpr auto kPowerOnQuiet = std::chrono::milliseconds(1000);
// The update loader is up this long after the reboot request (or at once when the updater has
// closed the BFB port first), so its greeting never lands in the BFB port that is about to close.
constexpr auto kRebootTime = std::chrono::milliseconds(500);

// Line faults: the length of a noise burst and the delay of a slow phone when the fault names none.
constexpr std::uint32_t kNoiseMs = 1000;
constexpr std::uint32_t kSlowMs = 10000;
// A noise burst or a storm of 0x15 fills the line at its speed; each pass of the service loop
// sends what the line carries in this time (at least one byte).
constexpr auto kFloodSlice = std::chrono::milliseconds(5);

// Off is also where the boot ROM listens; Halted ignores all input and listens at no speed.
enum class Mode { Off, At, Bfb, Loader, Halted };

// The name is stored in the record, so snapshots report the mode as text.
const char* modeName(Mode m) {
    switch (m) {
    case Mode::Off:
        return "off";
    case Mode::At:
        return "at";
    case Mode::Bfb:
        return "bfb";
    case Mode::Loader:
        return "loader";
    case Mode::Halted:
        return "halted";
    }
    return "?";
}

// Two digits of the value modulo 100, zero-padded: 7 gives "07", 123 gives "23".
std::string twoDigits(std::uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(v % 100));
    return text;
}

}  // namespace

// Lowercase hex of the SHA-1 digest, high nibble first, two characters per byte.
std::string sha1Hex(const std::vector<std::uint8_t>& data) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : sha1(data.data(), data.size())) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0xF]);
    }
    return hex;
}

// The sub-services hold a reference to the core as their PhoneControl and call back into it to
// send bytes, switch modes and record phases.
class PhoneCore : public PhoneControl {
public:
    // memory_ is built from scenario_ after the move, which is valid only because scenario_ is
    // declared first. The start mode is the loader when asked for, off for a blank phone or one
    // asked to start off, else AT.
    explicit PhoneCore(Scenario scenario)
        : scenario_(std::move(scenario)),
          memory_(scenario_),
          at_(memory_, *this),
          bfb_(memory_, *this),
          rom_(*this),
          loader_(memory_, *this) {
        if (scenario_.loaderAtStart) {
            enterLoader(scenario_.loaderAtStartBaud, false);
        } else if (scenario_.software == Software::Blank || scenario_.offAtStart) {
            setMode(Mode::Off);
        } else {
            setMode(Mode::At);
            reachPhase("at");
        }
    }

    // The service thread attaches its link and line before the first onInput or tick and detaches
    // them when it ends.
    void attach(Link* link, Line* line) {
        link_ = link;
        line_ = line;
    }

    void onInput(const std::uint8_t* data, std::size_t size, SimClock::time_point now) {
        // Any fault other than a slow phone loses the input, and lastInput_ is not updated.
        if (lineFault_ && lineFault_->action != "slow")
            return;  // lost on the line, or the phone hangs
        lastInput_ = now;
        // The speed is judged once per chunk. At a speed the mode does not listen at, every byte
        // is garbled, as a receiver at the wrong speed would hear it.
        const bool understood = listensAt(line_->hostBaud());
        for (std::size_t i = 0; i < size && mode_ != Mode::Halted; ++i) {
            const std::uint8_t byte = understood ? data[i] : garble(data[i]);
            switch (mode_) {
            case Mode::At:
                at_.onByte(byte);
                break;
            case Mode::Bfb:
                bfb_.onByte(byte, now);
                break;
            case Mode::Loader:
                // A loader still within its reboot time drops what arrives.
                if (loaderAwake_) loader_.onByte(byte, now);
                break;
            case Mode::Off:
                rom_.onByte(byte);
                break;
            case Mode::Halted:
                break;
            }
        }
    }

    void onLineOpened(SimClock::time_point now) { openedAt_ = now; }

    void onLineClosed() {
        rom_.reset();
        if (mode_ == Mode::Loader) {
            // Closing the line also ends the reboot wait, so the next opener gets the loader's
            // greeting.
            loaderAwake_ = true;  // a rebooted loader greets the next opener
            loader_.onLineClosed();
        }
    }

    void tick(SimClock::time_point now, bool open) {
        if (lineFault_) {
            runLineFault(now, open);
            // A hung phone runs none of its services, timers included.
            if (frozen()) return;
        }
        if (mode_ == Mode::Bfb) bfb_.tick(now);
        if (mode_ == Mode::Loader && !loaderAwake_ && now - rebootAt_ >= kRebootTime)
            loaderAwake_ = true;
        if (mode_ == Mode::Loader && loaderAwake_)
            loader_.tick(now, open && listensAt(line_->hostBaud()));
        // Power-on by line needs a blank phone that is off, a scenario that powers on by line, a
        // host at 115200, and a full quiet second since both the open and the last input. Opened
        // at t with a byte at t + 300 ms, the phone powers on at t + 1300 ms.
        if (open && mode_ == Mode::Off && memory_.software == Software::Blank &&
            scenario_.blankPowerOn == PowerOn::Line && line_->hostBaud() == kBlankLoaderBaud &&
            now - std::max(lastInput_, openedAt_) >= kPowerOnQuiet) {
            reachPhase("power_on");
            enterLoader(kBlankLoaderBaud, false);
        }
    }

    void pressPowerKey() {
        // The key does nothing while the phone is on.
        if (mode_ != Mode::Off) return;
        reachPhase("power_on");
        if (memory_.software == Software::Blank)
            enterLoader(kBlankLoaderBaud, false);
        else
            startNormalSoftware();
    }

    bool done() const {
        return scenario_.doneWhenOff && memory_.record.updated && mode_ == Mode::Off;
    }

    PhoneState snapshot() const {
        PhoneState s = memory_.record;
        // A halted phone reports speed 0; any other mode reports the speed it listens at.
        s.lineBaud = mode_ == Mode::Halted ? 0 : listeningBaud();
        s.eeprom142b = memory_.eeprom.at(kUpdateRequestBlock).data;
        s.svn = memory_.version.svn;
        s.compileDate = memory_.version.compileDate;
        s.productType = memory_.version.productType;
        return s;
    }

    const Bytes& flash() const { return memory_.flash; }

    // The cable is pulled or put back by hand (or the fault that pulled it ends).
    void unplugByHand() {
        // The hand unplug goes through the fault path with ms 0 and no busy bytes, so it lasts
        // until repair().
        Fault f;
        f.point = "hand";
        f.action = "unplug";
        lineFault(f, {});
    }

    // Ends a lasting line fault (the line mended, the phone's hang ended, the cable put back).
    void repair(const char* phase = "repaired") {
        if (!lineFault_) return;
        // Ending an unplug asks the service loop to plug the cable back in. The answers a slow
        // phone still held are dropped.
        if (lineFault_->action == "unplug") plugRequest_ = true;
        lineFault_.reset();
        delayed_.clear();
        reachPhase(phase);
    }

    // What the service loop has to do with the cable: true plug in, false pull out.
    std::optional<bool> takePlugRequest() {
        // Each request is handed out once and then cleared.
        std::optional<bool> r = plugRequest_;
        plugRequest_.reset();
        return r;
    }

    // PhoneControl
    void send(const Bytes& bytes) override {
        if (lineFault_) {
            if (lineFault_->action != "slow") return;  // the line or the phone passes nothing
            // A slow phone keeps each answer and sends it `ms` after it was given, in order.
            delayed_.push_back(
                {SimClock::now() + std::chrono::milliseconds(lineFault_->ms), bytes});
            return;
        }
        transmit(bytes);
    }

    void lineFault(const Fault& fault, const Bytes& busy) override {
        const auto now = SimClock::now();
        // The new fault replaces any current one.
        LineFault f{fault.action, fault.ms, now, std::nullopt};
        if (f.action == "noise" && f.ms == 0) f.ms = kNoiseMs;
        if (f.action == "slow" && f.ms == 0) f.ms = kSlowMs;
        // A noise burst ends by itself; the others last `ms` when given, else until repaired.
        if (f.action == "noise" || (f.action != "slow" && fault.ms > 0))
            f.until = now + std::chrono::milliseconds(f.ms);
        // The busy bytes go out before the fault is stored; after that the phone is frozen.
        if (f.action == "busy_silence") transmit(busy);
        if (f.action == "unplug") plugRequest_ = false;
        reachPhase(f.action == "unplug" ? "unplugged" : f.action);
        lineFault_ = f;
        // Flood bytes are counted from the fault's start.
        lastFlood_ = now;
    }

    void transmit(const Bytes& bytes) {
        if (!link_ || !link_->hostOpen())
            return;  // a closed port would keep stale bytes for the next opener
        Bytes out = bytes;
        // The speed is re-read before the garble decision, so a host speed change since the last
        // input is caught.
        line_->refreshBaud();
        if (!listensAt(line_->hostBaud()))
            for (std::uint8_t& b : out) b = garble(b);
        // Pacing comes before the write, so the host gets the answer no sooner than the wire would
        // carry it.
        line_->paceOutput(out.size());
        link_->write(out.data(), out.size());
    }

    void reachPhase(const std::string& phase) override {
        auto& phases = memory_.record.phases;
        // Only a repeat of the latest phase is collapsed; a phase may appear again after another
        // one.
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }

    void switchToBfb() override {
        bfb_.reset();
        setMode(Mode::Bfb);
        reachPhase("bfb");
    }

    void switchOff() override {
        rom_.reset();
        setMode(Mode::Off);
        reachPhase("off");
    }

    void rebootIntoLoader(std::uint32_t baud) override {
        // rebootAt_ starts the reboot time, during which the loader stays asleep (see tick).
        rebootAt_ = SimClock::now();
        memory_.record.rebootBaud = baud;
        reachPhase("reboot");
        enterLoader(baud, true);
    }

    void startNormalSoftware() override {
        // Leaving the loader installs the new version and marks the update done. A blank phone
        // outside the loader has nothing to start and keeps its mode.
        if (mode_ == Mode::Loader) {
            applyNewVersion();
            memory_.record.updated = true;
            reachPhase("restarted");
        } else if (memory_.software == Software::Blank) {
            return;  // nothing to start
        } else {
            reachPhase("at");
        }
        at_.reset();
        setMode(Mode::At);
    }

    void halt() override {
        setMode(Mode::Halted);
        reachPhase("halted");
    }

private:
    struct LineFault {
        std::string action;
        std::uint32_t ms;  // noise: burst length; slow: delay of every answer
        SimClock::time_point since;
        std::optional<SimClock::time_point> until;
    };
    struct Delayed {
        SimClock::time_point at;
        Bytes bytes;
    };

    // A hung phone does nothing at all; on a cut line or without its cable it goes on working.
    bool frozen() const {
        return lineFault_ &&
               (lineFault_->action == "silent" || lineFault_->action == "busy_silence" ||
                lineFault_->action == "storm");
    }

    void runLineFault(SimClock::time_point now, bool open) {
        // The end of a timed fault is checked first; a repaired fault runs nothing more in this
        // pass.
        if (lineFault_->until && now >= *lineFault_->until) {
            repair(lineFault_->action == "noise" ? "noise_end" : "repaired");
            return;
        }
        const std::string& a = lineFault_->action;
        if (a == "slow") {
            while (!delayed_.empty() && delayed_.front().at <= now) {
                transmit(delayed_.front().bytes);
                delayed_.pop_front();
            }
        } else if ((a == "noise" || a == "storm") && open) {
            // The bytes the line carries in the time since the last pass, at least one.
            const std::uint32_t baud = std::max<std::uint32_t>(line_->hostBaud(), 9600);
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(now - lastFlood_);
            // Less than a slice since the last flood: lastFlood_ is kept, so the time accumulates
            // toward the next pass.
            if (elapsed < kFloodSlice) return;
            // At 10 bits a byte, µs × baud / 10,000,000 bytes fit in the elapsed time. For 5 ms at
            // 115200: 5000 × 115200 / 10,000,000 = 57 bytes.
            const auto count = std::max<std::size_t>(
                1, static_cast<std::size_t>(elapsed.count() * baud / 10'000'000));
            lastFlood_ = now;
            // The flood is capped at 512 bytes per pass. Storm sends 0x15 bytes, and noise sends
            // bytes from the fixed-seed generator, so runs repeat.
            Bytes flood(std::min<std::size_t>(count, 512), 0x15);
            if (a == "noise")
                for (std::uint8_t& b : flood) b = static_cast<std::uint8_t>(noise_());
            // The flood is written straight to the link, skipping transmit's pacing and garbling.
            link_->write(flood.data(), flood.size());
        }
    }

    void setMode(Mode m) {
        mode_ = m;
        memory_.record.mode = modeName(m);
    }

    void enterLoader(std::uint32_t baud, bool afterReboot) {
        loaderBaud_ = baud;
        // After a reboot the loader sleeps until the reboot time passes or the line closes;
        // otherwise it is awake at once.
        loaderAwake_ = !afterReboot;
        loader_.start();
        setMode(Mode::Loader);
    }

    void applyNewVersion() {
        SoftwareVersion& v = memory_.version;
        const auto& request = memory_.record.updateRequest;
        // The request is used only when it has at least 9 bytes and its second byte is 0xA7.
        const bool fromRequest = request && request->size() >= 9 && (*request)[1] == 0xA7;
        if (scenario_.newSvn)
            v.svn = *scenario_.newSvn;
        else if (fromRequest)
            v.svn = (*request)[8];
        if (scenario_.newCompileDate)
            v.compileDate = *scenario_.newCompileDate;
        else if (fromRequest)
            v.compileDate = twoDigits((*request)[7]) + "." + twoDigits((*request)[6]) + "." +
                            twoDigits((*request)[5]);
        if (scenario_.newProductType)
            v.productType = *scenario_.newProductType;
        else if (memory_.software == Software::Blank)
            v.productType = scenario_.productType;
        // A blank phone takes the scenario's version for any field neither overridden nor taken
        // from the request, and from now on counts as normal software.
        if (memory_.software == Software::Blank) {
            if (!scenario_.newSvn && !fromRequest) v.svn = scenario_.svn;
            if (!scenario_.newCompileDate && !fromRequest) v.compileDate = scenario_.compileDate;
            memory_.software = Software::Normal;
        }
    }

    std::uint32_t listeningBaud() const {
        switch (mode_) {
        case Mode::At:
            // AT reports the first of its speeds, though it accepts any of them (see listensAt).
            return scenario_.atBauds.front();
        case Mode::Bfb:
            return scenario_.bfbBaud;
        case Mode::Loader:
            return loaderBaud_;
        case Mode::Off:
            return kBootRomBaud;
        case Mode::Halted:
            return 0;
        }
        return 0;
    }

    bool listensAt(std::uint32_t hostBaud) const {
        if (mode_ == Mode::At)
            return std::find(scenario_.atBauds.begin(), scenario_.atBauds.end(), hostBaud) !=
                   scenario_.atBauds.end();
        return hostBaud == listeningBaud();
    }

    Scenario scenario_;
    PhoneMemory memory_;
    AtInterpreter at_;
    BfbService bfb_;
    BootRom rom_;
    UpdateLoader loader_;
    Mode mode_ = Mode::Off;
    std::uint32_t loaderBaud_ = 0;
    bool loaderAwake_ = true;
    Link* link_ = nullptr;
    Line* line_ = nullptr;
    SimClock::time_point lastInput_{};
    SimClock::time_point openedAt_{};
    SimClock::time_point rebootAt_{};
    std::optional<LineFault> lineFault_;
    std::deque<Delayed> delayed_;  // a slow phone's answers, each sent at its time
    std::optional<bool> plugRequest_;
    SimClock::time_point lastFlood_{};
    // A fixed seed makes the noise bytes the same on every run.
    std::minstd_rand noise_{20261211};
};

Phone::Phone(Scenario scenario) {
    // The latency is read before the scenario is moved into the core.
    latencyMs_ = static_cast<int>(scenario.adapterLatencyMs);
    core_ = std::make_unique<PhoneCore>(std::move(scenario));
}

Phone::~Phone() {
    stop();
}

// Any running thread is stopped first. The link is captured by reference and must outlive the
// thread.
void Phone::start(Link& link) {
    stop();
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this, &link] { serve(link); });
}

void Phone::stop() {
    // The loop checks stopping_ at the top of each pass, so join waits at most one pass.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

bool Phone::running() const {
    return running_;
}

bool Phone::done() const {
    std::lock_guard lock(mutex_);
    return core_->done();
}

void Phone::pressPowerKey() {
    std::lock_guard lock(mutex_);
    core_->pressPowerKey();
}

void Phone::setWireThrottle(bool on) {
    // The service loop picks up throttle, latency, unplug and repair requests on its next pass.
    throttle_ = on;
}

void Phone::setAdapterLatency(int ms) {
    latencyMs_ = ms;
}

void Phone::unplug() {
    unplugWanted_ = true;
}

void Phone::repair() {
    repairWanted_ = true;
}

PhoneState Phone::state() const {
    std::lock_guard lock(mutex_);
    return core_->snapshot();
}

// Polls the snapshot every 5 ms. The phase may be anywhere in the history, not only the latest
// one.
bool Phone::waitPhase(const std::string& phase, int timeoutMs) const {
    const auto end = SimClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const PhoneState s = state();
        if (std::find(s.phases.begin(), s.phases.end(), phase) != s.phases.end()) return true;
        if (SimClock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::uint8_t> Phone::flash() const {
    std::lock_guard lock(mutex_);
    return core_->flash();
}

std::string Phone::flashDigest() const {
    std::lock_guard lock(mutex_);
    return sha1Hex(core_->flash());
}

// Each pass applies pending settings and plug requests, then handles the line. A closed line calls
// onLineClosed once on the falling edge, then ticks with open = false every 5 ms. An open line
// calls onLineOpened once on the rising edge, reads, and ticks.
void Phone::serve(Link& wire) {
    AdapterLink link(wire, latencyMs_);
    Line line(link, throttle_);
    {
        std::lock_guard lock(mutex_);
        core_->attach(&link, &line);
    }
    bool wasOpen = false;
    std::uint8_t buffer[512];
    while (!stopping_) {
        line.setThrottle(throttle_);
        link.setLatency(latencyMs_);
        {
            std::lock_guard lock(mutex_);
            if (unplugWanted_.exchange(false)) core_->unplugByHand();
            if (repairWanted_.exchange(false)) core_->repair();
            if (const std::optional<bool> plug = core_->takePlugRequest()) {
                if (*plug)
                    link.replug();
                else
                    link.unplug();
            }
        }
        const bool open = link.hostOpen();
        if (!open) {
            if (wasOpen) {
                std::lock_guard lock(mutex_);
                core_->onLineClosed();
            }
            wasOpen = false;
            {
                std::lock_guard lock(mutex_);
                core_->tick(SimClock::now(), false);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!wasOpen) {
            std::lock_guard lock(mutex_);
            core_->onLineOpened(SimClock::now());
            wasOpen = true;
        }
        // The 5 ms wait is further cut to the adapter's next tick whenever bytes are held.
        const long n = link.read(buffer, sizeof buffer, 5);
        line.refreshBaud();  // the speed the host had when it wrote what was just read
        if (n > 0) {
            // The wait for the wire comes before the bytes reach the core, so input is handled no
            // sooner than it could have arrived.
            line.paceInput(static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            core_->onInput(buffer, static_cast<std::size_t>(n), SimClock::now());
        }
        std::lock_guard lock(mutex_);
        core_->tick(SimClock::now(), true);
    }
    std::lock_guard lock(mutex_);
    // Detaching under the lock means no query thread sees the core pointing at this function's
    // local link and line after they are gone.
    core_->attach(nullptr, nullptr);
}

}  // namespace sim
