// The age header: the version line, the recipient stanzas and the MAC line, parsed by the
// format's strict rules, and the file key unwrapped from the stanzas the given keys open.
#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/age.h"
#include "crypto/age_internal.h"

namespace qv::age {

using namespace internal;

namespace {

// Recovers the file key from a header that must follow the format to the letter. ReadHeader swaps
// armored input for its decoded bytes, and ParseHeader then cuts the text into stanzas and records
// where the header ends. UnwrapFileKey takes those stanzas in file order and hands each to the
// function for its first argument; NoMatch moves on to the next stanza, any other status ends the
// search. Parsing looks at the MAC's form alone, since its value can be verified only once the
// file key is known.
constexpr int kMaxWorkFactor = 22; // as the age tool: a file cannot make us work for minutes

// Bytes from 0x80 up fail whether char is signed (negative, so below 0x21) or unsigned (above
// 0x7E).
bool IsVchar(char c) {
    return c >= 0x21 && c <= 0x7E;
}

// Splits at single spaces, so a leading, trailing or doubled space gives an empty argument and
// clears ok: "a  b" becomes "a", "", "b". An empty line gives one empty argument, so the list is
// never empty, and UnwrapFileKey relies on that when it reads args[0].
std::vector<std::string> SplitArgs(std::string_view line, bool& ok) {
    std::vector<std::string> args;
    ok = true;
    size_t at = 0;
    while (at <= line.size()) {
        const size_t space = line.find(' ', at);
        const std::string_view arg =
            line.substr(at, space == std::string_view::npos ? line.npos : space - at);
        if (arg.empty() || !std::all_of(arg.begin(), arg.end(), IsVchar))
            ok = false;
        args.emplace_back(arg);
        if (space == std::string_view::npos)
            break;
        at = space + 1;
    }
    return args;
}
// The file key from an X25519 stanza, when one of the identities opens it.
Status UnwrapX25519(const Stanza& st, const Keys& keys, Aead& aead, uint8_t fileKey[kFileKey]) {
    std::vector<uint8_t> share;
    // The 32 body bytes are the 16-byte file key and its 16-byte tag. The form is checked before
    // the identities, so a malformed stanza is Damaged even for a caller who has none.
    if (st.args.size() != 2 || !B64Decode(st.args[1], share) || share.size() != 32 || st.body.size() != 32)
        return Status::Damaged;
    if (!keys.identities)
        return Status::NoMatch;
    for (const SecretKey& id : *keys.identities) {
        if (id.kind != SecretKey::Kind::X25519)
            continue;
        Key32 shared, wrap;
        uint8_t salt[64];
        PublicKey mine;
        // A low-order share gives the all-zero secret: the format says abort.
        if (!PublicOf(id, mine) || !X25519Shared(id.data(), share.data(), shared.b))
            return Status::Damaged;
        // The order, share first and then the recipient's own key, must match the sealing side, or
        // the derived wrap key differs and the tag fails.
        std::memcpy(salt, share.data(), 32);
        std::memcpy(salt + 32, mine.data(), 32);
        if (!Hkdf(shared.b, 32, salt, 64, "age-encryption.org/v1/X25519", wrap.b))
            return Status::NoMemory;
        // A failed tag is the ordinary sign that the stanza belongs to another key, so the loop
        // goes on to the next identity.
        if (aead.Unseal(wrap.b, kZeroNonce, st.body.data(), st.body.size(), fileKey))
            return Status::Ok;
    }
    return Status::NoMatch;
}

// The file key from an scrypt stanza, when the passphrase opens it.
Status UnwrapScrypt(const Stanza& st, const Keys& keys, Aead& aead, uint8_t fileKey[kFileKey]) {
    std::vector<uint8_t> salt;
    if (st.args.size() != 3 || !B64Decode(st.args[1], salt) || salt.size() != 16 || st.body.size() != 32)
        return Status::Damaged;
    const std::string& wf = st.args[2];
    // One or two digits without a leading zero: "18" passes, while "0", "018" and "+9" are
    // Damaged. That leaves 1 to 99, so stoi can neither throw nor overflow.
    if (wf.empty() || wf.size() > 2 || wf[0] < '1' || wf[0] > '9' ||
        !std::all_of(wf.begin(), wf.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Status::Damaged;
    const int workFactor = std::stoi(wf);
    // Asked before the cost checks, so a costly file opened without a passphrase reports NoMatch
    // and not TooCostly.
    if (!keys.hasPassphrase)
        return Status::NoMatch;
    if (workFactor > kMaxWorkFactor)
        return Status::TooCostly;
    // The work factor comes from a header not yet authenticated, so both limits must stand before
    // the derivation. With the format's block size of 8, factor 18 takes 128 * 8 * 2^18 bytes,
    // which is 256 MiB, and factor 22 takes 4 GiB.
    if (!ScryptMemoryAvailable(workFactor))
        return Status::WorkNeedsMemory;
    Key32 wrap;
    const bool derived = keys.derive ? keys.derive(keys.passphrase, salt.data(), workFactor, wrap.b)
                                     : ScryptKey(keys.passphrase, salt.data(), workFactor, wrap.b);
    // A false result has two meanings: from the caller's derive it is the user's stop, from
    // ScryptKey a failure of the work itself.
    if (!derived)
        return keys.derive ? Status::Canceled : Status::NoMemory;
    if (aead.Unseal(wrap.b, kZeroNonce, st.body.data(), st.body.size(), fileKey))
        return Status::Ok;
    return Status::NoMatch;
}

} // namespace

namespace internal {

// The file key from the stanzas that keys can open: Ok, NoMatch, Damaged or TooCostly.
Status UnwrapFileKey(const Header& header, const Keys& keys, uint8_t fileKey[kFileKey]) {
    bool hasScrypt = false;
    // All stanzas are searched before the first is tried. An X25519 stanza followed by an scrypt
    // one is therefore Damaged, even if the first would have opened.
    for (const Stanza& st : header.stanzas)
        hasScrypt |= !st.args.empty() && st.args[0] == "scrypt";
    if (hasScrypt && header.stanzas.size() != 1)
        return Status::Damaged; // a passphrase file names no other recipient
    Aead aead;
    for (const Stanza& st : header.stanzas) {
        // Any other stanza is someone else's.
        const Status got = st.args[0] == "X25519"           ? UnwrapX25519(st, keys, aead, fileKey)
                           : st.args[0] == "scrypt"         ? UnwrapScrypt(st, keys, aead, fileKey)
                           : st.args[0] == "mlkem768x25519" ? UnwrapHybrid(st, keys, aead, fileKey)
                           : st.args[0] == "ssh-ed25519" || st.args[0] == "ssh-rsa"
                               ? UnwrapSsh(st, keys, aead, fileKey)
                               : Status::NoMatch;
        // A malformed stanza of a known type ends the search here, even when a later stanza would
        // have opened.
        if (got != Status::NoMatch)
            return got;
    }
    return Status::NoMatch;
}

} // namespace internal

bool LooksLikeAge(const uint8_t* bytes, size_t size) {
    // Shorter than the version line on purpose of the check: a file with this prefix but another
    // version still counts as age, and ParseHeader calls it Damaged rather than NotAge.
    constexpr std::string_view kPrefix = "age-encryption.org/";
    return (size >= kPrefix.size() && std::memcmp(bytes, kPrefix.data(), kPrefix.size()) == 0) ||
           IsArmored(bytes, size);
}

Status ParseHeader(const uint8_t* bytes, size_t size, Header& header) {
    std::string_view s(reinterpret_cast<const char*>(bytes), size);
    if (!s.starts_with(kVersionLine))
        return s.starts_with("age-encryption.org/") ? Status::Damaged : Status::NotAge;
    size_t at = kVersionLine.size();
    // Each line must end in LF; text that stops before one fails. A CR is not dropped, unlike in
    // the armor's NextLine.
    auto nextLine = [&](std::string_view& line) {
        const size_t end = s.find('\n', at);
        if (end == std::string_view::npos)
            return false;
        line = s.substr(at, end - at);
        at = end + 1;
        return true;
    };
    // Clears what an earlier parse left. After a failure header may hold some stanzas and an old
    // length, so it is to be used only after Ok.
    header.stanzas.clear();
    std::string_view line;
    if (!nextLine(line))
        return Status::Damaged;
    while (line.starts_with("-> ")) {
        bool ok = false;
        Stanza stanza;
        stanza.args = SplitArgs(line.substr(3), ok);
        if (!ok)
            return Status::Damaged;
        std::string body;
        // A body ends at its first line shorter than 64 columns, which may be empty. A 32-byte
        // body is one line of 43 characters; a 48-byte body fills 64 exactly and needs an empty
        // line after it.
        for (;;) {
            if (!nextLine(line) || line.size() > 64)
                return Status::Damaged;
            body += line;
            if (line.size() < 64)
                break;
        }
        if (!B64Decode(body, stanza.body))
            return Status::Damaged;
        header.stanzas.push_back(std::move(stanza));
        // Reads ahead: the loop's condition then sees either the next stanza's first line or the
        // line that must be the MAC.
        if (!nextLine(line))
            return Status::Damaged;
    }
    std::vector<uint8_t> mac;
    // 32 bytes take 43 unpadded base64 characters: 258 bits, of which B64Decode requires the last
    // 2 to be zero.
    if (header.stanzas.empty() || !line.starts_with("--- ") || line.size() != 4 + 43 ||
        !B64Decode(line.substr(4), mac) || mac.size() != 32)
        return Status::Damaged;
    header.length = at;
    return Status::Ok;
}

// After armored input, bytes points into binary, which must then stay alive and unchanged while
// bytes is in use. If decoding fails, bytes and size still name the armored input.
Status ReadHeader(const uint8_t*& bytes, size_t& size, std::vector<uint8_t>& binary, Header& header) {
    if (IsArmored(bytes, size)) {
        if (Status st = Dearmor(bytes, size, binary); st != Status::Ok)
            return st;
        bytes = binary.data();
        size = binary.size();
    }
    return ParseHeader(bytes, size, header);
}

const char* Describe(Status status) {
    switch (status) {
    case Status::Ok:
        return "done";
    case Status::NotAge:
        return "not an age file";
    case Status::NoMatch:
        return "no identity or passphrase given opens this file";
    case Status::Damaged:
        return "the file is damaged or not a valid age file";
    case Status::TooCostly:
        // The 2^22 in this text has to follow kMaxWorkFactor when that changes.
        return "the passphrase's work factor is larger than 2^22";
    case Status::WorkNeedsMemory:
        return "the passphrase's work needs more memory than this machine has free";
    case Status::Canceled:
        return "canceled";
    case Status::NoRandom:
        return "the system's random number generator failed";
    case Status::NoMemory:
        return "not enough memory";
    case Status::WriteFailed:
        return "cannot write the output";
    case Status::ReadFailed:
        return "cannot read the text";
    case Status::Mixed:
        return "post-quantum recipients cannot be mixed with classic recipients or a passphrase";
    }
    return "";
}

} // namespace qv::age
