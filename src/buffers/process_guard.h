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

// A named temporary file that SIGINT, SIGTERM and SIGHUP remove before the program ends, for
// file systems without unnamed temporary files. Register returns a slot for Unregister; -1
// when every slot is taken.
int RegisterTemporaryFile(const char* path);
void UnregisterTemporaryFile(int slot);

// A file being written in place through fd, whose old bytes lie complete in the copy at
// backupPath: SIGINT, SIGTERM, SIGHUP and SIGBUS put them back (and mode, when not 0, with them)
// and remove the copy before the program ends. Register returns a slot for Unregister; -1 when
// every slot is taken.
int RegisterInPlaceWrite(int fd, const char* backupPath, unsigned mode);
void UnregisterInPlaceWrite(int slot);

// A mapped file that another program cuts short raises SIGBUS where it is read past its new
// end. From here on, that ends the program with message on standard error and status, after
// the named temporary files are removed: no output is linked in.
void ExitOnBusError(const char* message, int status);

} // namespace qv
