// The in-process serial line of the fuzz targets. It stands in for platform/os/serial.cpp (the
// targets link it in its place): every port opens, and the phone on the far end answers each
// write of the host with the next answer of a script taken from the fuzz input. Time runs on a
// fake clock: a read that finds too few bytes returns at once with the clock moved on by its
// time-out, so waits bounded by time end as they would on a silent line, without waiting.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Script: answers one after the other, each a length byte n and n bytes; a length that reaches
// past the end takes the rest. Answer 0 is what the phone says before the host's first read or
// write; answer i comes on the host's i-th write. Bytes not read yet stay in the line until the
// host reads or purges them, or opens a port. Resets the line and the count of bytes written.
void SetPhoneScript(const std::uint8_t* data, std::size_t size);

// Bytes the host wrote since the last SetPhoneScript.
std::size_t BytesWrittenByHost();

// Installs the fake clock for the whole process (once; later calls do nothing).
void UseFakeClock();

}  // namespace fuzz
