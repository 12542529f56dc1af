#include "buffers/file_attributes.h"

#include <cerrno>
#include <cstring>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qv {

bool CarryAttributes(const std::string& from, int to) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0)
        return false;
    // The owner and group first: changing them clears the set-user-ID and set-group-ID bits,
    // which the mode then puts back.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(to, st.st_uid, st.st_gid) != 0)
        return false;
    if (::fchmod(to, st.st_mode & 07777) != 0)
        return false;
    // The ACL, also a plain one: it takes away what a default ACL of the folder gave the new
    // file.
    if (acl_t acl = ::acl_get_file(from.c_str(), ACL_TYPE_ACCESS)) {
        const int set = ::acl_set_fd(to, acl);
        ::acl_free(acl);
        if (set != 0 && errno != ENOTSUP)
            return false;
    } else if (errno != ENOTSUP) {
        return false;
    }
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    std::string names(static_cast<size_t>(size), '\0');
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size < 0)
        return false;
    names.resize(static_cast<size_t>(size));
    std::string value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        if (std::strcmp(name, "system.posix_acl_access") == 0)
            continue; // carried over above
        const ssize_t n = ::getxattr(from.c_str(), name, nullptr, 0);
        if (n < 0)
            return false;
        value.resize(static_cast<size_t>(n));
        const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) != 0)
            return false;
    }
    return true;
}

} // namespace qv
