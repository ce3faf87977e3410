/*
 * Turns scenario text into a Scenario. Each line, with its # comment and surrounding blanks
 * removed, is either a "fault" line parsed into a Fault or a KEY = VALUE line dispatched through a
 * static table of setters, each of which checks its value and writes one or more Scenario fields.
 * Parsing stops at the first bad line with an error naming its line number, and loadScenario reads
 * a file and puts its path in front of any error. Also locates the phone's key file and sorts
 * fault actions into line faults and answer faults.
 */
#include "sim/scenario.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#ifndef VQ_SIM_KEYS_DIR
#define VQ_SIM_KEYS_DIR "sim/keys"
#endif

namespace sim {

// A scenario keys_dir overrides the build's default; an absolute key_file is used as it stands, a
// relative one is joined to the dir. Without key_file the name comes from keyId as eight
// lower-case hex digits: keyId 0x1234 gives dir + "/phone-key-00001234.pem".
std::string Scenario::keyPath() const {
    const std::string dir = keysDir.empty() ? std::string(VQ_SIM_KEYS_DIR) : keysDir;
    if (!keyFile.empty()) return keyFile.front() == '/' ? keyFile : dir + "/" + keyFile;
    char name[32];
    std::snprintf(name, sizeof name, "phone-key-%08x.pem", static_cast<unsigned>(keyId));
    return dir + "/" + name;
}

// Any action not listed here is an answer fault, served by FaultBook::take().
bool isLineFault(const std::string& action) {
    static const char* const kLineFaults[] = {"cut",  "silent", "noise", "busy_silence",
                                              "slow", "storm",  "unplug"};
    for (const char* a : kLineFaults)
        if (action == a) return true;
    return false;
}

namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A leading 0x or 0X forces base 16 whatever base was asked for, so "0x1F" gives 31 even in base
// 10, while "1F" in base 10 fails. The whole trimmed text must be digits: signs, a bare "0x" and
// values beyond 64 bits all fail.
std::optional<std::uint64_t> parseNumber(const std::string& text, int base) {
    std::string s = trim(text);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s = s.substr(2);
        base = 16;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Words are split on whitespace and read in base 16: "ff" gives 255, "0x10" gives 16, "100" fails
// as above 0xFF. Blank text gives an empty vector, which the callers refuse.
std::optional<std::vector<std::uint8_t>> parseHexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        auto v = parseNumber(word, 16);
        if (!v || *v > 0xFF) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*v));
    }
    return bytes;
}

// Only these exact lower-case words are accepted.
std::optional<bool> parseYesNo(const std::string& v) {
    if (v == "yes" || v == "true" || v == "1") return true;
    if (v == "no" || v == "false" || v == "0") return false;
    return std::nullopt;
}

using Setter = std::function<bool(Scenario&, const std::string&)>;

// Refuses values above max before the cast, so max must fit T; e.g. svn with max 0xFF never
// truncates.
template <typename T>
Setter number(T Scenario::*field, int base, std::uint64_t max) {
    return [field, base, max](Scenario& s, const std::string& v) {
        auto n = parseNumber(v, base);
        if (!n || *n > max) return false;
        s.*field = static_cast<T>(*n);
        return true;
    };
}

Setter text(std::string Scenario::*field, std::size_t maxLength) {
    return [field, maxLength](Scenario& s, const std::string& v) {
        if (v.size() > maxLength) return false;
        s.*field = v;
        return true;
    };
}

// A bad value leaves the field as it was and fails the line.
Setter flag(bool Scenario::*field) {
    return [field](Scenario& s, const std::string& v) {
        auto b = parseYesNo(v);
        if (b) s.*field = *b;
        return b.has_value();
    };
}

// Built once on first use; keys must match exactly. A key given twice keeps the later value,
// except that every setter here replaces rather than adds.
const std::map<std::string, Setter>& setters() {
    static const std::map<std::string, Setter> table = {
        {"name", text(&Scenario::name, 200)},
        {"software",
         [](Scenario& s, const std::string& v) {
             if (v == "normal")
                 s.software = Software::Normal;
             else if (v == "no-bfb")
                 s.software = Software::NoBfb;
             else if (v == "blank")
                 s.software = Software::Blank;
             else
                 return false;
             return true;
         }},
        {"maker", text(&Scenario::maker, 40)},
        {"model", text(&Scenario::model, 40)},
        {"imei", text(&Scenario::imei, 15)},
        {"at_mode",
         [](Scenario& s, const std::string& v) {
             if (v != "open" && v != "locked") return false;
             s.atLocked = v == "locked";
             return true;
         }},
        {"kqwe1", flag(&Scenario::kqwe1)},
        {"at_bauds",
         [](Scenario& s, const std::string& v) {
             // Replaces the whole list; each speed must be 1 to 4000000 and at least one is
             // needed. A bad word leaves the list half filled, but the parse fails anyway.
             std::istringstream in(v);
             std::string word;
             s.atBauds.clear();
             while (in >> word) {
                 auto n = parseNumber(word, 10);
                 if (!n || *n == 0 || *n > 4000000) return false;
                 s.atBauds.push_back(static_cast<std::uint32_t>(*n));
             }
             return !s.atBauds.empty();
         }},
        {"bfb_baud", number(&Scenario::bfbBaud, 10, 4000000)},
        {"voltage", number(&Scenario::voltage, 10, 0xFFFF)},
        {"svn", number(&Scenario::svn, 16, 0xFF)},
        {"product_type", text(&Scenario::productType, 16)},
        {"compile_date", text(&Scenario::compileDate, 8)},
        {"compile_time", text(&Scenario::compileTime, 8)},
        {"put_count", number(&Scenario::putCount, 10, 0xFFFFFFFF)},
        {"directory", text(&Scenario::directory, 16)},
        {"eeprom_142b",
         [](Scenario& s, const std::string& v) {
             auto bytes = parseHexBytes(v);
             // One to 64 bytes; the first byte later becomes the block's value.
             if (!bytes || bytes->empty() || bytes->size() > 64) return false;
             s.eeprom142b = *bytes;
             return true;
         }},
        {"flash_mbit", number(&Scenario::flashMbit, 10, 512)},
        {"flash_code", number(&Scenario::flashCode, 16, 0xFFFF)},
        {"flash_known", flag(&Scenario::flashKnown)},
        {"new_concept_erase", flag(&Scenario::newConceptErase)},
        {"erase_ms", number(&Scenario::eraseMs, 10, 3600000)},
        {"erase_reports", number(&Scenario::eraseReports, 10, 255)},
        {"loader_ready_ms", number(&Scenario::loaderReadyMs, 10, 60000)},
        {"key_id", number(&Scenario::keyId, 16, 0xFFFFFFFF)},
        {"key_file", text(&Scenario::keyFile, 4096)},
        {"keys_dir", text(&Scenario::keysDir, 4096)},
        {"signature",
         [](Scenario& s, const std::string& v) {
             if (v == "requested")
                 s.signature = SignatureMode::Requested;
             else if (v == "enforced")
                 s.signature = SignatureMode::Enforced;
             else if (v == "none")
                 s.signature = SignatureMode::None;
             else if (v == "error")
                 s.signature = SignatureMode::Error;
             else
                 return false;
             return true;
         }},
        {"new_svn",
         [](Scenario& s, const std::string& v) {
             auto n = parseNumber(v, 16);
             if (!n || *n > 0xFF) return false;
             s.newSvn = static_cast<std::uint8_t>(*n);
             return true;
         }},
        {"new_compile_date",
         [](Scenario& s, const std::string& v) {
             if (v.size() > 8) return false;
             s.newCompileDate = v;
             return true;
         }},
        {"new_product_type",
         [](Scenario& s, const std::string& v) {
             if (v.size() > 16) return false;
             s.newProductType = v;
             return true;
         }},
        {"power_on",
         [](Scenario& s, const std::string& v) {
             if (v != "line" && v != "key") return false;
             s.blankPowerOn = v == "line" ? PowerOn::Line : PowerOn::Key;
             return true;
         }},
        {"start",
         [](Scenario& s, const std::string& v) {
             // Both flags are set on every start line, so a later start line fully overrides an
             // earlier one.
             if (v != "normal" && v != "loader" && v != "off") return false;
             s.loaderAtStart = v == "loader";
             s.offAtStart = v == "off";
             return true;
         }},
        {"loader_baud", number(&Scenario::loaderAtStartBaud, 10, 4000000)},
        {"adapter_latency_ms", number(&Scenario::adapterLatencyMs, 10, 255)},
        {"done",
         [](Scenario& s, const std::string& v) {
             if (v != "never" && v != "off_after_update") return false;
             s.doneWhenOff = v == "off_after_update";
             return true;
         }},
    };
    return table;
}

// "fault POINT[:INDEX] ACTION[=VALUE] [count=N] [ms=N] [status=C] [bytes=HEX ...]"
std::optional<Fault> parseFault(const std::string& rest) {
    // Both the point and the action are required; a line with only one word fails.
    std::istringstream in(rest);
    std::string where;
    Fault f;
    if (!(in >> where >> f.action)) return std::nullopt;
    // The point is the text before the colon, and a decimal index may follow it: "block:3" gives
    // point "block" and index 3, while "block:" fails.
    const auto colon = where.find(':');
    f.point = where.substr(0, colon);
    if (colon != std::string::npos) {
        auto n = parseNumber(where.substr(colon + 1), 10);
        if (!n || *n > 0xFFFFFFFF) return std::nullopt;
        f.index = static_cast<std::uint32_t>(*n);
    }
    std::vector<std::string> options;
    // "status=2" names the action and its value at once
    if (const auto eq = f.action.find('='); eq != std::string::npos) {
        // The whole "status=2" goes through the option loop, so its value is checked like a
        // separate option.
        options.push_back(f.action);
        f.action = f.action.substr(0, eq);
    }
    std::string word;
    while (in >> word) options.push_back(word);
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& option = options[i];
        const auto eq = option.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string key = option.substr(0, eq);
        const std::string value = option.substr(eq + 1);
        // bytes= takes every word after it as well, so it must come last: "bytes=06 9B" gives
        // {0x06, 0x9B}.
        if (key == "bytes") {  // the rest of the line
            std::string all = value;
            while (++i < options.size()) all += " " + options[i];
            auto bytes = parseHexBytes(all);
            if (!bytes || bytes->empty()) return std::nullopt;
            f.bytes = *bytes;
            break;
        }
        if (key == "status") {
            // Exactly one character, kept as given: status=2 stores '2'.
            if (value.size() != 1) return std::nullopt;
            f.status = value[0];
            continue;
        }
        // count and ms take a 32-bit number, decimal or 0x hex; any other key fails the whole
        // fault.
        auto n = parseNumber(value, 10);
        if (!n || *n > 0xFFFFFFFF) return std::nullopt;
        if (key == "count")
            f.count = static_cast<std::uint32_t>(*n);
        else if (key == "ms")
            f.ms = static_cast<std::uint32_t>(*n);
        else
            return std::nullopt;
    }
    return f;
}

}  // namespace

// Starts from a default Scenario, so empty text yields the defaults, which is what main uses when
// no scenario file is given.
ScenarioResult parseScenario(const std::string& text) {
    Scenario s;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&number](const std::string& what) {
        return ScenarioResult{std::nullopt, "line " + std::to_string(number) + ": " + what};
    };
    while (std::getline(in, line)) {
        ++number;
        // A # anywhere ends the line, so no value can contain #.
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        // The fault prefix is tested after trimming, so leading blanks are allowed, but "fault"
        // must be followed by one space.
        if (line.rfind("fault ", 0) == 0) {
            auto f = parseFault(line.substr(6));
            if (!f) return fail("bad fault \"" + line + "\"");
            s.faults.push_back(*f);
            continue;
        }
        // Splits at the first '=', so a value may itself contain '='.
        const auto eq = line.find('=');
        if (eq == std::string::npos) return fail("expected KEY = VALUE");
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        const auto it = setters().find(key);
        if (it == setters().end()) return fail("unknown key \"" + key + "\"");
        // The setter may have changed s before failing, but the whole result is dropped then.
        if (!it->second(s, value)) return fail("bad value for " + key + ": \"" + value + "\"");
    }
    return ScenarioResult{s, {}};
}

ScenarioResult loadScenario(const std::string& path) {
    std::ifstream file(path);
    if (!file) return ScenarioResult{std::nullopt, "cannot read " + path};
    std::stringstream text;
    text << file.rdbuf();
    ScenarioResult r = parseScenario(text.str());
    if (!r.scenario) r.error = path + ": " + r.error;
    return r;
}

}  // namespace sim
