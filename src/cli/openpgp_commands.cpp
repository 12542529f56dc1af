/*
 * Carries out seal, open and info for OpenPGP files, leaving the cryptography to the openpgp
 * functions and turning their Status into a message and an exit status. Sealing streams from the
 * input's descriptor into the output's sink, whereas opening works on bytes already in memory and
 * holds the whole plaintext there until Open has returned Ok; only then is the output opened.
 * Opening and info can also hand back kNotOpenPgp without a message, so that the caller can try
 * another format.
 */
#include "cli/openpgp_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "buffers/secure_buffer.h"
#include "crypto/openpgp.h"

namespace qv::cli {

namespace {

// Exit 1 where the key material or the file is at fault, as for the other formats.
int Failure(openpgp::Status status, const std::string& input, const std::string& detail) {
    const std::string what = "cannot open " + Quoted(input) + ": ";
    switch (status) {
    case openpgp::Status::WrongPassphrase:
        return Fail(kExitWrongKey, what + "wrong passphrase");
    case openpgp::Status::NoSecretKey:
        return Fail(kExitWrongKey, what + "no secret key in your keyring opens it");
    case openpgp::Status::Damaged:
        return Fail(kExitWrongKey,
                    what + "the file is damaged" + (detail.empty() ? "" : " (gpg: " + detail + ")"));
    case openpgp::Status::Canceled:
        return Fail(kExitFailure, what + "cancelled");
    case openpgp::Status::NoEngine:
        return Fail(kExitFailure, what + "GnuPG (gpg) is not installed");
    case openpgp::Status::NoMemory:
        return Fail(kExitFailure, "not enough memory to open " + Quoted(input));
    default:
        return Fail(kExitFailure, what + (detail.empty() ? "gpg failed" : detail));
    }
}

} // namespace

int SealOpenPgp(const Options& o) {
    const std::string& input = o.files[0];
    openpgp::SealedFor to;
    to.armored = o.armor;
    std::string detail;
    for (const std::string& r : o.recipients) {
        std::string fingerprint;
        // Each -r is resolved to a fingerprint before a passphrase is asked for or the output is
        // opened, so one unknown recipient ends the command early.
        const openpgp::Status st = openpgp::FindRecipient(r, fingerprint, &detail);
        if (st == openpgp::Status::NoEngine)
            return Fail(kExitFailure, "GnuPG (gpg) is not installed");
        if (st != openpgp::Status::Ok)
            return Fail(kExitFailure, detail);
        to.keyIds.push_back(fingerprint);
    }
    Passphrase pass(Passphrase::kAgeMax);
    // Without a passphrase option this succeeds and leaves pass empty, which means sealing for the
    // recipients' keys alone. Where a passphrase was asked for, an empty one comes back as an
    // error, so pass.empty() below cannot hide a failed request.
    if (std::string e = SealingPassphrase(o, pass); !e.empty())
        return Fail(kExitFailure, e);
    to.passphrase = !pass.empty();
    Input in(input);
    if (std::string e = in.Open(); !e.empty())
        return Fail(kExitFailure, e);
    InputSource source(in); // read from its descriptor: gpg takes the text as a stream
    Output out(o.files[1], kPrivateFileMode);
    if (std::string e = out.Open(); !e.empty())
        return Fail(kExitFailure, e);
    const openpgp::Status st = openpgp::Seal(source, to, pass.view(), out.sink(), &detail);
    // Wiped before the status is looked at, so the passphrase is gone on the error returns as well
    // and does not wait for the end of the function.
    pass.Wipe();
    switch (st) {
    case openpgp::Status::Ok:
        break;
    // A failure to write is explained by the output and a failure to read by the source, since
    // each keeps its own error; detail serves the failures of the encryption itself.
    case openpgp::Status::WriteFailed:
        return Fail(kExitFailure, out.WriteError());
    case openpgp::Status::ReadFailed:
        return Fail(kExitFailure, "cannot read " + Quoted(input) + ": " + std::strerror(source.error));
    case openpgp::Status::KeyUnusable:
        return Fail(kExitFailure, "cannot encrypt: " + detail);
    case openpgp::Status::NoEngine:
        return Fail(kExitFailure, "GnuPG (gpg) is not installed");
    default:
        return Fail(kExitFailure, "cannot encrypt " + Quoted(input) + (detail.empty() ? "" : ": " + detail));
    }
    if (std::string e = out.Finish(); !e.empty())
        return Fail(kExitFailure, e);
    return kExitOk;
}

int OpenOpenPgp(const Options& o, const uint8_t* bytes, size_t size) {
    const std::string& input = o.files[0];
    if (!o.keyFile.empty() || !o.identities.empty())
        return Fail(kExitFailure, Quoted(input) + " is an OpenPGP file: it takes neither a key file nor -i");
    // The descriptor gives one passphrase; a second request means the first was refused.
    bool fromFdUsed = false;
    std::string error;
    const openpgp::AskPassphrase ask = [&](std::string& out) {
        Passphrase pass(Passphrase::kAgeMax);
        if (o.passphraseFd >= 0) {
            // Refusing a second request leaves error empty, so the status from Open then picks the
            // message. A failed read does set error, and the check for Canceled below reports that
            // text in place of a bare "cancelled". The terminal branch has no such limit and asks
            // afresh on every request.
            if (fromFdUsed || !pass.ReadFromFd(o.passphraseFd, error))
                return false;
            fromFdUsed = true;
        } else if (!pass.AskOnTerminal("Passphrase: ", error)) {
            return false;
        }
        out.assign(pass.view());
        return !out.empty();
    };
    ByteBlock text;
    size_t textSize = 0;
    openpgp::SealedFor sealed;
    openpgp::Signature signature;
    std::string detail;
    const openpgp::Status st =
        openpgp::Open(bytes, size, ask, text, textSize, sealed, signature, nullptr, &detail);
    // Clears the plaintext on every return below, including those for a failed open or write. It
    // holds references, so it sees the size Open has set, and it is declared after text, so its
    // destructor runs while the block still exists.
    struct Wiped {
        ByteBlock& block;
        size_t& size;
        ~Wiped() {
            if (size)
                OPENSSL_cleanse(block.data(), size);
        }
    } wiped{text, textSize};
    // Checked ahead of the other failures and without printing, because the value is a signal to
    // the caller and not an exit status.
    if (st == openpgp::Status::NotOpenPgp)
        return kNotOpenPgp;
    if (st == openpgp::Status::Canceled && !error.empty())
        return Fail(kExitFailure, error);
    if (st != openpgp::Status::Ok)
        return Failure(st, input, detail);
    // Reported before the output is opened, so the verdict on the signature is shown even if
    // writing then fails.
    if (signature.kind != openpgp::Signature::None)
        std::fprintf(stderr, "quillvane-etxt: %s\n", signature.Describe().c_str());
    Output out(o.files[1], kDefaultFileMode);
    if (std::string e = out.Open(); !e.empty())
        return Fail(kExitFailure, e);
    out.Expect(textSize);
    // An empty message skips the write but still passes through Open and Finish, like any other
    // result.
    if (textSize && !out.sink().Write(text.data(), textSize))
        return Fail(kExitFailure, out.WriteError());
    if (std::string e = out.Finish(); !e.empty())
        return Fail(kExitFailure, e);
    // As gpg does: the text is written, and a script learns it is not to be trusted.
    return signature.kind == openpgp::Signature::Bad ? kExitWrongKey : kExitOk;
}

int InfoOpenPgp(const std::string& input, const uint8_t* bytes, size_t size) {
    openpgp::SealedFor sealed;
    std::string detail;
    const openpgp::Status st = openpgp::Describe(bytes, size, sealed, &detail);
    if (st == openpgp::Status::NotOpenPgp)
        return kNotOpenPgp;
    if (st == openpgp::Status::NoEngine)
        return Fail(kExitFailure, "GnuPG (gpg) is not installed");
    if (st != openpgp::Status::Ok)
        return Fail(kExitFailure, Quoted(input) + ": the OpenPGP file is damaged" +
                                      (detail.empty() ? "" : " (gpg: " + detail + ")"));
    std::printf("format: OpenPGP%s\n", sealed.armored ? " (armored)" : "");
    for (const std::string& id : sealed.keyIds) {
        const std::string who = openpgp::UserIdOf(id);
        std::printf("recipient: %s%s\n", id.c_str(),
                    who.empty() ? " (not in your keyring)" : (" " + who).c_str());
    }
    // A hidden recipient has no id to list, so it gets one line of its own, however many there
    // are.
    if (sealed.hidden)
        std::printf("recipient: hidden (the key's id is not in the file)\n");
    std::printf("passphrase: %s\n", sealed.passphrase ? "yes" : "no");
    return std::fflush(stdout) == 0 ? kExitOk : Fail(kExitFailure, "cannot write standard output");
}

} // namespace qv::cli
