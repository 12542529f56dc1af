/*
 * Holds the wording of the file layer's errors and questions, so that code elsewhere picks a text
 * by name instead of spelling it out. Fixed texts are pointers to string literals, while those
 * that carry a name or a count are built by small functions returning a new std::string. In
 * opening an encrypted file, a question text goes to the prompts first, and an error text lands in
 * LastError once the attempt is given up.
 */
#pragma once

#include <cstddef>
#include <string>

// The fixed texts that LastError points at, and the questions the file layer asks. Their
// wording, typos included, is what users and their scripts have always seen: keep it.
namespace qv::msg {

// A string literal lives as long as the program, so LastError can point at one of these with
// nobody owning or freeing it. A text built at run time would need an owner that outlives the
// pointer.
inline constexpr const char* kCannotOpen = "Cannot open the file";
// OpenEncryptedFile sets this both when no key file is chosen and when the passphrase comes back
// empty, so an empty passphrase counts as backing out, not as a wrong one.
inline constexpr const char* kCanceled = "Canceled";
inline constexpr const char* kNoMemory = "No enough memory";
inline constexpr const char* kReadError = "Read file error";
inline constexpr const char* kNotRegularFile = "Cannot open the file: it is not a regular file";
inline constexpr const char* kBadEtxt = "Incorrect ETXT file format";
// Set only after the user turns down kAskRetryEtxt; until then a failed decryption leads back to
// the prompts.
inline constexpr const char* kWrongKey = "Incorrect passphrase or the key file";
inline constexpr const char* kBinaryNoSave = "Binary data cannot be saved.";
inline constexpr const char* kNoDataToEncrypt = "No data to encrypt.";
inline constexpr const char* kCannotWrite = "Cannot write the file";
inline constexpr const char* kBadAge = "The age file is damaged or not a valid age file";
inline constexpr const char* kAgeTooCostly =
    "The age file asks for more passphrase work than is accepted (2^22)";
inline constexpr const char* kBadIdentity = "The identity file holds no age identity";
inline constexpr const char* kAgeNeedsMemory =
    "The age file's passphrase work needs more memory than this machine has free";
inline constexpr const char* kWrongAgeKey = "Incorrect passphrase or identity file";
inline constexpr const char* kBadOpenPgp = "The OpenPGP file is damaged or not a valid OpenPGP file";
inline constexpr const char* kWrongOpenPgpKey =
    "Incorrect passphrase, or no secret key of yours opens the OpenPGP file";
inline constexpr const char* kNoSecretKey = "No secret key in your keyring opens the OpenPGP file";
inline constexpr const char* kNoGnuPG =
    "GnuPG (gpg) is not installed: OpenPGP files cannot be opened or saved";
inline constexpr const char* kOpenPgpKeyUnusable = "Cannot encrypt the OpenPGP file";
inline constexpr const char* kOpenPgpFailed = "GnuPG failed";
inline constexpr const char* kPassphrasesDiffer = "The two passphrases differ.";
inline constexpr const char* kNoRandom = "The system's random number generator failed: nothing was written";
// ETXT takes a passphrase of at most 1023 bytes: a longer one is refused where it is typed.
inline constexpr size_t kEtxtMaxPassphrase = 1023;
// The number is spelled out here, so it must change together with kEtxtMaxPassphrase. The limit
// counts bytes, not characters: 512 two-byte UTF-8 letters make 1024 bytes and are refused.
inline constexpr const char* kPassphraseTooLong = "The passphrase is longer than 1023 bytes";

inline constexpr const char* kAskBigFile =
    "This is very big file. The processing expects to be slow.\nContinue?";
inline constexpr const char* kAskBinary =
    "This is binary file or unsupported text format.\nThe content may look wrong.\nContinue?";
// Asked once the passphrase has failed as UTF-8 and, where it has high bytes and fits the legacy
// code page, in that form too. Yes asks for the key file and passphrase again, as the header
// requires.
inline constexpr const char* kAskRetryEtxt =
    "Error while opening ETXT file.\nProbably, you enter wrong passphrase "
    "or\nselect incorrect key file. Try again?";
inline constexpr const char* kAskRetryAge =
    "Error while opening age file.\nProbably, you enter wrong passphrase "
    "or\nselect incorrect identity file. Try again?";
inline constexpr const char* kAskRetryOpenPgp =
    "Error while opening OpenPGP file.\nProbably, you enter wrong passphrase. "
    "Try again?";
inline constexpr const char* kAskChangedOnDisk =
    "The file has been changed by another program since it was opened.\nOverwrite it?";
inline constexpr const char* kAskNoKeyMaterial =
    "Neither a passphrase nor a key file is chosen.\nThe file will be protected only by strings built into the "
    "program, which anyone with this program can open.\nEncrypt it anyway?";
inline constexpr const char* kAskEmptyEtxt =
    "No data to encrypt. Empty ETXT file is not secure\nunless it has any content. Continue?";

// An in-place save cut short by a crash or a kill, found when the file is opened next.
inline std::string AskRetrySshKey(const std::string& keyName) {
    return "The passphrase does not open the SSH key " + keyName + ".\nTry again?";
}
inline std::string SaveRestored(const std::string& name) {
    return "The last save of " + name + " did not finish.\nIts text from before that save was put back.";
}
inline std::string SaveNotRestored(const std::string& name, const std::string& copy) {
    return "The last save of " + name +
           " did not finish, and its text from before that save "
           "could not be put back.\nThat text is kept in " +
           copy;
}

// A character the file's code page cannot store is never dropped: the save asks to write UTF-8.
inline std::string AskSaveUnstorable(size_t n, const std::string& codePage) {
    // The parentheses keep the choice of wording apart from the joining, since + binds tighter
    // than ?:. With n = 1 and CP1251 the text begins "This text holds 1 character that CP1251
    // cannot store."; any other count, 0 included, takes the plural.
    return "This text holds " + std::to_string(n) + (n == 1 ? " character that " : " characters that ") + codePage +
           " cannot store.\n"
           "Save it as UTF-8?";
}

} // namespace qv::msg
