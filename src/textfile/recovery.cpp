/*
 * Keeps a recoverable copy of each modified document on disk and finds the copies whose process
 * has ended. WriteSnapshot stores the text first and then a small info file that records where the
 * text lies, what formats the document had and which process wrote it. The other functions start
 * from that info: OrphanedSnapshots parses it and compares process start times, while
 * RemoveSnapshot uses it to find the text folder to delete. The order of writes and deletions
 * matters throughout, because a crash may fall between any two of them.
 */
#include "textfile/recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/file_names.h"
#include "buffers/regular_file.h"
#include "buffers/safe_file.h"
#include "crypto/age.h"
#include "crypto/openpgp.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

// When a process began, in clock ticks after boot (field 22 of /proc/PID/stat); 0 when it is
// gone, also when it is only a zombie that its parent has yet to reap (an editor killed from a
// shell's background job). With the pid, it names a process uniquely: a pid used again starts
// later.
uint64_t ProcessStart(int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    // The name stands in parentheses and may itself contain spaces or a closing one, so the last
    // one in the line is taken. Two characters on is field 3, the state letter.
    const size_t close = stat.rfind(')'); // the command's name may hold anything
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X')
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // Skips fields 3 to 21, which is 19 reads, so that the next read is field 22. On a line that
    // is too short the read fails and the result is 0, the same as for a process that is gone.
    for (int i = 3; i < 22 && rest >> field;)
        ++i;
    uint64_t started = 0;
    rest >> started;
    return started;
}

// Two lowercase digits per byte, so a path with a line break or odd bytes still fits on one line
// of the info: "A/" becomes "412f". The loop takes unsigned bytes because a negative char would
// index before the digits.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The reverse of Hex. An empty input succeeds with an empty result, which is how an untitled
// document's name is read back. After a failure the output may hold the bytes decoded so far.
bool FromHex(const std::string& hex, std::string& out) {
    if (hex.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        out += static_cast<char>(v);
    }
    return true;
}

// Reads "key value" lines in any order and skips keys it does not know. The caller must have set
// s.stem, from which the default text folder is made. Succeeds only with the exact first line, a
// name that decodes and a positive pid; the other fields keep their defaults when absent.
bool ParseInfo(const std::string& path, Snapshot& s) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line) || line != "quillvane-recovery 1")
        return false;
    bool named = false;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        // Only the first space separates, so a value may contain more of them. A number that
        // cannot be read becomes 0, which for the pid makes the whole info fail at the end.
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        const long long n = std::atoll(value.c_str());
        if (key == "pid")
            s.pid = n;
        else if (key == "started")
            s.started = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "written")
            s.written = n;
        else if (key == "encoding")
            s.encodingFormat = static_cast<int>(n);
        else if (key == "payload")
            s.payloadEncoding = static_cast<int>(n);
        else if (key == "break")
            s.lineBreak = static_cast<int>(n);
        else if (key == "format")
            s.lineFormat = static_cast<int>(n);
        else if (key == "codepage")
            s.codePage = value == "-" ? std::string() : value;
        else if (key == "name")
            named = FromHex(value, s.name);
        else if (key == "text" && !FromHex(value, s.textFolder))
            return false;
    }
    // An untitled document's info has no text line; its text lies under the stem, wherever that
    // has been moved since.
    if (s.textFolder.empty())
        s.textFolder = s.stem + "/text";
    return named && s.pid > 0;
}

// The text folder an info records: only a private folder of ours is believed.
std::string RecordedTextFolder(const std::string& stem) {
    // The result is later emptied and deleted by callers, so the path in the info is checked
    // first. lstat does not follow a symbolic link, so a link in place of the folder is refused,
    // as is a folder owned by another user. Empty means there is no folder to act on.
    Snapshot s;
    s.stem = stem;
    struct stat st {};
    if (!ParseInfo(stem + "/info", s) || ::lstat(s.textFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return {};
    return s.textFolder;
}

// The name of the text file inside its folder. The fallback covers an untitled document and names
// that would mean the folder itself or its parent.
std::string TextName(const std::string& name) {
    const std::string last = LastComponent(name);
    return last.empty() || last == "." || last == ".." ? std::string("Untitled") : last;
}

// Empties a folder of plain files and removes it.
void RemoveFolder(const std::string& path) {
    // Does not descend: a subfolder cannot be unlinked, so it stays and the final rmdir then fails
    // too. A path that does not exist is passed over without an error.
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((path + "/" + e->d_name).c_str());
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

} // namespace

// Built with the same TextName as in WriteSnapshot, so both arrive at the same file from the same
// document name.
std::string Snapshot::TextPath() const {
    return textFolder + "/" + TextName(name);
}

// For stem ".../recovery/4711-98765-2" and the file "/home/u/notes.txt" this gives
// "/home/u/.quillvane-recovery-4711-98765-2". Links are resolved first, so that the folder lies
// beside the real file rather than beside a link to it; if that yields nothing, the name is used
// as given. The stem's last part keeps two documents in one folder apart.
std::string SnapshotTextFolder(const std::string& stem, const std::string& name) {
    if (name.empty())
        return stem + "/text";
    const std::string target = ResolveLinks(name);
    return FolderOf(target.empty() ? name : target) + "/.quillvane-recovery-" + LastComponent(stem);
}

std::string RecoveryFolder() {
    const std::string ours = UserStateFolder();
    if (ours.empty())
        return {};
    const std::string folder = ours + "/recovery";
    return PrivateFolder(folder) ? folder : std::string();
}

// The start time stands beside the pid, as in "4711-98765-2", so a later process that gets the
// same pid does not land on an old snapshot.
std::string SnapshotStem(const std::string& folder, int n) {
    const int64_t pid = ::getpid();
    return folder + "/" + std::to_string(pid) + "-" + std::to_string(ProcessStart(pid)) + "-" +
           std::to_string(n);
}

std::string SnapshotTextPath(const std::string& stem, const std::string& name) {
    return SnapshotTextFolder(stem, name) + "/" + TextName(name);
}

// The steps are: make the folders, write the text in the form the document's format calls for,
// clear older texts, write the info, and last remove a text folder no longer used. The error is
// preset, so the early returns carry one.
bool WriteSnapshot(const std::string& stem, const FileState& state, const TextInput& text,
                   const std::string& name, const char*& error) {
    error = msg::kCannotWrite;
    const std::string folder = SnapshotTextFolder(stem, name);
    // A named document's folder first: where it cannot hold the text, nothing is made.
    if ((!name.empty() && !PrivateFolder(folder)) || !PrivateFolder(stem) || !PrivateFolder(folder))
        return false;
    // Read now, because the info that names the previous text folder is replaced further down.
    const std::string before = RecordedTextFolder(stem);
    const std::string textPath = folder + "/" + TextName(name);
    std::string reason;
    bool ok = false;
    // The text as UTF-8, each break as its own kind and each kept byte as itself: read back as
    // UTF-8, it is the same text.
    if (state.EncodingFormat == kEncEtxt) {
        ok = SealEtxt(textPath, state.CurrentPassphrase.view(), state.CurrentKeyFile, text, kEncUtf8N,
                      nullptr, state.LineBreak, &reason, error);
    } else if (state.EncodingFormat == kEncAge) {
        if (!state.AgeSealed)
            return false;
        ok = SealAgeTo(textPath, text, kEncUtf8N, nullptr, state.LineBreak, nullptr, state.AgeSealed.get(),
                       error);
    } else if (state.EncodingFormat == kEncOpenPgp) {
        if (!state.OpenPgpSealed || state.OpenPgpSealed->Empty())
            return false;
        // Opened by a key, a file whose passphrase beside it nobody gave is recovered by the key.
        openpgp::SealedFor to = *state.OpenPgpSealed;
        // Only the local copy is changed: the document still asks for the passphrase when it is
        // saved.
        if (to.passphrase && state.CurrentPassphrase.view().empty() && !to.keyIds.empty())
            to.passphrase = false;
        ok = SealOpenPgpTo(textPath, text, kEncUtf8N, nullptr, state.LineBreak, to,
                           state.CurrentPassphrase.view(), error);
    } else {
        // Plain documents go through a writer that puts the new text in place only at Commit, in a
        // file created with the private mode.
        SafeFileWriter file;
        ok = file.Open(textPath, kPrivateFileMode) &&
             WriteTextAs(file, text, kEncUtf8N, nullptr, state.LineBreak, error) && file.Commit();
    }
    if (!ok) {
        // rmdir removes only an empty folder, and the one that held the previous snapshot is not
        // even tried.
        if (before != folder)
            ::rmdir(folder.c_str()); // made for nothing
        return false;
    }
    // A document saved under another name since leaves its older snapshot behind: gone now.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.' && TextName(name) != e->d_name)
                ::unlink((folder + "/" + e->d_name).c_str());
        ::closedir(dir);
    }
    const int64_t pid = ::getpid();
    // The encoding, break and code page recorded are the document's own, although the text beside
    // them is stored as UTF-8, so that they can be given back to it. The text folder is written
    // only for a named document; ParseInfo derives the other.
    std::string info = "quillvane-recovery 1\npid " + std::to_string(pid) + "\nstarted " +
                       std::to_string(ProcessStart(pid)) + "\nwritten " + std::to_string(std::time(nullptr)) +
                       "\nencoding " + std::to_string(state.EncodingFormat) + "\npayload " +
                       std::to_string(state.PayloadEncoding) + "\nbreak " + std::to_string(state.LineBreak) +
                       "\nformat " + std::to_string(state.LineFormat) + "\ncodepage " +
                       (state.CodePage ? state.CodePage->Name() : std::string("-")) + "\nname " + Hex(name) +
                       "\n" + (name.empty() ? std::string() : "text " + Hex(folder) + "\n");
    SafeFileWriter file;
    if (!file.Open(stem + "/info", kPrivateFileMode) || !file.Write(info.data(), info.size()) ||
        !file.Commit())
        return false;
    // Until the new info is in place, the old one still points to this folder, so it goes only
    // now. This happens when an untitled document gets a name, or a named one is saved to another
    // folder.
    if (!before.empty() && before != folder)
        RemoveFolder(before);
    return true;
}

// Key material gets buffers of its own, so the copy can be used while the original changes. After
// false the target may be partly filled and must not be used.
bool CopySnapshotState(const FileState& from, FileState& to) {
    to.EncodingFormat = from.EncodingFormat;
    to.PayloadEncoding = from.PayloadEncoding;
    to.LineBreak = from.LineBreak;
    to.LineFormat = from.LineFormat;
    // Only the pointer is copied: both states refer to the same code page, which must outlive
    // them.
    to.CodePage = from.CodePage;
    to.Path = from.Path;
    try {
        to.CurrentKeyFile = from.CurrentKeyFile;
        if (!to.CurrentPassphrase.Set(from.CurrentPassphrase.view()))
            return false;
        to.AgeSealed.reset();
        if (from.AgeSealed) {
            auto age = std::make_unique<age::SealedFor>();
            age->header = from.AgeSealed->header;
            const SecureBuffer& key = from.AgeSealed->fileKey;
            // An empty file key is left empty rather than allocated; allocation failure is
            // reported by the return value here, not by an exception.
            if (key.size()) {
                if (!age->fileKey.Allocate(key.size()))
                    return false;
                std::memcpy(age->fileKey.data(), key.data(), key.size());
            }
            to.AgeSealed = std::move(age);
        }
        to.OpenPgpSealed.reset();
        if (from.OpenPgpSealed)
            to.OpenPgpSealed = std::make_unique<openpgp::SealedFor>(*from.OpenPgpSealed);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void RemoveSnapshot(const std::string& stem) {
    // The text first: a crash between the two leaves an info that points nowhere, never a text
    // that nothing points to.
    const std::string folder = RecordedTextFolder(stem);
    if (!folder.empty())
        RemoveFolder(folder);
    ::unlink((stem + "/info").c_str());
    // Also clears a text under the stem when the info was missing or its folder was not accepted
    // above. The last rmdir succeeds only if nothing else is left in the stem.
    RemoveFolder(stem + "/text");
    ::rmdir(stem.c_str());
}

// Snapshots of running processes, this one included, are left out, as are incomplete ones. A
// folder that cannot be opened gives an empty list.
std::vector<Snapshot> OrphanedSnapshots(const std::string& folder) {
    std::vector<Snapshot> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        Snapshot s;
        s.stem = folder + "/" + e->d_name;
        if (!ParseInfo(s.stem + "/info", s))
            continue;
        // Only a text this user's editor wrote is offered: a folder others may write could hold
        // anything under the name.
        struct stat st {};
        // The text must be a regular file of this user with a single name: a symbolic link fails
        // the type test, and a second hard link fails the count.
        if (RecordedTextFolder(s.stem).empty() || ::lstat(s.TextPath().c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
            continue;
        // With 98765 recorded for pid 4711, a start of 98765 means the writer still runs. A start
        // of 120000 means the pid was given to another process, and 0 that none has it; in both
        // cases the snapshot is offered.
        const uint64_t started = ProcessStart(s.pid);
        if (started != 0 && started == s.started)
            continue; // its editor still runs
        out.push_back(std::move(s));
    }
    ::closedir(dir);
    std::stable_sort(out.begin(), out.end(),
                     [](const Snapshot& a, const Snapshot& b) { return a.written > b.written; });
    return out;
}

// An untitled document's text moves with the folder. A named one's stays in its hidden folder,
// which the info still names, and the next WriteSnapshot moves on from there. Until then the info
// also keeps the pid and start of the process that wrote it.
bool AdoptSnapshot(const Snapshot& snapshot, const std::string& stem) {
    if (snapshot.stem == stem)
        return true;
    // A folder cannot be renamed over one that is not empty, so whatever lies at the new stem is
    // removed first.
    RemoveSnapshot(stem);
    return ::rename(snapshot.stem.c_str(), stem.c_str()) == 0;
}

} // namespace qv
