#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "text/frozen_text.h"
#include "textfile/file_state.h"

namespace qv {

// A recovery snapshot written on a thread of its own from a frozen text (TextBuffer::Freeze)
// while the window goes on editing: the window's share is the freeze and a copy of the
// document's key material, never the text itself.
class BackgroundSnapshot {
public:
    // done runs on the thread once the snapshot is written or has failed.
    BackgroundSnapshot(std::string stem, std::unique_ptr<FileState> state, std::shared_ptr<FrozenText> text,
                       std::string name, std::function<void()> done);
    ~BackgroundSnapshot(); // gives the text up and waits for the thread
    BackgroundSnapshot(const BackgroundSnapshot&) = delete;
    BackgroundSnapshot& operator=(const BackgroundSnapshot&) = delete;

    bool Finished() const { return finished_.load(); }
    // Waits for the thread: true when the snapshot was written whole. Otherwise overtaken says
    // whether edits took the text away first, which is no fault of the disk's.
    bool Wait(bool& overtaken);
    // Gives the text up and waits: the snapshot there before stays as it was.
    void Abandon();
    // While held (5 s at most), writing waits before its first byte, so that a test can edit
    // the text meanwhile.
    static void HoldForTest(bool hold);

private:
    std::string stem_, name_;
    std::unique_ptr<FileState> state_;
    std::shared_ptr<FrozenText> text_;
    std::function<void()> done_;
    bool written_ = false;
    const char* error_ = "";
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

} // namespace qv
