#include "control/edit_control_accessible.h"

#include <algorithm>
#include <climits>

#include <QScrollBar>

#include "control/edit_control.h"

namespace qv {

namespace {

int Clamp(size_t v) { return static_cast<int>(std::min<size_t>(v, INT_MAX)); }

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className == QLatin1String("qv::EditControl") && object && object->isWidgetType())
        return new EditControlAccessible(static_cast<EditControl*>(object));
    return nullptr;
}

} // namespace

EditControlAccessible::EditControlAccessible(EditControl* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

void EditControlAccessible::Install() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(Factory);
        installed = true;
    }
}

EditControl* EditControlAccessible::Edit() const { return static_cast<EditControl*>(widget()); }

void* EditControlAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString EditControlAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value)
        return EditControl::FromText(Edit()->Text());
    return QAccessibleWidget::text(t);
}

QAccessible::State EditControlAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void EditControlAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || Edit()->SelLength() == 0)
        return;
    *startOffset = Clamp(Edit()->SelStart());
    *endOffset = Clamp(Edit()->SelStart() + Edit()->SelLength());
}

int EditControlAccessible::selectionCount() const { return Edit()->SelLength() > 0 ? 1 : 0; }

void EditControlAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void EditControlAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        Edit()->SetSelStart(-1);
}

void EditControlAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        Edit()->SetSelection(static_cast<size_t>(std::max(0, startOffset)), static_cast<size_t>(std::max(0, endOffset)));
}

int EditControlAccessible::cursorPosition() const { return Clamp(Edit()->CaretPosition()); }

void EditControlAccessible::setCursorPosition(int position) {
    Edit()->SetSelStart(std::max(0, position));
}

QString EditControlAccessible::text(int startOffset, int endOffset) const {
    if (startOffset < 0 || endOffset <= startOffset)
        return {};
    return EditControl::FromText(
        Edit()->Buffer().Range(static_cast<size_t>(startOffset), static_cast<size_t>(endOffset)));
}

int EditControlAccessible::characterCount() const { return Clamp(Edit()->TextLength()); }

QRect EditControlAccessible::characterRect(int offset) const {
    EditControl* e = Edit();
    size_t pos = std::min(static_cast<size_t>(std::max(0, offset)), e->TextLength());
    const DisplayLines& lines = e->Lines();
    size_t line = lines.FromPosition(pos);
    QFontMetricsF fm(e->EditorFont());
    double x = 2 + lines.XOf(pos) - e->horizontalScrollBar()->value();
    double y = (static_cast<double>(line) - e->verticalScrollBar()->value()) * fm.lineSpacing();
    size_t len = 1;
    double w = pos < e->TextLength() ? lines.Metrics().Width(e->Buffer().View().CharAt(e->Buffer().Snap(pos), len),
                                                             static_cast<float>(x))
                                     : 1;
    QRect local(static_cast<int>(x), static_cast<int>(y), std::max(1, static_cast<int>(w)),
                static_cast<int>(fm.lineSpacing()));
    return QRect(e->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int EditControlAccessible::offsetAtPoint(const QPoint& point) const {
    EditControl* e = Edit();
    QPoint local = e->viewport()->mapFromGlobal(point);
    if (!e->viewport()->rect().contains(local))
        return -1;
    QFontMetricsF fm(e->EditorFont());
    long long line = e->verticalScrollBar()->value() + static_cast<long long>(local.y() / fm.lineSpacing());
    if (line < 0 || static_cast<size_t>(line) >= e->LineCount())
        return -1;
    float x = static_cast<float>(local.x() - 2 + e->horizontalScrollBar()->value());
    return Clamp(e->Lines().PositionAtX(static_cast<size_t>(line), x));
}

void EditControlAccessible::scrollToSubstring(int startIndex, int) {
    Edit()->SetSelStart(std::max(0, startIndex));
    Edit()->ScrollCaretIntoView();
}

QString EditControlAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

} // namespace qv
