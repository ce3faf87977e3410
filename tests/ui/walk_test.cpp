// The real wizard against simulated phones, walked as a user walks it, with an eye on the display:
// every screen and both dialogs must reach the screen as painted, not only the window's own
// picture. Run on the offscreen platform and, by scripts/test, on a real X server (Xvfb, xcb),
// where painting faults show, and there once more at a scale factor of 2: the display is then
// compared with the painting at its own resolution, and the painted buttons must stand where the
// layout puts them, scaled. The pictures of the display go to screenshots/walk-<platform>/, at
// the display's resolution (screenshots/2x/walk-<platform>/ at a scale factor of 2).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/wizard_globals.h"
#include "platform/gui/dialog.h"
#include "platform/gui/testing.h"
#include "tests/e2e/wizard_on_sim.h"
#include "ui/catalogue.h"

namespace {
namespace gt = gui::testing;
namespace fs = std::filesystem;

constexpr int kShowTimeout = 3000;               // a painted screen reaches the display within this
constexpr int kRunTimeout = 120000;              // search, update and the final test of one run
const CRect kTextsAndButtons{0, 290, 440, 398};  // below: the percentage and the blink line change
const CPoint kSingleButton{340, 315};
const CPoint kLeftButton{291, 315};
const CPoint kAgreeLabel{50, 320};
const CPoint kAgreementContinue{210, 350};

bool Near(COLORREF a, COLORREF b) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= 8 &&
           std::abs(GetGValue(a) - GetGValue(b)) <= 8 && std::abs(GetBValue(a) - GetBValue(b)) <= 8;
}

CRect Scaled(const CRect& r, double ratio) {
    return CRect(static_cast<int>(r.left * ratio), static_cast<int>(r.top * ratio),
                 static_cast<int>(r.right * ratio), static_cast<int>(r.bottom * ratio));
}

// Device pixels of `area` (less `hidden`; both logical) where the two pictures (at `ratio`)
// differ.
int Differing(const gt::WindowImage& a, const gt::WindowImage& b, double ratio, const CRect& area,
              const CRect& hidden) {
    const CRect from = Scaled(area, ratio);
    const CRect skip = Scaled(hidden, ratio);
    int count = 0;
    for (int y = from.top; y < from.bottom; ++y)
        for (int x = from.left; x < from.right; ++x)
            if (!skip.PtInRect(CPoint(x, y)) && !Near(a.Pixel(x, y), b.Pixel(x, y))) ++count;
    return count;
}

// The window's picture at the display's resolution is `ratio` times its size, and each painted
// button the window describes (outside `hidden`) shows its frame where the layout puts it,
// scaled: the outer line white or black (raised or pressed), the inner one light grey or grey,
// at the bottom and right black outside grey.
void ExpectButtonFramesInPlace(const gt::WindowImage& shown, CWnd& wnd, double ratio,
                               const CRect& hidden, const std::string& name) {
    CRect client;
    wnd.GetClientRect(&client);
    EXPECT_EQ(shown.width, static_cast<int>(client.Width() * ratio)) << name;
    EXPECT_EQ(shown.height, static_cast<int>(client.Height() * ratio)) << name;
    const auto at = [&](int x, int y) {
        return shown.Pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
    };
    const auto oneOf = [](COLORREF c, COLORREF a, COLORREF b) { return Near(c, a) || Near(c, b); };
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0), light = RGB(223, 223, 223),
                   grey = RGB(128, 128, 128);
    for (const AccessibleButton& button : wnd.GetAccessibleContent().buttons) {
        const CRect& r = button.rect;
        if (r.left < hidden.right && hidden.left < r.right && r.top < hidden.bottom &&
            hidden.top < r.bottom)
            continue;
        const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        SCOPED_TRACE(name + ": button " + button.label);
        EXPECT_TRUE(oneOf(at(cx, r.top), white, black));
        EXPECT_TRUE(oneOf(at(cx, r.top + 1), light, grey));
        EXPECT_TRUE(oneOf(at(r.left, cy), white, black));
        EXPECT_TRUE(oneOf(at(r.left + 1, cy), light, grey));
        EXPECT_TRUE(Near(at(cx, r.bottom - 1), black));
        EXPECT_TRUE(Near(at(cx, r.bottom - 2), grey));
        EXPECT_TRUE(Near(at(r.right - 1, cy), black));
        EXPECT_TRUE(Near(at(r.right - 2, cy), grey));
    }
}

class WizardOnTheDisplay : public e2etest::WizardOnSimulator {
protected:
    void SetUp() override {
        WizardOnSimulator::SetUp();
        if (!gt::CanGrabScreen())
            GTEST_SKIP() << "this platform cannot read back its screen at this scale";
        m_shots = ShotDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_shots);
    }

    static std::string ShotDir() {
        return gt::ScreenshotDir(VQ_BINARY_DIR) + "/walk-" + gt::PlatformName();
    }

    // A phone of the scenario on COM1, the wizard started as the program starts it; each screen of
    // the start must reach the display.
    void Start(const char* scenario) {
        AddPort("COM1", LoadScenario(scenario));
        OpenWizard();
    }
    void StartReached(const std::string& screen) override { ExpectShown(screen); }

    // The display shows what the window painted, within kShowTimeout, unless `movedOn` turns true
    // first (the screen was left before it could be seen); the display's picture is saved as
    // NN-name.png.
    bool DisplayShows(CWnd& wnd, const CRect& area, const std::string& name,
                      const CRect& hidden = {}, const std::function<bool()>& movedOn = {}) {
        gt::ProcessEvents(200);  // the worker's message handled, its repaint done as the user waits
        const double ratio = gt::DevicePixelRatio();
        gt::WindowImage shown;
        int differing = 0;
        bool left = false;
        const bool same = gt::WaitUntil(
            [&] {
                const gt::WindowImage painted = gt::Grab(wnd, true);
                shown = gt::GrabScreen(wnd, true);
                differing = Differing(painted, shown, ratio, area, hidden);
                left = movedOn && movedOn();
                return differing == 0 || left;
            },
            kShowTimeout);
        if (left && differing != 0) return true;
        ++m_shotCount;
        const std::string index = (m_shotCount < 10 ? "0" : "") + std::to_string(m_shotCount);
        shown.SavePng(m_shots + "/" + index + "-" + name + ".png");
        if (!same)
            ADD_FAILURE() << name << ": " << differing
                          << " pixels on the display differ from the painting";
        ExpectButtonFramesInPlace(shown, wnd, ratio, hidden, name);
        return same;
    }

    void ExpectShown(const std::string& name) { DisplayShows(*m_view, kTextsAndButtons, name); }

    // The agreement: the dialog reaches the display, and so does the main window around it.
    void StartAndAgree() {
        gt::OnNextModal([this](CDialog& dialog) {
            gt::Click(dialog, kAgreeLabel);
            gt::Click(dialog,
                      kAgreeLabel);  // the first notification after construction is absorbed
            CRect box;
            dialog.GetClientRect(&box);
            DisplayShows(dialog, box, "agreement");
            CRect view;
            m_view->GetClientRect(&view);
            DisplayShows(*m_view, view, "behind-agreement", DialogInView(dialog));
            gt::Click(dialog, kAgreementContinue);
        });
        gt::Click(*m_view, kSingleButton);
        ASSERT_TRUE(gt::WaitUntil([] { return g_nWizardState == STATE_CONNECT; }, 5000));
    }

    // Where the dialog (with its frame) covers the view, in view coordinates.
    CRect DialogInView(CDialog& dialog) {
        CRect onScreen;
        dialog.GetWindowRect(&onScreen);
        CRect view;
        m_view->GetWindowRect(&view);
        onScreen.OffsetRect(-view.left, -view.top);
        return CRect(onScreen.left - 8, onScreen.top - 40, onScreen.right + 8,
                     onScreen.bottom + 8);  // decorations
    }

    // The close box during the update: the refusal dialog reaches the display; its button ends it.
    void PressCloseBox() {
        bool shown = false;
        gt::OnNextModal([&](CDialog& dialog) {
            CRect box;
            dialog.GetClientRect(&box);
            shown = DisplayShows(dialog, box, "close-refused");
            gt::Click(dialog, {180, 100});
        });
        gt::RequestClose(*m_frame);
        gt::ProcessEvents(50);
        EXPECT_TRUE(shown);
    }

    // Follows the wizard until `last`; each screen that stays long enough to be seen must reach the
    // display. Returns the states passed.
    std::vector<int> FollowTo(int last, const std::function<void(int)>& onScreen = {}) {
        std::vector<int> seen;
        gt::WaitUntil(
            [&] {
                const int state = g_nWizardState;
                if (seen.empty() || seen.back() != state) {
                    seen.push_back(state);
                    DisplayShows(*m_view, kTextsAndButtons, demo::StateName(state), {},
                                 [state] { return g_nWizardState != state; });
                    if (onScreen) onScreen(state);
                }
                return state == last;
            },
            kRunTimeout);
        return seen;
    }

    std::string m_shots;
    int m_shotCount = 0;
};

bool Contains(const std::vector<int>& states, int state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

TEST_F(WizardOnTheDisplay, AutomaticUpdateWithTheRefusedCloseBox) {
    Start("default");
    Phone().setWireThrottle(true);  // the line's real speed: the transfer lasts seconds
    StartAndAgree();
    ExpectShown("connect");
    gt::Click(*m_view, kSingleButton);
    bool refused = false;
    const std::vector<int> seen = FollowTo(STATE_RESULT, [&](int state) {
        if (state == STATE_TRANSFER && !refused) {
            refused = true;
            PressCloseBox();
        }
    });
    ASSERT_EQ(g_nWizardState, STATE_RESULT);
    EXPECT_EQ(g_strErrorLine1.Get(), "");
    for (int state : {STATE_SEARCH, STATE_FOUND, STATE_TRANSFER, STATE_TEST, STATE_RESULT})
        EXPECT_TRUE(Contains(seen, state)) << demo::StateName(state);
    EXPECT_TRUE(refused);
    gt::ProcessEvents(800);
    ExpectShown("result-100");
}

TEST_F(WizardOnTheDisplay, ManualStartOfABlankPhone) {
    Start("blank");
    StartAndAgree();
    gt::Click(*m_view, kSingleButton);
    std::vector<int> seen = FollowTo(STATE_NOT_FOUND);
    ASSERT_EQ(g_nWizardState, STATE_NOT_FOUND);
    gt::Click(*m_view, kLeftButton);
    ASSERT_TRUE(gt::WaitUntil([] { return g_nWizardState == STATE_CHOOSE_PORT; }, 3000));
    ExpectShown("choose-port");
    CComboBox& list = m_view->List();
    ASSERT_GE(list.GetCount(), 1);
    gt::ChooseListEntry(list, 0);
    gt::Click(*m_view, kLeftButton);
    seen = FollowTo(STATE_RESULT);
    ASSERT_EQ(g_nWizardState, STATE_RESULT);
    for (int state : {STATE_MANUAL_CHECK, STATE_PRESS_ON_OFF, STATE_TEST})
        EXPECT_TRUE(Contains(seen, state)) << demo::StateName(state);
}

}  // namespace
