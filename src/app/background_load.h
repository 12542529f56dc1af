#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "text/text_buffer.h"
#include "textfile/file_state.h"
#include "textfile/textfile.h"

namespace qv {

// The whole of a large file, read by the usual rules on a thread of its own while the window
// shows its opening stretch (OpenStretch). The thread asks nothing: a question the file would
// raise (whether to load binary content) is noted for the window to ask when it takes the
// result.
class BackgroundLoad {
public:
    struct Result {
        FileState state; // the formats, the stamp, LastError
        bool loaded = false;
        bool binary = false;    // the binary question came up
        bool continues = false; // the text begins with the opening stretch, byte for byte
        TextBuffer text;
    };

    // path: as OpenStretch prepared it; opening: the stretch as TextStream held it; forced: read
    // in that encoding. done runs on the thread when the result is ready.
    BackgroundLoad(std::string path, std::string opening, const ForcedEncoding* forced,
                   std::function<void()> done);
    ~BackgroundLoad(); // stops the reading and waits for the thread
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

    bool Finished() const { return finished_.load(); }
    // Lets the reading begin: the thread waits for this (a fifth of a second at most), so that
    // the window draws its first screen with both cores its own.
    void Go() { go_.store(true); }
    // Stops the reading where it is and waits for the thread; an unfinished result is then of
    // no use.
    void Abandon();
    // While held (5 s at most), loads do not finish, so that a test can act before the rest
    // comes.
    static void HoldForTest(bool hold);
    // Waits for the thread and hands over its result.
    Result& Take();
    // The opening stretch it compares the text with; a secret is never in it (plain files only).
    const std::string& OpeningText() const { return opening_; }

private:
    void Run(const ForcedEncoding* forced);

    std::string path_;
    std::string opening_;
    ForcedEncoding forced_;
    bool hasForced_ = false;
    std::function<void()> done_;
    Result result_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> go_{false};
    std::thread thread_;
};

} // namespace qv
