#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

// The complete copy of a file that an in-place save makes before it writes the file, and
// finding it again after a save that did not finish.
namespace qv {

// Who a file is, whichever of its names it is opened by: its device and inode, and its birth
// time where the file system keeps one (0 where not), which tells it from a later file that was
// given the same inode.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t born = 0;
};
FileIdentity IdentityOf(int fd);

// Makes a complete copy of fd's file, on disk, beside target (or in the user's cache folder
// when target's folder is closed to us, inFolder false, and the cache folder is on the file's
// own file system), named for the file and carrying proof that this user's editor made it.
// The copy's descriptor, or -1 with errno.
int MakeCopy(int fd, const std::string& target, const FileIdentity& file, bool inFolder, std::string& name);

// The copy of the file a save of ours left behind, opened for reading: only a regular file with
// one link, the user's own, mode 0600, whose name proves under the user's secret that it was
// made for this file and is this copy. -1 when there is none; anything else is left alone.
int FindCopy(const std::string& target, const FileIdentity& file, std::string& name);

// Removes the copy named name, open as fd, where the name still leads to it; then syncs its
// folder.
void RemoveCopy(int fd, const std::string& name);

// Makes to hold exactly what from holds, on disk; false with errno.
bool CopyBack(int from, int to);

} // namespace qv
