// The platform messages: every language's texts in its own code page, and the one line they make
// on the not-found and initialisation error screens, inside the window.
#include <string>
#include <vector>

#include "platform/gui/recording_dc.h"
#include "platform/os/codepage.h"
#include "tests/ui/support.h"
#include "ui/catalogue.h"
#include "ui/platform_messages.h"
#include "ui/screens.h"
#include "ui/wizard_states.h"

namespace {

using ui::PlatformMessage;
using uitest::UiTest;

// The five platform messages the tests check in every language.
constexpr PlatformMessage kAll[] = {PlatformMessage::NoSerialPort, PlatformMessage::NoPermission,
                                    PlatformMessage::HeldByProgram,
                                    PlatformMessage::HeldByModemManager, PlatformMessage::Busy};

class PlatformMessages : public UiTest {
protected:
    // Clears the globals the tests set, so a later test does not paint a leftover platform or
    // error line.
    void TearDown() override {
        g_strPlatformLine.Clear();
        g_strErrorLine1.Clear();
        UiTest::TearDown();
    }
    // The TextOut calls of a screen with the platform line set.
    std::vector<DcCall> PaintWithLine(int state, const std::string& line) {
        // DrawWizardScreen reads this global. The state is the only value changed from the
        // defaults, no pictures are passed, and only the text calls are returned.
        g_strPlatformLine = line;
        ui::WizardScreenValues values;
        values.state = state;
        m_dc.Clear();
        ui::DrawWizardScreen(&m_dc, values, {});
        return m_dc.Calls(DcOp::TextOut);
    }
    // The window's size, 440 x 429, so the line can be measured against its width.
    CRecordingDC m_dc{440, 429};
};

TEST_F(PlatformMessages, EveryLanguageHasAllMessagesInItsOwnCodePage) {
    for (const LanguageRow& row : g_LanguageTable) {
        UseLanguage(row.englishName);
        for (const PlatformMessage message : kAll) {
            // The stored text for the language's resource; empty means the language lacks this
            // message.
            const std::string_view source = ui::PlatformMessageSource(row.resourceId, message);
            EXPECT_FALSE(source.empty()) << row.englishName;
            const std::string text = ui::PlatformMessageText(message, "COM3", "dialout");
            // A '?' marks a character that the language's code page cannot hold, so none may
            // appear.
            EXPECT_EQ(text.find('?'), std::string::npos)
                << row.englishName << ": a character outside code page " << row.codePage;
            std::u16string wide;
            // The text must also convert to UTF-16 from row.codePage without failing.
            EXPECT_TRUE(os::CodePageToWide(row.codePage, text, wide)) << row.englishName;
            // NoSerialPort names no port, so only the other four must contain COM3.
            if (message != PlatformMessage::NoSerialPort) {
                EXPECT_NE(text.find("COM3"), std::string::npos) << row.englishName;
            }
        }
        // The commands are the same in every language, and the group argument is inserted into the
        // adduser command.
        EXPECT_NE(ui::PlatformMessageText(PlatformMessage::NoPermission, "COM3", "dialout")
                      .find("sudo adduser $USER dialout"),
                  std::string::npos)
            << row.englishName;
        EXPECT_NE(ui::PlatformMessageText(PlatformMessage::HeldByModemManager, "COM3", "")
                      .find("sudo systemctl stop ModemManager"),
                  std::string::npos)
            << row.englishName;
    }
}

TEST_F(PlatformMessages, ProblemsBecomeTheirLinesAndUnfixableOnesNone) {
    UseLanguage("English");
    using Kind = os::SerialOpenProblem::Kind;
    struct Case {
        Kind kind;
        std::string expected;
    };
    // Each kind a person can fix becomes an English line naming the port and the holders or the
    // group. NoDevice and Other give an empty string, so no line is shown.
    const Case cases[] = {
        {Kind::NoPermission, "No access to COM2: run sudo adduser $USER dialout and log in again."},
        {Kind::HeldByProgram,
         "COM2 is in use by minicom (pid 42): close that program and try again."},
        {Kind::HeldByModemManager,
         "COM2 is in use by ModemManager: run sudo systemctl stop ModemManager"},
        {Kind::Busy, "COM2 is busy: close the program that uses it and try again."},
        {Kind::NoDevice, ""},
        {Kind::Other, ""},
    };
    for (const Case& c : cases) {
        os::SerialOpenProblem problem;
        problem.kind = c.kind;
        problem.group = "dialout";
        // Group and holders are set for every kind, including kinds whose line uses neither.
        problem.holders = "minicom (pid 42)";
        EXPECT_EQ(ui::PlatformLineFor(problem, "COM2"), c.expected);
    }
}

// In every language the longest message stands on its own line below the screen's texts, in a
// font that keeps it inside the window.
TEST_F(PlatformMessages, TheLineStandsInsideTheWindowOnTheNotFoundAndErrorScreens) {
    for (const LanguageRow& row : g_LanguageTable) {
        UseLanguage(row.englishName);
        std::string longest;
        for (const PlatformMessage message : kAll) {
            // NoPermission takes a group as its third argument and the others take the holders, so
            // each message gets the text it expands.
            const bool group = message == PlatformMessage::NoPermission;
            const std::string text = ui::PlatformMessageText(
                message, "COM12", group ? "dialout" : "minicom (pid 81234)");
            // Keeps the longest text by byte count, the hardest case for the width check.
            if (text.size() > longest.size()) longest = text;
        }
        for (const bool errorScreen : {false, true}) {
            // The error screen shows the platform line only under an error line, which is cleared
            // after painting so the other pass starts without one.
            if (errorScreen) g_strErrorLine1 = g_strErrNoComPort;
            const std::vector<DcCall> texts =
                PaintWithLine(errorScreen ? STATE_RESULT : STATE_NOT_FOUND, longest);
            g_strErrorLine1.Clear();
            const DcCall* line = nullptr;
            for (const DcCall& call : texts) {
                // The platform line is found by its anchor at (220, 390); if several matched, the
                // last one would be kept.
                if (call.point == CPoint(220, 390)) line = &call;
            }
            ASSERT_NE(line, nullptr) << row.englishName;
            EXPECT_EQ(line->text, longest);
            // The width is measured again with the exact font the painter chose, so a smaller font
            // passes only if the text then fits within 440.
            CRecordingDC measure(440, 40);
            CFont font;
            font.CreateFont(line->state.font);
            measure.SelectObject(&font);
            EXPECT_LE(measure.GetTextExtent(longest).cx, 440)
                << row.englishName << ": " << line->utf8;
        }
    }
}

}  // namespace
