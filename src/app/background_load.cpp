#include "app/background_load.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "textfile/messages.h"
#include "textfile/prompts.h"

namespace qv {

namespace {

std::atomic<bool> held{false};

// Notes the binary question, which the window asks itself once the result is in, and loads the
// content meanwhile; any other question (none comes for a plain file) is declined, so nothing
// here can ask again and again.
class NotingPrompts final : public Prompts {
public:
    bool binaryAsked = false;
    Answer Ask(QuestionKind, Buttons buttons, const std::string& text) override {
        if (text == msg::kAskBinary) {
            binaryAsked = true;
            return Answer::Yes;
        }
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    // The file was plain text when its stretch was read; one that turned into a container since
    // is not opened from here.
    bool ChooseKeyFile(const std::string&, std::string&) override { return false; }
    std::string AskPassphrase(const std::string&, size_t) override { return {}; }
};

} // namespace

BackgroundLoad::BackgroundLoad(std::string path, std::string opening, const ForcedEncoding* forced,
                               std::function<void()> done)
    : path_(std::move(path)), opening_(std::move(opening)), done_(std::move(done)) {
    if (forced) {
        forced_ = *forced;
        hasForced_ = true;
    }
    try {
        thread_ = std::thread([this] {
            // Not below the window's priority: once the user waits for the rest, other programs
            // must not starve it, and an unprivileged thread cannot take a lowered one back.
            for (int i = 0; i < 200 && !go_.load() && !stop_.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Run(hasForced_ ? &forced_ : nullptr);
        });
    } catch (const std::system_error&) {
        Run(hasForced_ ? &forced_ : nullptr); // no thread to be had: read here, and wait
    }
}

// A result nobody takes need not be read whole.
BackgroundLoad::~BackgroundLoad() { Abandon(); }

void BackgroundLoad::Run(const ForcedEncoding* forced) {
    NotingPrompts prompts;
    Result& r = result_;
    r.state.StopReading = &stop_;
    r.loaded = LoadTextFile(r.state, prompts, path_, forced, true);
    if (r.loaded) {
        r.binary = prompts.binaryAsked;
        const TextStream& stream = r.state.TextStream;
        r.continues = stream.Size() >= opening_.size() &&
                      (opening_.empty() || std::memcmp(stream.Data(), opening_.data(), opening_.size()) == 0);
        size_t size = 0;
        ByteBlock block = r.state.TextStream.TakeBlock(size);
        if (!r.text.SetText(std::move(block), size, r.state.LineBreak)) {
            r.loaded = false;
            r.state.LastError = msg::kNoMemory;
        }
    }
    // A test's hold lasts 5 s at most, so that no test can hang here.
    for (int i = 0; i < 5000 && held.load() && !stop_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished_.store(true);
    if (done_)
        done_();
}

void BackgroundLoad::HoldForTest(bool hold) {
    held.store(hold);
}

void BackgroundLoad::Abandon() {
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

BackgroundLoad::Result& BackgroundLoad::Take() {
    if (thread_.joinable())
        thread_.join();
    return result_;
}

} // namespace qv
