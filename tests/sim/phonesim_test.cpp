// phonesim as a process on a pseudo-terminal, driven through the platform's serial port like the
// updater drives a phone: the identity request and a BFB ping, and a scripted host going through
// AT, BFB, the reboot and the update loader to a verified flash digest.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/os/serial.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The byte both sides send to accept a block, a command or an answer; the loader tests show
// refusals arriving as a different byte.
constexpr std::uint8_t kAck = 0x06;

// SIM_SOURCE_DIR is fixed at build time; the scenario files and the signing key are looked up
// below it.
std::string sourceDir() {
    return SIM_SOURCE_DIR;
}

// An empty vector gives 0; a block that ends with this XOR of its other bytes therefore XORs to
// zero as a whole.
std::uint8_t xorOf(const Bytes& b) {
    std::uint8_t x = 0;
    for (std::uint8_t v : b) x ^= v;
    return x;
}

// The header is type, length and type ^ length, so frame(0x02, {0x14}) gives 02 01 03 14; the
// length is one byte, so payloads must stay under 256 bytes.
Bytes frame(std::uint8_t type, const Bytes& payload) {
    const auto n = static_cast<std::uint8_t>(payload.size());
    Bytes f{type, n, static_cast<std::uint8_t>(type ^ n)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// The XOR is added inside the 0x14 frame, so {0x11} becomes payload 11 11 and the frame 14 02 16
// 11 11.
Bytes eepromFrame(Bytes payload) {
    payload.push_back(xorOf(payload));
    return frame(0x14, payload);
}

// Layout: 24-bit big-endian address, length byte, data, then the XOR of every byte before it; a
// block with one data byte is 6 bytes long.
Bytes block(std::uint32_t address, const Bytes& data) {
    Bytes b{static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(xorOf(b));
    return b;
}

// Commands are blocks at address 0xFFFFFF whose first data byte is the id, so a command with n
// parameters is n + 6 bytes long; SerialHost::ask uses this to size its read.
Bytes command(std::uint8_t id, const Bytes& params) {
    Bytes data{id};
    data.insert(data.end(), params.begin(), params.end());
    return block(0xFFFFFF, data);
}

// A running phonesim with its link symlink in a temporary directory.
class PhonesimProcess {
public:
    // The simulator's first line on stdout is taken as its pty slave path; the constructor blocks
    // until that newline or end of file, so a child whose exec fails leaves slave_ empty, which
    // the tests assert on.
    explicit PhonesimProcess(const std::string& scenario) {
        // The directory name includes the test process id, so parallel runs stay apart; tests in
        // one process reuse it, which works because the destructor removes it each time.
        dir_ =
            std::filesystem::temp_directory_path() / ("phonesim-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        link_ = (dir_ / "COM1").string();
        report_ = (dir_ / "report.json").string();
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // The child's stdout becomes the pipe's write end, which is where the slave path is
            // read from.
            dup2(out[1], 1);
            close(out[0]);
            const std::string scn = sourceDir() + "/sim/scenarios/" + scenario;
            execl(PHONESIM_PATH, "phonesim", "--link", link_.c_str(), "--scenario", scn.c_str(),
                  "--report", report_.c_str(), static_cast<char*>(nullptr));
            // _exit leaves the parent's copied gtest and atexit state untouched when exec fails;
            // the parent then sees end of file.
            _exit(127);
        }
        // The parent must drop its write end, or the read loop below would never see end of file
        // if the child died before printing.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        slave_ = line;
    }
    // The process is stopped first so its report and link are no longer being written when the
    // directory is removed.
    ~PhonesimProcess() {
        stop();
        std::filesystem::remove_all(dir_);
    }
    // Ends the process; its exit status (0 when it wrote its report).
    int stop() {
        // A second call, such as the destructor's after a test already called stop, just returns
        // the saved status.
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        // An end by signal or any abnormal end maps to -1, so a test expecting 0 fails.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    // The report is written when the process exits, so this is read only after stop(); a missing
    // file gives an empty string.
    std::string report() const {
        std::ifstream in(report_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // link() is the symlink the simulator creates, slave() the pty path it printed; the first test
    // checks that one points at the other.
    const std::string& link() const { return link_; }
    const std::string& slave() const { return slave_; }

private:
    std::filesystem::path dir_;
    std::string link_;
    std::string report_;
    std::string slave_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The host's end through the platform's serial port layer.
class SerialHost {
public:
    // Opening the link path reaches the pty through the symlink; the line is set to 8N1 at the
    // given speed. A failed open records a test failure and leaves a host whose ok() is false.
    SerialHost(const std::string& path, std::uint32_t baud)
        : port_(os::OpenSerialDevice(path.c_str())) {
        EXPECT_NE(port_, nullptr) << path;
        if (!port_) return;
        os::SerialSettings s;
        // The current settings are read first so that fields not set here keep their values.
        os::GetSerialSettings(port_, s);
        s.baudRate = baud;
        s.byteSize = 8;
        s.parity = os::kNoParity;
        s.stopBits = os::kOneStopBit;
        EXPECT_TRUE(os::SetSerialSettings(port_, s));
    }
    ~SerialHost() {
        if (port_) os::CloseSerialPort(port_);
    }
    bool ok() const { return port_ != nullptr; }
    // Only the call's success is checked; the count of bytes written in n is not compared.
    void write(const Bytes& b) {
        std::uint32_t n = 0;
        EXPECT_TRUE(os::WriteSerial(port_, b.data(), static_cast<std::uint32_t>(b.size()), &n));
    }
    void write(const std::string& t) { write(Bytes(t.begin(), t.end())); }
    // Up to `count` bytes, waiting at most timeoutMs.
    Bytes read(std::size_t count, std::uint32_t timeoutMs = 2000) {
        // Only the total timeout is set; the rest of the struct stays as default-constructed.
        os::SerialTimeouts t;
        t.readTotalConstant = timeoutMs;
        os::SetSerialTimeouts(port_, t);
        Bytes b(count);
        std::uint32_t got = 0;
        // ReadSerial's result is ignored and got decides the length, so a timeout just yields a
        // shorter or empty vector.
        os::ReadSerial(port_, b.data(), static_cast<std::uint32_t>(count), &got);
        b.resize(got);
        return b;
    }
    // The sleep lets the text answer arrive; after it, at most 200 bytes are taken with a 50 ms
    // wait, so longer answers would be cut.
    std::string readText(std::uint32_t waitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        const Bytes b = read(200, 50);
        return std::string(b.begin(), b.end());
    }
    // A missing answer is reported as 0, which never equals kAck, so callers comparing with kAck
    // fail on silence.
    std::uint8_t sendBlock(const Bytes& b, std::uint32_t timeoutMs = 2000) {
        write(b);
        const Bytes a = read(1, timeoutMs);
        return a.empty() ? 0 : a[0];
    }
    // A command acknowledged and answered with a block of `params` parameters (acknowledged too).
    Bytes ask(std::uint8_t id, const Bytes& p, std::size_t params, std::uint32_t timeoutMs = 2000) {
        EXPECT_EQ(sendBlock(command(id, p)), kAck) << "command " << int(id);
        // An answer block is params + 6 bytes: three address bytes, length, id, parameters, XOR;
        // ask(0x21, {}, 2) reads 8 bytes.
        Bytes answer = read(params + 6, timeoutMs);
        // The answer is acknowledged even when it was short or wrong, which keeps the phone from
        // repeating it into the next step.
        write(Bytes{kAck});
        return answer;
    }

private:
    // Null after a failed open; every member except ok() and the destructor uses it without
    // checking.
    os::SerialPort* port_;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(SimPhonesim, AnswersTheIdentityRequestAndABfbPingOnItsPty) {
    PhonesimProcess sim("default.scn");
    ASSERT_FALSE(sim.slave().empty());
    // The simulator must have pointed its link at exactly the pty it announced.
    EXPECT_EQ(std::filesystem::read_symlink(sim.link()).string(), sim.slave());
    {  // the phone reads the host's speed from the pty: at 115200 it understands nothing
        // The block closes the port when it ends, so the next block reopens the link at another
        // speed.
        SerialHost host(sim.link(), 115200);
        host.write("AT+CGSN;I9\r\n");
        EXPECT_FALSE(contains(host.readText(500), "Zelmora"));
    }
    {
        // At 57600 the same request must produce the identity answer.
        SerialHost host(sim.link(), 57600);
        ASSERT_TRUE(host.ok());
        host.write("AT+CGSN;I9\r\n");
        const std::string answer = host.readText(500);
        EXPECT_TRUE(contains(answer, "Zelmora")) << answer;
        EXPECT_TRUE(contains(answer, "VQ20")) << answer;
        // This AT command switches the phone into BFB mode; after its OK the phone expects binary
        // frames instead of text.
        host.write("at^kqwe=1\r");
        EXPECT_TRUE(contains(host.readText(500), "OK\r"));
        // A BFB ping; the answer 02 02 00 14 AA is a type-0x02 frame whose check byte is 02 ^ 02 =
        // 00 and whose payload is 14 AA.
        host.write(frame(0x02, {0x14}));
        EXPECT_EQ(host.read(5), (Bytes{0x02, 0x02, 0x00, 0x14, 0xAA}));
    }
    // The report is written on exit, so the process must be stopped before it is read.
    EXPECT_EQ(sim.stop(), 0);
    const std::string report = sim.report();
    // Phases are listed in the order they were reached; this run must have reached exactly these
    // three.
    EXPECT_TRUE(contains(report, "\"phases\": [\"at\", \"identity\", \"bfb\"]")) << report;
    EXPECT_TRUE(contains(report, "\"pings\": 1")) << report;
    // The simulator removes its own link on exit; only the directory is left for the destructor.
    EXPECT_FALSE(std::filesystem::exists(sim.link())) << "the link is removed at the end";
}

namespace {

// A 20-byte SHA-1 of the whole buffer.
Bytes sha1(const Bytes& data) {
    Bytes d(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), d.data());
    return d;
}

// Lowercase two-digit hex per byte, matching how the report writes the flash digest; t holds two
// digits and the terminating NUL.
std::string hex(const Bytes& b) {
    std::string s;
    char t[3];
    for (std::uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02x", v);
        s += t;
    }
    return s;
}

// Signs with a SHA-1 digest using the PEM key below the source tree; the first EVP_DigestSign call
// with a null buffer only asks for the size, the second writes the signature. A missing key file
// fails the test and gives an empty signature.
Bytes sign(const Bytes& data) {
    const std::string pem = sourceDir() + "/sim/keys/phone-key-5a4d0001.pem";
    FILE* f = std::fopen(pem.c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key);
    EVP_DigestSign(ctx, nullptr, &size, data.data(), data.size());
    Bytes sig(size);
    EVP_DigestSign(ctx, sig.data(), &size, data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return sig;
}

// Data goes out in 60-byte parts as command 0x60: sub-command `more` for every part but the final
// one, `last` for it, then the offset low byte first. A 128-byte signature goes at offsets 0, 60
// and 120, and only 120 carries `last`, since 180 >= 128. Empty data sends nothing.
void sendParts(SerialHost& host, const Bytes& data, std::uint8_t more, std::uint8_t last) {
    for (std::size_t off = 0; off < data.size(); off += 60) {
        Bytes p{static_cast<std::uint8_t>(off + 60 >= data.size() ? last : more),
                static_cast<std::uint8_t>(off), static_cast<std::uint8_t>(off >> 8)};
        p.insert(p.end(), data.begin() + static_cast<long>(off),
                 data.begin() + static_cast<long>(std::min(data.size(), off + 60)));
        EXPECT_EQ(host.sendBlock(command(0x60, p)), kAck);
    }
}

// Switches the normal software into BFB mode as the updater does when a ping goes unanswered.
void enterBfb(SerialHost& host) {
    // The phone answers with text ending in OK and a carriage return; the text read waits 500 ms
    // for it.
    host.write("at^kqwe=1\r");
    EXPECT_TRUE(contains(host.readText(500), "OK\r"));
}

// BFB frames here are written and their answers read without any acknowledgement from the host,
// unlike loader blocks.
Bytes ask(SerialHost& host, const Bytes& request, std::size_t answerSize) {
    host.write(request);
    return host.read(answerSize);
}

}  // namespace

TEST(SimPhonesim, ScriptedHostUpdatesThePhoneThroughAtBfbRebootAndLoaderToAVerifiedFlash) {
    PhonesimProcess sim("default.scn");
    ASSERT_FALSE(sim.slave().empty());

    // The image: 600 blocks of 64 bytes from address 0, then the hash list over it in 64 KiB runs.
    constexpr std::size_t kImage = 600 * 64;
    Bytes image(kImage);
    // Byte i is i * 7 + i / 512 (mod 256), so blocks at different offsets differ and a block
    // written to the wrong place changes the flash digest.
    for (std::size_t i = 0; i < kImage; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    Bytes hashList;
    // With kImage = 38400, below 0x10000, this runs once and gives one 28-byte entry: start 0,
    // length 38400, then the digest; hashList.size() / 28 below is therefore 1.
    for (std::size_t start = 0; start < kImage; start += 0x10000) {
        const std::size_t len = std::min<std::size_t>(0x10000, kImage - start);
        for (std::uint32_t v : {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(len)})
            for (int s = 24; s >= 0; s -= 8) hashList.push_back(static_cast<std::uint8_t>(v >> s));
        const Bytes d = sha1(Bytes(image.begin() + static_cast<long>(start),
                                   image.begin() + static_cast<long>(start + len)));
        hashList.insert(hashList.end(), d.begin(), d.end());
    }
    // The signature covers the hash list exactly as it is sent later.
    const Bytes signature = sign(hashList);

    {  // AT probe
        SerialHost host(sim.link(), 57600);
        host.write("AT+CGSN;I9\r\n");
        EXPECT_TRUE(contains(host.readText(300), "Zelmora"));
    }
    {  // BFB precheck: voltage, update request, reboot into the loader at 115200
        SerialHost host(sim.link(), 57600);
        // BFB mode is entered before any frame; a frame sent in AT mode gets no answer, as the
        // final block shows.
        enterBfb(host);
        EXPECT_EQ(ask(host, frame(0x02, {0x14}), 5), (Bytes{0x02, 0x02, 0x00, 0x14, 0xAA}));
        EXPECT_EQ(ask(host, frame(0x0E, {0x02}), 6), frame(0x0E, {0x02, 0xA0, 0x0F}));
        // The update request is 64 bytes padded with 0xFF; its head is copied to the front and its
        // last byte is made the check byte.
        Bytes request(64, 0xFF);
        const Bytes head = {0xFF, 0xA7, 10, 20, 30, 7, 12, 24, 0x23, 0x01, 0x02, 2, 30};
        std::copy(head.begin(), head.end(), request.begin());
        request[63] = 0;
        // Byte 63 is zero while xorOf runs, so it becomes the XOR of bytes 0..62 and the whole
        // request XORs to zero.
        request[63] = xorOf(request);
        // The request is written through EEPROM frames: 0x11 opens a 64-byte write, 0x12 carries
        // parts, 0x13 closes it; each is answered by its own sub-command echoed in an EEPROM
        // frame.
        EXPECT_EQ(ask(host, eepromFrame({0x11, 0x2B, 0x14, 64, 0, 0xFF}), 5), eepromFrame({0x11}));
        // Offsets 0, 20, 40 and 60; std::min keeps the final part to the 4 bytes left in the
        // request.
        for (std::uint8_t off = 0; off < 64; off += 20) {
            Bytes part{0x12, 0x2B, 0x14, off, 0};
            part.insert(part.end(), request.begin() + off,
                        request.begin() + std::min(64, off + 20));
            EXPECT_EQ(ask(host, eepromFrame(part), 5), eepromFrame({0x12}));
        }
        EXPECT_EQ(ask(host, eepromFrame({0x13, 0x2B, 0x14}), 5), eepromFrame({0x13}));
        // After this frame the phone reboots into the loader, which the next block reaches at
        // 115200.
        EXPECT_EQ(ask(host, frame(0x0E, {0x20, 0x00, 0x00, 0xC2, 0x01, 0x00}), 5),
                  frame(0x0E, {0x20, 0x00}));
    }
    // Gives the simulator time for the reboot before the port is opened again at the loader speed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {  // the update loader
        SerialHost host(sim.link(), 115200);
        // The loader announces itself with command 0x31 and repeats it until acknowledged; the 5 s
        // allow for the reboot.
        EXPECT_EQ(host.read(6, 5000), command(0x31, {}));
        host.write(Bytes{kAck});
        // Offers a hash list: sub-command 01, the number of 28-byte entries (1 here) and the entry
        // size; the phone answers with 0x61 sub-command 02 and the key id the host must sign for.
        EXPECT_EQ(
            host.ask(0x60, {0x01, 0x01, static_cast<std::uint8_t>(hashList.size() / 28), 0, 28, 0},
                     6),
            command(0x61, {0x02, 0x00, 0x5A, 0x4D, 0x00, 0x01}));
        // Sub-command 02 repeats the key id and announces a 128-byte signature, low byte first;
        // its parts follow.
        EXPECT_EQ(host.sendBlock(command(0x60, {0x02, 0x01, 0x5A, 0x4D, 0x00, 0x01, 128, 0})),
                  kAck);
        // Signature parts use sub-commands 3 and 4; the phone's 0x61 answer with 04 accepts it,
        // and 6 s are allowed for the check.
        sendParts(host, signature, 3, 4);
        EXPECT_EQ(host.read(7, 6000), command(0x61, {0x04}));
        host.write(Bytes{kAck});
        // Hash list parts use sub-commands 5 and 6; 06 in the answer accepts the list.
        sendParts(host, hashList, 5, 6);
        EXPECT_EQ(host.read(7, 10000), command(0x61, {0x06}));
        host.write(Bytes{kAck});
        EXPECT_EQ(host.ask(0x32, {0x01}, 3), command(0x33, {0x01, 0x19, 0x88}));
        EXPECT_EQ(host.ask(0x21, {}, 2), command(0x22, {32, 0}));
        // The software version answer has 33 parameters, so 39 bytes.
        EXPECT_EQ(host.ask(0xC2, {}, 33).size(), 39u);
        EXPECT_EQ(host.sendBlock(command(0xD0, {200})), kAck);
        EXPECT_EQ(host.sendBlock(command(0xD2, {30})), kAck);
        // 0x59 starts the erase; its progress and end blocks are read below.
        EXPECT_EQ(host.sendBlock(command(0x59, {})), kAck);
        // Progress blocks 0x5A carry two parameters (8 bytes), the final 0x5B one (7 bytes); each
        // is acknowledged, and a short read stops the test.
        for (;;) {
            Bytes b = host.read(7, 5000);
            ASSERT_EQ(b.size(), 7u);
            // b[4] is the command id, after three address bytes and the length byte.
            if (b[4] == 0x5A) b.push_back(host.read(1)[0]);
            host.write(Bytes{kAck});
            if (b[4] == 0x5B) break;
        }
        EXPECT_EQ(host.sendBlock(command(0xA0, {0, 0})), kAck);
        EXPECT_EQ(host.sendBlock(command(0x60, {0x07})), kAck);
        // 600 blocks of 64 bytes at addresses 0, 64, ..., 38336; each must be acknowledged, and
        // the failing offset is streamed into the message.
        for (std::size_t off = 0; off < kImage; off += 64) {
            const Bytes data(image.begin() + static_cast<long>(off),
                             image.begin() + static_cast<long>(off + 64));
            ASSERT_EQ(host.sendBlock(block(static_cast<std::uint32_t>(off), data), 5000), kAck)
                << off;
        }
        // End of transmission answers with two parameters, 8 bytes; the hash check may take up to
        // 10 s.
        const Bytes end = host.ask(0x04, {}, 2, 10000);
        ASSERT_EQ(end.size(), 8u);
        EXPECT_EQ(end[4], 0x00) << "hash check passed: the status data, no error report";
    }
    // Gives the phone time to restart its normal software before the port is reopened.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {  // final BFB test of the new software: it answers after the switch into BFB, then goes off
        SerialHost host(sim.link(), 57600);
        // After the restart the phone is in AT mode again, so a BFB ping gets no bytes at all.
        EXPECT_TRUE(ask(host, frame(0x02, {0x14}), 5).empty()) << "restarted in AT mode";
        enterBfb(host);
        // The restarted software reports 0x23, byte 8 of the update request's head written during
        // the precheck.
        EXPECT_EQ(ask(host, frame(0x0E, {0x03}), 6), frame(0x0E, {0x03, 0x23, 0x00}))
            << "the new SVN";
        EXPECT_EQ(ask(host, frame(0x0E, {0x04}), 5), frame(0x0E, {0x04, 0x00}));
    }
    EXPECT_EQ(sim.stop(), 0);

    // The report's digest covers the whole flash, 32 * 131072 bytes, so everything beyond the
    // image must still read 0xFF.
    Bytes flash(32 * 131072, 0xFF);
    std::copy(image.begin(), image.end(), flash.begin());
    const std::string report = sim.report();
    EXPECT_TRUE(contains(report, "\"flash_sha1\": \"" + hex(sha1(flash)) + "\"")) << report;
    EXPECT_TRUE(contains(report, "\"updated\": true")) << report;
    EXPECT_TRUE(contains(report, "\"hash_check\": \"passed\"")) << report;
    EXPECT_TRUE(contains(report, "\"reboot_baud\": 115200")) << report;
    EXPECT_TRUE(contains(report, "\"data_blocks\": 600")) << report;
    // The full phase list in order; bfb appears twice, once for the precheck and once for the
    // final test.
    EXPECT_TRUE(contains(
        report,
        "\"phases\": [\"at\", \"identity\", \"bfb\", \"update_request\", \"reboot\", "
        "\"loader_ready\", "
        "\"signature_requested\", \"signature_accepted\", \"hashlist_accepted\", \"erased\", "
        "\"hashing\", \"transfer\", \"end_of_transmission\", \"verified\", \"restarted\", \"bfb\", "
        "\"off\"]"))
        << report;
}
