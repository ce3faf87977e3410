// The agreement dialog and the close-refusal notice, run modally and clicked as a user would.
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/recording_dc.h"
#include "platform/gui/testing.h"
#include "tests/ui/support.h"
#include "ui/catalogue.h"
#include "ui/close_dlg.h"
#include "ui/license_dlg.h"
#include "ui/resource_ids.h"

namespace {

using gui::testing::MouseDown;
using gui::testing::MouseUp;
using uitest::UiTest;

// Client points where a click lands on the Agree label, the Disagree label and the Continue button
// in the left-to-right layout. The Rtl pair holds the two labels in their mirrored places.
// Continue is clicked at the same point in both layouts.
constexpr CPoint kAgreeLabel{60, 320};
constexpr CPoint kDisagreeLabel{260, 320};
constexpr CPoint kContinue{210, 350};
constexpr CPoint kAgreeLabelRtl{380, 320};
constexpr CPoint kDisagreeLabelRtl{160, 320};

// A press and a release at the same point, so the dialog sees a whole click. Tests that need the
// two halves at different points call MouseDown and MouseUp themselves.
void Click(CWnd& wnd, CPoint p) {
    MouseDown(wnd, p);
    MouseUp(wnd, p);
}

// ByItself is for actions that close the dialog themselves, through Continue. ByEscape is for
// actions that leave it open, so Escape has to end it before DoModal can return.
enum class Ends { ByItself, ByEscape };

// Runs the agreement with the user's actions; Escape closes it afterwards when the actions
// leave it open. Returns DoModal's result.
INT_PTR RunLicense(const std::function<void(CLicenseDlg&)>& actions, Ends ends) {
    CLicenseDlg dialog;
    // The handler must be registered before DoModal, which blocks until the dialog closes. It runs
    // on the shown dialog from inside the modal loop.
    gui::testing::OnNextModal([&](CDialog& shown) {
        actions(static_cast<CLicenseDlg&>(shown));
        // Messages posted by the actions are handled first, so a close they caused takes effect
        // before Escape is pressed.
        gui::testing::ProcessEvents();
        if (ends == Ends::ByEscape) gui::testing::PressKey(shown, gui::testing::Key::Escape);
    });
    return dialog.DoModal();
}

class UiDialogs : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The agreement result is a global that outlives each test, so every test starts from 0.
        g_nAgreementResult = 0;
    }
};

TEST_F(UiDialogs, ContinueIsInertUntilAChoiceIsMade) {
    bool stillOpen = false;
    RunLicense(
        [&](CLicenseDlg& dlg) {
            Click(dlg, kContinue);
            gui::testing::ProcessEvents();
            // Read inside the callback because the window is gone once DoModal returns. A live
            // handle with no choice shows the click on Continue did nothing.
            stillOpen = dlg.GetSafeHwnd() != nullptr && !dlg.IsChoiceMade();
        },
        Ends::ByEscape);
    EXPECT_TRUE(stillOpen);
    // Escape ends the dialog without writing the result, so it keeps the 0 from SetUp.
    EXPECT_EQ(g_nAgreementResult, 0);
}

TEST_F(UiDialogs, ResultFollowsTheLastChoice) {
    struct Case {
        std::vector<CPoint> clicks;
        int result;
    };
    const Case cases[] = {
        {{kAgreeLabel, kContinue}, 1},
        {{kDisagreeLabel, kContinue}, 0},
        {{kAgreeLabel, kDisagreeLabel, kContinue}, 0},
        {{kDisagreeLabel, kAgreeLabel, kContinue}, 1},
    };
    for (const Case& c : cases) {
        // Seeds the opposite of the expected value, so a dialog that never writes fails the check.
        // For an expected 1 the seed is 0, and for an expected 0 it is 1.
        g_nAgreementResult = c.result == 1 ? 0 : 1;  // the dialog must write it
        const INT_PTR end = RunLicense(
            [&](CLicenseDlg& dlg) {
                for (CPoint p : c.clicks) Click(dlg, p);
            },
            Ends::ByItself);
        // Every case ends on Continue after a choice, so DoModal gives IDOK. The result follows
        // the last label clicked: Agree, then Disagree, then Continue gives 0.
        EXPECT_EQ(end, IDOK);
        EXPECT_EQ(g_nAgreementResult, c.result);
    }
}

TEST_F(UiDialogs, RadioButtonsMarkTheChoice) {
    RunLicense(
        [&](CLicenseDlg& dlg) {
            // ClickControl clicks the radio control itself rather than its painted label.
            gui::testing::ClickControl(*dlg.GetDlgItem(ui::IDC_AGREE));
            EXPECT_TRUE(dlg.IsChoiceMade());  // the user's first Agree counts
            EXPECT_EQ(dlg.IsDlgButtonChecked(ui::IDC_AGREE), BST_CHECKED);
            gui::testing::ClickControl(*dlg.GetDlgItem(ui::IDC_DISAGREE));
            EXPECT_EQ(dlg.IsDlgButtonChecked(ui::IDC_AGREE), BST_UNCHECKED);
            EXPECT_EQ(dlg.IsDlgButtonChecked(ui::IDC_DISAGREE), BST_CHECKED);
            Click(dlg, kContinue);
        },
        Ends::ByItself);
    // Disagree was the last choice before Continue, so the result is 0.
    EXPECT_EQ(g_nAgreementResult, 0);
}

TEST_F(UiDialogs, AgreeBeforeTheDialogIsShownIsNotAChoice) {
    CLicenseDlg dialog;
    // A new dialog starts with the ignore flag at 1. The first OnAgree is consumed without
    // recording a choice, and only the second one records it.
    EXPECT_EQ(g_bIgnoreFirstAgree, 1);
    dialog.OnAgree();  // a notification before the user can act
    EXPECT_FALSE(dialog.IsChoiceMade());
    dialog.OnAgree();
    EXPECT_TRUE(dialog.IsChoiceMade());
}

TEST_F(UiDialogs, ReleaseOutsideContinueClosesNothing) {
    g_nAgreementResult = 1;
    bool open = false;
    bool pressedLookCleared = false;
    const INT_PTR end = RunLicense(
        [&](CLicenseDlg& dlg) {
            Click(dlg, kDisagreeLabel);
            // Pressing on Continue shows its pressed look. The release at (300, 380) is outside
            // the button, so it must drop that look and leave the dialog open.
            MouseDown(dlg, kContinue);
            EXPECT_TRUE(dlg.IsContinuePressed());
            MouseUp(dlg, {300, 380});
            gui::testing::ProcessEvents();
            open = dlg.GetSafeHwnd() != nullptr;
            pressedLookCleared = !dlg.IsContinuePressed();
        },
        Ends::ByEscape);
    EXPECT_TRUE(open);
    EXPECT_TRUE(pressedLookCleared);
    // Escape ended the dialog, so DoModal gives IDCANCEL.
    EXPECT_EQ(end, IDCANCEL);
    EXPECT_EQ(g_nAgreementResult, 1);  // closing otherwise leaves the result alone
}

TEST_F(UiDialogs, LeftToRightLayout) {
    // Paint is static and draws into a recording DC the size of the dialog, so the layout can be
    // checked without a window. The first flag false gives Continue its grey, not-yet-enabled
    // colour, while true gives black.
    CRecordingDC dc(438, 400);
    CLicenseDlg::Paint(&dc, false, false);
    const auto texts = dc.Calls(DcOp::TextOut);
    // Four fixed texts are drawn first, with the title first and Continue fourth, and then one
    // TextOut per agreement line.
    ASSERT_EQ(texts.size(), 4u + kAgreementLines);
    EXPECT_EQ(texts[0].text, "License agreements");
    EXPECT_EQ(texts[0].point, CPoint(215, 10));
    EXPECT_EQ(texts[1].point, CPoint(30, 312));
    EXPECT_EQ(texts[1].state.textAlign, TA_LEFT | TA_TOP);
    EXPECT_EQ(texts[2].point, CPoint(230, 312));
    EXPECT_EQ(texts[3].text, "Continue");
    EXPECT_EQ(texts[3].state.textColor, RGB(223, 223, 223));  // not yet enabled
    for (std::size_t k = 0; k < kAgreementLines; ++k) {
        const DcCall& line = texts[4 + k];
        EXPECT_EQ(line.point, CPoint(12, 37 + 18 * static_cast<int>(k)));
        EXPECT_EQ(line.state.textAlign, TA_LEFT | TA_TOP);
        EXPECT_LE(line.rect.right, 419) << line.text;  // inside the text area
        EXPECT_GE(line.state.font.height, 12);
    }
    EXPECT_EQ(texts[4].text, "ZELMORA Enduser Agreement");
    CRecordingDC enabled(438, 400);
    CLicenseDlg::Paint(&enabled, true, false);
    EXPECT_EQ(enabled.Calls(DcOp::TextOut)[3].state.textColor, RGB(0, 0, 0));
}

TEST_F(UiDialogs, RightToLeftLayout) {
    for (const char* language : {"Hebrew", "Arabic"}) {
        SCOPED_TRACE(language);
        // Both right-to-left languages must produce the same mirrored positions.
        UseLanguage(language);
        CRecordingDC dc(438, 400);
        CLicenseDlg::Paint(&dc, true, false);
        const auto texts = dc.Calls(DcOp::TextOut);
        ASSERT_EQ(texts.size(), 4u + kAgreementLines);
        // With TA_RIGHT the point is the right end of the text, so this label ends at x 400 and
        // runs leftwards.
        EXPECT_EQ(texts[1].point, CPoint(400, 312));
        EXPECT_EQ(texts[1].state.textAlign, TA_RIGHT | TA_TOP);
        EXPECT_EQ(texts[2].point, CPoint(205, 312));
        for (std::size_t k = 0; k < kAgreementLines; ++k) {
            // The agreement lines are anchored at x 418 on their right end and must not start left
            // of x 11.
            EXPECT_EQ(texts[4 + k].point, CPoint(418, 37 + 18 * static_cast<int>(k)));
            EXPECT_EQ(texts[4 + k].state.textAlign, TA_RIGHT | TA_TOP);
            EXPECT_GE(texts[4 + k].rect.left, 11);
        }
        // Filled inside the callback while the radio still exists. Its width is checked after
        // DoModal returns.
        CRect agreeRadio;
        RunLicense(
            [&](CLicenseDlg& dlg) {
                CWnd* radio = dlg.GetDlgItem(ui::IDC_AGREE);
                radio->GetWindowRect(&agreeRadio);
                Click(dlg, kAgreeLabelRtl);
                EXPECT_EQ(dlg.IsDlgButtonChecked(ui::IDC_AGREE), BST_CHECKED);
                Click(dlg, kDisagreeLabelRtl);
                EXPECT_EQ(dlg.IsDlgButtonChecked(ui::IDC_DISAGREE), BST_CHECKED);
                Click(dlg, kAgreeLabelRtl);
                Click(dlg, kContinue);
            },
            Ends::ByItself);
        EXPECT_EQ(agreeRadio.Width(), 15);
        // The last label clicked before Continue is Agree (Agree, Disagree, Agree), so the result
        // is 1.
        EXPECT_EQ(g_nAgreementResult, 1);
    }
}

TEST_F(UiDialogs, CloseNoticeClosesOnReleaseInsideItsButton) {
    struct Case {
        CPoint down;
        CPoint up;
        bool closes;
    };
    // The notice's button spans x 143 to 218 and y 90 to 113, as the layout test shows. (180, 100)
    // and (150, 95) are inside it and (250, 130) is not, so only the release point decides whether
    // it closes.
    const Case cases[] = {
        {{180, 100}, {180, 100}, true},
        {{20, 120}, {150, 95}, true},  // pressed outside, released inside
        {{180, 100}, {250, 130}, false},
    };
    for (const Case& c : cases) {
        CCloseDlg dialog;
        bool pressed = false;
        gui::testing::OnNextModal([&](CDialog& shown) {
            auto& dlg = static_cast<CCloseDlg&>(shown);
            MouseDown(dlg, c.down);
            pressed = dlg.IsPressed();
            MouseUp(dlg, c.up);
            // A release clears the pressed state whether or not it closes the notice.
            EXPECT_FALSE(dlg.IsPressed());
            gui::testing::ProcessEvents();
            // A release outside leaves the notice open, so Escape ends it and DoModal gives
            // IDCANCEL.
            if (!c.closes) gui::testing::PressKey(dlg, gui::testing::Key::Escape);
        });
        EXPECT_EQ(dialog.DoModal(), c.closes ? IDOK : IDCANCEL);
        // Only the cases that press at x 180 press inside the button, so only they set the pressed
        // state.
        EXPECT_EQ(pressed, c.down.x == 180);
    }
}

// The node of that role and name; a missing one fails the test and reads as an empty node.
gui::testing::AccessibleNode Node(const gui::testing::AccessibleNode& tree, const char* role,
                                  const std::string& name) {
    const gui::testing::AccessibleNode* found = tree.Find(role, name);
    EXPECT_NE(found, nullptr) << role << " " << name;
    // An empty node is returned after a failure, so callers can still read its fields and the test
    // goes on.
    return found ? *found : gui::testing::AccessibleNode{};
}

// What a screen reader reads of each dialog, in languages of three scripts, and its presses: the
// radio buttons named by their painted labels and marked as the choice goes, Continue disabled
// until a choice is made, Cancel and Continue ending the dialog as a click does.
TEST_F(UiDialogs, ScreenReadersReadTheDialogsAndPressTheirButtons) {
    namespace gt = gui::testing;
    // Strips leading and trailing spaces. On an all-space string both finds give npos: the first
    // erase empties the text, and npos + 1 wraps to 0, so the second erase does nothing.
    const auto trimmed = [](std::string text) {
        text.erase(0, text.find_first_not_of(' '));
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    };
    for (const char* language : {"English", "Arabic", "Chinese Simplified"}) {
        SCOPED_TRACE(language);
        UseLanguage(language);
        // The language's code page turns the catalogue strings into UTF-8, the form the accessible
        // tree reports.
        const UINT cp = Row(language).codePage;
        const std::string agree = uitest::ToUtf8(cp, g_strAgree);
        const std::string disagree = uitest::ToUtf8(cp, g_strDisagree);
        const std::string proceed = uitest::ToUtf8(cp, g_strContinue);
        // Joins the non-empty lines, each trimmed, with newlines between them. The dialog's
        // description must match this text.
        const auto described = [&](const std::vector<const std::string*>& lines) {
            std::string text;
            for (const std::string* line : lines)
                if (!line->empty())
                    text += (text.empty() ? "" : "\n") + trimmed(uitest::ToUtf8(cp, *line));
            return text;
        };
        std::vector<const std::string*> bodyLines;
        for (std::size_t k = 0; k < kAgreementLines; ++k)
            bodyLines.push_back(g_apCatalogue[kFirstAgreementLine - 1 + k]);
        g_nAgreementResult = 0;
        const INT_PTR end = RunLicense(
            [&](CLicenseDlg& dlg) {
                gt::AccessibleNode tree = gt::AccessibleTree(dlg);
                EXPECT_EQ(tree.role, "dialog");
                EXPECT_EQ(tree.name, uitest::ToUtf8(cp, g_strLicenseCaption));
                EXPECT_EQ(tree.description, described(bodyLines));
                for (const std::string& name : {agree, disagree}) {
                    EXPECT_TRUE(Node(tree, "radio button", name).checkable);
                    EXPECT_FALSE(Node(tree, "radio button", name).checked);
                }
                EXPECT_TRUE(Node(tree, "button", proceed).disabled);
                // A disabled Continue cannot be pressed, and trying must not close the dialog.
                EXPECT_FALSE(gt::PressAccessibleButton(dlg, proceed));

                EXPECT_TRUE(gt::PressAccessibleButton(dlg, disagree));
                // The last choice wins: after Disagree and then Agree, only Agree is checked and
                // Continue becomes enabled.
                EXPECT_TRUE(gt::PressAccessibleButton(dlg, agree));
                tree = gt::AccessibleTree(dlg);
                EXPECT_TRUE(Node(tree, "radio button", agree).checked);
                EXPECT_FALSE(Node(tree, "radio button", disagree).checked);
                EXPECT_FALSE(Node(tree, "button", proceed).disabled);
                if (!gt::PressAccessibleButton(dlg, proceed)) {
                    ADD_FAILURE() << "Continue cannot be pressed";
                    // Escape still ends the dialog, so DoModal returns and the loop can go on to
                    // the next language.
                    gt::PressKey(dlg, gt::Key::Escape);
                }
            },
            Ends::ByItself);
        EXPECT_EQ(end, IDOK);
        EXPECT_EQ(g_nAgreementResult, 1);

        CCloseDlg close;
        gt::OnNextModal([&](CDialog& shown) {
            const gt::AccessibleNode tree = gt::AccessibleTree(shown);
            EXPECT_EQ(tree.role, "dialog");
            EXPECT_EQ(tree.name, "Close");  // its title, which is not translated
            EXPECT_EQ(tree.description,
                      described({&g_strEarlyEnd1, &g_strEarlyEnd2, &g_strEarlyEnd3}));
            // Pressing the notice's Cancel button closes it like a release inside the button, so
            // DoModal gives IDOK.
            if (!gt::PressAccessibleButton(shown, uitest::ToUtf8(cp, g_strCancel))) {
                ADD_FAILURE() << "no Cancel to press";
                gt::PressKey(shown, gt::Key::Escape);
            }
        });
        EXPECT_EQ(close.DoModal(), IDOK);
    }
}

TEST_F(UiDialogs, CloseNoticeLayout) {
    // The three message lines are drawn at x 180, half the 360 width, 20 pixels apart from y 10.
    // The button's text follows at y 93.
    CRecordingDC dc(360, 150);
    CCloseDlg::Paint(&dc, true);
    const auto texts = dc.Calls(DcOp::TextOut);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].text, "You tried to end the update prematurely.");
    EXPECT_EQ(texts[0].point, CPoint(180, 10));
    EXPECT_EQ(texts[1].point, CPoint(180, 30));
    EXPECT_EQ(texts[2].point, CPoint(180, 50));
    EXPECT_EQ(texts[3].text, "Cancel");
    EXPECT_EQ(texts[3].point, CPoint(180, 93));
    const auto frames = dc.Calls(DcOp::Draw3dRect);
    ASSERT_EQ(frames.size(), 2u);
    // Two frames make the button's edge: a black one, then a grey one one pixel inside it on every
    // side.
    EXPECT_EQ(frames[0].rect, CRect(143, 90, 218, 113));
    EXPECT_EQ(frames[0].color, RGB(0, 0, 0));
    EXPECT_EQ(frames[1].rect, CRect(144, 91, 217, 112));
    EXPECT_EQ(frames[1].color, RGB(128, 128, 128));
}

}  // namespace
