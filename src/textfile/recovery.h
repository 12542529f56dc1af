#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "buffers/split_text.h"
#include "textfile/file_state.h"

namespace qv {

// Snapshots of modified documents, so that a crash, a kill or a power cut loses no typed text.
// A snapshot is a private folder (STEM) in the recovery folder holding info, and a private text
// folder holding NAME: STEM/text for an untitled document, and for a named one a hidden folder
// beside the file, so that its text never leaves the file's own file system (a file in memory
// stays in memory, a file on an encrypted volume on the volume). NAME is the text under the
// document's own name (UTF-8, each break as its own kind, each kept byte as itself; for an ETXT, age or
// OpenPGP document sealed as the document is, under the same key material, so that no plaintext reaches the
// disk and opening it needs the same secret, asked for by the document's name), and info, what the document
// is and which process wrote it. The info is written last: without it, a snapshot is incomplete and never
// offered.
struct Snapshot {
    std::string stem;
    std::string name; // the document's file, or empty for an untitled one
    std::string textFolder;
    int encodingFormat = kEncAscii, payloadEncoding = kEncAscii, lineBreak = kBreakLF, lineFormat = kLineLF;
    std::string codePage; // its name, or empty
    int64_t pid = 0;
    uint64_t started = 0; // the process's start, in clock ticks after boot
    int64_t written = 0;  // seconds since the epoch
    bool Sealed() const {
        return encodingFormat == kEncEtxt || encodingFormat == kEncAge || encodingFormat == kEncOpenPgp;
    }
    std::string TextPath() const;
};

// $XDG_STATE_HOME/quillvane/recovery (~/.local/state/... by default), made private (0700) when
// missing. Empty when it cannot be made or is no private folder of this user's.
std::string RecoveryFolder();

// This process's snapshot number n in folder.
std::string SnapshotStem(const std::string& folder, int n);

// Where the text of the snapshot at stem of a document of that name goes.
std::string SnapshotTextFolder(const std::string& stem, const std::string& name);
// And where its text lies there.
std::string SnapshotTextPath(const std::string& stem, const std::string& name);

// Writes a snapshot of the document (state: its formats and key material) at stem, replacing
// the one there whole or not at all. False, with error set, when it cannot be written (also
// where the file's folder cannot hold it); an encrypted document without its key material
// writes nothing.
bool WriteSnapshot(const std::string& stem, const FileState& state, const TextInput& text,
                   const std::string& name, const char*& error);
// What WriteSnapshot reads of a document's state (its formats and key material), copied into a
// fresh state for a writer on another thread. False when memory runs out.
bool CopySnapshotState(const FileState& from, FileState& to);
void RemoveSnapshot(const std::string& stem);

// The complete snapshots in folder left by processes that are gone, newest first.
std::vector<Snapshot> OrphanedSnapshots(const std::string& folder);

// Gives a snapshot to this process under stem (renamed: no copy of its text is made).
bool AdoptSnapshot(const Snapshot& snapshot, const std::string& stem);

} // namespace qv
