/*
 * Builds one-line JSON objects by string concatenation. Each object starts with its "event"
 * member, and Field appends every further member with a leading comma. Optional members are left
 * out when their sentinel says absent: a negative number, a zero total, an empty IMEI or no error.
 */
#include "tools/vqstation/json_lines.h"

#include <cstdio>

namespace station {

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Field(const char* name, const std::string& json) {
    // The comma comes first, so a field can only follow a member that is already there.
    return std::string(",\"") + name + "\":" + json;
}

std::string Seconds(double seconds) {
    char text[32];
    // One decimal place: 12.34 becomes "12.3".
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

std::string EventJson(const PortJob& job, const StationEvent& event) {
    std::string json = "{\"event\":\"progress\"" + Field("port", Quoted(job.given)) +
                       Field("phase", Quoted(event.phase)) + Field("text", Quoted(event.text));
    if (event.percent >= 0) json += Field("percent", std::to_string(event.percent));
    // Bytes and total appear together, and only when a total is known.
    if (event.total != 0)
        json += Field("bytes", std::to_string(event.bytes)) +
                Field("total", std::to_string(event.total));
    if (!event.imei.empty()) json += Field("imei", Quoted(event.imei));
    if (event.seconds >= 0) json += Field("seconds", Seconds(event.seconds));
    if (event.hasError) {
        char code[16];
        // The code is written as lowercase hex without "0x" and quoted as a string: 3843 gives
        // "f03".
        std::snprintf(code, sizeof code, "%x", event.errorCode);
        json += Field("error_code", Quoted(code)) + Field("class_text", Quoted(event.errorText));
    }
    return json + "}";
}

std::string ResultJson(const PortResult& result) {
    return "{\"event\":\"result\"" + Field("port", Quoted(result.port)) +
           Field("imei", Quoted(result.imei)) +
           Field("success", result.success ? "true" : "false") +
           Field("result", Quoted(result.result)) + Field("seconds", Seconds(result.seconds)) + "}";
}

std::string TotalsJson(const WatchTotals& totals) {
    return "{\"event\":\"totals\"" + Field("updated", std::to_string(totals.updated)) +
           Field("failed", std::to_string(totals.failed)) +
           Field("running", std::to_string(totals.running)) + "}";
}

std::string NoticeJson(const std::string& text) {
    return "{\"event\":\"notice\"" + Field("text", Quoted(text)) + "}";
}

}  // namespace station
