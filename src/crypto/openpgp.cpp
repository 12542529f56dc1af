#include "crypto/openpgp.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <locale.h>
#include <mutex>
#include <string>
#include <string_view>

#include <gpgme.h>
#include <openssl/crypto.h>

#include "buffers/secure_buffer.h"
#include "crypto/openpgp_packets.h"

namespace qv::openpgp {

namespace {

// GPGME wants its version checked once, before anything else and on one thread; it also
// ignores SIGPIPE, so a gpg that dies mid-write ends an operation, not the program.
void Initialise() {
    static std::once_flag once;
    std::call_once(once, [] { gpgme_check_version(nullptr); });
}

// Whether gpg is there to be used; asked once (it runs gpg).
bool Engine() {
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] {
        Initialise();
        usable = gpgme_engine_check_version(GPGME_PROTOCOL_OpenPGP) == GPG_ERR_NO_ERROR;
    });
    return usable;
}

std::string ErrorText(gpgme_error_t e) {
    char buf[256];
    gpgme_strerror_r(e, buf, sizeof buf);
    return buf;
}

// What gpg said of the layers inside the encryption, status line by status line. gpg logs a
// compressed packet of an unknown algorithm, or compressed or literal data cut short, and exits
// 2; GPGME still reports the decryption a success. So each layer is checked here.
struct Layers {
    int plaintexts = 0;       // literal data packets begun
    bool lengthKnown = false; // the literal data's length, where its packet says it
    uint64_t length = 0;
    bool okay = false, failed = false;
    std::string decryptionKey; // the fingerprint of the subkey that opened it

    static gpgme_error_t Status(void* hook, const char* keyword, const char* args) {
        auto* l = static_cast<Layers*>(hook);
        const std::string_view k = keyword ? keyword : "";
        const char* a = args ? args : "";
        if (k == "PLAINTEXT") {
            ++l->plaintexts;
        } else if (k == "PLAINTEXT_LENGTH") {
            l->lengthKnown = true;
            l->length = std::strtoull(a, nullptr, 10);
        } else if (k == "DECRYPTION_OKAY") {
            l->okay = true;
        } else if (k == "BADMDC" || k == "DECRYPTION_FAILED") {
            l->failed = true;
        } else if (k == "DECRYPTION_KEY") {
            l->decryptionKey.assign(a, std::strcspn(a, " "));
        }
        return GPG_ERR_NO_ERROR;
    }
    bool Whole(size_t written) const {
        return okay && !failed && plaintexts == 1 && (!lengthKnown || length == written);
    }
};

// gpg's messages for a layer it could not read, as it writes them: in the user's language, so
// looked up in its own catalogue, and in English.
std::vector<std::string> FailureWords() {
    static const char* const kTranslated[] = {
        "uncompressing failed: %s\n",    "problem reading source (%u bytes remaining)\n",
        "handle plaintext failed: %s\n", "zlib inflate problem: %s\n",
        "unexpected EOF in bz2lib\n",    "bz2lib inflate problem: rc=%d\n"};
    std::vector<std::string> words = {"block_filter", "premature eof while"};
    locale_t user = ::newlocale(LC_MESSAGES_MASK, "", static_cast<locale_t>(nullptr));
    const locale_t before = user ? ::uselocale(user) : static_cast<locale_t>(nullptr);
    for (const char* id : kTranslated) {
        for (const char* text : {id, static_cast<const char*>(::dgettext("gnupg2", id))}) {
            std::string w(text, std::strcspn(text, "%\n"));
            while (!w.empty() && (w.back() == ' ' || w.back() == '('))
                w.pop_back();
            if (w.size() >= 6 && std::find(words.begin(), words.end(), w) == words.end())
                words.push_back(std::move(w));
        }
    }
    if (user) {
        ::uselocale(before);
        ::freelocale(user);
    }
    return words;
}

// The first line of what gpg wrote while decrypting that says a layer failed; empty when none.
std::string DiagnosedFailure(gpgme_ctx_t ctx) {
    static const std::vector<std::string> words = FailureWords();
    gpgme_data_t d = nullptr;
    if (gpgme_data_new(&d) != GPG_ERR_NO_ERROR)
        return "gpg's messages could not be read";
    std::string text;
    if (gpgme_op_getauditlog(ctx, d, GPGME_AUDITLOG_DIAG) == GPG_ERR_NO_ERROR) {
        size_t n = 0;
        if (char* mem = gpgme_data_release_and_get_mem(d, &n)) {
            text.assign(mem, n);
            gpgme_free(mem);
        }
    } else {
        gpgme_data_release(d);
    }
    for (const std::string& w : words)
        if (const size_t at = text.find(w); at != std::string::npos) {
            const size_t from = text.rfind('\n', at);
            const size_t start = from == std::string::npos ? 0 : from + 1;
            std::string line = text.substr(start, text.find('\n', at) - start);
            if (line.starts_with("gpg: "))
                line.erase(0, 5);
            return line;
        }
    return {};
}

struct Context {
    gpgme_ctx_t ctx = nullptr;
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() {
        if (ctx)
            gpgme_release(ctx);
    }
    // Never a key server: a file names keys, and looking them up would tell others who reads
    // it. loopback: a passphrase comes from our callback, not the agent's pinentry, and is not
    // cached by the agent (every opening asks, as every other format's does).
    bool Make(bool loopback) {
        if (gpgme_new(&ctx) != GPG_ERR_NO_ERROR)
            return false;
        gpgme_set_protocol(ctx, GPGME_PROTOCOL_OpenPGP);
        gpgme_set_offline(ctx, 1);
        if (loopback) {
            gpgme_set_pinentry_mode(ctx, GPGME_PINENTRY_MODE_LOOPBACK);
            gpgme_set_ctx_flag(ctx, "no-symkey-cache", "1");
        }
        return true;
    }
};

struct Data {
    gpgme_data_t d = nullptr;
    Data() = default;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    ~Data() {
        if (d)
            gpgme_data_release(d);
    }
};

// Decrypted text, written by gpg into a block of ours that grows; or, with stop, refused at the
// first byte (to learn what a file is for without opening it).
struct TextOut {
    ByteBlock* block;
    size_t size = 0;
    bool stop = false;
    bool wrote = false;
    bool noMemory = false;

    void Wipe() {
        if (block->data())
            OPENSSL_cleanse(block->data(), size);
        size = 0;
    }
    static ssize_t Write(void* handle, const void* buffer, size_t n) {
        auto* o = static_cast<TextOut*>(handle);
        o->wrote = true;
        if (o->stop) {
            errno = EPIPE;
            return -1;
        }
        ByteBlock& b = *o->block;
        if (n > b.capacity() - o->size) {
            const size_t want = std::max({o->size + n, b.capacity() * 2, size_t{64} << 10});
            UnkeepSecret(b.data(), b.capacity());
            if (!b.Grow(want, o->size)) {
                KeepSecret(b.data(), b.capacity());
                o->noMemory = true;
                errno = ENOMEM;
                return -1;
            }
            KeepSecret(b.data(), b.capacity());
        }
        std::memcpy(b.data() + o->size, buffer, n);
        o->size += n;
        return static_cast<ssize_t>(n);
    }
};

// The passphrase callback. A secret key's passphrase is the agent's to ask, through the user's
// pinentry: asked here for one (loopback mode), it is refused, and the caller goes to the agent.
struct Asking {
    const AskPassphrase* ask = nullptr;
    bool symmetricAsked = false;
    bool keyAsked = false;
    bool canceled = false;
    std::string* keep = nullptr; // gets the passphrase given

    static gpgme_error_t Callback(void* hook, const char* uidHint, const char*, int, int fd) {
        auto* a = static_cast<Asking*>(hook);
        if (uidHint) {
            a->keyAsked = true;
            return gpg_error(GPG_ERR_CANCELED);
        }
        a->symmetricAsked = true;
        std::string p;
        WipeOnExit wipe(p);
        if (!a->ask || !*a->ask || !(*a->ask)(p) || p.empty()) {
            a->canceled = a->ask != nullptr && *a->ask != nullptr;
            return gpg_error(GPG_ERR_CANCELED);
        }
        // gpg reads a line: a passphrase holds none.
        if (p.find('\n') != std::string::npos || gpgme_io_writen(fd, p.data(), p.size()) != 0 ||
            gpgme_io_writen(fd, "\n", 1) != 0)
            return gpg_error(GPG_ERR_CANCELED);
        if (a->keep) {
            WipeString(*a->keep);
            a->keep->assign(p);
        }
        return GPG_ERR_NO_ERROR;
    }
};

// Bytes gpg reads (the text to encrypt) and writes (the file).
struct SourceIn {
    ByteSource* source;
    bool failed = false;
    static ssize_t Read(void* handle, void* buffer, size_t n) {
        auto* s = static_cast<SourceIn*>(handle);
        const long r = s->source->Read(static_cast<uint8_t*>(buffer), n);
        if (r < 0) {
            s->failed = true;
            errno = EIO;
            return -1;
        }
        return r;
    }
};

struct SinkOut {
    ByteSink* sink;
    bool failed = false;
    static ssize_t Write(void* handle, const void* buffer, size_t n) {
        auto* s = static_cast<SinkOut*>(handle);
        if (!s->sink->Write(buffer, n)) {
            s->failed = true;
            errno = EIO;
            return -1;
        }
        return static_cast<ssize_t>(n);
    }
};

bool IsArmored(const uint8_t* bytes, size_t size) {
    return size > 0 && !(bytes[0] & 0x80);
}

std::string NameOfKey(gpgme_ctx_t ctx, const char* id) {
    gpgme_key_t key = nullptr;
    std::string name = id ? id : "";
    if (id && gpgme_get_key(ctx, id, &key, 0) == GPG_ERR_NO_ERROR && key) {
        if (key->uids && key->uids->uid)
            name = key->uids->uid;
        gpgme_key_unref(key);
    }
    return name;
}

Signature SignatureOf(gpgme_ctx_t ctx) {
    Signature s;
    gpgme_verify_result_t v = gpgme_op_verify_result(ctx);
    if (!v || !v->signatures)
        return s;
    const gpgme_signature_t sig = v->signatures;
    const gpgme_err_code_t code = gpgme_err_code(sig->status);
    s.keyExpired = (sig->summary & GPGME_SIGSUM_KEY_EXPIRED) != 0;
    s.keyRevoked = (sig->summary & GPGME_SIGSUM_KEY_REVOKED) != 0;
    s.certified = sig->validity >= GPGME_VALIDITY_MARGINAL;
    if (code == GPG_ERR_NO_PUBKEY || (sig->summary & GPGME_SIGSUM_KEY_MISSING)) {
        s.kind = Signature::UnknownKey;
        s.signer = sig->fpr ? sig->fpr : "";
        return s;
    }
    s.signer = NameOfKey(ctx, sig->fpr);
    s.kind = code == GPG_ERR_BAD_SIGNATURE ? Signature::Bad
             : code == GPG_ERR_NO_ERROR || code == GPG_ERR_KEY_EXPIRED || code == GPG_ERR_CERT_REVOKED ||
                     code == GPG_ERR_SIG_EXPIRED
                 ? Signature::Good
                 : Signature::Unchecked;
    return s;
}

// Why the key cannot be encrypted to, in words after "the key ... "; null when it can.
const char* WhyNotEncryptable(gpgme_key_t key) {
    return key->revoked        ? "is revoked"
           : key->expired      ? "has expired"
           : key->disabled     ? "is disabled"
           : key->invalid      ? "is not valid"
           : !key->can_encrypt ? "cannot be encrypted to"
                               : nullptr;
}

packets::SessionKeys SessionKeysOf(const uint8_t* file, size_t size) {
    if (IsArmored(file, size)) {
        const std::vector<uint8_t> bytes = packets::Dearmor(file, size, 64 << 10);
        return packets::ReadSessionKeys(bytes.data(), bytes.size());
    }
    return packets::ReadSessionKeys(file, size);
}

// What the file is encrypted for, from its own session-key packets: gpg names a passphrase only
// when it asks for one, and a key that opened the file first hides the passphrase beside it.
// A hidden recipient is kept as the key that opened the file (its id thrown again). Gives the
// packets read, for what else the caller needs of them.
packets::SessionKeys SealedForOf(const uint8_t* file, size_t size, const Layers* layers, SealedFor& sealed) {
    const packets::SessionKeys keys = SessionKeysOf(file, size);
    sealed.armored = IsArmored(file, size);
    sealed.trailer = sealed.armored ? packets::AfterArmor(file, size) : std::string();
    sealed.passphrase = keys.passphrases > 0;
    sealed.keyIds = keys.keyIds;
    sealed.hidden = false;
    if (keys.hidden > 0 && layers && layers->decryptionKey.size() >= 16) {
        const std::string id = layers->decryptionKey.substr(layers->decryptionKey.size() - 16);
        if (std::find(sealed.keyIds.begin(), sealed.keyIds.end(), id) == sealed.keyIds.end())
            sealed.keyIds.push_back(id);
        sealed.hidden = true;
    }
    return keys;
}

Status Failure(gpgme_error_t e, const Asking& asking, const TextOut& out, std::string* detail) {
    if (out.noMemory)
        return Status::NoMemory;
    const gpgme_err_code_t code = gpgme_err_code(e);
    if (detail)
        *detail = ErrorText(e);
    switch (code) {
    case GPG_ERR_CANCELED:
    case GPG_ERR_FULLY_CANCELED:
        return asking.canceled || !asking.symmetricAsked ? Status::Canceled : Status::WrongPassphrase;
    case GPG_ERR_BAD_PASSPHRASE:
        return Status::WrongPassphrase;
    case GPG_ERR_NO_SECKEY:
        return asking.symmetricAsked ? Status::WrongPassphrase : Status::NoSecretKey;
    default: // no data either: the bytes began as a message, and gpg found none in them
        return Status::Damaged;
    }
}

} // namespace

std::string Signature::Describe() const {
    switch (kind) {
    case None:
        return {};
    case Good: {
        std::string s = "Good signature from " + signer;
        if (keyRevoked)
            s += " (key revoked)";
        else if (keyExpired)
            s += " (key expired)";
        else if (!certified)
            s += " (key not certified)";
        return s;
    }
    case Bad:
        return "BAD signature from " + signer;
    case UnknownKey:
        return "Signed by a key not in your keyring: " + signer;
    case Unchecked:
        break;
    }
    return "The signature could not be checked";
}

bool LooksLikeOpenPgp(const uint8_t* bytes, size_t size) {
    return size > 0 && SessionKeysOf(bytes, size).valid;
}

Status Open(const uint8_t* file, size_t size, const AskPassphrase& ask, ByteBlock& text, size_t& textSize,
            SealedFor& sealed, Signature& signature, std::string* passphrase, std::string* detail) {
    textSize = 0;
    if (!LooksLikeOpenPgp(file, size))
        return Status::NotOpenPgp;
    if (!Engine())
        return Status::NoEngine;
    std::string given;
    WipeOnExit wipeGiven(given);
    TextOut out{&text};
    // Room for about the file's size at once: a large block then grows in place (its addresses
    // are held for twice that), and the text is never copied on the way in unless it was
    // compressed to less than half.
    if (text.capacity() < size && text.Grow(size, 0))
        KeepSecret(text.data(), text.capacity());
    // First in loopback mode, where a passphrase is ours to ask; then, for a secret key whose
    // passphrase was asked for, through the agent and the user's pinentry.
    for (int round = 0; round < 2; ++round) {
        Context c;
        Data in, plain;
        gpgme_data_cbs cbs{};
        cbs.write = &TextOut::Write;
        if (!c.Make(round == 0) ||
            gpgme_data_new_from_mem(&in.d, reinterpret_cast<const char*>(file), size, 0) !=
                GPG_ERR_NO_ERROR ||
            gpgme_data_new_from_cbs(&plain.d, &cbs, &out) != GPG_ERR_NO_ERROR)
            return Status::NoMemory;
        Asking asking;
        asking.ask = &ask;
        asking.keep = &given;
        if (round == 0)
            gpgme_set_passphrase_cb(c.ctx, &Asking::Callback, &asking);
        Layers layers;
        gpgme_set_ctx_flag(c.ctx, "full-status", "1");
        gpgme_set_status_cb(c.ctx, &Layers::Status, &layers);
        const gpgme_error_t e = gpgme_op_decrypt_verify(c.ctx, in.d, plain.d);
        if (e == GPG_ERR_NO_ERROR) {
            // Believed only as gpg -d would: every layer inside the integrity check read whole.
            std::string failure = DiagnosedFailure(c.ctx);
            if (failure.empty() && !layers.Whole(out.size))
                failure = layers.plaintexts == 0  ? "no literal data in the message"
                          : layers.plaintexts > 1 ? "more than one literal data packet"
                                                  : "the literal data is cut short";
            if (!failure.empty()) {
                out.Wipe();
                if (detail)
                    *detail = failure;
                return Status::Damaged;
            }
            SealedForOf(file, size, &layers, sealed);
            sealed.passphrase = sealed.passphrase || (asking.symmetricAsked && !given.empty());
            signature = SignatureOf(c.ctx);
            if (passphrase)
                passphrase->assign(asking.symmetricAsked ? given : std::string());
            textSize = out.size;
            return Status::Ok;
        }
        // Nothing gpg wrote before it failed is kept: it may be text no check has vouched for.
        out.Wipe();
        SealedForOf(file, size, nullptr, sealed);
        if (round == 0 && asking.keyAsked && !asking.canceled)
            continue;
        return Failure(e, asking, out, detail);
    }
    return Status::Failed;
}

Status Describe(const uint8_t* file, size_t size, SealedFor& sealed, std::string* detail) {
    if (!LooksLikeOpenPgp(file, size))
        return Status::NotOpenPgp;
    if (!Engine())
        return Status::NoEngine;
    Context c;
    Data in, plain;
    ByteBlock none;
    TextOut out{&none};
    out.stop = true;
    gpgme_data_cbs cbs{};
    cbs.write = &TextOut::Write;
    if (!c.Make(true) ||
        gpgme_data_new_from_mem(&in.d, reinterpret_cast<const char*>(file), size, 0) != GPG_ERR_NO_ERROR ||
        gpgme_data_new_from_cbs(&plain.d, &cbs, &out) != GPG_ERR_NO_ERROR)
        return Status::NoMemory;
    Asking asking; // asks nobody: every prompt is refused
    gpgme_set_passphrase_cb(c.ctx, &Asking::Callback, &asking);
    const gpgme_error_t e = gpgme_op_decrypt(c.ctx, in.d, plain.d);
    // Hidden keys too, though no key of ours is known to have opened it.
    sealed.hidden = SealedForOf(file, size, nullptr, sealed).hidden > 0;
    const gpgme_err_code_t code = gpgme_err_code(e);
    if (out.wrote || asking.symmetricAsked || asking.keyAsked || code == GPG_ERR_NO_SECKEY ||
        code == GPG_ERR_CANCELED)
        return sealed.Empty() ? Status::Damaged : Status::Ok;
    if (detail)
        *detail = ErrorText(e);
    return Status::Damaged;
}

Status Seal(ByteSource& text, const SealedFor& to, std::string_view passphrase, ByteSink& sink,
            std::string* detail) {
    if ((!to.passphrase && to.keyIds.empty()) || (to.passphrase && passphrase.empty()))
        return Status::KeyUnusable;
    if (!Engine())
        return Status::NoEngine;
    Context c;
    if (!c.Make(to.passphrase))
        return Status::NoMemory;
    // Every key, checked before anything is written: the file is encrypted for all of them or
    // not at all.
    std::vector<gpgme_key_t> keys;
    struct Unref {
        std::vector<gpgme_key_t>& keys;
        ~Unref() {
            for (gpgme_key_t k : keys)
                if (k)
                    gpgme_key_unref(k);
        }
    } unref{keys};
    for (const std::string& id : to.keyIds) {
        gpgme_key_t key = nullptr;
        if (gpgme_get_key(c.ctx, id.c_str(), &key, 0) != GPG_ERR_NO_ERROR || !key) {
            if (detail)
                *detail = "the key " + id + " is not in your keyring";
            return Status::KeyUnusable;
        }
        keys.push_back(key);
        const std::string name =
            id + (key->uids && key->uids->uid ? std::string(" (") + key->uids->uid + ")" : "");
        if (const char* why = WhyNotEncryptable(key)) {
            if (detail)
                *detail = "the key " + name + " " + why;
            return Status::KeyUnusable;
        }
    }
    keys.push_back(nullptr);
    std::string secret(passphrase);
    WipeOnExit wipe(secret);
    const AskPassphrase give = [&secret](std::string& p) {
        p = secret;
        return true;
    };
    Asking asking;
    asking.ask = &give;
    if (to.passphrase)
        gpgme_set_passphrase_cb(c.ctx, &Asking::Callback, &asking);
    gpgme_set_armor(c.ctx, to.armored ? 1 : 0);
    Data in, out;
    gpgme_data_cbs inCbs{}, outCbs{};
    inCbs.read = &SourceIn::Read;
    outCbs.write = &SinkOut::Write;
    SourceIn source{&text};
    SinkOut target{&sink};
    if (gpgme_data_new_from_cbs(&in.d, &inCbs, &source) != GPG_ERR_NO_ERROR ||
        gpgme_data_new_from_cbs(&out.d, &outCbs, &target) != GPG_ERR_NO_ERROR)
        return Status::NoMemory;
    const auto flags = static_cast<gpgme_encrypt_flags_t>((to.passphrase ? GPGME_ENCRYPT_SYMMETRIC : 0) |
                                                          (to.hidden ? GPGME_ENCRYPT_THROW_KEYIDS : 0));
    const gpgme_error_t e =
        gpgme_op_encrypt(c.ctx, to.keyIds.empty() ? nullptr : keys.data(), flags, in.d, out.d);
    if (e == GPG_ERR_NO_ERROR && !source.failed && !target.failed)
        return to.trailer.empty() || sink.Write(to.trailer.data(), to.trailer.size()) ? Status::Ok
                                                                                      : Status::WriteFailed;
    if (source.failed)
        return Status::ReadFailed;
    if (target.failed)
        return Status::WriteFailed;
    if (gpgme_encrypt_result_t r = gpgme_op_encrypt_result(c.ctx); r && r->invalid_recipients) {
        if (detail)
            *detail = "the key " + std::string(r->invalid_recipients->fpr ? r->invalid_recipients->fpr : "") +
                      " " +
                      (gpgme_err_code(r->invalid_recipients->reason) == GPG_ERR_UNUSABLE_PUBKEY
                           ? std::string("is not trusted in your keyring")
                           : ErrorText(r->invalid_recipients->reason));
        return Status::KeyUnusable;
    }
    if (detail)
        *detail = ErrorText(e);
    return gpgme_err_code(e) == GPG_ERR_UNUSABLE_PUBKEY ? Status::KeyUnusable : Status::Failed;
}

std::string UserIdOf(const std::string& keyId) {
    if (!Engine())
        return {};
    Context c;
    if (!c.Make(false))
        return {};
    const std::string name = NameOfKey(c.ctx, keyId.c_str());
    return name == keyId ? std::string() : name;
}

Status FindRecipient(const std::string& pattern, std::string& fingerprint, std::string* detail) {
    fingerprint.clear();
    if (!Engine())
        return Status::NoEngine;
    Context c;
    if (!c.Make(false))
        return Status::NoMemory;
    gpgme_error_t e = gpgme_op_keylist_start(c.ctx, pattern.c_str(), 0);
    gpgme_key_t key = nullptr;
    while (e == GPG_ERR_NO_ERROR && (e = gpgme_op_keylist_next(c.ctx, &key)) == GPG_ERR_NO_ERROR) {
        if (fingerprint.empty() && !WhyNotEncryptable(key) && key->fpr)
            fingerprint = key->fpr;
        gpgme_key_unref(key);
    }
    gpgme_op_keylist_end(c.ctx);
    if (!fingerprint.empty())
        return Status::Ok;
    if (detail)
        *detail = "no key of your keyring that can be encrypted to matches '" + pattern + "'";
    return Status::KeyUnusable;
}

Status ListPublicKeys(std::vector<PublicKey>& keys, std::string* detail) {
    keys.clear();
    if (!Engine())
        return Status::NoEngine;
    Context c;
    if (!c.Make(false))
        return Status::NoMemory;
    gpgme_error_t e = gpgme_op_keylist_start(c.ctx, nullptr, 0);
    gpgme_key_t key = nullptr;
    while (e == GPG_ERR_NO_ERROR && (e = gpgme_op_keylist_next(c.ctx, &key)) == GPG_ERR_NO_ERROR) {
        if (!WhyNotEncryptable(key) && key->subkeys) {
            PublicKey k;
            k.fingerprint = key->fpr ? key->fpr : key->subkeys->fpr ? key->subkeys->fpr : "";
            k.keyId = key->subkeys->keyid ? key->subkeys->keyid : "";
            for (gpgme_user_id_t u = key->uids; u; u = u->next) {
                if (u->revoked || u->invalid || !u->uid)
                    continue;
                if (k.userId.empty()) {
                    k.userId = u->uid;
                    k.certified = u->validity >= GPGME_VALIDITY_MARGINAL;
                } else {
                    k.otherUserIds.emplace_back(u->uid);
                }
            }
            keys.push_back(std::move(k));
        }
        gpgme_key_unref(key);
    }
    if (gpgme_err_code(e) != GPG_ERR_EOF) {
        if (detail)
            *detail = ErrorText(e);
        return Status::Failed;
    }
    return Status::Ok;
}

} // namespace qv::openpgp
