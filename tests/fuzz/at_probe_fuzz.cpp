// The AT probe of the phone search: the fuzz input is what the phone answers to "AT+CGSN;I9" (and,
// after an "ERROR", to "AT^KQWE=2" and the second identity request), released answer by answer as
// the host writes (phone_line.h). The diagnostic log is on, so the answers are logged as well.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/diag_log.h"
#include "app/search_thread.h"
#include "tests/fuzz/phone_line.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseFakeClock();
    // The log lives in the current directory: a directory of this process's own.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vq-fuzz-at-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    if (std::FILE* log = std::fopen(kLogFileName, "wb")) std::fclose(log);
    if (!OpenLogFile()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::SetPhoneScript(data, size);
    OpenLogFile();  // empties the log, which would grow without end
    ProbePort(0, kProbeBaud);
    return 0;
}
