// How the flash link's modules report what happens on a port: trace lines and failures go to the
// slot bound to the port (FindTraceSlot). A failure place records its error number on the port,
// with the module's name and the line of the place, and its error code in the slot's list; a
// detail text for the port (SetAdditionalErrorInfo) goes between the two where one helps.
//
// Names: kNum... for the error numbers of a module's places, kErr... for error codes.
#pragma once

#include <cstdint>

#include "updlib/core/error_registry.h"
#include "updlib/core/trace.h"

namespace flashlink {

// The slot whose trace and error list take what happens on a port.
inline std::uint32_t SlotOf(int port) {
    return static_cast<std::uint32_t>(updlib::FindTraceSlot(port));
}

// A trace line of a port (a macro, so that the compiler checks the format against its arguments).
#define FLASHLINK_TRACE(port, level, categories, ...) \
    ::updlib::TraceLog(::flashlink::SlotOf(port), level, categories, __VA_ARGS__)

// The failure places of one module.
class FailureReport {
public:
    explicit constexpr FailureReport(const char* module) : module_(module) {}

    // The error number of a place; the line is the caller's (__builtin_LINE rather than
    // std::source_location, which clang with libstdc++ 12 lacks).
    void Number(int port, std::int32_t number, int line = __builtin_LINE()) const {
        updlib::SetErrorNumber(port, number, module_, line);
    }
    // An error code with its arguments (see AddError) in the list of the port's slot.
    template <typename... Args>
    requires updlib::ErrorArgList<Args...>
    void Code(int port, std::int32_t code, const char* argTypes = "", const Args&... args) const {
        updlib::AddError(SlotOf(port), code, argTypes, args...);
    }
    // The usual place: its number, then its code without arguments.
    void Fail(int port, std::int32_t number, std::int32_t code, int line = __builtin_LINE()) const {
        Number(port, number, line);
        Code(port, code);
    }

private:
    const char* module_;
};

}  // namespace flashlink
