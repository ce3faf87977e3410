/*
 * Turns the newest library error of a slot into the first error line, using the catalogue's class
 * texts for codes the table knows.
 */
#include "app/error_presentation.h"

#include "app/diag_log.h"
#include "ui/catalogue.h"

namespace {

road::ClassTexts CatalogueClassTexts() {
    return {g_strErrClass0, g_strErrClass1, g_strErrClass2, g_strErrClass3,      g_strErrClass4,
            g_strErrClass5, g_strErrClass6, g_strErrClass7, g_strErrListOverflow};
}

}  // namespace

std::string ShowLibraryError(int slot) {
    const road::ErrorReport report =
        road::DescribeError(updlib::GetLastSlotError(static_cast<std::uint32_t>(slot)));
    // An unknown code is not logged and fills only an empty first line, so a line set earlier by a
    // callback stays.
    if (!report.known) {
        // An empty first line would make the result screen read as success.
        if (g_strErrorLine1.IsEmpty()) g_strErrorLine1 = report.message;
        return report.message;
    }
    if (g_bLogEnabled) AppendLog("Lib Error %x: %s\r\n", report.code, report.message.c_str());
    g_strErrorLine1 = road::ErrorLine(report, CatalogueClassTexts());
    return report.message;
}

void ShowLibraryErrorLine(int slot) {
    ShowLibraryError(slot);
}
