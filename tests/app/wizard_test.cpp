// The wizard's state machine on the real view: worker pairs, the painted buttons, Enter, the
// timer's percentages, with a picture of each screen passed.
#include <string>

#include <gtest/gtest.h>

#include "app/diag_log.h"
#include "app/q17_view.h"
#include "app/wizard_globals.h"
#include "app/worker_result.h"
#include "platform/gui/resources.h"
#include "platform/gui/testing.h"
#include "tests/app/wizard_fixture.h"
#include "ui/catalogue.h"
#include "ui/resource_ids.h"

namespace {

namespace gt = gui::testing;
using apptest::AnswerNextAgreement;
using apptest::g_searchStarts;
using apptest::ReadLog;

// Client coordinates of the painted buttons: kSingle for screens with one button, kLeft and kRight
// for the pair on screens with two; kOutside lies on no button, and x 339 falls between the pair.
constexpr CPoint kSingle{340, 315};
constexpr CPoint kLeft{291, 315};
constexpr CPoint kRight{386, 315};
constexpr CPoint kOutside{200, 200};

class Wizard : public apptest::WizardTest {
protected:
    // The base set-up leaves the wizard on the failed initialisation, so Initialise() runs it
    // again with the package; the assertion stops the test unless it starts on the language
    // screen.
    void SetUp() override {
        apptest::WizardTest::SetUp();
        Initialise();
        ASSERT_EQ(g_nWizardState, STATE_LANGUAGE);
    }
    // Every input is followed by Settle() so the view has handled it before the test reads the
    // globals.
    void Enter() {
        gt::PressKey(*view, gt::Key::Enter);
        Settle();
    }
    void Click(CPoint p) {
        gt::Click(*view, p);
        Settle();
    }
    // Jumps to a screen by writing the state directly, without the transitions that would normally
    // lead there; Invalidate() makes the next paint draw the new screen.
    void GoTo(int state) {
        g_nWizardState = state;
        view->Invalidate();
        Settle();
    }
};

// Each value is cut to its integer part unless its fraction is at least 0.99: 99.999 and 33.333 ×
// 3 show 100, while 98.995 shows 99 and 50.5 shows 50.
TEST(SearchPercentage, ShowsTheIntegerPartRoundedUpFromNinetyNineHundredths) {
    const std::pair<float, int> cases[] = {{0.0f, 0},      {33.3333f, 33},     {66.6666f, 66},
                                           {99.999f, 100}, {33.333f * 3, 100}, {98.995f, 99},
                                           {50.5f, 50}};
    for (const auto& [progress, shown] : cases)
        EXPECT_EQ(SearchPercentage(progress), shown) << progress;
}

// "COMn" maps to n − 1 up to COM12; COM13 and a lower-case name both give −1.
TEST(PortIndexOfName, ExactPortNamesOnly) {
    EXPECT_EQ(PortIndexOfName("COM1"), 0);
    EXPECT_EQ(PortIndexOfName("COM12"), 11);
    EXPECT_EQ(PortIndexOfName("COM13"), -1);
    EXPECT_EQ(PortIndexOfName("com1"), -1);
}

// One transition: the state set before posting, the (phase, result) pair posted, and the state
// expected after the view handled it.
struct PairCase {
    int from;
    WPARAM phase;
    LPARAM result;
    int to;
};

TEST_F(Wizard, WorkerPairsDecideTheNextState) {
    const PairCase cases[] = {
        {STATE_INIT, kPhaseInitFailed, kInitLibraryFailed, STATE_RESULT},
        {STATE_INIT, kPhaseInitFailed, kInitSoftwareFileFailed, STATE_RESULT},
        {STATE_INIT, kPhaseInitFailed, kInitSoftwareFileFailed + 1, STATE_INIT},  // no such failure
        {STATE_LANGUAGE, kPhaseInitDone, kStepDone, STATE_LANGUAGE},
        {STATE_INIT, kPhaseInitDone, 3, STATE_RESULT},  // any result but kStepDone fails
        {STATE_SEARCH, kPhaseResetProgress, 0, STATE_SEARCH},
        {STATE_SEARCH, kPhaseSearch, kSearchNoPhone, STATE_NOT_FOUND},
        {STATE_SEARCH, kPhaseSearch, kSearchBatteryLow, STATE_RESULT},
        {STATE_SEARCH, kPhaseSearch, kSearchPrecheckFailed, STATE_RESULT},
        {STATE_FOUND, kPhaseSlotStart, kStepFailed, STATE_RESULT},
        {STATE_FOUND, kPhaseSlotStart, kStepDone, STATE_FOUND},
        {STATE_TRANSFER, kPhaseUpdate, kStepFailed, STATE_RESULT},
        {STATE_TEST, kPhaseFinalTest, kStepFailed, STATE_RESULT},
        {STATE_RESULT, kPhaseUpdateDone, kStepDone, STATE_RESULT},
        {STATE_TEST, kPhaseErase, kStepDone, STATE_TEST},
    };
    // Each case sets its own starting state, so the outcome does not depend on the case before it.
    for (const PairCase& c : cases) {
        g_nWizardState = c.from;
        Post(c.phase, c.result);
        EXPECT_EQ(g_nWizardState, c.to)
            << "(" << c.phase << ", " << c.result << ") from " << c.from;
    }
    g_strErrorLine1.Clear();
    g_nWizardState = STATE_SEARCH;
    Post(kPhaseUpdateDone + 1, 0);
    EXPECT_EQ(g_nWizardState, STATE_RESULT);
    EXPECT_EQ(g_strErrorLine1.Get(), "Default Error");
    EXPECT_TRUE(g_strErrorLine2.IsEmpty());
    Screenshot("result_default_error_en");
}

// The picture's colour table must point into the VQ2X bitmap resource itself, which proves the
// view chose that bitmap from the package's product type.
TEST_F(Wizard, AVq2xPackageShowsTheVq2xPhone) {
    std::snprintf(g_SwInfoPackage.productType, sizeof g_SwInfoPackage.productType, "VQ2X");
    Post(kPhaseInitDone, kStepDone);
    const gui::ResourceData vq2x = gui::FindResource(gui::RT_BITMAP, ui::IDB_PHONE_VQ2X);
    EXPECT_EQ(static_cast<const void*>(view->PhonePicture().GetColorTable()), vq2x.data + 40);
}

// Declining the agreement keeps the language screen; agreeing moves to the connect screen and
// writes the log line; a click there starts the search and clears the first error line.
TEST_F(Wizard, StartWithAgreementLeadsToTheConnectScreenAndContinueStartsTheSearch) {
    Screenshot("language_en");
    AnswerNextAgreement(false);
    Click(kSingle);
    EXPECT_EQ(g_nWizardState, STATE_LANGUAGE);  // declined

    AnswerNextAgreement(true, "agreement_en");
    Click(kSingle);
    EXPECT_EQ(g_nWizardState, STATE_CONNECT);
    EXPECT_EQ(g_searchStarts, 0);  // the mouse needs a second click
    EXPECT_NE(ReadLog().find("\r\nAgree with license agreements!\r\n\r\n"), std::string::npos);
    Screenshot("connect_en");

    // Set here so the test can show that starting the search empties it.
    g_strErrorLine1 = "an earlier error";
    Click(kSingle);
    EXPECT_EQ(g_nWizardState, STATE_SEARCH);
    EXPECT_TRUE(g_strErrorLine1.IsEmpty());
    // The search worker runs on its own thread, so its count is polled until it turns 1 rather
    // than read once.
    ASSERT_TRUE(gt::WaitUntil([] { return g_searchStarts == 1; }));
    Screenshot("search_en");
}

// With the agreement accepted, Enter skips the connect screen and starts the search at once.
TEST_F(Wizard, EnterInTheLanguageScreenWithAgreementGoesStraightToTheSearch) {
    AnswerNextAgreement(true);
    Enter();
    EXPECT_EQ(g_nWizardState, STATE_SEARCH);
    EXPECT_TRUE(gt::WaitUntil([] { return g_searchStarts == 1; }));
}

TEST_F(Wizard, EnterOnTheConnectScreenStartsTheSearch) {
    GoTo(STATE_CONNECT);
    Enter();
    EXPECT_EQ(g_nWizardState, STATE_SEARCH);
    EXPECT_TRUE(gt::WaitUntil([] { return g_searchStarts == 1; }));
}

// Enter closes the frame on each of these screens, so every state needs a fresh frame; only the
// base SetUp runs again, without Initialise(), before GoTo() picks the screen.
TEST_F(Wizard, EnterEndsTheProgramOnTheResultNotFoundAndPortChoiceScreens) {
    for (int state : {STATE_RESULT, STATE_NOT_FOUND, STATE_CHOOSE_PORT}) {
        TearDown();
        apptest::WizardTest::SetUp();
        GoTo(state);
        Enter();
        EXPECT_TRUE(FrameClosed()) << state;
    }
}

// An action needs the press and the release on the same button; a release elsewhere only clears
// the pressed look.
TEST_F(Wizard, AReleaseOutsideThePressedButtonOnlyClearsThePressedLook) {
    GoTo(STATE_CONNECT);
    gt::MouseDown(*view, kSingle);
    Settle();
    EXPECT_TRUE(view->IsContinueDown());
    Screenshot("connect_pressed_en");
    gt::MouseUp(*view, kOutside);
    Settle();
    EXPECT_FALSE(view->IsContinueDown());
    EXPECT_EQ(g_nWizardState, STATE_CONNECT);

    // Pressed on the right button, released on the left one: nothing.
    GoTo(STATE_NOT_FOUND);
    // No Settle() before the checks: the pressed flag must already be set when the mouse-down
    // handler returns.
    gt::MouseDown(*view, kRight);
    EXPECT_TRUE(view->IsExitDown());
    EXPECT_FALSE(view->IsContinueDown());
    gt::MouseUp(*view, kLeft);
    Settle();
    EXPECT_FALSE(view->IsExitDown());
    EXPECT_EQ(g_nWizardState, STATE_NOT_FOUND);
    EXPECT_FALSE(FrameClosed());
    EXPECT_EQ(g_searchStarts, 0);
}

// The press is made on the connect screen but the release comes on the search screen, so the click
// must not start a second search.
TEST_F(Wizard, AReleaseAfterTheStateMovedOnDoesNothingButClearTheFlag) {
    GoTo(STATE_CONNECT);
    gt::MouseDown(*view, kSingle);
    g_nWizardState = STATE_SEARCH;  // a worker moved the wizard meanwhile
    gt::MouseUp(*view, kSingle);
    Settle();
    EXPECT_FALSE(view->IsContinueDown());
    EXPECT_EQ(g_nWizardState, STATE_SEARCH);
    EXPECT_EQ(g_searchStarts, 0);
}

// On these screens a press at the single-button spot must not set any of the three pressed flags.
TEST_F(Wizard, ButtonsOfOtherScreensDoNotPress) {
    for (int state : {STATE_INIT, STATE_SEARCH, STATE_FOUND, STATE_ERASE, STATE_MANUAL_CHECK,
                      STATE_PRESS_ON_OFF}) {
        GoTo(state);
        gt::MouseDown(*view, kSingle);
        EXPECT_FALSE(view->IsStartDown() || view->IsContinueDown() || view->IsExitDown()) << state;
        gt::MouseUp(*view, kSingle);
    }
}

TEST_F(Wizard, NotFoundOffersThePortsAndAManualStartOnTheChosenOne) {
    g_nWizardState = STATE_SEARCH;
    Post(kPhaseSearch, kSearchNoPhone);
    ASSERT_EQ(g_nWizardState, STATE_NOT_FOUND);
    Screenshot("not_found_en");
    Click(kLeft);
    ASSERT_EQ(g_nWizardState, STATE_CHOOSE_PORT);
    CComboBox& list = view->List();
    ASSERT_EQ(list.GetCount(), 3);
    std::string first;
    list.GetLBText(0, first);
    EXPECT_EQ(first, "COM1");
    EXPECT_EQ(list.GetCurSel(), 0);
    Screenshot("choose_port_en");

    // Entry 2 is COM3, and the index 2 expected below is also what PortIndexOfName("COM3") gives.
    gt::ChooseListEntry(list, 2);  // sorted by text: COM1, COM10, COM3
    Click(kLeft);
    EXPECT_EQ(g_nWizardState, STATE_MANUAL_CHECK);
    EXPECT_EQ(g_nPortIndex, 2);
    EXPECT_TRUE(g_bManualMode);
    EXPECT_TRUE(gt::WaitUntil([] { return g_searchStarts == 1; }));
    EXPECT_NE(ReadLog().find("Manuel Update Start Select = COM3!\r\n"), std::string::npos);
    Screenshot("manual_check_en");
}

// With no entry chosen (selection −1), Continue keeps the port screen, logs the bad selection and
// starts no search.
TEST_F(Wizard, ContinueWithoutAPortChosenStaysOnThePortChoice) {
    g_nWizardState = STATE_SEARCH;
    Post(kPhaseSearch, kSearchNoPhone);
    Click(kLeft);
    ASSERT_EQ(g_nWizardState, STATE_CHOOSE_PORT);
    view->List().SetCurSel(-1);
    Click(kLeft);
    EXPECT_EQ(g_nWizardState, STATE_CHOOSE_PORT);
    EXPECT_NE(ReadLog().find("Error on Combo Box select! (COM-1)\r\n"), std::string::npos);
    EXPECT_EQ(g_searchStarts, 0);
}

// Exit on the not-found screen closes the frame and logs the break.
TEST_F(Wizard, ExitOnTheNotFoundScreenEndsTheProgram) {
    GoTo(STATE_NOT_FOUND);
    Click(kRight);
    EXPECT_TRUE(FrameClosed());
    EXPECT_NE(ReadLog().find("BREAK at 'No Mobile Found'"), std::string::npos);
}

// The cursor becomes the hand only over a button of the current screen: not in the gap between the
// pair, and not at kSingle during the search, which has no button.
TEST_F(Wizard, TheHandCursorShowsOverTheButtonsOfTheScreen) {
    const HCURSOR hand = AfxGetApp()->LoadCursor(ui::IDC_HAND);
    ASSERT_NE(hand, nullptr);
    GoTo(STATE_NOT_FOUND);
    gt::MouseMove(*view, kRight);
    EXPECT_EQ(gt::CurrentCursor(*view), hand);
    gt::MouseMove(*view, CPoint(339, 315));  // between the two buttons
    EXPECT_NE(gt::CurrentCursor(*view), hand);
    GoTo(STATE_SEARCH);
    gt::MouseMove(*view, kSingle);
    EXPECT_NE(gt::CurrentCursor(*view), hand);
}

// The timer is running from the start of the search until the next worker pair.
class WizardTimer : public Wizard {
protected:
    // Clicking Continue on the connect screen starts the search, which is what starts the timer
    // these tests need.
    void SetUp() override {
        Wizard::SetUp();
        GoTo(STATE_CONNECT);
        Click(kSingle);
        ASSERT_EQ(g_nWizardState, STATE_SEARCH);
    }
    // Waits long enough for the view's timer to fire before the test reads the globals.
    void Tick() { Settle(900); }
};

TEST_F(WizardTimer, TransferPercentages) {
    struct Case {
        int phase;
        std::uint32_t done;
        std::uint32_t total;
        float shown;
    };
    const Case cases[] = {
        {1, 32000, 100000, 1.0f},           // transfer without erase: the first 64000 bytes give 2
        {7, 4100, 100000, 20.0f},           // after an erase, fewer than 64000 bytes done
        {7, 64000 + 50000, 100000, 59.0f},  // half of the total past 64000
    };
    // The state is set directly; no worker pair is posted, so the timer keeps running across the
    // cases.
    g_nWizardState = STATE_TRANSFER;
    for (const Case& c : cases) {
        g_nProgressPhase = c.phase;
        g_dwTransferDone = c.done;
        g_dwTransferTotal = c.total;
        Tick();
        EXPECT_FLOAT_EQ(g_fProgress, c.shown) << c.done;
        // The bar shows the integer part of the progress, so 59.0 gives position 59.
        EXPECT_EQ(view->ProgressBar().GetPos(), static_cast<int>(c.shown));
    }
    Screenshot("transfer_en");
}

// Phase 2 with 50 of 100 erased gives 10.5, and the bar is cut to 10; on the result screen the
// timer sets 100.
TEST_F(WizardTimer, ErasePercentagesAndResult) {
    g_nWizardState = STATE_ERASE;
    g_nProgressPhase = 2;
    g_wEraseDone = 50;
    g_wEraseTotal = 100;
    Tick();
    EXPECT_FLOAT_EQ(g_fProgress, 10.5f);
    EXPECT_EQ(view->ProgressBar().GetPos(), 10);
    Screenshot("erase_en");
    g_nWizardState = STATE_RESULT;
    Tick();
    EXPECT_FLOAT_EQ(g_fProgress, 100.0f);
    Post(kPhaseUpdateDone, kStepDone);
    Screenshot("result_success_en");
}

// The bar follows a progress set from outside (66.6667 shows 66); on the found screen the timer
// toggles the blink flag, resets the progress and consumes the redraw request.
TEST_F(WizardTimer, SearchBarFollowsTheProgressAndTheFoundScreenBlinks) {
    g_fProgress = 66.6667f;
    Tick();
    EXPECT_EQ(view->ProgressBar().GetPos(), 66);
    g_nWizardState = STATE_FOUND;
    g_bRedraw = 1;
    // The line shows for one tick and disappears for the next.
    EXPECT_TRUE(gt::WaitUntil([] { return g_bBlinkOn.load(); }, 2000));
    EXPECT_TRUE(gt::WaitUntil([] { return !g_bBlinkOn.load(); }, 2000));
    EXPECT_EQ(g_fProgress, 0.0f);
    EXPECT_EQ(g_bRedraw, 0);  // the timer's full repaint took it
    Screenshot("found_en");
}

// The battery-low pair leads to the result screen and stops the timer, so the erase values, which
// would give 10.5, are never turned into progress.
TEST_F(WizardTimer, AWorkerPairStopsTheTimer) {
    Post(kPhaseSearch, kSearchBatteryLow);
    g_nWizardState = STATE_ERASE;
    g_nProgressPhase = 2;
    g_wEraseDone = 50;
    g_wEraseTotal = 100;
    g_fProgress = 0;
    Tick();
    EXPECT_EQ(g_fProgress, 0.0f);
}

}  // namespace
