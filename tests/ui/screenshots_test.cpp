// Every screen and both dialogs as a person sees them, in all 30 languages, saved under
// $VQ_BINARY_DIR/screenshots with one contact sheet per screen and dialog (sheet_*.png); every text
// inside the window and clear of the buttons.
#include <array>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/dialog.h"
#include "platform/gui/recording_dc.h"
#include "platform/gui/resources.h"
#include "platform/gui/testing.h"
#include "tests/ui/support.h"
#include "ui/catalogue.h"
#include "ui/platform_messages.h"
#include "ui/close_dlg.h"
#include "ui/dib.h"
#include "ui/license_dlg.h"
#include "ui/resource_ids.h"
#include "ui/screens.h"
#include "ui/wizard_states.h"

namespace {

using uitest::UiTest;

struct Screen {
  const char* name;
  std::function<void(ui::WizardScreenValues&)> prepare;
};

const std::vector<Screen>& Screens() {
  static const std::vector<Screen> screens = {
      {"00_init", [](auto& v) { v.state = STATE_INIT; }},
      {"01_language", [](auto& v) { v.state = STATE_LANGUAGE; }},
      {"02_connect", [](auto& v) { v.state = STATE_CONNECT; v.continueDown = true; }},
      {"03_search", [](auto& v) { v.state = STATE_SEARCH; v.portCount = 3; v.portIndex = 1; v.progress = 33.4f; }},
      {"04_found", [](auto& v) { v.state = STATE_FOUND; v.portIndex = 3; }},
      {"05_erase", [](auto& v) { v.state = STATE_ERASE; v.progressPhase = 2; v.eraseDone = 50; v.eraseTotal = 100; }},
      {"06_transfer", [](auto& v) { v.state = STATE_TRANSFER; v.progressPhase = 7; v.transferDone = 564000; v.transferTotal = 1000000; }},
      {"07_test", [](auto& v) { v.state = STATE_TEST; }},
      {"08_success", [](auto& v) { v.state = STATE_RESULT; }},
      {"08_error", [](auto& v) {
         v.state = STATE_RESULT;
         g_strErrorLine1.Set(g_strErrBatteryLow);
         g_strErrorLine2.Set("3.412 V");
       }},
      {"09_init_no_port", [](auto& v) {
         v.state = STATE_RESULT;
         g_strErrorLine1.Set(g_strErrNoComPort);
         g_strPlatformLine.Set(ui::PlatformMessageText(ui::PlatformMessage::NoSerialPort, "", ""));
       }},
      {"10_not_found", [](auto& v) { v.state = STATE_NOT_FOUND; }},
      {"10_not_found_port_held", [](auto& v) {
         v.state = STATE_NOT_FOUND;
         g_strPlatformLine.Set(ui::PlatformMessageText(ui::PlatformMessage::HeldByModemManager, "COM3", ""));
       }},
      {"11_choose_port", [](auto& v) { v.state = STATE_CHOOSE_PORT; v.exitDown = true; }},
      {"12_manual_check", [](auto& v) { v.state = STATE_MANUAL_CHECK; }},
      {"13_press_on_off", [](auto& v) { v.state = STATE_PRESS_ON_OFF; }},
  };
  return screens;
}

std::string FileStem(std::string_view language) {
  std::string stem;
  for (char c : language) stem += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return stem;
}

class UiScreenshots : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    Attach(m_background, ui::IDB_BACKGROUND);
    Attach(m_phone, ui::IDB_PHONE_VQ20);
  }
  static void Attach(CDib& dib, int id) {
    const gui::ResourceData data = gui::FindResource(gui::RT_BITMAP, id);
    ASSERT_TRUE(dib.AttachMemory(data.data, FALSE, nullptr, data.size));
  }
  void PaintScreen(CRecordingDC& dc, const Screen& screen) {
    g_strErrorLine1.Clear();
    g_strErrorLine2.Clear();
    g_strPlatformLine.Clear();
    ui::WizardScreenValues values;
    screen.prepare(values);
    ui::DrawWizardScreen(&dc, values, {&m_background, values.state == STATE_INIT ? nullptr : &m_phone});
  }
  CDib m_background;
  CDib m_phone;
};

// A window laid out like the wizard view: its picture, the progress bar at (15, 400) and the
// drop-down list at (145, 370), painted by the screen code.
class ScreenHost : public CDialog {
 public:
  ScreenHost(const CDib& background, const CDib& phone, ui::WizardScreenValues values)
      : CDialog(ui::IDD_CLOSE), m_background(background), m_phone(phone), m_values(values) {}
  void Show(const ui::WizardScreenValues& values) {
    m_values = values;
    Invalidate();
  }
  std::vector<CPoint> releases;  // where the mouse button went up

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetWindowPos(nullptr, 0, 0, 440, 429, SWP_NOMOVE | SWP_NOZORDER);
    m_progress.Create(WS_CHILD | PBS_SMOOTH, CRect(15, 400, 315, 420), this, ui::IDC_PROGRESS);
    m_progress.SetRange(0, 100);
    m_progress.SetBarColor(RGB(160, 211, 26));
    m_progress.SetBkColor(RGB(255, 255, 255));
    m_list.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_SORT | CBS_DROPDOWNLIST, CRect(145, 370, 295, 450), this, 4000);
    if (m_values.state == STATE_CHOOSE_PORT) {
      std::array<bool, 12> ports{};
      ports[0] = ports[2] = ports[9] = true;
      m_list.MoveWindow(145, 390, 150, 80);
      FillPortList(m_list, ports);
    } else {
      FillLanguageList(m_list);
    }
    return TRUE;
  }
  void OnPaint() override {
    CPaintDC dc(this);
    ui::WizardScreenValues values = m_values;
    ui::DrawWizardScreen(&dc, values, {&m_background, &m_phone, &m_progress, &m_list});
  }
  void OnLButtonUp(UINT nFlags, CPoint point) override {
    releases.push_back(point);
    CDialog::OnLButtonUp(nFlags, point);
  }

 private:
  const CDib& m_background;
  const CDib& m_phone;
  ui::WizardScreenValues m_values;
  CProgressCtrl m_progress;
  CComboBox m_list;
};

// What the window shows, saved under the screenshot directory; the path, empty on failure.
std::string SaveWindow(CWnd& wnd, const std::string& name) {
  const std::string path = uitest::ScreenshotDir() + "/" + name + ".png";
  return gui::testing::Grab(wnd, true).SavePng(path) ? path : std::string();
}

bool Overlaps(const CRect& a, const CRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST_F(UiScreenshots, EveryScreenInEveryLanguageKeepsItsTextsInPlace) {
  const CRect buttons(250, 292, 430, 338);
  for (const LanguageRow& row : g_LanguageTable) {
    UseLanguage(row.englishName);
    for (const Screen& screen : Screens()) {
      SCOPED_TRACE(std::string(row.englishName) + " " + screen.name);
      CRecordingDC dc(440, 429);
      PaintScreen(dc, screen);
      for (const DcCall& text : dc.Calls(DcOp::TextOut)) {
        if (text.text.empty()) continue;
        const std::string what = uitest::ToUtf8(row.codePage, text.text);
        EXPECT_GE(text.rect.left, 2) << what;
        EXPECT_LE(text.rect.right, 438) << what;
        const bool label = text.point.y == 307;
        if (label) {
          EXPECT_GE(text.rect.left, text.point.x - 38) << what;  // inside the button face
          EXPECT_LE(text.rect.right, text.point.x + 38) << what;
        } else if (text.point.y > 100) {
          EXPECT_FALSE(Overlaps(text.rect, buttons)) << what;
        }
      }
    }
  }
}

TEST_F(UiScreenshots, DialogTextsKeepInsideInEveryLanguage) {
  for (const LanguageRow& row : g_LanguageTable) {
    SCOPED_TRACE(row.englishName);
    UseLanguage(row.englishName);
    CRecordingDC license(438, 400);
    CLicenseDlg::Paint(&license, true, false);
    const auto texts = license.Calls(DcOp::TextOut);
    for (std::size_t i = 4; i < texts.size(); ++i) {
      EXPECT_GE(texts[i].rect.left, 11) << uitest::ToUtf8(row.codePage, texts[i].text);
      EXPECT_LE(texts[i].rect.right, 419) << uitest::ToUtf8(row.codePage, texts[i].text);
      EXPECT_GE(texts[i].state.font.height, 12);
    }
    // The choice labels stay clear of the other choice's radio button and region.
    const bool rtl = g_nCharSet == HEBREW_CHARSET || g_nCharSet == ARABIC_CHARSET;
    EXPECT_LE(texts[1].rect.right, rtl ? 405 : 210) << uitest::ToUtf8(row.codePage, g_strAgree);
    EXPECT_GE(texts[1].rect.left, rtl ? 225 : 25);
    EXPECT_GE(texts[2].rect.left, 0);
    EXPECT_LE(texts[2].rect.right, 438);
    EXPECT_GE(texts[3].rect.left, 174);  // Continue inside its frame
    EXPECT_LE(texts[3].rect.right, 247);
    CRecordingDC close(360, 150);
    CCloseDlg::Paint(&close, false);
    for (const DcCall& text : close.Calls(DcOp::TextOut)) {
      EXPECT_GE(text.rect.left, 2) << uitest::ToUtf8(row.codePage, text.text);
      EXPECT_LE(text.rect.right, 350) << uitest::ToUtf8(row.codePage, text.text);
    }
  }
}

// A screen reader learns the painted screen: the heading as the window's name, the text lines as
// its description, the painted buttons as buttons it can press, the progress bar's value; and it
// learns the next screen when the window shows it.
TEST_F(UiScreenshots, ScreenReadersReadTheScreenAndPressItsButtons) {
  UseLanguage("English");
  ui::WizardScreenValues language;
  language.state = STATE_LANGUAGE;
  ScreenHost host(m_background, m_phone, language);
  gui::testing::OnNextModal([&](CDialog&) {
    gui::testing::AccessibleNode tree = gui::testing::AccessibleTree(host);
    EXPECT_EQ(tree.name, g_strTitle);
    EXPECT_EQ(tree.description, "Select your language ...");
    EXPECT_NE(tree.Find("button", "Start"), nullptr);
    EXPECT_NE(tree.Find("combo box"), nullptr);
    EXPECT_TRUE(gui::testing::PressAccessibleButton(host, "Start"));
    ASSERT_EQ(host.releases.size(), 1u);
    EXPECT_TRUE(ui::InButtonPressRegion(ui::kSingleButtonLeft, host.releases[0]));

    ui::WizardScreenValues search;
    search.state = STATE_SEARCH;
    search.portCount = 3;
    search.portIndex = 1;
    search.progress = 33.4f;
    host.Show(search);
    tree = gui::testing::AccessibleTree(host);
    EXPECT_EQ(tree.description, "Searching for the mobile ...\n3 COM port(s) found\nChecking COM port 2\n33%");
    EXPECT_EQ(tree.Find("button"), nullptr);
    const gui::testing::AccessibleNode* bar = tree.Find("progress bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value, "33");

    ui::WizardScreenValues notFound;
    notFound.state = STATE_NOT_FOUND;
    host.Show(notFound);
    tree = gui::testing::AccessibleTree(host);
    EXPECT_NE(tree.Find("button", "Continue"), nullptr);
    EXPECT_NE(tree.Find("button", "Exit"), nullptr);
    EXPECT_TRUE(gui::testing::PressAccessibleButton(host, "Exit"));
    ASSERT_EQ(host.releases.size(), 2u);
    EXPECT_TRUE(ui::InButtonPressRegion(ui::kRightButtonLeft, host.releases[1]));
    EXPECT_FALSE(gui::testing::PressAccessibleButton(host, "Start"));
    host.EndDialog(IDOK);
  });
  host.DoModal();
}

TEST_F(UiScreenshots, SavesEveryScreenAndBothDialogs) {
  const std::string dir = uitest::ScreenshotDir();
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sheets;  // picture kind: language, file
  for (const LanguageRow& row : g_LanguageTable) {
    UseLanguage(row.englishName);
    const std::string stem = FileStem(row.englishName);
    auto add = [&](const std::string& kind, const std::string& file) {
      if (!file.empty()) sheets[kind].emplace_back(row.englishName, file);
    };
    for (const Screen& screen : Screens()) {
      CRecordingDC dc(440, 429);
      PaintScreen(dc, screen);
      const std::string file = dir + "/screen_" + stem + "_" + screen.name + ".png";
      EXPECT_TRUE(dc.SavePng(file)) << screen.name;
      add(std::string("screen_") + screen.name, file);
    }
    std::string saved;
    for (const char* name : {"01_language", "03_search", "11_choose_port"}) {
      for (const Screen& screen : Screens()) {
        if (std::string_view(screen.name) != name) continue;
        ui::WizardScreenValues values;
        screen.prepare(values);
        ScreenHost host(m_background, m_phone, values);
        gui::testing::OnNextModal([&](CDialog& shown) {
          gui::testing::ProcessEvents(50);
          saved = SaveWindow(shown, "view_" + stem + "_" + name);
          gui::testing::PressKey(shown, gui::testing::Key::Escape);
        });
        host.DoModal();
        EXPECT_FALSE(saved.empty()) << name;
        add(std::string("view_") + name, saved);
      }
    }
    CLicenseDlg license;
    gui::testing::OnNextModal([&](CDialog& shown) {
      gui::testing::Click(shown, {60, 320});  // Agree, so that Continue shows enabled
      gui::testing::Click(shown, {380, 320});
      gui::testing::ProcessEvents(50);
      saved = SaveWindow(shown, "license_" + stem);
      gui::testing::PressKey(shown, gui::testing::Key::Escape);
    });
    license.DoModal();
    EXPECT_FALSE(saved.empty());
    add("license", saved);
    CCloseDlg close;
    gui::testing::OnNextModal([&](CDialog& shown) {
      gui::testing::ProcessEvents(50);
      saved = SaveWindow(shown, "close_" + stem);
      gui::testing::PressKey(shown, gui::testing::Key::Escape);
    });
    close.DoModal();
    EXPECT_FALSE(saved.empty());
    add("close", saved);
  }
  // One sheet per screen and dialog: every language at a glance.
  for (const auto& [kind, pictures] : sheets) {
    EXPECT_EQ(pictures.size(), std::size(g_LanguageTable)) << kind;
    EXPECT_TRUE(gui::testing::SaveContactSheet(pictures, dir + "/sheet_" + kind + ".png", 6)) << kind;
  }
}

}  // namespace
