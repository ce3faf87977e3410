// Message boxes.
#include <QMessageBox>

#include "platform/gui/window_impl.h"

namespace gui::detail {
namespace {

// Function-local static, so a hook set from another file's static initialiser finds it already
// constructed.
MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    Hook() = std::move(hook);
}

int ShowMessageBox(QWidget* owner, std::string_view text, std::string_view caption, UINT type) {
    // While a hook is set it answers in place of the dialog and nothing is shown; setting an empty
    // hook brings the dialog back.
    if (Hook()) return Hook()(text, caption, type);
    QMessageBox box(owner);
    box.setText(FromUtf8(text));
    box.setWindowTitle(caption.empty() ? QStringLiteral("vqupdate") : FromUtf8(caption));
    // The icon bits and the button bits of type are read apart: MB_YESNO | MB_ICONQUESTION gives a
    // question icon with Yes and No.
    switch (type & 0xF0) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (type & 0xF) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // Any result not listed, Ok included, reports IDOK.
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDOK;
    }
}

}  // namespace gui::detail
