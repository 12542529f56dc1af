// Opening a file in two steps: a large plain file shows its opening stretch at once, its rest is
// read on a thread of its own, and everything that needs the whole text waits for it.
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include "app/background_load.h"
#include "app/main_form.h"
#include "textfile/messages.h"

namespace qv {

namespace {

// Smaller files are read whole in less time than the window takes to show.
uint64_t openingMinSize = 32u << 20;
// A few thousand lines: the first screens, and room to edit near the top.
size_t openingMaxBytes = 1u << 20;

} // namespace

void TfrmMain::SetOpeningSizes(uint64_t minSize, size_t maxBytes) {
    openingMinSize = minSize;
    openingMaxBytes = maxBytes;
}

bool TfrmMain::LoadDocument(const QString& path, const ForcedEncoding* forced, bool* noMemory) {
    SettleLoad();
    if (noMemory)
        *noMemory = false;
    // The text read, into the editor; when the editor has no room for it, its text stays.
    auto toEditor = [this, noMemory] {
        if (StreamToEditor())
            return true;
        State.LastError = msg::kNoMemory;
        if (noMemory)
            *noMemory = true;
        return false;
    };
    const std::string local = QFile::encodeName(path).toStdString();
    bool prepared = false;
    if (!forced) { // what the user asked to read as is read whole
        switch (OpenStretch(State, FilePrompts(), local, openingMinSize, openingMaxBytes)) {
        case Opening::Failed:
            return false;
        case Opening::Whole:
            prepared = true;
            break;
        case Opening::Stretch: {
            const TextStream& stream = State.TextStream;
            std::string opening(reinterpret_cast<const char*>(stream.Data()), stream.Size());
            if (!toEditor())
                return false;
            openingLength_ = Editor->TextLength();
            // The scroll range reckons the rows of the rest from those of the stretch.
            const double rest = State.Stamp.size > opening.size() && !opening.empty()
                                    ? double(State.Stamp.size - opening.size()) / double(opening.size())
                                    : 0.0;
            const double rows = rest * static_cast<double>(Editor->LineCount());
            load_ = std::make_unique<BackgroundLoad>(local, std::move(opening), nullptr, [this] {
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (load_ && load_->Finished())
                            SettleLoad();
                    },
                    Qt::QueuedConnection);
            });
            Editor->AwaitRest(static_cast<size_t>(std::min(rows, double(INT_MAX / 2))),
                              [this] { SettleLoad(); });
            return true;
        }
        }
    }
    if (!LoadTextFile(State, FilePrompts(), local, forced, prepared))
        return false;
    return toEditor();
}

void TfrmMain::SettleLoad() {
    if (!load_ || settling_)
        return;
    settling_ = true;
    WaitForLoad(*load_);
    std::unique_ptr<BackgroundLoad> load = std::move(load_);
    TakeLoad(*load);
    settling_ = false;
}

void TfrmMain::WaitForLoad(BackgroundLoad& load) {
    load.Go();
    if (load.Finished())
        return;
    ShowBusy(QStringLiteral("Opening... Please wait..."));
    // The window keeps drawing; the keys and the mouse wait, as behind any busy window.
    while (!load.Finished()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    HideBusy();
}

void TfrmMain::TakeLoad(BackgroundLoad& load) {
    BackgroundLoad::Result* r = &load.Take();
    if (!Editor->RestPending())
        return; // the stretch is no longer on screen: another text took its place
    const bool edited = Editor->Modified() || Editor->CanUndo() || Editor->CanRedo();
    std::unique_ptr<BackgroundLoad> again;
    if (r->loaded && (r->binary || !r->continues) && edited) {
        // The user has edited the stretch as it read: the whole file is read the same way, so
        // every byte stays where it was shown (Reopen with Encoding reads it otherwise).
        const ForcedEncoding utf8{kEncUtf8N, nullptr};
        again = std::make_unique<BackgroundLoad>(r->state.Path, load.OpeningText(), &utf8, nullptr);
        WaitForLoad(*again);
        r = &again->Take();
        if (r->loaded && !r->continues) { // the file changed since its stretch was read
            AbandonLoad(msg::kReadError, edited);
            return;
        }
    } else if (r->loaded && r->binary) {
        // Asked now as it would have been before any text showed.
        if (prompts_->Ask(QuestionKind::Warning, Buttons::YesNo, msg::kAskBinary) == Answer::No) {
            AbandonLoad(msg::kCanceled, false);
            return;
        }
    }
    if (!r->loaded) {
        AbandonLoad(r->state.LastError, edited);
        return;
    }
    bool ok = false;
    if (r->continues) {
        ok = Editor->ContinueText(r->text, openingLength_);
    } else { // read otherwise than the stretch, which nobody edited: the whole text replaces it
        Editor->SetText("", kBreakCRLF);
        ok = Editor->ContinueText(r->text, 0);
    }
    if (!ok) {
        AbandonLoad(msg::kNoMemory, edited);
        return;
    }
    State.LineFormat = r->state.LineFormat;
    State.EncodingFormat = r->state.EncodingFormat;
    State.LineBreak = r->state.LineBreak;
    State.CodePage = r->state.CodePage;
    // The stamp stays the one taken before the stretch was read: a change made since then is
    // asked about before a save.
    ShowStatus(StatusPanel[0]->text());
    UpdateCaption();
    ScheduleRecoverySnapshot();
}

void TfrmMain::AbandonLoad(const char* error, bool edited) {
    Editor->StopAwaitingRest();
    const QString name = CurrentFileName;
    // Never saved over the file, whose rest is not here.
    HasFileName = false;
    CurrentFileName = QStringLiteral("Untitled");
    State.Stamp = {};
    if (!edited) {
        Editor->SetModified(false);
        Editor->SetText("", kBreakCRLF);
        State.LineBreak = kBreakLF;
        State.LineFormat = kLineLF;
        State.EncodingFormat = kEncAscii;
        State.CodePage = nullptr;
    }
    UpdateCaption();
    ShowStatus(QString::fromLatin1(error));
    if (std::strcmp(error, msg::kCanceled) != 0) {
        std::string text = std::string(error) + "\n\n" + QFile::encodeName(name).toStdString();
        if (edited)
            text += "\n\nThe text shown stays, as a new document.";
        prompts_->Ask(QuestionKind::Error, Buttons::Ok, text);
    }
    ScheduleRecoverySnapshot();
}

} // namespace qv
