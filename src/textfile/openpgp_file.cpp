// OpenPGP documents: opening one through the user's GnuPG, and encrypting the editor's text as
// one again for the same keys or passphrase.
#include <memory>
#include <string>

#include "buffers/secure_buffer.h"
#include "crypto/age.h"
#include "crypto/openpgp.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

// Turns a status into the message shown to the user. Several statuses share one message, so the
// text alone does not tell them apart. Failed ends in the general message after the switch, and so
// would Ok, but both callers here deal with Ok before they call.
const char* MessageOf(openpgp::Status status) {
    switch (status) {
    case openpgp::Status::Damaged:
    case openpgp::Status::NotOpenPgp:
        return msg::kBadOpenPgp;
    case openpgp::Status::WrongPassphrase:
        return msg::kWrongOpenPgpKey;
    case openpgp::Status::NoSecretKey:
        return msg::kNoSecretKey;
    case openpgp::Status::Canceled:
        return msg::kCanceled;
    case openpgp::Status::NoEngine:
        return msg::kNoGnuPG;
    case openpgp::Status::KeyUnusable:
        return msg::kOpenPgpKeyUnusable;
    case openpgp::Status::NoMemory:
        return msg::kNoMemory;
    case openpgp::Status::WriteFailed:
    case openpgp::Status::ReadFailed:
        return msg::kCannotWrite;
    case openpgp::Status::Ok:
    case openpgp::Status::Failed:
        break;
    }
    return msg::kOpenPgpFailed;
}

// Succeeds only when both entries are non-empty and equal, with the passphrase left in the last
// argument. On either failure that argument is wiped and LastError tells a cancelled prompt from
// two entries that differ, so a caller need only return false.
bool AskPassphraseTwice(FileState& state, Prompts& prompts, const std::string& name,
                        std::string& passphrase) {
    passphrase = prompts.AskPassphrase(name, SIZE_MAX);
    prompts.ProcessPendingEvents();
    std::string again;
    // Wipes the second entry on each way out; the first belongs to the caller, who has to wipe it
    // after a success.
    WipeOnExit wipe(again);
    // A first prompt left empty counts as cancelled, so the second is not shown.
    if (!passphrase.empty()) {
        again = prompts.AskPassphrase(name, SIZE_MAX);
        prompts.ProcessPendingEvents();
    }
    if (passphrase.empty() || again.empty()) {
        WipeString(passphrase);
        state.LastError = msg::kCanceled;
        return false;
    }
    if (again != passphrase) {
        WipeString(passphrase);
        state.LastError = msg::kPassphrasesDiffer;
        return false;
    }
    return true;
}

} // namespace

// Each pass of the loop is one attempt with fresh buffers, and only a wrong passphrase that the
// user typed, followed by Yes, leads to another. The formats and key material in state change only
// after a successful decryption whose payload was accepted, so a failed attempt leaves those of
// the document before it.
bool OpenOpenPgpFile(FileState& state, Prompts& prompts, const std::string& path, FileBuffer& file,
                     bool* text) {
    const std::string name = LastComponent(path);
    for (;;) {
        // Records whether this attempt showed a passphrase prompt. The branches below need it:
        // without a prompt, a retry would offer the user nothing new to type.
        bool asked = false;
        // Runs only if openpgp::Open calls back for a passphrase. An empty answer returns false,
        // which tells it that there is none.
        const openpgp::AskPassphrase ask = [&](std::string& passphrase) {
            asked = true;
            passphrase = prompts.AskPassphrase(name, SIZE_MAX);
            prompts.ProcessPendingEvents();
            return !passphrase.empty();
        };
        ByteBlock plain;
        size_t plainSize = 0;
        auto sealed = std::make_unique<openpgp::SealedFor>();
        openpgp::Signature signature;
        std::string passphrase;
        // Declared after the passphrase, so it is destroyed first and wipes the string while it
        // still exists, at the end of each attempt.
        WipeOnExit wipe(passphrase);
        const openpgp::Status status = openpgp::Open(file.data(), file.size(), ask, plain, plainSize, *sealed,
                                                     signature, &passphrase, &state.LastErrorDetail);
        // The payload is taken first because it can still be refused; only then are the formats,
        // the sealing details and the passphrase recorded together. A later save reads them to
        // encrypt for the same keys or passphrase. The age details and key file are dropped, since
        // they belonged to another kind of document.
        if (status == openpgp::Status::Ok) {
            state.LastErrorDetail.clear();
            // Through the same door as a file's bytes: encoding, kept bytes, each break.
            if (!TakePayload(state, std::move(plain), plainSize))
                return false;
            state.LineFormat = kLineCrypted;
            state.EncodingFormat = kEncOpenPgp;
            state.AgeSealed.reset();
            state.OpenPgpSealed = std::move(sealed);
            state.SignatureNote = signature.Describe();
            state.CurrentPassphrase.Set(passphrase);
            state.CurrentKeyFile.clear();
            return true;
        }
        // Data that is not OpenPGP at all is reported through text, where the caller passed one,
        // so that it can tell this case from a damaged message. The error is set either way.
        if (status == openpgp::Status::NotOpenPgp && !asked) {
            if (text)
                *text = true;
            state.LastError = msg::kBadOpenPgp;
            return false;
        }
        // All other failures end here, a wrong passphrase included when no prompt was shown.
        if (status != openpgp::Status::WrongPassphrase || !asked) {
            state.LastError = MessageOf(status);
            return false;
        }
        Answer again = prompts.Ask(QuestionKind::Error, Buttons::YesNo, msg::kAskRetryOpenPgp);
        prompts.ProcessPendingEvents();
        if (again != Answer::Yes) {
            state.LastError = msg::kWrongOpenPgpKey;
            return false;
        }
    }
}

// Wraps the encryption in a callback that WriteSealedFile gets along with the text, encoding and
// breaks. A null return from the callback means success, anything else is the message to show.
bool SealOpenPgpTo(const std::string& path, const TextInput& text, int encoding, const LegacyCodePage* page,
                   int lineBreak, const openpgp::SealedFor& sealed, std::string_view passphrase,
                   const char*& error, std::string* reason) {
    // The key details are held by reference and the passphrase as a view, so both must outlive the
    // call below. The callback must not be kept after it.
    const Sealer seal = [&sealed, passphrase](ByteSource& source, ByteSink& file,
                                              std::string& why) -> const char* {
        const openpgp::Status status = openpgp::Seal(source, sealed, passphrase, file, &why);
        if (status == openpgp::Status::WriteFailed)
            why.clear(); // the file says why
        return status == openpgp::Status::Ok ? nullptr : MessageOf(status);
    };
    return WriteSealedFile(path, text, encoding, page, lineBreak, seal, error, reason);
}

// Settles the keys first, then the encoding, then writes, and updates state only once the file is
// written. A failure on the way therefore leaves the document with its former path, formats and
// keys. With given, the file is sealed for that new material; without it, for what the document
// was opened or last saved with.
bool SaveOpenPgpFile(FileState& state, Prompts& prompts, const std::string& path,
                     const std::function<SplitText()>& text, const OpenPgpMaterial* given) {
    state.LastErrorDetail.clear();
    openpgp::SealedFor to;
    std::string passphrase;
    WipeOnExit wipe(passphrase);
    if (given) {
        to.armored = given->armored;
        to.passphrase = given->byPassphrase;
        // New material is either a passphrase or a list of recipients: with byPassphrase set,
        // keyIds stays empty even if recipients were given.
        if (!given->byPassphrase)
            to.keyIds = given->recipients;
        passphrase.assign(given->passphrase);
    } else if (state.OpenPgpSealed) {
        to = *state.OpenPgpSealed;
        passphrase.assign(state.CurrentPassphrase.view());
        // Opened by a key, the file also opens with a passphrase nobody gave us: asked for now
        // (twice, as a new one is), so that it still opens the file saved.
        if (to.passphrase && passphrase.empty() && !to.keyIds.empty() &&
            !AskPassphraseTwice(state, prompts, LastComponent(path), passphrase))
            return false;
    }
    // Catches a document with neither new nor remembered material, where nothing has filled the
    // details, and one that needs a passphrase when none is at hand. Nothing has been written yet.
    if (to.Empty() || (to.passphrase && passphrase.empty())) {
        state.LastError = msg::kWrongKey;
        return false;
    }
    if (!ConfirmUnchangedOnDisk(state, prompts, path))
        return false;
    // The text in its own encoding and breaks; a new OpenPGP file from a document that was none
    // holds it in UTF-8.
    const bool again = state.EncodingFormat == kEncOpenPgp;
    // A document that was already OpenPGP keeps the encoding of its payload, and its code page
    // only when that encoding is a legacy one. Both may still be changed by AgreeOnCodePage, which
    // is why the values used after it are the local ones.
    int encoding = again ? state.PayloadEncoding : kEncAscii;
    const LegacyCodePage* page = again && encoding == kEncLegacy ? state.CodePage : nullptr;
    if (!AgreeOnCodePage(state, prompts, text(), encoding, page))
        return false;
    if (!SealOpenPgpTo(path, text(), encoding, page, state.LineBreak, to, passphrase, state.LastError,
                       &state.LastErrorDetail)) {
        // A key that cannot be encrypted to is for the user to mend: said in a message box.
        if (state.LastError == msg::kOpenPgpKeyUnusable)
            prompts.Ask(QuestionKind::Error, Buttons::Ok,
                        std::string(msg::kOpenPgpKeyUnusable) + ": " + state.LastErrorDetail +
                            ".\nNothing was written.");
        return false;
    }
    state.Path = path;
    state.EncodingFormat = kEncOpenPgp;
    state.LineFormat = kLineCrypted;
    state.PayloadEncoding = EncodingAsWritten(encoding, text());
    state.CodePage = page;
    state.SignatureNote.clear(); // the file as written here is not signed
    if (given) {
        // The new material replaces the old only now, after the write. When sealing was for keys
        // alone, the stored passphrase is set to empty, so no earlier one lingers to be used at
        // the next save.
        state.OpenPgpSealed = std::make_unique<openpgp::SealedFor>(to);
        state.AgeSealed.reset();
        state.CurrentPassphrase.Set(to.passphrase ? passphrase : std::string_view());
        state.CurrentKeyFile.clear();
    } else if (to.passphrase) {
        state.CurrentPassphrase.Set(passphrase); // asked for at this Save: not again at the next
    }
    // If the file's stamp cannot be read, an empty one is stored rather than keeping that of the
    // earlier file. The save itself still counts as done.
    if (!StampOf(path, state.Stamp))
        state.Stamp = {};
    return true;
}

} // namespace qv
