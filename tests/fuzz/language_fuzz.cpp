// The language texts: the fuzz input is a "LangText" resource (UTF-16 with an optional byte-order
// mark) in one of the code pages of the language table, chosen by the first byte.
#include <cstdint>
#include <cstdlib>

#include "ui/catalogue.h"
#include "ui/language.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const UINT kCodePages[] = {874, 936, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 0};
    if (size < 1) return 0;
    g_nCodePage = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
    if (LoadLanguageTextBytes(data + 1, size - 1) != 1) std::abort();
    // Every text is a whole line of the resource: none carries a line break.
    for (const std::string* text : g_apCatalogue) {
        if (text->find("\r\n") != std::string::npos) std::abort();
    }
    return 0;
}
