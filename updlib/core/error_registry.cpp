/*
 * Keeps the process-wide error state: one record per serial port, holding the place and detail
 * text of the newest failure, and one fixed list of 50 entries per slot. Ports and lists have
 * separate mutexes, so port writes and list appends do not wait on each other. Every read returns
 * a copy taken under the matching lock, and traces are written after the port lock is released.
 */
#include "updlib/core/error_registry.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "updlib/core/text.h"
#include "updlib/core/trace.h"

namespace updlib {
namespace {

constexpr const char* kModule = "error_registry";

// count is the number of used entries, 0..49; entry 49 is written only as the overflow marker.
struct ErrorList {
    std::uint8_t count = 0;
    ErrorEntry entries[kErrorListEntries];
};

struct Registry {
    std::mutex portLock;
    PortErrorRecord ports[kPortCount];
    std::mutex listLock;
    ErrorList lists[kSlotCount];
};

// Large (about two megabytes), so it lives in static storage and is built on first use.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

bool ValidPort(int port) {
    return port >= 0 && port < kPortCount;
}

bool IsIntegerLetter(char letter) {
    return std::strchr("diouxDIOUX", letter) != nullptr;
}
bool IsTextLetter(char letter) {
    return letter == 's' || letter == 'S';
}

// Takes the entry's arguments in the order of its type letters.
void StoreArguments(ErrorEntry& entry, ErrorArgs args) {
    std::size_t nextArg = 0;
    std::size_t integers = 0;
    std::size_t texts = 0;
    for (std::size_t i = 0; i < kArgTypesScanned && entry.argTypes[i] != '\0'; ++i) {
        const char letter = entry.argTypes[i];
        // Integer and text letters fill their own arrays but share one argument cursor; e.g.
        // letters "ds" with the single argument 5 store 5 and an empty text. A letter past the
        // fifth of its kind, or any other letter, takes no argument.
        if (IsIntegerLetter(letter) && integers < kIntArgCount) {
            const ErrorArg* arg = nextArg < args.size() ? &args[nextArg++] : nullptr;
            // An argument of the wrong kind is used up all the same and stores 0, or an empty text
            // below.
            const bool fits = arg != nullptr && arg->kind() == ErrorArg::Kind::kInteger;
            entry.intArgs[integers++] = fits ? arg->integer() : 0;
        } else if (IsTextLetter(letter) && texts < kTextArgCount) {
            const ErrorArg* arg = nextArg < args.size() ? &args[nextArg++] : nullptr;
            const bool fits = arg != nullptr && arg->kind() == ErrorArg::Kind::kText;
            CopyText(entry.textArgs[texts++], kTextArgSize,
                     fits ? arg->text() : std::string_view());
        }
    }
}

}  // namespace

void SetErrorNumber(int port, std::int32_t number, const char* module, int line) {
    if (!ValidPort(port)) return;
    Registry& registry = TheRegistry();
    {
        // Recording a new place clears infoPresent, so a detail text from an earlier failure no
        // longer counts.
        const std::lock_guard guard(registry.portLock);
        PortErrorRecord& record = registry.ports[port];
        record.errorNumber = number;
        record.sourceModule = module;
        record.sourceLine = line;
        record.infoPresent = 0;
    }
    TraceLog(static_cast<std::uint32_t>(FindTraceSlot(port)), kTraceDetails, kTraceProcedure,
             "Setting Error Number %d\n", number);
}

void SetErrorNumberAllPorts(std::int32_t number) {
    // __LINE__ records this line of this module as the place on every port.
    for (int port = 0; port < kPortCount; ++port) SetErrorNumber(port, number, kModule, __LINE__);
}

void SetAdditionalErrorInfo(int port, const char* format, ...) {
    if (!ValidPort(port) || format == nullptr) return;
    // Formatting happens in a local buffer before the lock is taken; the whole buffer is then
    // copied into the record.
    char text[kAdditionalInfoSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);  // cuts a longer text
    va_end(args);

    Registry& registry = TheRegistry();
    {
        const std::lock_guard guard(registry.portLock);
        PortErrorRecord& record = registry.ports[port];
        std::memcpy(record.additionalInfo, text, sizeof text);
        record.infoPresent = 1;
    }
    TraceLog(static_cast<std::uint32_t>(FindTraceSlot(port)), kTraceDetails, kTraceProcedure,
             "Setting Additional Error Info %s\n", text);
}

std::int32_t GetErrorNumber(int port) {
    if (!ValidPort(port)) return 0;
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.portLock);
    return registry.ports[port].errorNumber;
}

PortErrorRecord GetPortErrorRecord(int port) {
    if (!ValidPort(port)) return {};
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.portLock);
    return registry.ports[port];
}

void AddError(std::uint32_t slot, std::int32_t code, const char* argTypes, ErrorArgs args) {
    const int index = SlotIndex(slot);
    if (index < 0) return;
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.listLock);
    ErrorList& list = registry.lists[index];
    // A full list keeps count at 49 and only rewrites reserved entry 49 with code 0x0FFF and no
    // type letters, so each further error leaves no entry of its own.
    if (list.count == kErrorListMaxCount) {
        ErrorEntry& reserved = list.entries[kErrorListMaxCount];
        reserved.code = kErrorListOverflow;
        reserved.argTypes[0] = '\0';
        return;
    }
    // The type letters are cut to 11, and an absent type list is stored as empty.
    ErrorEntry& entry = list.entries[list.count++];
    entry.code = code;
    CopyText(entry.argTypes, kArgTypesSize, argTypes != nullptr ? argTypes : "");
    StoreArguments(entry, args);
}

void AddErrorToAllSlots(std::int32_t code, const char* argTypes, ErrorArgs args) {
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) AddError(slot, code, argTypes, args);
}

ErrorEntry GetLastSlotError(std::uint32_t slot) {
    const int index = SlotIndex(slot);
    if (index < 0) return {};
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.listLock);
    const ErrorList& list = registry.lists[index];
    // For an empty list this reads entry 0; for a full list it returns entry 48, not the overflow
    // marker.
    return list.entries[list.count > 0 ? list.count - 1 : 0];
}

std::uint8_t GetSlotErrorCount(std::uint32_t slot) {
    const int index = SlotIndex(slot);
    if (index < 0) return 0;
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.listLock);
    return registry.lists[index].count;
}

ErrorEntry GetSlotErrorEntry(std::uint32_t slot, std::size_t index) {
    const int slotIndex = SlotIndex(slot);
    // Index 49 is accepted, so the overflow marker can be read here.
    if (slotIndex < 0 || index >= kErrorListEntries) return {};
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.listLock);
    return registry.lists[slotIndex].entries[index];
}

void ClearErrorRegistry() {
    Registry& registry = TheRegistry();
    {
        const std::lock_guard guard(registry.portLock);
        for (PortErrorRecord& record : registry.ports) record = PortErrorRecord{};
    }
    // The two locks are taken one after the other, never together.
    const std::lock_guard guard(registry.listLock);
    for (ErrorList& list : registry.lists) {
        list.count = 0;
        for (ErrorEntry& entry : list.entries) entry = ErrorEntry{};
    }
}

}  // namespace updlib
