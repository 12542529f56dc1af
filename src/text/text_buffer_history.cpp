// The text buffer's history: the steps Undo and Redo take, their joining and their budget.
#include "text/text_buffer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "buffers/secure_buffer.h"

namespace qv {

// Changes what Bytes() reports, so a step's size has to come off undoBytes_ before this runs. The
// id is left as it was.
void TextBuffer::UndoStep::Wipe() {
    WipeString(removed);
    WipeString(inserted);
    removedTags.clear();
    hits.clear();
    hitLengths.clear();
    formatBefore.clear();
    formatAfter.clear();
}

std::vector<size_t> TextBuffer::UndoStep::RemovedOffsets() const {
    // One entry more than there are hits, so hit i always spans offsets[i] to offsets[i + 1].
    // Three hits sharing 12 removed bytes give 0, 4, 8, 12; with hitLengths 2, 5, 1 they give 0,
    // 2, 7, 8.
    std::vector<size_t> offsets(hits.size() + 1, 0);
    const size_t each = hits.empty() ? 0 : removed.size() / hits.size();
    for (size_t i = 0; i < hits.size(); ++i)
        offsets[i + 1] = offsets[i] + (hitLengths.empty() ? each : hitLengths[i]);
    return offsets;
}

// Has to run while [from, to) is still in the text and before run.removed takes those bytes: the
// tags are read from the text, and the line feeds counted in run.removed must be the earlier ones
// only.
void TextBuffer::JoinTags(UndoStep& run, size_t from, size_t to, bool before) {
    // Empty stands for every break of the document's kind: spelt out once either side has one.
    std::string tags = TagsIn(from, to);
    if (tags.empty() && run.removedTags.empty())
        return;
    const size_t had = run.removedTags.size();
    if (tags.empty())
        tags.assign(lineStarts_.CountUpTo(to, length_) - lineStarts_.CountUpTo(from, length_), '\0');
    if (run.removedTags.empty())
        run.removedTags.assign(static_cast<size_t>(std::count(run.removed.begin(), run.removed.end(), '\n')),
                               '\0');
    run.removedTags = before ? tags + run.removedTags : run.removedTags + tags;
    // The tags' growth is counted here, spelt-out zeros included: a run with two untagged breaks
    // that takes one tagged break adds 3 bytes, not 1.
    undoBytes_ += run.removedTags.size() - had;
}

TextBuffer::UndoStep* TextBuffer::Joinable(EditKind kind) {
    return joinable_ && !undo_.empty() && undo_.back().kind == kind ? &undo_.back() : nullptr;
}

void TextBuffer::SetModified(bool modified) {
    modified_ = modified;
    // Setting the flag to true leaves the saved point alone, so a later Undo or Redo that reaches
    // it still clears the flag.
    if (!modified)
        savedAt_ = HistoryPoint();
}

// A step bigger than the whole budget is dropped again by the trim at the end, leaving nothing to
// undo.
void TextBuffer::Record(UndoStep step) {
    for (UndoStep& s : redo_)
        s.Wipe();
    redo_.clear();
    step.id = ++nextId_;
    undoBytes_ += step.Bytes();
    undo_.push_back(std::move(step));
    joinable_ = true;
    TrimHistory();
}

void TextBuffer::Grew(size_t bytes) {
    // The step took more text: the point it stood for is gone, so it stands for a new one.
    if (!undo_.empty())
        undo_.back().id = ++nextId_;
    undoBytes_ += bytes;
    for (UndoStep& s : redo_)
        s.Wipe();
    redo_.clear();
    TrimHistory();
}

void TextBuffer::TrimHistory() {
    while (!undo_.empty() && undoBytes_ > undoBudget_) {
        // Taking over the dropped step's id keeps HistoryPoint() the same when the last step goes,
        // so a save made at that step is still recognised.
        base_ = undo_.front().id; // no Undo reaches back before it now
        undoBytes_ -= undo_.front().Bytes();
        undo_.front().Wipe();
        undo_.pop_front();
    }
}

void TextBuffer::Undo() {
    if (undo_.empty())
        return;
    UndoStep step = std::move(undo_.back());
    undo_.pop_back();
    // Only steps in undo_ count towards the budget; Redo adds the size back.
    undoBytes_ -= step.Bytes();
    joinable_ = false;
    if (step.format) {
        ApplyFormatStep(step, true);
    } else if (!step.hits.empty()) {
        // Each hit, front to back, is where it was before the Replace All once those before it
        // are restored.
        const std::vector<size_t> offsets = step.RemovedOffsets();
        auto removedOf = [&step, &offsets](size_t i) {
            return std::string_view(step.removed).substr(offsets[i], offsets[i + 1] - offsets[i]);
        };
        const size_t n = step.inserted.size();
        // With 3 bytes replaced by 5 at 0 and 10, the second hit now lies at 12; restoring the
        // first brings it back to 10, so the recorded positions serve unshifted.
        if (!ReplaceEach(
                step.hits, false, [n](size_t) { return n; }, removedOf)) {
            undo_.push_back(std::move(step)); // out of memory: nothing changed, nothing lost
            undoBytes_ += undo_.back().Bytes();
            return;
        }
        anchor_ = caret_ = step.hits.front();
    } else {
        Replace(step.position, step.position + step.inserted.size(), step.removed, step.removedTags);
        anchor_ = step.position;
        caret_ = step.position + step.removed.size();
    }
    redo_.push_back(std::move(step));
    // Needs the step already off undo_, so that HistoryPoint() names the one before it.
    modified_ = HistoryPoint() != savedAt_;
}

void TextBuffer::Redo() {
    if (redo_.empty())
        return;
    UndoStep step = std::move(redo_.back());
    redo_.pop_back();
    if (step.format) {
        ApplyFormatStep(step, false);
    } else if (!step.hits.empty()) {
        const std::vector<size_t> offsets = step.RemovedOffsets();
        auto text = [&step](size_t) { return std::string_view(step.inserted); };
        if (!ReplaceEach(
                step.hits, true, [&offsets](size_t i) { return offsets[i + 1] - offsets[i]; }, text)) {
            redo_.push_back(std::move(step));
            return;
        }
    } else {
        // No tags are passed, since inserted breaks are all of the document's kind.
        Replace(step.position, step.position + step.removed.size(), step.inserted);
        anchor_ = caret_ = step.position + step.inserted.size();
    }
    undoBytes_ += step.Bytes();
    undo_.push_back(std::move(step));
    joinable_ = false;
    TrimHistory();
    modified_ = HistoryPoint() != savedAt_;
}

void TextBuffer::EmptyUndoBuffer() {
    for (auto* steps : {&undo_, &redo_}) {
        for (UndoStep& s : *steps)
            s.Wipe();
        steps->clear();
    }
    undoBytes_ = 0;
    joinable_ = false;
    // A fresh id matches no earlier saved point.
    base_ = ++nextId_;
}

bool TextBuffer::ChangeFormat(std::string before, std::string after, bool convertBreaks) {
    UndoStep step;
    step.format = true;
    step.convertsBreaks = convertBreaks;
    try {
        // Copied before the conversion erases the tags, and while running out of memory can still
        // leave everything unchanged.
        if (convertBreaks && ownKinds_ > 0) {
            step.removedTags.resize(lineStarts_.Count());
            for (size_t i = 0; i < step.removedTags.size(); ++i)
                step.removedTags[i] = static_cast<char>(lineStarts_.TagAt(i));
        }
        step.formatBefore = std::move(before);
        step.formatAfter = std::move(after);
    } catch (const std::bad_alloc&) {
        return false;
    }
    ApplyFormatStep(step, false);
    Record(std::move(step));
    // A format step has the kind Other, so the next edit of that kind could otherwise join it.
    joinable_ = false;
    modified_ = true;
    return true;
}

void TextBuffer::ApplyFormatStep(const UndoStep& step, bool undo) {
    if (step.convertsBreaks) {
        if (!undo) {
            ForgetBreakKinds();
        } else {
            // Later edits have been undone by now, so break i is the same one the tag was taken
            // from, and ownKinds_ counts up from zero: tags 0, 2, 0, 1 make it 2.
            for (size_t i = 0; i < step.removedTags.size(); ++i) {
                lineStarts_.SetTag(i, static_cast<uint8_t>(step.removedTags[i]));
                ownKinds_ += step.removedTags[i] != 0;
            }
        }
    }
    if (formatListener_)
        formatListener_(undo ? step.formatBefore : step.formatAfter);
}

} // namespace qv
