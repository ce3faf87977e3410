// Accessibility of the windows the application paints itself: the window's interface carries the
// content the application describes (name, text lines) and, besides its real child controls, one
// pressable button per painted button. The layer's own buttons and radio buttons act on a reader's
// press as on a click.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QRadioButton>
#include <QWidget>

#include <memory>
#include <vector>

#include "platform/gui/window_impl.h"

namespace gui::detail {
namespace {

// A widget counts as a self-painted window when it carries the "vqWindow" property holding its
// WindowImpl as a void pointer. A null object or a missing property gives nullptr.
WindowImpl* ImplOf(QObject* object) {
    QVariant v = object ? object->property("vqWindow") : QVariant();
    return v.isValid() ? static_cast<WindowImpl*>(v.value<void*>()) : nullptr;
}

// A pure accessibility object with no QObject behind it, standing for one button the window
// paints. It keeps the label, the rectangle in the widget's coordinates and the enabled flag from
// when it was made. PaintedWindow replaces these objects whenever the content's generation
// changes.
class PaintedButton : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaintedButton(QAccessibleInterface* parent, QWidget* widget, QString label, QRect rect,
                  bool enabled)
        : m_parent(parent),
          m_widget(widget),
          m_label(std::move(label)),
          m_rect(rect),
          m_enabled(enabled) {}

    // The QPointer turns null when the widget is destroyed, which makes the button invalid.
    bool isValid() const override { return !m_widget.isNull(); }
    // No QObject exists for a painted button. Qt knows it only through the Id that PaintedWindow
    // registers.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_widget ? m_widget->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return m_parent; }
    // A painted button is a leaf: the child queries below all report nothing.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? m_label : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Screen readers expect screen coordinates, so the stored top-left is mapped to the screen on
    // each call and follows window moves. For example, a rectangle at (10,20) in a widget whose
    // origin is at screen (100,200) is reported at (110,220).
    QRect rect() const override {
        return m_widget ? QRect(m_widget->mapToGlobal(m_rect.topLeft()), m_rect.size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    // Invisible when the widget is gone or hidden. Disabled follows the flag captured at creation.
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = !m_widget || !m_widget->isVisible();
        s.disabled = !m_enabled;
        return s;
    }
    // Only the action interface is offered. Any other interface type gets nullptr.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    // A disabled button lists no actions.
    QStringList actionNames() const override {
        return m_enabled ? QStringList{pressAction()} : QStringList();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    // A click at the button's centre, as the user's would be.
    void doAction(const QString& action) override {
        WindowImpl* impl = ImplOf(m_widget);
        // The impl is looked up on every press, so a widget that died or lost its "vqWindow"
        // property receives nothing.
        if (action != pressAction() || !m_enabled || !impl) return;
        QPoint c = m_rect.center();
        // MAKELPARAM puts x in the low word and y in the high word, in the widget's own
        // coordinates as its mouse messages carry them.
        LPARAM at = MAKELPARAM(static_cast<WORD>(c.x()), static_cast<WORD>(c.y()));
        impl->Dispatch(WM_LBUTTONDOWN, MK_LBUTTON, at);
        // The button-down handling may destroy the window or detach its impl. The button-up is
        // sent only while the widget still maps to the same impl; a destroyed widget gives nullptr
        // here and is skipped.
        if (ImplOf(m_widget) == impl) impl->Dispatch(WM_LBUTTONUP, 0, at);
    }

private:
    // This is the PaintedWindow that made the button. Its destructor deletes its buttons, so the
    // pointer is not used after the parent is gone.
    QAccessibleInterface* m_parent;
    QPointer<QWidget> m_widget;
    QString m_label;
    QRect m_rect;
    bool m_enabled;
};

// Orders children as the widget's real child controls first, then the painted buttons. With 2
// controls and 3 painted buttons, indexes 0 and 1 are controls and 2 to 4 are buttons.
class PaintedWindow : public QAccessibleWidget {
public:
    // A top-level QDialog gets the Dialog role, any other top-level window the Window role, and a
    // child widget the Client role.
    PaintedWindow(QWidget* w, WindowImpl* impl)
        : QAccessibleWidget(w, w->isWindow() ? (qobject_cast<QWidget*>(w)->inherits("QDialog")
                                                    ? QAccessible::Dialog
                                                    : QAccessible::Window)
                                             : QAccessible::Client),
          m_impl(impl) {}
    // Deletes the registered buttons so none of them keeps pointing at this interface as its
    // parent.
    ~PaintedWindow() override { DropButtons(); }

    QString text(QAccessible::Text t) const override {
        const AccessibleContent& c = m_impl->accessible;
        // Name and description come from the impl's content, decoded in its character set. The
        // lines are trimmed and joined by newlines. Empty content falls back to Qt's own text.
        if (t == QAccessible::Name && !c.name.empty()) return DecodeText(c.name, c.charSet);
        if (t == QAccessible::Description && !c.lines.empty()) {
            QStringList lines;
            for (const std::string& line : c.lines) lines << DecodeText(line, c.charSet).trimmed();
            return lines.join(QLatin1Char('\n'));
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override {
        return QAccessibleWidget::childCount() + static_cast<int>(Buttons().size());
    }
    QAccessibleInterface* child(int index) const override {
        int controls = QAccessibleWidget::childCount();
        if (index < controls) return QAccessibleWidget::child(index);
        const auto& buttons = Buttons();
        return index - controls < static_cast<int>(buttons.size())
                   ? QAccessible::accessibleInterface(buttons[index - controls])
                   : nullptr;
    }
    // Painted buttons are not QObject children, so they are checked here before the base class
    // looks among the real controls.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto& buttons = Buttons();
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (QAccessible::accessibleInterface(buttons[i]) == child)
                return QAccessibleWidget::childCount() + static_cast<int>(i);
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    // The painted buttons' interfaces, made anew when the content changed.
    const std::vector<QAccessible::Id>& Buttons() const {
        // The list is rebuilt lazily, on the first query after the content's generation changes.
        // m_generation starts at -1, so the first call builds the list.
        if (m_generation != m_impl->accessibleGeneration) {
            DropButtons();
            m_generation = m_impl->accessibleGeneration;
            for (const AccessibleButton& b : m_impl->accessible.buttons) {
                // The const_cast is needed because the button stores a non-const parent pointer,
                // and this method is const.
                auto* button = new PaintedButton(const_cast<PaintedWindow*>(this), widget(),
                                                 DecodeText(b.label, m_impl->accessible.charSet),
                                                 ToQRect(b.rect), b.enabled);
                // Qt keeps the interface under the returned Id until deleteAccessibleInterface is
                // called on it.
                m_buttons.push_back(QAccessible::registerAccessibleInterface(button));
            }
        }
        return m_buttons;
    }
    // After this, the old Ids no longer name any interface.
    void DropButtons() const {
        for (QAccessible::Id id : m_buttons) QAccessible::deleteAccessibleInterface(id);
        m_buttons.clear();
    }

    WindowImpl* m_impl;
    mutable int m_generation = -1;
    mutable std::vector<QAccessible::Id> m_buttons;
};

// Qt's own interface of a radio button toggles it on a reader's request without a click, which
// its owner would never hear of; here both press and toggle click, as the user's mouse does.
class LayerButton : public QAccessibleWidget {
public:
    // A QRadioButton gets the RadioButton role; any other button gets the Button role.
    explicit LayerButton(QAbstractButton* button)
        : QAccessibleWidget(button, qobject_cast<QRadioButton*>(button) ? QAccessible::RadioButton
                                                                        : QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        // When Qt finds no name, the button's own text is used instead.
        return t == QAccessible::Name && s.isEmpty() ? Button()->text() : s;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Radio buttons and checkable push buttons report whether they can be checked and their
        // current check state.
        if (role() == QAccessible::RadioButton || Button()->isCheckable()) {
            s.checkable = true;
            s.checked = Button()->isChecked();
        }
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << (role() == QAccessible::RadioButton ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction() || action == toggleAction()) {
            // click() emits clicked, so the handler that CButton::Create connects runs, and the
            // owner receives BN_CLICKED just as after a mouse click.
            if (widget()->isEnabled()) Button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Qt calls this when it needs an interface for an object. A painted window comes first. Only
// buttons marked "vqButton" get a LayerButton. Everything else gets nullptr, leaving it to Qt's
// other factories.
QAccessibleInterface* Factory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) return nullptr;
    if (WindowImpl* impl = ImplOf(object)) return new PaintedWindow(w, impl);
    auto* button = qobject_cast<QAbstractButton*>(w);
    return button && button->property("vqButton").toBool() ? new LayerButton(button) : nullptr;
}

}  // namespace

void InstallAccessibleFactory() {
    // The function-local static is initialised once, so any number of calls installs the factory
    // only once.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

void MarkAccessibleButton(QWidget* button) {
    // The factory has to be installed before Qt first asks for this button's interface, or the
    // button would get Qt's own interface.
    InstallAccessibleFactory();
    button->setProperty("vqButton", true);
}

// Sends name, description and reorder events so readers re-read the text and the child list; the
// next child query rebuilds the painted buttons. Nothing is sent when the widget is gone or no
// reader is active.
void AnnounceAccessibleChange(WindowImpl* impl) {
    if (!impl->widget || !QAccessible::isActive()) return;
    for (QAccessible::Event e :
         {QAccessible::NameChanged, QAccessible::DescriptionChanged, QAccessible::ObjectReorder}) {
        QAccessibleEvent event(impl->widget.data(), e);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace gui::detail
