// Modal dialogs and the controls of dialog templates (shared with form views).
#include "platform/gui/dialog.h"

#include <QDialog>
#include <QTimer>

#include "platform/gui/controls.h"
#include "platform/gui/docview.h"
#include "platform/gui/resources.h"
#include "platform/gui/surface.h"
#include "platform/gui/window_impl.h"

using gui::DialogControl;
using gui::detail::Surface;
using gui::detail::WindowImpl;
using gui::detail::WindowKind;

namespace gui::detail {
namespace {

// A function-local static holds a single callback that is run against the next dialog to start its
// modal loop. It is created on first use, so it is ready even when it is set during static
// initialisation.
std::function<void(CDialog&)>& ModalHook() {
    static std::function<void(CDialog&)> hook;
    return hook;
}

QFont TemplateFont(const DialogTemplate& t) {
    // The template font's cell is about as high as its vertical base units.
    FontSpec request;
    request.face = t.fontFace == "MS Sans Serif" ? "Arial" : t.fontFace;
    // The height is the template's vertical base units minus 2, negated. For example, base units
    // of 6 x 13 ask for a height of -11.
    request.height = -(DialogBaseUnits(t.fontFace, t.fontPointSize).cy - 2);
    CFont font;
    font.CreateFont(request);
    return QtFontOf(&font);
}

// Maps the template rectangle from dialog units to pixels and creates the control with that
// rectangle. It returns nullptr for a failed Create or for a kind not listed below, and the caller
// skips that control.
std::unique_ptr<CWnd> MakeControl(CWnd* host, const DialogControl& c, const DialogTemplate& t) {
    CRect r = MapDialogRect(t, CRect(c.x, c.y, c.x + c.cx, c.y + c.cy));
    DWORD visible = c.visible ? WS_VISIBLE : 0;
    DWORD style = WS_CHILD | visible | c.style;
    UINT id = static_cast<UINT>(c.id);
    switch (c.kind) {
    case DialogControl::Kind::PushButton:
    case DialogControl::Kind::DefPushButton:
    case DialogControl::Kind::RadioButton:
    case DialogControl::Kind::AutoRadioButton: {
        DWORD kind = c.kind == DialogControl::Kind::PushButton      ? BS_PUSHBUTTON
                     : c.kind == DialogControl::Kind::DefPushButton ? BS_DEFPUSHBUTTON
                     : c.kind == DialogControl::Kind::RadioButton   ? BS_RADIOBUTTON
                                                                    : BS_AUTORADIOBUTTON;
        auto button = std::make_unique<CButton>();
        // The low four bits of the template style are cleared so that the button type chosen from
        // the kind replaces any type carried in the style.
        if (!button->Create(c.text, (style & ~0xFu) | kind, r, host, id)) return nullptr;
        return button;
    }
    case DialogControl::Kind::Progress: {
        auto bar = std::make_unique<CProgressCtrl>();
        if (!bar->Create(style, r, host, id)) return nullptr;
        return bar;
    }
    case DialogControl::Kind::ComboBox: {
        auto combo = std::make_unique<CComboBox>();
        // CBS_DROPDOWNLIST is always added, whatever the template style says.
        if (!combo->Create(style | CBS_DROPDOWNLIST, r, host, id)) return nullptr;
        return combo;
    }
    }
    return nullptr;
}

}  // namespace

void SetModalHook(std::function<void(CDialog&)> hook) {
    ModalHook() = std::move(hook);
}

// The hook is moved out and then explicitly reset to nullptr, because a moved-from std::function
// is left unspecified. This makes each hook fire for at most one dialog.
std::function<void(CDialog&)> TakeModalHook() {
    auto hook = std::move(ModalHook());
    ModalHook() = nullptr;
    return hook;
}

// The template font is set on the host and on every control. Each control is stored under its
// template id in the host's templateControls.
void CreateTemplateControls(CWnd* host, const DialogTemplate& t) {
    QFont font = TemplateFont(t);
    host->Impl()->widget->setFont(font);
    for (const DialogControl& c : t.controls) {
        auto control = MakeControl(host, c, t);
        if (!control) continue;
        control->Impl()->widget->setFont(font);
        host->Impl()->templateControls[c.id] = std::move(control);
    }
}

}  // namespace gui::detail

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

// Returns -1 without showing anything when the template is not registered or when this dialog's
// window already exists.
INT_PTR CDialog::DoModal() {
    const gui::DialogTemplate* t = gui::FindDialogTemplate(static_cast<int>(m_nIDTemplate));
    if (!t || Impl()->Exists()) return -1;
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    // The owner falls back to the main window. Only an owner whose window exists becomes the Qt
    // parent, and only then is the dialog centred.
    QWidget* ownerWidget = owner && owner->Impl()->Exists() ? owner->Impl()->TopLevel() : nullptr;
    auto* w = new Surface<QDialog>(Impl(), ownerWidget,
                                   Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    w->dialogKeys = true;
    w->setModal(true);
    w->setWindowTitle(gui::detail::FromUtf8(t->caption));
    CRect client = gui::MapDialogRect(*t, CRect(t->x, t->y, t->x + t->cx, t->y + t->cy));
    w->setFixedSize(client.Width(), client.Height());
    Impl()->Attach(w, WindowKind::Surface, owner, 0, WS_POPUP | WS_CAPTION | WS_SYSMENU);
    gui::detail::CreateTemplateControls(this, *t);
    if (ownerWidget) {  // centred on the owner
        QRect o = ownerWidget->frameGeometry();
        w->move(o.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    // WM_INITDIALOG is sent after the controls exist and before the loop. If OnInitDialog calls
    // EndDialog, vqResult is set and exec is skipped. If OnInitDialog destroys the window, the
    // result stays IDCANCEL.
    SendMessage(WM_INITDIALOG);
    int result = IDCANCEL;
    if (Impl()->Exists() && !w->property("vqResult").isValid()) {
        SendMessage(WM_SHOWWINDOW, TRUE, 0);
        // A zero-delay timer makes the hook run from inside exec's event loop, after the dialog is
        // shown.
        if (auto hook = gui::detail::TakeModalHook())
            QTimer::singleShot(0, w, [this, hook] { hook(*this); });
        // A WM_SHOWWINDOW handler may already have called EndDialog, so vqResult is checked again
        // before entering the loop.
        if (!w->property("vqResult").isValid()) w->exec();
    }
    // A run that ends without EndDialog, and so without vqResult, returns IDCANCEL.
    if (Impl()->Exists() && w->property("vqResult").isValid())
        result = w->property("vqResult").toInt();
    // The window goes with the modal run; the object stays for the caller.
    Impl()->Destroy(false);
    return result;
}

// Does nothing when no QDialog is attached, which is the case outside DoModal.
void CDialog::EndDialog(int nResult) {
    if (auto* dialog = qobject_cast<QDialog*>(Impl()->widget.data())) {
        dialog->setProperty("vqResult", nResult);  // also ends a run that has not started its loop
        dialog->done(nResult);
    }
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// Only the low word, the command id, is examined. Any id other than IDOK or IDCANCEL returns
// FALSE.
BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

void CDialog::OnClose() {
    OnCancel();
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_INITDIALOG goes straight to OnInitDialog, and its BOOL becomes the message result.
    if (message == WM_INITDIALOG) return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}
