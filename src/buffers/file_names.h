#pragma once

#include <string>

// Names of the files a save writes: where a chain of symbolic links leads, the folder and the
// last component of a path, fresh names beside a file, and making a name last.
namespace qv {

// The file a save must write: path itself, or where its chain of symbolic links leads, also
// when the last link is dangling (it names the file to create). Empty, with errno, for a loop.
std::string ResolveLinks(std::string path);

// The folder path lies in: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);
// The last component of path.
std::string NameOf(const std::string& path);

// A new file of a fresh name in folder, "." + name + "." + 8 hex digits + suffix, created
// exclusively with mode; -1 with errno when none can be made.
int CreateFresh(const std::string& folder, std::string name, const char* suffix, unsigned mode,
                std::string& path);

// Gives the unnamed (O_TMPFILE) file open as fd the name path; 0, or -1 with errno.
int LinkUnnamed(int fd, const std::string& path);

// Makes the names in folder (a rename, a link, a removal) survive a crash.
void SyncFolder(const std::string& folder);

} // namespace qv
