// The controls the wizard uses: the sorted drop-down list, the progress bar.
#include <gtest/gtest.h>

#include "tests/gui/test_windows.h"

using namespace guitest;
namespace gt = gui::testing;

namespace {

// The notification test checks that the list's WM_COMMAND carries kComboId in the low word of
// wParam.
constexpr UINT kComboId = 1200;
constexpr UINT kBarId = 1201;

// Each test gets a fresh sorted drop-down list on the fixture's view; TearDown destroys it before
// the fixture's own teardown runs.
class ControlsTest : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_SORT | CBS_DROPDOWNLIST,
                                 CRect(145, 370, 295, 450), view, kComboId));
        // The code-page test expects the 1251 bytes it adds to compare as Cyrillic with this
        // Russian-charset font.
        font.CreateFont(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, RUSSIAN_CHARSET, 0, 0, 0, FF_SWISS,
                        "Arial");
        combo.SetFont(&font);
    }
    void TearDown() override {
        combo.DestroyWindow();
        FrameFixture::TearDown();
    }
    // Reads the items by index from 0 to GetCount() - 1, so the vector holds the list's displayed
    // order.
    std::vector<std::string> Entries() {
        std::vector<std::string> out;
        for (int i = 0; i < combo.GetCount(); ++i) {
            std::string text;
            combo.GetLBText(i, text);
            out.push_back(text);
        }
        return out;
    }

    CComboBox combo;
    CFont font;
};

TEST_F(ControlsTest, SortedListOrdersByTextIgnoringCase) {
    // Sorting compares text, not numbers: COM10 and COM12 come before COM2 because '1' < '2' at
    // the fourth character. In the second set, english comes before ENGLISH2 as the shorter
    // prefix, with case ignored.
    for (const char* port : {"COM2", "COM12", "COM1", "COM10", "COM9"}) combo.AddString(port);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"COM1", "COM10", "COM12", "COM2", "COM9"}));
    combo.ResetContent();
    for (const char* name : {"english", "Deutsch", "Dansk", "ENGLISH2"}) combo.AddString(name);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Dansk", "Deutsch", "english", "ENGLISH2"}));
    EXPECT_EQ(combo.GetCurSel(), CB_ERR) << "adding selects nothing";
}

TEST_F(ControlsTest, PrefixSearchIgnoresCaseAndWrapsAfterTheStart) {
    for (const char* name : {"Deutsch", "Dansk", "English", "Espa\xF1ol"}) combo.AddString(name);
    // Sorted, the items are Dansk 0, Deutsch 1, English 2, Español 3. A start index n searches
    // from n + 1, so "e" from 3 wraps past the two D items to 2.
    EXPECT_EQ(combo.FindString(-1, "de"), 1);
    EXPECT_EQ(combo.FindString(-1, "E"), 2);
    EXPECT_EQ(combo.FindString(2, "e"), 3);
    EXPECT_EQ(combo.FindString(3, "e"), 2) << "wraps to the start";
    EXPECT_EQ(combo.FindString(-1, "Suomi"), CB_ERR);
    EXPECT_EQ(combo.SelectString(-1, "ENGL"), 2);
    EXPECT_EQ(combo.GetCurSel(), 2);
    EXPECT_EQ(combo.SelectString(-1, "xx"), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), 2) << "a failed search keeps the selection";
    // SetCurSel(7), past the four items, fails and also clears the selection, unlike the failed
    // SelectString above.
    EXPECT_EQ(combo.SetCurSel(7), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
}

TEST_F(ControlsTest, CodePageTextComesBackAsGivenAndCutToTheBuffer) {
    const std::string russian = "\xD0\xF3\xF1\xF1\xEA\xE8\xE9";  // Русский in code page 1251
    combo.AddString(russian);
    // The Cyrillic bytes sort after "English", so English is item 0 and the Russian text item 1.
    combo.AddString("English");
    EXPECT_EQ(combo.FindString(-1, "\xF0\xF3"), 1) << "prefix compared as Cyrillic, ignoring case";
    std::string text;
    EXPECT_EQ(combo.GetLBText(1, text), 7);
    EXPECT_EQ(text, russian);
    char small[4];
    // A 4-byte buffer gets 3 bytes plus the terminator, and the call returns 3.
    EXPECT_EQ(combo.GetLBText(1, small, sizeof small), 3);
    EXPECT_EQ(std::string(small), russian.substr(0, 3));
    EXPECT_EQ(combo.GetLBText(5, text), CB_ERR);
    EXPECT_EQ(combo.GetLBTextLen(0), 7);
}

TEST_F(ControlsTest, UserChoiceNotifiesTheParentButSelectionByTheProgramDoesNot) {
    combo.AddString("A");
    combo.AddString("B");
    // Clearing first means only messages caused by the steps below are counted.
    view->received.clear();
    combo.SetCurSel(1);
    EXPECT_TRUE(view->received.empty());
    gt::ChooseListEntry(combo, 0);
    ASSERT_EQ(view->received.size(), 1u);
    EXPECT_EQ(view->received[0].message, WM_COMMAND);
    EXPECT_EQ(LOWORD(view->received[0].wParam), kComboId);
    EXPECT_EQ(HIWORD(view->received[0].wParam), CBN_SELCHANGE);
    EXPECT_EQ(reinterpret_cast<HWND>(view->received[0].lParam), combo.GetSafeHwnd());
    EXPECT_EQ(combo.GetCurSel(), 0);
}

TEST_F(ControlsTest, EnterInTheListReachesTheViewsDefaultButton) {
    view->received.clear();
    gt::PressKey(combo, gt::Key::Enter);
    ASSERT_EQ(view->received.size(), 1u);
    EXPECT_EQ(LOWORD(view->received[0].wParam), kDefaultButton);
}

TEST_F(ControlsTest, ListMovesHidesAndShows) {
    combo.ShowWindow(SW_HIDE);
    EXPECT_FALSE(combo.IsWindowVisible());
    // SWP_SHOWWINDOW shows the hidden list again; the position is measured against the view's
    // window rectangle.
    combo.SetWindowPos(&CWnd::wndBottom, 145, 390, 150, 80, SWP_SHOWWINDOW);
    EXPECT_TRUE(combo.IsWindowVisible());
    CRect r;
    combo.GetWindowRect(&r);
    CRect view0;
    view->GetWindowRect(&view0);
    EXPECT_EQ(r.left - view0.left, 145);
    EXPECT_EQ(r.top - view0.top, 390);
    EXPECT_EQ(r.Width(), 150);
    EXPECT_LT(r.Height(), 80) << "closed, the list is as high as its font needs";
    gt::SaveScreenshot(*view, "gui_controls");
}

TEST_F(ControlsTest, ProgressBarClampsToItsRangeAndShowsItsColours) {
    CProgressCtrl bar;
    ASSERT_TRUE(
        bar.Create(WS_CHILD | WS_VISIBLE | PBS_SMOOTH, CRect(15, 400, 315, 420), view, kBarId));
    bar.SetRange(0, 100);
    bar.SetBarColor(RGB(160, 211, 26));
    bar.SetBkColor(RGB(255, 255, 255));
    // SetPos returns the previous position: 0, then 50; 150 is clamped to 100.
    EXPECT_EQ(bar.SetPos(50), 0);
    EXPECT_EQ(bar.SetPos(150), 50);
    EXPECT_EQ(bar.GetPos(), 100);
    // Back to 50 so half the bar is filled. On a bar from x 15 to 315, that edge lies near 15 +
    // 300 / 2 = 165, between the two checked strips.
    bar.SetPos(50);
    int lower = -1, upper = -1;
    bar.GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 100);
    // Lets the bar paint before the view is grabbed.
    gt::ProcessEvents(20);
    gt::WindowImage image = gt::Grab(*view);
    gt::SaveScreenshot(*view, "gui_progress");
    EXPECT_EQ(image.CountDiffering(CRect(20, 405, 150, 415), RGB(160, 211, 26), 8), 0)
        << "the done half";
    EXPECT_EQ(image.CountDiffering(CRect(180, 405, 310, 415), RGB(255, 255, 255), 8), 0)
        << "the rest";
}

}  // namespace
