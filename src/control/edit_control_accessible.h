#pragma once

#include <cstddef>

#include <QAccessibleWidget>

namespace qv {

class EditControl;

// Lets screen readers read the document: the text, the caret and the selection, with offsets in
// UTF-16 units as Qt's own text widgets count them.
class EditControlAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit EditControlAccessible(EditControl* edit);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override;

    // Registers the factory that gives every EditControl this interface.
    static void Install();

private:
    EditControl* Edit() const;
    size_t ToByte(int offset) const; // an offset in UTF-16 units as a byte position
    int ToOffset(size_t pos) const;
};

} // namespace qv
