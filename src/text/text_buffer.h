#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/big_buffer.h"
#include "buffers/secure_buffer.h"
#include "buffers/split_text.h"
#include "text/frozen_text.h"
#include "text/line_index.h"

namespace qv {

// The editor's document: a document's text (UTF-8 and units, kept_bytes.h) whose line breaks
// are CR LF pairs (two positions each; no position falls between the CR and the LF, nor inside
// a character or unit), with no lone CR and no lone LF; NUL is a character like any other.
// Every text that comes in is brought into that form, and each break keeps the kind it came
// with (a lone LF, a lone CR or a CR LF) beside it, through edits and undo: a break of the
// document's kind (the one a typed break takes) carries none of its own. Holds the selection,
// the undo history and the modified flag, and knows its logical lines, each ended by a CR LF.
class TextBuffer final : public BreakKinds {
public:
    enum class EditKind { Typing, Backspace, ForwardDelete, Other };

    // What an edit changed, for views that keep their own index: in the old text, removed bytes
    // from position on were replaced by inserted bytes. whole: everything was replaced.
    struct Change {
        size_t position = 0;
        size_t removed = 0;
        size_t inserted = 0;
        bool whole = false;
    };
    using Listener = std::function<void(const Change&)>;

    TextBuffer();
    ~TextBuffer(); // wipes the text and the undo record
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void SetListener(Listener listener) { listener_ = std::move(listener); }
    // Told of an edit before it is made (inserted unknown): what it removes is still there.
    void SetBeforeListener(Listener listener) { before_ = std::move(listener); }
    // Told (true, then false) around an edit that first moves a long stretch of a text kept on
    // disk, which takes a noticeable time there (in memory even a gigabyte moves in a moment).
    using LongMoveListener = std::function<void(bool)>;
    void SetLongMoveListener(LongMoveListener listener) { longMove_ = std::move(listener); }

    // --- The text
    size_t Length() const { return length_; }
    uint8_t At(size_t pos) const { return data_[pos < gapStart_ ? pos : pos + (gapEnd_ - gapStart_)]; }
    std::string Text() const { return Range(0, length_); }
    std::string Range(size_t from, size_t to) const;
    void CopyRange(size_t from, size_t to, uint8_t* out) const;
    // The text in place, as the stretch before the buffer's gap and the stretch after it.
    SplitText View() const;
    // The text as it is now, for another thread to read while edits go on (see FrozenText),
    // until Thaw or until it is read whole, with the breaks' own kinds. Null where memory runs
    // out.
    std::shared_ptr<FrozenText> Freeze();
    // Lets the frozen text go: what was not read of it cannot be read any more.
    void Thaw();
    bool Frozen() const { return frozen_ && !frozen_->Finished() && !frozen_->GivenUp(); }
    // Whether the text is held on disk, as a file's larger than the memory is (ByteBlock).
    bool OnDisk() const { return block_.OnDisk(); }

    // Replaces the whole text: a lone CR or LF becomes CR LF and keeps its kind, the caret goes
    // to 0, and the undo record and the modified flag are cleared. A text that is no document's
    // text (UTF-8 and units) has each byte that begins no character turned into U+FFFD.
    // documentKind: the kind of break that needs no kind of its own.
    void SetText(std::string_view bytes, int documentKind);
    // The same, taking over size bytes of a document's text in block without copying them: the
    // file layer's text, which it made sure holds nothing else.
    bool SetText(ByteBlock block, size_t size, int documentKind);
    // Keeps the text's memory out of swap where the limit allows, as it grows too (a secret's).
    void KeepSecret(bool on) { block_.KeepSecret(on); }
    bool KeptSecret() const { return block_.Secret(); }
    // Where the text lies in memory, and how much room it has there.
    const void* Storage() const { return block_.data(); }
    size_t StorageSize() const { return block_.capacity(); }

    // The rest of a text whose opening stretch this buffer was given (SetText) and may have
    // been edited in since: whole holds the whole text, whose first covered bytes were that
    // stretch. The text becomes this buffer's text followed by whole's beyond covered, taken
    // over without a copy; the selection, the history and the modified flag stay, since every
    // position before stays where it was. whole is left with this buffer's old text. False when
    // memory runs out: nothing changed.
    bool Continue(TextBuffer& whole, size_t covered);

    // --- Line-break kinds
    size_t OwnKinds() const override { return ownKinds_; }
    int KindOf(size_t n) const override;
    // Every break takes the document's kind from now on, as when all are converted to one.
    void ForgetBreakKinds();
    // Which kinds of break the text holds, a bit for each LineBreakValue.
    unsigned BreakKindsPresent(int documentKind) const;

    // --- Selection: anchor and caret; the caret is the end that moves.
    size_t Anchor() const { return anchor_; }
    size_t Caret() const { return caret_; }
    size_t SelStart() const { return anchor_ < caret_ ? anchor_ : caret_; }
    size_t SelLength() const { return anchor_ < caret_ ? caret_ - anchor_ : anchor_ - caret_; }
    std::string SelectedText() const { return Range(SelStart(), SelStart() + SelLength()); }
    // Positions are clamped to the text and moved back off the middle of a character or a CR LF.
    void SetSelection(size_t anchor, size_t caret);
    // An empty selection at p; -1 only removes the selection, leaving the caret.
    void SetSelStart(long long p);
    // Selects length bytes from the selection start, the caret at the far end.
    void SetSelLength(size_t length);
    void SelectAll() { SetSelection(0, length_); }
    size_t Snap(size_t pos) const;

    // --- Edits
    // Replaces the selection (inserts at the caret when it is empty); the caret ends after the
    // new text. Undoable as one step; or not, which empties the history. Either way the
    // modified flag is set.
    // False when memory runs out: then nothing changed (text, caret, history).
    bool ReplaceSelection(std::string_view text, bool undoable, EditKind kind = EditKind::Other);
    // Deletes the selection, undoably; nothing when it is empty.
    void ClearSelection();
    // Backspace and Delete keys: the selection, or one code point before the caret (or back to
    // start, the view's emoji sequence), or the character after it up to end (the view's
    // grapheme cluster; at least one code point; a CR LF as one). Runs of them, like runs of
    // typing, are one edit for undo.
    void DeleteBackward(size_t start = SIZE_MAX);
    void DeleteForward(size_t end = SIZE_MAX);

    // Replaces lengths[i] bytes at each of the ascending, non-overlapping positions by text (in
    // form), as one undoable step, moving the text once from the first hit to the last. The
    // step keeps the hits and the bytes they held, never a copy of the document. The caret ends
    // behind the last replacement. False when memory runs out (nothing changed) or when the
    // replaced bytes or the text hold line breaks, which this does not handle.
    bool ReplaceAll(const std::vector<size_t>& positions, const std::vector<size_t>& lengths,
                    std::string_view text);

    // Brings the buffer's gap and its line index's gap at most a stretch closer to pos, where
    // the next edit is expected, so that the edit itself moves little. False once both are
    // there, or the index is and the text is frozen (Thaw, then again). Views of the text
    // taken before are no longer valid.
    bool SettleGapsToward(size_t pos, size_t maxBytes, size_t maxEntries);

    // The history: Undo takes the edits back one by one, the restored text selected; Redo puts
    // them back, the caret after each. A new edit ends what could be redone. The oldest steps
    // go first once the history holds more than its budget of bytes.
    static constexpr size_t kUndoBudget = 256u << 20;
    void SetUndoBudget(size_t bytes) { undoBudget_ = bytes; }
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    void Undo();
    void Redo();
    void EmptyUndoBuffer();

    // Modified: the text differs from what was last saved or loaded (SetModified(false) marks
    // that point of the history; Undo and Redo back to it make the text unmodified again).
    bool Modified() const { return modified_; }
    void SetModified(bool modified);

    // A change of the document's format (its encoding, the kind of its breaks), kept by the
    // caller, as one undoable step: before and after describe it, in the caller's own words,
    // and Undo and Redo hand the one to apply to the format listener. convertBreaks: every
    // break takes the document's kind from now on (Undo gives each its own kind back).
    using FormatListener = std::function<void(const std::string&)>;
    void SetFormatListener(FormatListener listener) { formatListener_ = std::move(listener); }
    bool ChangeFormat(std::string before, std::string after, bool convertBreaks);

    // --- Logical lines, each ended by a CR LF; the text has one more line than line breaks.
    size_t LineCount() const { return lineStarts_.Count() + 1; }
    size_t LineStart(size_t line) const { return line == 0 ? 0 : lineStarts_.At(line - 1, length_); }
    // The end of the line's text, before its CR LF.
    size_t LineEnd(size_t line) const { return line + 1 < LineCount() ? LineStart(line + 1) - 2 : length_; }
    size_t LineFromPosition(size_t pos) const { return lineStarts_.CountUpTo(pos, length_); }
    // The start of line k; k = -1 is the caret's line; -1 when the line does not exist.
    long long LineIndex(long long k) const;
    std::string LineText(size_t line) const { return Range(LineStart(line), LineEnd(line)); }

    // Brings text into the buffer's form: lone CR and lone LF become CR LF, bytes that are not
    // UTF-8 become U+FFFD.
    static std::string Normalize(std::string_view text);
    // Whether a text is in that form already: valid UTF-8, every CR and LF in a CR LF pair.
    static bool IsNormal(std::string_view text);

private:
    // One undoable step: at position, removed was replaced by inserted. A Replace All keeps its
    // hits instead (where each was, in the text before it); removed then holds the bytes of
    // every hit, one after another, and inserted the text put at each; hitLengths is empty
    // where every hit was as long. removedTags holds the
    // kinds of the breaks in removed, a byte each (0: the document's, else kind + 1), and is
    // empty where all are the document's; inserted text was typed, pasted or put by a command,
    // so its breaks are all the document's.
    struct UndoStep {
        EditKind kind = EditKind::Other;
        size_t position = 0;
        std::string removed;
        std::string inserted;
        std::vector<size_t> hits;
        std::string removedTags;
        std::vector<size_t> hitLengths;
        // A format step: the caller's formats before and after it; removedTags then holds every
        // break's tag before it, when it converted them.
        bool format = false, convertsBreaks = false;
        std::string formatBefore, formatAfter;
        uint64_t id = 0; // unique in the buffer's life
        size_t Bytes() const {
            return removed.size() + inserted.size() + (hits.size() + hitLengths.size()) * sizeof(size_t) +
                   removedTags.size();
        }
        void Wipe();
        // Where each hit's bytes begin in removed, and where the last ends.
        std::vector<size_t> RemovedOffsets() const;
    };

    // The one primitive edit; tags give the kinds of the breaks in text, as an undo step has them.
    void Replace(size_t from, size_t to, std::string_view text, std::string_view tags = {});
    // The tags of the breaks in [from, to), as an undo step keeps them.
    std::string TagsIn(size_t from, size_t to) const;
    // A run of deletions takes [from, to) into its removed text, before or after it.
    void JoinTags(UndoStep& run, size_t from, size_t to, bool before);
    void MoveGap(size_t pos);
    // Storage [from, to) is about to be overwritten: a frozen text still to be read keeps it.
    void Overwriting(size_t from, size_t to) {
        if (frozen_)
            KeepFrozen(from, to);
    }
    void KeepFrozen(size_t from, size_t to);
    bool EnsureGap(size_t needed);
    void Notify(const Change& change) const;
    void WipeAll();
    // The last step, when the edit at hand may join it.
    UndoStep* Joinable(EditKind kind);
    void Record(UndoStep step);
    void Grew(size_t bytes); // the last step grew
    void TrimHistory();
    // Replaces oldLengthOf(i) bytes by textOf(i) at each hit, front to back: at positions[i],
    // shifted by what the replacements before it changed when positions are in the text before
    // them all.
    bool ReplaceEach(const std::vector<size_t>& positions, bool shifted,
                     const std::function<size_t(size_t)>& oldLengthOf,
                     const std::function<std::string_view(size_t)>& textOf);

    ByteBlock block_;
    uint8_t* data_ = nullptr;
    size_t gapStart_ = 0;
    size_t gapEnd_ = 0;
    size_t length_ = 0;
    size_t anchor_ = 0;
    size_t caret_ = 0;
    bool modified_ = false;
    bool batch_ = false; // one notification for a whole ReplaceAll
    std::deque<UndoStep> undo_, redo_;
    size_t undoBytes_ = 0;
    size_t undoBudget_ = kUndoBudget;
    bool joinable_ = false; // the last step may take the next keystroke
    // Each step gets an id; savedAt_ is the id of the newest step to undo when the text was
    // saved (base_ when there was none): the history is back at that point when they meet.
    uint64_t nextId_ = 0, base_ = 0, savedAt_ = 0;
    uint64_t HistoryPoint() const { return undo_.empty() ? base_ : undo_.back().id; }
    FormatListener formatListener_;
    void ApplyFormatStep(const UndoStep& step, bool undo);
    PositionIndex lineStarts_; // starts of lines 1 to n-1, tagged with their break's kind
    size_t ownKinds_ = 0;      // breaks with a kind of their own
    Listener listener_;
    Listener before_;
    LongMoveListener longMove_;
    std::shared_ptr<FrozenText> frozen_;
    SecureBuffer seams_; // a long move's scratch (ShiftBytes)
};

} // namespace qv
