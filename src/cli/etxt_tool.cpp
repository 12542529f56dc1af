/*
 * Carries out the command line tool that seals, opens and describes encrypted files. RunEtxtTool
 * answers help, version and keygen itself, has ParseOptions check the rest of the command line as
 * a whole, refuses an output that is the input, and hands the options to Seal, Open or Info. Open
 * and Info tell the format from the content, trying age first, then OpenPGP, then ETXT. The
 * commands gather keys and passphrases before they open the output, and report success only after
 * Finish has succeeded. Passphrases are wiped as soon as the step that needs them is over.
 */
#include "cli/etxt_tool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "buffers/process_guard.h"
#include "buffers/regular_file.h"
#include "buffers/safe_file.h"
#include "buffers/text_stream.h"
#include "cli/keygen_command.h"
#include "cli/openpgp_commands.h"
#include "cli/passphrase_input.h"
#include "cli/tool_files.h"
#include "crypto/age.h"
#include "crypto/crypto.h"
#include "crypto/etxt.h"
#include "crypto/openpgp.h"
#include "quillvane_version.h"

namespace qv::cli {

namespace {

// Printed after each command line error as well as by --help, so it stays short; the longer
// kOptions follows it for --help only.
const char kUsage[] =
    "usage: quillvane-etxt seal [--key-file PATH] [--passphrase-fd N | --ask-passphrase] INPUT OUTPUT\n"
    "       quillvane-etxt seal --age [--armor] (--passphrase-fd N | --ask-passphrase |\n"
    "                           -r RECIPIENT... | -R FILE...) INPUT OUTPUT\n"
    "       quillvane-etxt seal --openpgp [--armor] (--passphrase-fd N | --ask-passphrase |\n"
    "                           -r KEY...) INPUT OUTPUT\n"
    "       quillvane-etxt open [--key-file PATH] [--passphrase-fd N] [-i IDENTITY...] INPUT OUTPUT\n"
    "       quillvane-etxt info INPUT\n"
    "       quillvane-etxt keygen [--pq] [-o FILE] | keygen -y FILE\n"
    "A '-' for INPUT or OUTPUT stands for standard input or output.\n";

const char kOptions[] =
    "\nSeal a file into an encrypted ETXT file, open one back, or show what key material it needs.\n"
    "\n"
    "  --key-file PATH       mix the bytes of PATH (larger than 4096 bytes) into the key\n"
    "  --passphrase-fd N     read the passphrase from descriptor N, up to the first line feed\n"
    "  --ask-passphrase      seal: ask for the passphrase twice on the terminal\n"
    "  --age                 seal: write an age file (passphrase, X25519 or post-quantum recipients)\n"
    "  --openpgp             seal: write an OpenPGP file through your GnuPG (passphrase or keys)\n"
    "  -r, --recipient KEY   seal --age: for this public key (age1..., post-quantum age1pq1..., or an\n"
    "                        OpenSSH ssh-ed25519 or ssh-rsa line);\n"
    "                        seal --openpgp: for this key\n"
    "                        of your keyring, as gpg -r takes it; may be repeated\n"
    "  -R, --recipients-file PATH  seal --age: for the public keys in PATH, one per line (an\n"
    "                        authorized_keys file too)\n"
    "  -a, --armor           seal --age or --openpgp: write the file as ASCII text\n"
    "  -i, --identity PATH   open: an age identity file (AGE-SECRET-KEY-1..., AGE-SECRET-KEY-PQ-1...)\n"
    "                        or an OpenSSH private key (its passphrase asked, or from\n"
    "                        --passphrase-fd); may be repeated\n"
    "  keygen [--pq] [-o FILE]  write a new age identity (post-quantum with --pq) to FILE, never\n"
    "                        over an existing one, or to standard output\n"
    "  keygen -y FILE        print the recipients of the identities in FILE\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "open and info recognise ETXT, age and OpenPGP files by their content; an OpenPGP file for\n"
    "a key of yours is opened by your gpg-agent, which asks through your pinentry if it must.\n"
    "open asks on the terminal when the file needs a passphrase and no descriptor is given.\n"
    "Exit status: 0 done, 1 wrong passphrase or key file or a damaged file, 2 anything else.\n";

// Goes to standard error, since standard output may be where the caller expects the sealed or
// opened bytes.
int Usage(const std::string& message) {
    std::fprintf(stderr, "quillvane-etxt: %s\n%s", message.c_str(), kUsage);
    return kExitFailure;
}

// Digits only, so a sign or a space is refused, and at most nine of them: the largest, 999999999,
// still fits an int, so atoi cannot overflow. fd is left as it was when the text is refused.
bool ParseFd(const std::string& text, int& fd) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    fd = std::atoi(text.c_str());
    return true;
}

// Returns an empty string on success, else what is wrong with the command line.
std::string ParseOptions(int argc, char** argv, Options& o) {
    if (argc < 2)
        return "no command given";
    o.command = argv[1];
    if (o.command != "seal" && o.command != "open" && o.command != "info")
        return "unknown command '" + o.command + "'";
    // Set by the first "--". From then on each argument is a file name, even "-r" or a second
    // "--": in "seal -- -r out" the input is the file called -r.
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // age's own short options.
        static const char* const kShort[][2] = {
            {"-r", "--recipient"}, {"-R", "--recipients-file"}, {"-i", "--identity"}, {"-a", "--armor"}};
        // Short names become long ones before the test for "--" below; without this step "-r"
        // would be taken for a file name. Only a whole argument matches, so a value cannot be
        // joined to a short option.
        if (!optionsDone)
            for (const auto& pair : kShort)
                if (a == pair[0])
                    a = pair[1];
        if (optionsDone || a == "-" || a.rfind("--", 0) != 0) {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        // Splits at the first '=' only, so a path may hold others: "--key-file=a=b" gives the
        // value "a=b".
        if (size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        // The value comes from after the '=' or from the next argument. In the second case i moves
        // on, so the loop does not see that argument again as an option or a file.
        auto takeValue = [&]() -> bool {
            if (inlineValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        // Each branch also tests the command, so an option that belongs to another command falls
        // through to the "unknown option" message. Options without a value test inlineValue for
        // the same reason: "--age=yes" is refused, not read as --age.
        if (name == "--key-file" && o.command != "info") {
            if (!takeValue() || value.empty())
                return "--key-file needs a path";
            o.keyFile = value;
        } else if (name == "--passphrase-fd" && o.command != "info") {
            if (!takeValue() || !ParseFd(value, o.passphraseFd))
                return "--passphrase-fd needs a descriptor number";
        } else if (name == "--ask-passphrase" && o.command == "seal" && !inlineValue) {
            o.askPassphrase = true;
        } else if (name == "--age" && o.command == "seal" && !inlineValue) {
            o.age = true;
        } else if (name == "--openpgp" && o.command == "seal" && !inlineValue) {
            o.openpgp = true;
        } else if (name == "--armor" && o.command == "seal" && !inlineValue) {
            o.armor = true;
        } else if (name == "--recipient" && o.command == "seal") {
            if (!takeValue() || value.empty())
                return "--recipient needs a public key";
            o.recipients.push_back(value);
        } else if (name == "--recipients-file" && o.command == "seal") {
            if (!takeValue() || value.empty())
                return "--recipients-file needs a path";
            o.recipientFiles.push_back(value);
        } else if (name == "--identity" && o.command == "open") {
            if (!takeValue() || value.empty())
                return "--identity needs a path";
            o.identities.push_back(value);
        } else if (name == "--passphrase" || name == "--password") {
            // Returned without the argument in the text. In the last branch "--passphrase=..."
            // would be echoed whole, passphrase included, to the terminal or a log.
            return "a passphrase is never taken on the command line (others can read it there); use "
                   "--passphrase-fd or --ask-passphrase";
        } else {
            return "unknown option '" + a + "' for " + o.command;
        }
    }
    // The combinations are checked after the loop because options may come in any order. A
    // passphraseFd of zero or more means that a descriptor was given; 0, standard input, counts as
    // one.
    if (o.passphraseFd >= 0 && o.askPassphrase)
        return "--passphrase-fd and --ask-passphrase exclude each other";
    const bool recipients = !o.recipients.empty() || !o.recipientFiles.empty();
    if (o.age && o.openpgp)
        return "--age and --openpgp exclude each other";
    if (!o.age && !o.openpgp && (recipients || o.armor))
        return "--recipient, --recipients-file and --armor are for --age and --openpgp";
    if (o.openpgp && !o.recipientFiles.empty())
        return "--recipients-file is for --age; name each key with -r";
    if (o.age || o.openpgp) {
        const char* kind = o.age ? "--age" : "--openpgp";
        if (!o.keyFile.empty())
            return std::string(o.age ? "an age" : "an OpenPGP") + " file takes no key file";
        const bool passphrase = o.passphraseFd >= 0 || o.askPassphrase;
        // Equal means both or neither, and either is refused: these files are sealed for a
        // passphrase or for recipients, one of the two. SealAge relies on this having been settled
        // here.
        if (passphrase == recipients)
            return std::string(kind) +
                   " needs a passphrase (--passphrase-fd or --ask-passphrase) or recipients (" +
                   (o.age ? "-r or -R" : "-r") + "), not both";
    }
    size_t want = o.command == "info" ? 1 : 2;
    if (o.files.size() != want)
        return o.command + (want == 1 ? " takes one file" : " takes an input and an output");
    return {};
}

// Whether input and output are one regular file (the same device and inode: another name, a
// link, or standard input or output redirected to it), which writing would destroy as it is read.
bool SameRegularFile(const std::string& input, const std::string& output) {
    // Only the input is tested for being a regular file, as an equal device and inode make the
    // output the same one. Two names for one terminal or for /dev/null therefore pass. A stat that
    // fails answers false, which is the usual case of an output that does not exist yet.
    struct stat in, out;
    const bool gotIn = input == "-" ? ::fstat(STDIN_FILENO, &in) == 0 : ::stat(input.c_str(), &in) == 0;
    const bool gotOut = output == "-" ? ::fstat(STDOUT_FILENO, &out) == 0 : ::stat(output.c_str(), &out) == 0;
    return gotIn && gotOut && S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

std::string KeyFileMessage(const std::string& keyFile) {
    return "key file '" + keyFile + "' cannot be read or holds fewer than 4096 bytes";
}

int SealAge(const Options& o);

int Seal(const Options& o) {
    if (o.age)
        return SealAge(o);
    if (o.openpgp)
        return SealOpenPgp(o);
    // From here on the ETXT format, whose key may come from a passphrase, a key file, both or
    // neither. The key file is checked first, so nobody types a passphrase twice only to learn
    // that the path was wrong.
    const std::string& input = o.files[0];
    if (!o.keyFile.empty() && !IsUsableKeyFile(o.keyFile))
        return Fail(kExitFailure,
                    "key file '" + o.keyFile + "' cannot be read or is not larger than 4096 bytes");
    Passphrase pass(Passphrase::kEtxtMax);
    if (std::string e = SealingPassphrase(o, pass); !e.empty())
        return Fail(kExitFailure, e);
    // Neither is allowed, but the user is told what such a file is worth. The warning goes to
    // standard error, so it does not mix with a sealed file written to standard output.
    if (pass.empty() && o.keyFile.empty())
        std::fprintf(stderr, "quillvane-etxt: no passphrase and no key file: sealing under the built-in key "
                             "alone, which anyone with this program can open\n");
    // The input is read whole before the output is opened, so an input that cannot be read leaves
    // the output alone. The digest is filled by ReadInput and passed on to WriteEtxt with the
    // text.
    TextStream text;
    EtxtDigest digest;
    if (std::string e = ReadInput(input, text, &digest); !e.empty())
        return Fail(kExitFailure, e);
    Output out(o.files[1], kPrivateFileMode);
    if (std::string e = out.Open(); !e.empty())
        return Fail(kExitFailure, e);
    // The passphrase goes as soon as the key is made, before the output is written.
    switch (WriteEtxt(out.sink(), pass.view(), o.keyFile, SplitText::Of(text.Data(), text.Size()), digest,
                      BuildKeyMix(), [&pass] { pass.Wipe(); })) {
    case EtxtStatus::Ok:
        break;
    case EtxtStatus::KeyFileError:
        return Fail(kExitFailure, KeyFileMessage(o.keyFile));
    case EtxtStatus::NoMemory:
        return Fail(kExitFailure, "not enough memory to seal " + Quoted(input));
    // The other statuses are reported as failed writes, with the reason taken from the output
    // itself.
    default:
        return Fail(kExitFailure, out.WriteError());
    }
    // The result counts only from here: an error that shows up while the output is being completed
    // must still change the exit status.
    if (std::string e = out.Finish(); !e.empty())
        return Fail(kExitFailure, e);
    return kExitOk;
}

// Sorts age errors into the two exit statuses the help text promises. Keys that do not fit, damage
// and a work factor judged too costly give kExitWrongKey; the rest, which say nothing about key or
// file, give kExitFailure.
int AgeFailure(age::Status status, const std::string& input) {
    switch (status) {
    case age::Status::NoMatch:
    case age::Status::Damaged:
    case age::Status::TooCostly:
        return Fail(kExitWrongKey, "cannot open " + Quoted(input) + ": " + age::Describe(status));
    default:
        return Fail(kExitFailure, "cannot open " + Quoted(input) + ": " + age::Describe(status));
    }
}

int SealAge(const Options& o) {
    const std::string& input = o.files[0];
    // All recipients, from files and from the command line, are gathered in this one object, so
    // the checks on it below see them together.
    age::Recipients to;
    to.armor = o.armor;
    for (const std::string& path : o.recipientFiles) {
        SecretFile lines;
        if (std::string e = ReadKeyLines(lines, path, "recipients"); !e.empty())
            return Fail(kExitFailure, e);
        // Set to the number of the line that could not be parsed, so the message can point at it
        // without printing the line.
        size_t bad = 0;
        if (!age::ParseRecipients(lines.View(), to, &bad))
            return Fail(kExitFailure, Quoted(path) + " line " + std::to_string(bad) + " is no age recipient");
    }
    for (const std::string& r : o.recipients) {
        // The reason has to read on from "is": one that starts with "no age" is used as it stands,
        // any other is put after "no usable key: ".
        std::string why;
        if (!age::ParseRecipientInto(r, to, &why))
            return Fail(kExitFailure,
                        "'" + r + "' is " + (why.starts_with("no age") ? why : "no usable key: " + why));
    }
    // ParseOptions only knows that -R was given, not whether the file names anybody. A file
    // without a key gets this far and is stopped here, before anything is sealed for no one. With
    // a key from -r as well, the list is not empty and sealing goes on.
    if (!o.recipientFiles.empty() && to.NoKeys())
        return Fail(kExitFailure, "the recipients files name no recipient");
    if (to.Mixed()) // before anything is written
        return Fail(kExitFailure, age::Describe(age::Status::Mixed));
    Passphrase pass(Passphrase::kAgeMax);
    if (std::string e = SealingPassphrase(o, pass); !e.empty())
        return Fail(kExitFailure, e);
    // The passphrase moves from pass into the recipients, and pass is wiped at once so that only
    // one copy remains.
    if (!pass.empty()) {
        to.usePassphrase = true;
        to.passphrase.assign(pass.view());
        pass.Wipe();
    }
    // Covers that copy on each return below. It is declared after the object it refers to, so it
    // runs first, while the string still exists.
    WipeOnExit wipe(to.passphrase);
    // The input is sealed where it is mapped, or read as it is sealed, a slice at a time, once.
    Input in(input);
    if (std::string e = in.Open(); !e.empty())
        return Fail(kExitFailure, e);
    InputSource source(in);
    // Opened last, when the keys are known to be usable and the input could be opened; an earlier
    // failure leaves the output untouched.
    Output out(o.files[1], kPrivateFileMode);
    if (std::string e = out.Open(); !e.empty())
        return Fail(kExitFailure, e);
    switch (age::Seal(source, to, out.sink())) {
    case age::Status::Ok:
        break;
    case age::Status::WriteFailed:
        return Fail(kExitFailure, out.WriteError());
    case age::Status::ReadFailed:
        // The read error is kept in source, because the sealing code reports only that reading
        // failed and not why.
        return Fail(kExitFailure, "cannot read " + Quoted(input) + ": " + std::strerror(source.error));
    case age::Status::NoRandom:
        return Fail(kExitFailure, "the random generator failed");
    default:
        return Fail(kExitFailure, "not enough memory to seal " + Quoted(input));
    }
    if (std::string e = out.Finish(); !e.empty())
        return Fail(kExitFailure, e);
    return kExitOk;
}

// An age file, whole in bytes, opened into the output a slice at a time.
int OpenAge(const Options& o, const uint8_t* bytes, size_t size) {
    const std::string& input = o.files[0];
    // Each identity file is either one SSH private key or a list of age identities, and the two
    // kinds are kept apart. They outlive the loop because keys, further down, points at both
    // vectors.
    std::vector<age::SecretKey> identities;
    std::vector<ssh::PrivateKey> sshIdentities;
    for (const std::string& path : o.identities) {
        SecretFile lines;
        if (std::string e = ReadKeyLines(lines, path, "identity"); !e.empty())
            return Fail(kExitFailure, e);
        if (ssh::IsPrivateKeyFile(lines.View())) {
            // An SSH key, asked for its passphrase only when it has one.
            Passphrase keyPass(Passphrase::kAgeMax);
            std::string error;
            const std::string prompt = "Passphrase for " + path + ": ";
            if (ssh::IsEncrypted(lines.View()) &&
                !(o.passphraseFd >= 0 ? keyPass.ReadFromFd(o.passphraseFd, error)
                                      : keyPass.AskOnTerminal(prompt.c_str(), error)))
                return Fail(kExitFailure, error);
            ssh::PrivateKey key;
            // For a key that is not encrypted keyPass is still empty here. Only a wrong passphrase
            // gives kExitWrongKey; a key file that cannot be used for another reason gives
            // kExitFailure.
            const ssh::Status st = ssh::ParsePrivateKey(lines.View(), keyPass.view(), key);
            if (st != ssh::Status::Ok)
                return Fail(st == ssh::Status::WrongPassphrase ? kExitWrongKey : kExitFailure,
                            Quoted(path) + ": " + ssh::Describe(st));
            // Moved, not copied, so no second copy of the private key is made for the list.
            sshIdentities.push_back(std::move(key));
            continue;
        }
        size_t bad = 0;
        std::vector<size_t> skipped;
        if (!age::ParseIdentities(lines.View(), identities, &bad, &skipped))
            return Fail(kExitFailure, Quoted(path) + " line " + std::to_string(bad) + " is no age identity");
        // An identity of an unknown kind is not an error, as another one in the same files may
        // fit; the user is told which line was passed over.
        for (size_t line : skipped)
            std::fprintf(
                stderr,
                "quillvane-etxt: %s line %zu: an identity of a kind this program does not use, skipped\n",
                Quoted(path).c_str(), line);
    }
    // Reached when the files were readable but gave nothing usable, for instance when every line
    // was skipped above.
    if (!o.identities.empty() && identities.empty() && sshIdentities.empty())
        return Fail(kExitFailure, "the identity files hold no age identity this program can use");
    // A passphrase only for a passphrase file: its one stanza says so.
    std::vector<uint8_t> binary;
    // ReadHeader may point file and fileSize at the decoded bytes in binary when the input is
    // armored. That is why binary is declared out here: it has to live until age::Open has
    // returned.
    const uint8_t* file = bytes;
    size_t fileSize = size;
    age::Header header;
    if (age::Status st = age::ReadHeader(file, fileSize, binary, header); st != age::Status::Ok)
        return AgeFailure(st, input);
    const bool scrypt = header.stanzas.size() == 1 && header.stanzas[0].args[0] == "scrypt";
    Passphrase pass(Passphrase::kAgeMax);
    std::string error;
    // The descriptor goes before the terminal, so scripts are not asked anything. For a file
    // sealed to public keys no passphrase is sought at all, but at least one identity is required.
    if (scrypt && o.passphraseFd >= 0) {
        if (!pass.ReadFromFd(o.passphraseFd, error))
            return Fail(kExitFailure, error);
    } else if (scrypt) {
        if (!pass.AskOnTerminal("Passphrase: ", error))
            return Fail(kExitFailure, error);
    } else if (identities.empty() && sshIdentities.empty()) {
        return Fail(kExitFailure, Quoted(input) + " is sealed for public keys; give an identity with -i");
    }
    // Holds pointers to the two vectors and a view of the passphrase, not copies. None of them may
    // change or go away before age::Open returns.
    age::Keys keys;
    keys.sshIdentities = &sshIdentities;
    keys.hasPassphrase = scrypt;
    keys.passphrase = pass.view();
    keys.identities = &identities;
    // A file that is linked only once complete may take the text as it is opened; anything
    // else (standard output, a device, a FIFO) gets none until every chunk is checked.
    Output out(o.files[1], kDefaultFileMode);
    // Comes after the header and the keys were checked, so a missing identity or a mistyped path
    // does not touch the output.
    if (std::string e = out.Open(); !e.empty())
        return Fail(kExitFailure, e);
    // An armored file is opened from the binary file its header was read from: decoded once.
    const age::Status status = age::Open(file, fileSize, keys, out.sink(), !out.LinkedWhenComplete());
    // Comes before the status is looked at, so a failed opening wipes the passphrase just as early
    // as a good one.
    pass.Wipe();
    if (status == age::Status::WriteFailed)
        return Fail(kExitFailure, out.WriteError());
    if (status != age::Status::Ok)
        return AgeFailure(status, input);
    if (std::string e = out.Finish(); !e.empty())
        return Fail(kExitFailure, e);
    return kExitOk;
}

// Whether the input's beginning may be one of ours (ETXT, age, OpenPGP): the rest of one that
// is not is never read.
Decide OursOnly(const std::string& input) {
    // Captures the name by value, since the returned function can be called after the caller's
    // string is gone.
    return [input](const uint8_t* b, size_t n) -> std::string {
        EtxtHeaderParser etxt;
        for (size_t i = 0; i < n && etxt.Feed(b[i]) != EtxtHeaderParser::State::Done &&
                           etxt.state() != EtxtHeaderParser::State::Invalid;
             ++i) {
        }
        // The loop stops as soon as the ETXT header is complete or impossible. A beginning too
        // short to decide is neither, and counts as possibly ours so that reading goes on. The n >
        // 0 keeps an empty input, which the parser has had no chance to refuse, from passing as
        // ETXT.
        const bool ours = (n > 0 && etxt.state() != EtxtHeaderParser::State::Invalid) ||
                          age::LooksLikeAge(b, n) || openpgp::LooksLikeOpenPgp(b, n);
        return ours ? std::string() : Quoted(input) + " is not an ETXT file";
    };
}

int Open(const Options& o) {
    const std::string& input = o.files[0];
    Input in(input);
    if (std::string e = in.Open(); !e.empty())
        return Fail(kExitFailure, e);
    // A mapped input of these two formats is opened where it is mapped, without being read into
    // memory first. kNotOpenPgp means that the closer look found no OpenPGP after all, and the
    // search goes on.
    if (in.Mapped() && age::LooksLikeAge(in.Mapped(), in.MappedSize()))
        return OpenAge(o, in.Mapped(), in.MappedSize());
    if (in.Mapped() && openpgp::LooksLikeOpenPgp(in.Mapped(), in.MappedSize())) {
        if (const int status = OpenOpenPgp(o, in.Mapped(), in.MappedSize()); status != kNotOpenPgp)
            return status;
    }
    TextStream raw;
    EtxtHeader header;
    // ETXT is read into memory even when the input is mapped, because its payload is deciphered in
    // place and needs a buffer of its own. An input that cannot be mapped comes here in any
    // format, hence the second round of the same tests below.
    if (std::string e = in.ReadAll(raw, nullptr, OursOnly(input)); !e.empty())
        return Fail(kExitFailure, e);
    if (age::LooksLikeAge(raw.Data(), raw.Size()))
        return OpenAge(o, raw.Data(), raw.Size());
    if (openpgp::LooksLikeOpenPgp(raw.Data(), raw.Size())) {
        if (const int status = OpenOpenPgp(o, raw.Data(), raw.Size()); status != kNotOpenPgp)
            return status;
    }
    // Refused rather than ignored, as the user clearly expected an age file. It can be said only
    // now that age and OpenPGP are ruled out.
    if (!o.identities.empty())
        return Fail(kExitFailure, Quoted(input) + " is no age file: -i is for age files");
    header = ParseEtxtHeader(raw.Data(), raw.Size());
    if (!header.ok)
        return Fail(kExitFailure, Quoted(input) + " is not an ETXT file");
    // The header records what the file was sealed with, so a missing key file is named before a
    // passphrase is asked for.
    if (header.keyFile && o.keyFile.empty())
        return Fail(kExitFailure, Quoted(input) + " was sealed with a key file; give it with --key-file");
    Passphrase pass(Passphrase::kEtxtMax);
    std::string error;
    // A given descriptor is read whatever the header says; the terminal is used only when the
    // header calls for a passphrase.
    if (o.passphraseFd >= 0) {
        if (!pass.ReadFromFd(o.passphraseFd, error))
            return Fail(kExitFailure, error);
    } else if (header.passphrase) {
        if (!pass.AskOnTerminal("Passphrase: ", error))
            return Fail(kExitFailure, error);
    }
    // Deciphered where it was read: a second buffer of the file's size would cost as much again.
    size_t rawSize = 0;
    // Wipes the block on each return below, since after deciphering it holds the plain text. The
    // destructor's body runs before the member block is destroyed, so the memory is still there to
    // be wiped. The size starts at 0 and is set right after, once TakeBlock has reported it.
    struct Wiped {
        ByteBlock block;
        size_t size;
        ~Wiped() {
            if (size)
                OPENSSL_cleanse(block.data(), size);
        }
    } buffer{raw.TakeBlock(rawSize), 0};
    buffer.size = rawSize;
    const uint8_t* text = nullptr;
    size_t textLength = 0;
    EtxtStatus status =
        DecryptEtxtPayloadInPlace(buffer.block.data() + header.payloadOffset, rawSize - header.payloadOffset,
                                  pass.view(), o.keyFile, text, textLength);
    pass.Wipe(); // not needed again, and not kept while the output is written
    switch (status) {
    case EtxtStatus::Ok:
        break;
    case EtxtStatus::Damaged:
        // A wrong key and a damaged file cannot be told apart, so the message names both. This is
        // the one status here that gives kExitWrongKey.
        return Fail(kExitWrongKey, "cannot open " + Quoted(input) +
                                       ": wrong passphrase or key file, or the file is damaged");
    case EtxtStatus::KeyFileError:
        return Fail(kExitFailure, KeyFileMessage(o.keyFile));
    case EtxtStatus::NoMemory:
        return Fail(kExitFailure, "not enough memory to open " + Quoted(input));
    case EtxtStatus::FileError:
        return Fail(kExitFailure, "cannot read " + Quoted(input));
    }
    // Opened only after deciphering succeeded, so a wrong passphrase creates or replaces nothing.
    Output out(o.files[1], kDefaultFileMode);
    if (std::string e = out.Open(); !e.empty())
        return Fail(kExitFailure, e);
    // The stored text ends with a zero byte that belongs to the container, not to the text.
    size_t length = textLength ? textLength - 1 : 0;
    // A stored text of 6 bytes gives a length of 5. An empty one stays at 0, where a plain
    // subtraction would wrap round to the largest size_t.
    out.Expect(length);
    if (!out.sink().Write(text, length))
        return Fail(kExitFailure, out.WriteError());
    if (std::string e = out.Finish(); !e.empty())
        return Fail(kExitFailure, e);
    return kExitOk;
}

// Needs neither passphrase nor key: what it prints comes from the headers and from the size of the
// file.
int Info(const Options& o) {
    const std::string& input = o.files[0];
    Input in(input);
    if (std::string e = in.Open(); !e.empty())
        return Fail(kExitFailure, e);
    TextStream raw;
    if (!in.Mapped())
        if (std::string e = in.ReadAll(raw, nullptr, OursOnly(input)); !e.empty())
            return Fail(kExitFailure, e);
    // Points into the mapping or into raw; both live until the function returns, so the rest need
    // not care which it was.
    const uint8_t* whole = in.Mapped() ? in.Mapped() : raw.Data();
    const size_t wholeSize = in.Mapped() ? in.MappedSize() : raw.Size();
    if (age::LooksLikeAge(whole, wholeSize)) {
        std::vector<uint8_t> binary;
        const uint8_t* bytes = whole;
        size_t size = wholeSize;
        // Asked before ReadHeader, which may turn bytes and size to the decoded binary form, where
        // the armor no longer shows. The sizes printed below are then those of the binary file,
        // not of the text on disk.
        const bool armored = age::IsArmored(bytes, size);
        age::Header h;
        if (age::ReadHeader(bytes, size, binary, h) != age::Status::Ok)
            return Fail(kExitFailure, Quoted(input) + ": " + age::Describe(age::Status::Damaged));
        std::printf("format: age%s\n", armored ? " (armored)" : "");
        // The work factor is the third argument of a scrypt stanza: "18" prints as "scrypt (work
        // factor 2^18)". With another count of arguments only the name is shown. The joined string
        // is a temporary, which lasts until printf has returned.
        for (const age::Stanza& st : h.stanzas)
            std::printf("stanza: %s\n", st.args[0] == "scrypt" && st.args.size() == 3
                                            ? ("scrypt (work factor 2^" + st.args[2] + ")").c_str()
                                            : st.args[0].c_str());
        std::printf("header: %llu bytes\npayload: %llu bytes\n", static_cast<unsigned long long>(h.length),
                    static_cast<unsigned long long>(size - h.length));
        // printf only fills a buffer, so a full disk or a closed pipe may not show before the
        // flush; without this check the tool would report success for lost output.
        return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailure, "cannot write standard output");
    }
    if (openpgp::LooksLikeOpenPgp(whole, wholeSize))
        if (const int status = InfoOpenPgp(input, whole, wholeSize); status != kNotOpenPgp)
            return status;
    const EtxtHeader header = ParseEtxtHeader(whole, wholeSize);
    if (!header.ok)
        return Fail(kExitFailure, Quoted(input) + " is not an ETXT file");
    std::printf("format: ETXT\n");
    const uint64_t size = wholeSize;
    // Stops at 0 for a file that ends with or within its header, since the difference is unsigned
    // and would otherwise come out huge.
    uint64_t payload = size > header.payloadOffset ? size - header.payloadOffset : 0;
    std::printf("passphrase: %s\nkey file: %s\nheader: %llu bytes\npayload: %llu bytes\n",
                header.passphrase ? "yes" : "no", header.keyFile ? "yes" : "no",
                static_cast<unsigned long long>(header.payloadOffset),
                static_cast<unsigned long long>(payload));
    return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailure, "cannot write standard output");
}

} // namespace

int RunEtxtTool(int argc, char** argv) {
    // Only as the sole argument: "seal --help" goes on to ParseOptions and is refused there as an
    // unknown option.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kOptions, stdout);
        return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailure, "cannot write standard output");
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("quillvane-etxt " QV_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailure, "cannot write standard output");
    }
    // Has its own options and its own parser, so it branches off before ParseOptions, which would
    // reject the command as unknown.
    if (argc >= 2 && std::strcmp(argv[1], "keygen") == 0)
        return RunKeygen(argc, argv);
    Options o;
    if (std::string e = ParseOptions(argc, argv, o); !e.empty())
        return Usage(e);
    // Checked before either file is opened, as opening the output might already harm the input.
    // info has no output to compare.
    if (o.command != "info" && o.files.size() == 2 && SameRegularFile(o.files[0], o.files[1]))
        return Fail(kExitFailure, Quoted(o.files[0]) + " and " + Quoted(o.files[1]) +
                                      " are the same file: the output would be written over the input");
    if (o.command == "seal")
        return Seal(o);
    if (o.command == "open")
        return Open(o);
    // ParseOptions lets only three commands through, so what is left here is info.
    return Info(o);
}

} // namespace qv::cli
