/*
 * Makes a new age identity or prints the recipients of an existing one, with RunKeygen sorting the
 * arguments before either job starts. Generate builds the complete text in memory, so a failed
 * generator leaves no file behind, and then sends it to standard output or through WriteNewFile.
 * Helpers report errors as message strings, where an empty one means success, and their callers
 * turn these into exit statuses.
 */
#include "cli/keygen_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "buffers/file_names.h"
#include "cli/tool_files.h"
#include "crypto/age.h"

namespace qv::cli {

namespace {

const char kUsage[] = "usage: quillvane-etxt keygen [--pq] [-o FILE]\n"
                      "       quillvane-etxt keygen -y FILE\n";

// The creation time as age-keygen writes it: RFC 3339, local time with its offset.
std::string CreatedNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[40], zone[8];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local); // +0100
    std::string z = zone;
    // strftime gives the offset without the colon that RFC 3339 wants: +0530 is split after its
    // third character into +05 and 30, then joined as +05:30. An offset of +0000 becomes Z.
    if (z == "+0000" || z.size() != 5)
        return std::string(stamp) + "Z";
    return std::string(stamp) + z.substr(0, 3) + ":" + z.substr(3);
}

bool WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // write may take fewer bytes than offered, so each round resumes at done. An interrupted
        // call is repeated, while zero counts as failure, since looping on it might never end.
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the identity file whole under path, never over a file there: it appears complete or
// not at all.
std::string WriteNewFile(const std::string& path, const std::string& text) {
    const std::string folder = FolderOf(path);
    // O_TMPFILE gives a file without a name in the target's own folder, ready to be linked there.
    // If the program dies midway, the half-written secret vanishes with the descriptor.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = fd >= 0;
    // Where no unnamed file can be had, the name is taken at once, and O_EXCL makes that fail if
    // anything already stands there.
    if (!unnamed)
        fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno == EEXIST ? Quoted(path) + " exists: an identity file is never written over"
                               : "cannot create " + Quoted(path) + ": " + std::strerror(errno);
    // The umask can narrow the mode given to open, so fchmod sets exactly 0600. fsync precedes the
    // link below, so an unnamed file gets its name only once its contents are flushed.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (ok && unnamed && LinkUnnamed(fd, path) != 0) {
        ok = false;
        error = errno;
    }
    ::close(fd);
    if (!ok) {
        // Only a named file needs removing, and O_EXCL has shown that this call created it; an
        // unnamed one goes at close.
        if (!unnamed)
            ::unlink(path.c_str());
        return error == EEXIST ? Quoted(path) + " exists: an identity file is never written over"
                               : "cannot write " + Quoted(path) + ": " + std::strerror(error);
    }
    SyncFolder(folder);
    return {};
}

int Generate(bool pq, const std::string& output) {
    age::SecretKey secret;
    std::string recipient;
    if (pq) {
        age::HybridKey key;
        if (!age::GenerateHybridIdentity(secret, key))
            return Fail(kExitFailure, "the random generator failed");
        recipient = age::EncodeHybridRecipient(key);
    } else {
        age::PublicKey key;
        if (!age::GenerateIdentity(secret, key))
            return Fail(kExitFailure, "the random generator failed");
        recipient = age::EncodeRecipient(key);
    }
    std::string text = "# created: " + CreatedNow() + "\n# public key: " + recipient + "\n" +
                       age::EncodeIdentity(secret) + "\n";
    int status = kExitOk;
    if (output.empty() || output == "-") {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            status = Fail(kExitFailure, "cannot write standard output");
    } else if (std::string e = WriteNewFile(output, text); !e.empty()) {
        status = Fail(kExitFailure, e);
    } else {
        std::fprintf(stderr, "Public key: %s\n", recipient.c_str());
    }
    // Reached after a failed write too, because the branches above set status instead of
    // returning; the text holds the secret key.
    OPENSSL_cleanse(text.data(), text.size());
    return status;
}

int Recipients(const std::string& path) {
    SecretFile lines;
    if (std::string e = ReadKeyLines(lines, path, "identity"); !e.empty())
        return Fail(kExitFailure, e);
    std::vector<age::SecretKey> ids;
    size_t bad = 0;
    if (!age::ParseIdentities(lines.View(), ids, &bad))
        return Fail(kExitFailure, Quoted(path) + " line " + std::to_string(bad) + " is no age identity");
    if (ids.empty())
        return Fail(kExitFailure, Quoted(path) + " holds no age identity this program can use");
    for (const age::SecretKey& id : ids)
        std::printf("%s\n", age::RecipientOf(id).c_str());
    return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailure, "cannot write standard output");
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "quillvane-etxt: %s\n%s", message.c_str(), kUsage);
    return kExitFailure;
}

} // namespace

int RunKeygen(int argc, char** argv) {
    bool pq = false;
    std::string output, convert;
    bool hasConvert = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pq") {
            pq = true;
        } else if (a == "-o" || a == "--output") {
            // An empty name is refused, which lets output.empty() mean that -o was not given, both
            // after this loop and in Generate.
            if (i + 1 >= argc || !*argv[i + 1])
                return Usage(a + " needs a file");
            output = argv[++i];
        } else if (a == "-y") {
            if (i + 1 >= argc || !*argv[i + 1])
                return Usage("-y needs an identity file");
            convert = argv[++i];
            hasConvert = true;
        } else {
            return Usage("unknown option '" + a + "' for keygen");
        }
    }
    if (hasConvert && (pq || !output.empty()))
        return Usage("-y takes no other option");
    return hasConvert ? Recipients(convert) : Generate(pq, output);
}

} // namespace qv::cli
