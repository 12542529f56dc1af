#pragma once

namespace qv {

// Guards a file being written in place whose old bytes lie complete in a copy: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGBUS put them back through the file's descriptor, from the copy's own
// descriptor, and remove the copy, before the program ends. One object owns one guarded write.
class InPlaceGuard {
public:
    InPlaceGuard() = default;
    ~InPlaceGuard() { Release(); }
    InPlaceGuard(const InPlaceGuard&) = delete;
    InPlaceGuard& operator=(const InPlaceGuard&) = delete;

    // fd: the file written; copyFd: its complete copy, named copyPath; mode, when not 0, is put
    // back with the bytes. False when the write cannot be guarded (every slot taken, a path too
    // long): then it must not begin.
    bool Hold(int fd, int copyFd, const char* copyPath, unsigned mode);
    // The write is over (finished, or undone by its writer): no signal puts anything back now.
    // Waits for a restore that a signal began on another thread.
    void Release();
    bool Held() const { return slot_ >= 0; }

    // Around each write through fd, on any thread: false once a signal has begun to put the old
    // bytes back, and the write must not be made. A restore waits for every write begun.
    bool BeginWrite();
    void EndWrite();

private:
    int slot_ = -1;
};

// For the ending signals' handler, with those signals blocked: each guarded file's old bytes
// back from its copy once every write through it has stopped, and the copy removed. Only calls
// that are safe in a signal handler.
void RestoreGuardedWrites();

} // namespace qv
