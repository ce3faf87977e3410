// How the library core records a failure place: its error number on the port (with the module's
// name and the line of the place), the port's detail text where one helps, and the error code in
// the slot's list, in the order they are written:
//
//   Failure(kModule, port, slot).Number(kNumX).Detail("... %d", x).Code(kErrX, "d", x);
//
// Names: kNum... for the error numbers of a module's places, kErr... for error codes.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "updlib/core/error_registry.h"

namespace updlib {

class Failure {
public:
    Failure(const char* module, int port, std::uint32_t slot)
        : module_(module), port_(port), slot_(slot) {}

    // The line is the caller's (__builtin_LINE rather than std::source_location, which clang with
    // libstdc++ 12 lacks).
    Failure& Number(std::int32_t number, int line = __builtin_LINE()) {
        SetErrorNumber(port_, number, module_, line);
        return *this;
    }
    __attribute__((format(printf, 2, 3))) Failure& Detail(const char* format, ...) {
        char text[kAdditionalInfoSize];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        SetAdditionalErrorInfo(port_, "%s", text);
        return *this;
    }
    template <typename... Args>
    requires ErrorArgList<Args...> Failure& Code(std::int32_t code, const char* argTypes = "",
                                                 const Args&... args) {
        AddError(slot_, code, argTypes, args...);
        return *this;
    }

private:
    const char* module_;
    int port_;
    std::uint32_t slot_;
};

}  // namespace updlib
