#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

// A scratch GnuPG home for a test's life (GNUPGHOME points at it), with Alice's and Bob's keys:
// ed25519 with cv25519 encryption subkeys, no passphrase, ultimately trusted as one's own keys
// are. gpg itself, with this home, is at hand through Gpg(). The agent it started is stopped
// and the home removed at the end.
class GnupgHome {
public:
    explicit GnupgHome(std::vector<std::string> people = {"Alice", "Bob"}) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvgpg.XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
        ::chmod(path_.c_str(), 0700);
        if (const char* old = std::getenv("GNUPGHOME"))
            old_ = old, hadOld_ = true;
        ::setenv("GNUPGHOME", path_.c_str(), 1);
        // A passphrase's key derivation as cheap as gpg allows: the tests make many files.
        std::FILE* conf = std::fopen((path_ + "/gpg.conf").c_str(), "w");
        if (conf) {
            std::fputs("s2k-count 65536\n", conf);
            std::fclose(conf);
        }
        for (const std::string& name : people)
            AddKey(name);
    }
    ~GnupgHome() {
        // The agent ends, and the folder of its sockets under the runtime folder goes with it.
        if (std::system("gpgconf --kill all >/dev/null 2>&1; gpgconf --remove-socketdir >/dev/null 2>&1") !=
            0) {
            // the agent goes with its home in any case
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (hadOld_)
            ::setenv("GNUPGHOME", old_.c_str(), 1);
        else
            ::unsetenv("GNUPGHOME");
    }
    GnupgHome(const GnupgHome&) = delete;
    GnupgHome& operator=(const GnupgHome&) = delete;

    const std::string& path() const { return path_; }
    static std::string Email(const std::string& name) {
        std::string e;
        for (char c : name)
            e += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return e + "@example.org";
    }
    static std::string UserId(const std::string& name) { return name + " Test <" + Email(name) + ">"; }

    // A key of one's own, without a passphrase; expires: gpg's expiry ("never", "1d").
    void AddKey(const std::string& name, const std::string& expires = "never",
                const std::string& extra = "") {
        Gpg(extra + " --passphrase '' --quick-gen-key '" + UserId(name) + "' future-default default " +
            expires);
    }
    // The primary key's fingerprint and the encryption subkey's long id, as gpg lists them.
    std::string Fingerprint(const std::string& name) { return Field(name, "fpr", 9, 0); }
    std::string SubkeyId(const std::string& name) { return Field(name, "sub", 4, 0); }

    // gpg in batch mode with this home; its exit status. Output, when given, gets its standard
    // output; LastError() its messages.
    int Gpg(const std::string& args, std::string* output = nullptr) const {
        const std::string command = "gpg --batch --yes --quiet --no-tty " + args + " 2>'" + ErrorFile() + "'";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p)
            return -1;
        std::string out;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        const int status = ::pclose(p);
        if (output)
            *output = out;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What the last Gpg() wrote on its standard error, for a failure's message.
    std::string LastError() const {
        std::string text;
        if (std::FILE* f = std::fopen(ErrorFile().c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

    // What gpg decrypts the file at path to (with passphrase, when given), or "(gpg failed)".
    std::string Decrypt(const std::string& path, const std::string& passphrase = "") const {
        std::string out;
        const std::string pass =
            passphrase.empty() ? "" : "--pinentry-mode loopback --passphrase '" + passphrase + "' ";
        return Gpg(pass + "--decrypt '" + path + "'", &out) == 0 ? out : "(gpg failed)";
    }

private:
    std::string ErrorFile() const { return path_ + "/gpg-errors"; }
    // Field k (from 0) of the n-th line of kind in gpg's colon listing of name's key.
    std::string Field(const std::string& name, const std::string& kind, size_t k, size_t n) {
        std::string listing;
        Gpg("--with-colons --list-keys " + Email(name), &listing);
        std::istringstream lines(listing);
        size_t seen = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(kind + ":", 0) != 0 || seen++ != n)
                continue;
            std::vector<std::string> fields;
            std::istringstream f(line);
            for (std::string x; std::getline(f, x, ':');)
                fields.push_back(x);
            return k < fields.size() ? fields[k] : std::string();
        }
        return {};
    }

    std::string path_, old_;
    bool hadOld_ = false;
};

} // namespace qv::test
