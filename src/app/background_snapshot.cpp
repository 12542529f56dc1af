#include "app/background_snapshot.h"

#include <chrono>

#include "textfile/recovery.h"

namespace qv {

namespace {
std::atomic<bool> held{false};
} // namespace

BackgroundSnapshot::BackgroundSnapshot(std::string stem, std::unique_ptr<FileState> state,
                                       std::shared_ptr<FrozenText> text, std::string name,
                                       std::function<void()> done)
    : stem_(std::move(stem)), name_(std::move(name)), state_(std::move(state)), text_(std::move(text)),
      done_(std::move(done)) {
    thread_ = std::thread([this] {
        // A test's hold lasts 5 s at most, so that no test can hang here.
        for (int i = 0; i < 5000 && held.load() && !text_->GivenUp(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        written_ = WriteSnapshot(stem_, *state_, TextInput(*text_), name_, error_);
        state_.reset(); // the key material's copy goes as soon as it is used
        finished_.store(true);
        if (done_)
            done_();
    });
}

BackgroundSnapshot::~BackgroundSnapshot() { Abandon(); }

bool BackgroundSnapshot::Wait(bool& overtaken) {
    if (thread_.joinable())
        thread_.join();
    overtaken = !written_ && text_->GivenUp();
    return written_;
}

void BackgroundSnapshot::Abandon() {
    text_->GiveUp();
    if (thread_.joinable())
        thread_.join();
}

void BackgroundSnapshot::HoldForTest(bool hold) { held.store(hold); }

} // namespace qv
