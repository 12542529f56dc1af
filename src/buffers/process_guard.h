#pragma once

namespace qv {

// Keeps secrets in memory and plaintext off the disk for a whole program: no core file, not
// dumpable (so not readable by another process of the same user through /proc or ptrace), and
// SIGXFSZ ignored, so a file size limit is the write error EFBIG, reported, never a kill that
// leaves a half-written file behind. Called first thing by each program.
void HardenProcess();

// Overwrites the stack that the calls made so far used below the caller's frame: a decrypted
// byte or a key left in a returned function's locals stays there until something else is
// written over it. Called on the way out, after the work.
void WipeUsedStack();

// A named temporary file that SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGBUS remove before the
// program ends, for file systems without unnamed temporary files. Register returns a slot for
// Unregister; -1 when every slot is taken.
int RegisterTemporaryFile(const char* path);
void UnregisterTemporaryFile(int slot);

// The handler of those signals: guarded in-place writes put back (see InPlaceGuard), then the
// named temporary files removed, errno kept, with every one of them blocked meanwhile; then an
// earlier handler runs, and ours stays, or the signal's default action ends the program. Put
// back in front where another was set since; false when it could not be installed for them all.
bool InstallEndingSignalHandlers();

// Waits a millisecond, safely inside a signal handler: for a handler that waits on another.
void PauseInHandler();

// A mapped file that another program cuts short raises SIGBUS where it is read past its new
// end. From here on, that ends the program with message on standard error and status, after
// the named temporary files are removed: no output is linked in.
void ExitOnBusError(const char* message, int status);

} // namespace qv
