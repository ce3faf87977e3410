// Every screen and both dialogs as a person sees them, in all 30 languages, saved under
// $VQ_BINARY_DIR/screenshots with one contact sheet per screen and dialog (sheet_*.png); every text
// inside the window and clear of the buttons. Run again at a scale factor of 2, the windows are
// saved at the screen's resolution under screenshots/2x and must show the layout of 1x, scaled:
// the painting, the controls where it puts them, sharp text, smooth pictures, clicks landing.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/dialog.h"
#include "platform/gui/recording_dc.h"
#include "platform/gui/resources.h"
#include "platform/gui/testing.h"
#include "tests/ui/support.h"
#include "ui/catalogue.h"
#include "ui/close_dlg.h"
#include "ui/dib.h"
#include "ui/license_dlg.h"
#include "ui/platform_messages.h"
#include "ui/resource_ids.h"
#include "ui/screens.h"
#include "ui/wizard_states.h"

namespace {
namespace gt = gui::testing;

using uitest::UiTest;

struct Screen {
    const char* name;
    std::function<void(ui::WizardScreenValues&)> prepare;
};

const std::vector<Screen>& Screens() {
    static const std::vector<Screen> screens = {
        {"00_init", [](auto& v) { v.state = STATE_INIT; }},
        {"01_language", [](auto& v) { v.state = STATE_LANGUAGE; }},
        {"02_connect",
         [](auto& v) {
             v.state = STATE_CONNECT;
             v.continueDown = true;
         }},
        {"03_search",
         [](auto& v) {
             v.state = STATE_SEARCH;
             v.portCount = 3;
             v.portIndex = 1;
             v.progress = 33.4f;
         }},
        {"04_found",
         [](auto& v) {
             v.state = STATE_FOUND;
             v.portIndex = 3;
         }},
        {"05_erase",
         [](auto& v) {
             v.state = STATE_ERASE;
             v.progressPhase = 2;
             v.eraseDone = 50;
             v.eraseTotal = 100;
         }},
        {"06_transfer",
         [](auto& v) {
             v.state = STATE_TRANSFER;
             v.progressPhase = 7;
             v.transferDone = 564000;
             v.transferTotal = 1000000;
         }},
        {"07_test", [](auto& v) { v.state = STATE_TEST; }},
        {"08_success", [](auto& v) { v.state = STATE_RESULT; }},
        {"08_error",
         [](auto& v) {
             v.state = STATE_RESULT;
             g_strErrorLine1.Set(g_strErrBatteryLow);
             g_strErrorLine2.Set("3.412 V");
         }},
        {"09_init_no_port",
         [](auto& v) {
             v.state = STATE_RESULT;
             g_strErrorLine1.Set(g_strErrNoComPort);
             g_strPlatformLine.Set(
                 ui::PlatformMessageText(ui::PlatformMessage::NoSerialPort, "", ""));
         }},
        {"10_not_found", [](auto& v) { v.state = STATE_NOT_FOUND; }},
        {"10_not_found_port_held",
         [](auto& v) {
             v.state = STATE_NOT_FOUND;
             g_strPlatformLine.Set(
                 ui::PlatformMessageText(ui::PlatformMessage::HeldByModemManager, "COM3", ""));
         }},
        {"11_choose_port",
         [](auto& v) {
             v.state = STATE_CHOOSE_PORT;
             v.exitDown = true;
         }},
        {"12_manual_check", [](auto& v) { v.state = STATE_MANUAL_CHECK; }},
        {"13_press_on_off", [](auto& v) { v.state = STATE_PRESS_ON_OFF; }},
    };
    return screens;
}

std::string FileStem(std::string_view language) {
    std::string stem;
    for (char c : language)
        stem += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return stem;
}

class ScreenHost;

class UiScreenshots : public UiTest {
protected:
    // A window showing the screen of `state` in English, in which `action` acts; it ends
    // afterwards.
    void RunEnglishScreen(int state, const std::function<void(ScreenHost&)>& action);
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
        ui::DrawWizardScreen(&dc, values,
                             {&m_background, values.state == STATE_INIT ? nullptr : &m_phone});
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
        m_list.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_SORT | CBS_DROPDOWNLIST,
                      CRect(145, 370, 295, 450), this, 4000);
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

public:
    // The same screen painted at 1x, without the controls.
    void PaintReference(CDC* pDC) const {
        ui::WizardScreenValues values = m_values;
        ui::DrawWizardScreen(pDC, values, {&m_background, &m_phone});
    }
    std::vector<CWnd*> Controls() { return {&m_progress, &m_list}; }
    CComboBox& List() { return m_list; }

protected:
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

void UiScreenshots::RunEnglishScreen(int state, const std::function<void(ScreenHost&)>& action) {
    UseLanguage("English");
    ui::WizardScreenValues values;
    values.state = state;
    ScreenHost host(m_background, m_phone, values);
    gt::OnNextModal([&](CDialog&) {
        action(host);
        host.EndDialog(IDOK);
    });
    host.DoModal();
}

bool Overlaps(const CRect& a, const CRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// What the window shows at the screen's resolution, saved under the screenshot directory (of
// this scale); the path, empty on failure.
std::string SaveWindow(const gt::WindowImage& shown, const std::string& name) {
    const std::string path = uitest::ScreenshotDir() + "/" + name + ".png";
    return shown.SavePng(path) ? path : std::string();
}

int Channel(COLORREF c, int k) {
    return k == 0 ? GetRValue(c) : k == 1 ? GetGValue(c) : GetBValue(c);
}

// The mean of one channel over a square of `size` logical pixels at (x, y), read from a picture
// with `ratio` device pixels per logical one.
double Mean(const gt::WindowImage& image, double ratio, int x, int y, int size, int channel) {
    const int x0 = static_cast<int>(x * ratio), y0 = static_cast<int>(y * ratio);
    const int x1 = static_cast<int>((x + size) * ratio), y1 = static_cast<int>((y + size) * ratio);
    double sum = 0;
    for (int v = y0; v < y1; ++v)
        for (int u = x0; u < x1; ++u) sum += Channel(image.Pixel(u, v), channel);
    return sum / ((x1 - x0) * (y1 - y0));
}

constexpr int kBlock = 6;               // logical pixels a side of the squares compared
constexpr double kBlockTolerance = 40;  // mean difference in a channel: glyphs of another size

// Squares of kBlock logical pixels where the window at the screen's ratio and the same painting
// at 1x differ in a channel's mean by more than glyphs of another pixel size do; squares touching
// a child control are left to ExpectControlsInPlace.
std::vector<CPoint> MisplacedBlocks(const gt::WindowImage& shown, const gt::WindowImage& reference,
                                    double ratio, const std::vector<CRect>& controls) {
    std::vector<CPoint> misplaced;
    for (int y = 0; y + kBlock <= reference.height; y += kBlock)
        for (int x = 0; x + kBlock <= reference.width; x += kBlock) {
            const CRect block(x, y, x + kBlock, y + kBlock);
            if (std::any_of(controls.begin(), controls.end(),
                            [&](const CRect& c) { return Overlaps(block, c); }))
                continue;
            for (int k = 0; k < 3; ++k)
                if (std::abs(Mean(shown, ratio, x, y, kBlock, k) -
                             Mean(reference, 1.0, x, y, kBlock, k)) > kBlockTolerance) {
                    misplaced.push_back(CPoint(x, y));
                    break;
                }
        }
    return misplaced;
}

// The painting at 1x, on the window's background colour: the picture, where it put texts and
// where pictures.
struct Reference {
    gt::WindowImage image;
    std::vector<CRect> texts;
    std::vector<CRect> pictures;
};

Reference ReferenceOf(int width, int height, COLORREF background,
                      const std::function<void(CDC*)>& paint) {
    CRecordingDC dc(width, height);
    const CRect all(0, 0, width, height);
    dc.FillSolidRect(&all, background);
    dc.Clear();
    paint(&dc);
    Reference reference;
    reference.image.width = width;
    reference.image.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) reference.image.pixels.push_back(dc.GetPixel(x, y));
    for (const DcCall& text : dc.Calls(DcOp::TextOut))
        if (!text.utf8.empty()) reference.texts.push_back(text.rect);
    for (const DcCall& picture : dc.Calls(DcOp::StretchDIBits))
        reference.pictures.push_back(picture.rect);
    return reference;
}

// The visible controls of the window: their rectangles, each shown in the window's picture where
// the layout puts it, scaled, at the screen's resolution (as the control draws itself).
std::vector<CRect> ExpectControlsInPlace(const gt::WindowImage& shown, double ratio,
                                         const std::vector<CWnd*>& controls) {
    std::vector<CRect> rects;
    for (CWnd* control : controls) {
        if (control == nullptr || !control->IsWindowVisible()) continue;
        const CRect rect = gt::ChildRect(*control);
        rects.push_back(rect);
        const gt::WindowImage own = gt::Grab(*control, true);
        EXPECT_EQ(own.width, static_cast<int>(rect.Width() * ratio));
        EXPECT_EQ(own.height, static_cast<int>(rect.Height() * ratio));
        // Compared where the window shows it: a control may reach beyond the client area.
        const int left = static_cast<int>(rect.left * ratio),
                  top = static_cast<int>(rect.top * ratio);
        const int width = std::min(own.width, shown.width - left),
                  height = std::min(own.height, shown.height - top);
        int differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    if (std::abs(Channel(own.Pixel(x, y), k) -
                                 Channel(shown.Pixel(left + x, top + y), k)) > 8) {
                        ++differing;
                        break;
                    }
        EXPECT_GT(width * height, 0)
            << "control at " << rect.left << "," << rect.top << " outside the window";
        EXPECT_LT(differing, width * height / 50) << "control at " << rect.left << "," << rect.top;
    }
    return rects;
}

bool InAny(const std::vector<CRect>& rects, CPoint p) {
    return std::any_of(rects.begin(), rects.end(),
                       [p](const CRect& r) { return r.PtInRect(p) != FALSE; });
}

// Pairs of horizontally adjacent device pixels inside one logical pixel (at a ratio of 2) that
// differ by more than `by` in some channel, over the logical pixels of `areas` outside `left`. A
// logical pixel only enlarged gives none (blocky pictures); an enlarged 1x drawing, however
// smooth, none above a quarter of its contrast (blurred text); a drawing at the screen's
// resolution gives many.
int SplitPixels(const gt::WindowImage& shown, const std::vector<CRect>& areas,
                const std::vector<CRect>& left, int by) {
    int split = 0;
    for (int y = 0; 2 * y < shown.height; ++y)
        for (int x = 0; 2 * x + 1 < shown.width; ++x) {
            if (!InAny(areas, CPoint(x, y)) || InAny(left, CPoint(x, y))) continue;
            for (int row = 2 * y; row < 2 * y + 2; ++row)
                for (int k = 0; k < 3; ++k)
                    if (std::abs(Channel(shown.Pixel(2 * x, row), k) -
                                 Channel(shown.Pixel(2 * x + 1, row), k)) > by) {
                        ++split;
                        break;
                    }
        }
    return split;
}

// The window at the screen's resolution: `ratio` times its logical size, showing the layout of
// the 1x painting; at a ratio of 2 its texts drawn at that resolution, not enlarged, and its
// pictures enlarged smoothly, not in blocks.
void ExpectLayoutOf(const gt::WindowImage& shown, CWnd& window, const Reference& reference,
                    const std::vector<CWnd*>& controls, const std::string& what) {
    SCOPED_TRACE(what);
    const double ratio = gt::DevicePixelRatio();
    CRect client;
    window.GetClientRect(&client);
    ASSERT_EQ(shown.width, static_cast<int>(client.Width() * ratio));
    ASSERT_EQ(shown.height, static_cast<int>(client.Height() * ratio));
    gt::WindowImage visible;  // the part the client area shows
    visible.width = std::min(reference.image.width, client.Width());
    visible.height = std::min(reference.image.height, client.Height());
    for (int y = 0; y < visible.height; ++y)
        for (int x = 0; x < visible.width; ++x)
            visible.pixels.push_back(reference.image.Pixel(x, y));
    const std::vector<CRect> controlRects = ExpectControlsInPlace(shown, ratio, controls);
    const std::vector<CPoint> misplaced = MisplacedBlocks(shown, visible, ratio, controlRects);
    EXPECT_TRUE(misplaced.empty())
        << misplaced.size() << " squares differ from the 1x layout, the first at "
        << misplaced.front().x << "," << misplaced.front().y;
    if (ratio != 2.0) return;
    if (!reference.texts.empty()) {
        EXPECT_GE(SplitPixels(shown, reference.texts, controlRects, 128), 100) << "blurred text";
    }
    std::vector<CRect> notPicture = controlRects;
    notPicture.insert(notPicture.end(), reference.texts.begin(), reference.texts.end());
    if (!reference.pictures.empty()) {
        EXPECT_GE(SplitPixels(shown, reference.pictures, notPicture, 2), 1000) << "blocky pictures";
    }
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
    RunEnglishScreen(STATE_LANGUAGE, [](ScreenHost& host) {
        gt::AccessibleNode tree = gt::AccessibleTree(host);
        EXPECT_EQ(tree.name, g_strTitle);
        EXPECT_EQ(tree.description, "Select your language ...");
        EXPECT_NE(tree.Find("button", "Start"), nullptr);
        EXPECT_NE(tree.Find("combo box"), nullptr);
        EXPECT_TRUE(gt::PressAccessibleButton(host, "Start"));
        ASSERT_EQ(host.releases.size(), 1u);
        EXPECT_TRUE(ui::InButtonPressRegion(ui::kSingleButtonLeft, host.releases[0]));

        ui::WizardScreenValues search;
        search.state = STATE_SEARCH;
        search.portCount = 3;
        search.portIndex = 1;
        search.progress = 33.4f;
        host.Show(search);
        tree = gt::AccessibleTree(host);
        EXPECT_EQ(tree.description,
                  "Searching for the mobile ...\n3 COM port(s) found\nChecking COM port 2\n33%");
        EXPECT_EQ(tree.Find("button"), nullptr);
        const gt::AccessibleNode* bar = tree.Find("progress bar");
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value, "33");

        ui::WizardScreenValues notFound;
        notFound.state = STATE_NOT_FOUND;
        host.Show(notFound);
        tree = gt::AccessibleTree(host);
        EXPECT_NE(tree.Find("button", "Continue"), nullptr);
        EXPECT_NE(tree.Find("button", "Exit"), nullptr);
        EXPECT_TRUE(gt::PressAccessibleButton(host, "Exit"));
        ASSERT_EQ(host.releases.size(), 2u);
        EXPECT_TRUE(ui::InButtonPressRegion(ui::kRightButtonLeft, host.releases[1]));
        EXPECT_FALSE(gt::PressAccessibleButton(host, "Start"));
    });
}

// Clicks come through the window system (in device pixels at a scale factor of 2, scaled back)
// and land where the painting shows the buttons and where the layout puts the drop-down list.
TEST_F(UiScreenshots, ClicksLandOnThePaintedButtonsAndTheList) {
    RunEnglishScreen(STATE_CHOOSE_PORT, [](ScreenHost& host) {
        gt::ProcessEvents(20);
        for (int left : {ui::kLeftButtonLeft, ui::kRightButtonLeft}) {
            for (CPoint at :
                 {CPoint(left + 1, 295), CPoint(left + 40, 315), CPoint(left + 79, 335)}) {
                const std::size_t before = host.releases.size();
                gt::Click(host, at);
                ASSERT_EQ(host.releases.size(), before + 1);
                EXPECT_EQ(host.releases.back(), at);
                EXPECT_TRUE(ui::InButtonPressRegion(left, host.releases.back()));
            }
        }
        const CRect list = gt::ChildRect(host.List());
        const int middle = (list.top + list.bottom) / 2;
        gt::Click(host, CPoint(list.left - 2, middle));
        EXPECT_FALSE(gt::IsListOpen(host.List()));
        gt::Click(host, CPoint(list.left + 3, middle));
        EXPECT_TRUE(gt::IsListOpen(host.List()));
        gt::CloseList(host.List());
    });
}

// At 1x the screens' own paintings are saved too, and one contact sheet per screen and dialog.
TEST_F(UiScreenshots, SavesEveryScreenAndBothDialogs) {
    const std::string dir = uitest::ScreenshotDir();
    const bool oneToOne = gt::DevicePixelRatio() == 1.0;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>>
        sheets;  // picture kind: language, file
    for (const LanguageRow& row : g_LanguageTable) {
        UseLanguage(row.englishName);
        const std::string stem = FileStem(row.englishName);
        auto add = [&](const std::string& kind, const std::string& file) {
            if (!file.empty()) sheets[kind].emplace_back(row.englishName, file);
        };
        for (const Screen& screen : Screens()) {
            if (!oneToOne) break;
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
                gt::OnNextModal([&](CDialog& shown) {
                    gt::ProcessEvents(50);
                    const gt::WindowImage picture = gt::Grab(shown, true);
                    saved = SaveWindow(picture, "view_" + stem + "_" + name);
                    ExpectLayoutOf(picture, shown,
                                   ReferenceOf(440, 429, RGB(255, 255, 255),
                                               [&](CDC* dc) { host.PaintReference(dc); }),
                                   host.Controls(), std::string(row.englishName) + " " + name);
                    gt::PressKey(shown, gt::Key::Escape);
                });
                host.DoModal();
                EXPECT_FALSE(saved.empty()) << name;
                add(std::string("view_") + name, saved);
            }
        }
        CLicenseDlg license;
        gt::OnNextModal([&](CDialog& shown) {
            gt::Click(shown, {60, 320});  // Agree, so that Continue shows enabled
            gt::Click(shown, {380, 320});
            gt::ProcessEvents(50);
            const gt::WindowImage picture = gt::Grab(shown, true);
            saved = SaveWindow(picture, "license_" + stem);
            ExpectLayoutOf(picture, shown,
                           ReferenceOf(438, 400, picture.Pixel(0, 0),
                                       [](CDC* dc) { CLicenseDlg::Paint(dc, true, false); }),
                           {shown.GetDlgItem(ui::IDC_AGREE), shown.GetDlgItem(ui::IDC_DISAGREE)},
                           std::string(row.englishName) + " license");
            gt::PressKey(shown, gt::Key::Escape);
        });
        license.DoModal();
        EXPECT_FALSE(saved.empty());
        add("license", saved);
        CCloseDlg close;
        gt::OnNextModal([&](CDialog& shown) {
            gt::ProcessEvents(50);
            const gt::WindowImage picture = gt::Grab(shown, true);
            saved = SaveWindow(picture, "close_" + stem);
            ExpectLayoutOf(picture, shown,
                           ReferenceOf(360, 150, picture.Pixel(0, 0),
                                       [](CDC* dc) { CCloseDlg::Paint(dc, false); }),
                           {}, std::string(row.englishName) + " close");
            gt::PressKey(shown, gt::Key::Escape);
        });
        close.DoModal();
        EXPECT_FALSE(saved.empty());
        add("close", saved);
    }
    // One sheet per screen and dialog: every language at a glance.
    for (const auto& [kind, pictures] : sheets) {
        if (!oneToOne) break;
        EXPECT_EQ(pictures.size(), std::size(g_LanguageTable)) << kind;
        EXPECT_TRUE(gt::SaveContactSheet(pictures, dir + "/sheet_" + kind + ".png", 6)) << kind;
    }
}

}  // namespace
