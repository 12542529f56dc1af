#include <openssl/crypto.h>

#include "crypto/etxt.h"
#include "textfile/charset.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {

std::string LastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The decrypted text, without the container's closing zero byte, through the same door as a
// file's bytes.
bool TakeDecrypted(FileState& state) {
    size_t size = 0;
    ByteBlock block = state.TextStream.TakeBlock(size);
    if (size > 0 && block.data()[size - 1] == 0)
        --size;
    return TakePayload(state, std::move(block), size);
}

} // namespace

bool OpenEncryptedFile(FileState& state, Prompts& prompts, const std::string& path) {
    const std::string name = LastComponent(path);
    const EtxtHeader header = ReadEtxtHeader(path);
    if (!header.ok) {
        state.LastError = msg::kBadEtxt;
        return false;
    }
    // Only the prompts and the decryption repeat; the header is read once.
    for (;;) {
        if (header.keyFile) {
            std::string chosen;
            if (!prompts.ChooseKeyFile(name, chosen)) {
                state.LastError = msg::kCanceled;
                return false;
            }
            state.CurrentKeyFile = std::move(chosen);
            prompts.ProcessPendingEvents();
        } else {
            state.CurrentKeyFile.clear();
        }
        if (header.passphrase) {
            std::string entered = prompts.AskPassphrase(name, msg::kEtxtMaxPassphrase);
            prompts.ProcessPendingEvents();
            if (entered.empty() || entered.size() > msg::kEtxtMaxPassphrase) {
                state.LastError = entered.empty() ? msg::kCanceled : msg::kPassphraseTooLong;
                OPENSSL_cleanse(entered.data(), entered.size());
                return false;
            }
            state.CurrentPassphrase.Set(entered);
            OPENSSL_cleanse(entered.data(), entered.size());
        } else {
            state.CurrentPassphrase.Clear();
        }
        bool opened = DecryptEtxtFile(path, state.CurrentPassphrase.view(), state.CurrentKeyFile,
                                      state.TextStream, header.payloadOffset);
        // The passphrase enters the key as UTF-8. A file sealed where text was 8-bit took the
        // passphrase in the legacy code page: tried once more so, and kept so, for the file to be
        // sealed again the way it was opened.
        if (!opened && SplitText::Of(state.CurrentPassphrase.view()).HasHighBytes()) {
            std::string legacy;
            size_t lost = 0;
            const std::string_view utf8 = state.CurrentPassphrase.view();
            legacy.reserve(utf8.size() + 16); // never longer than the UTF-8: grown once, no copy left
            LegacyCodePage::InForce().Encode(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), legacy,
                                             nullptr, &lost);
            if (lost == 0 && DecryptEtxtFile(path, legacy, state.CurrentKeyFile, state.TextStream,
                                             header.payloadOffset)) {
                state.CurrentPassphrase.Set(legacy);
                opened = true;
            }
            OPENSSL_cleanse(legacy.data(), legacy.size());
        }
        if (opened) {
            if (!TakeDecrypted(state))
                return false;
            state.LineFormat = kLineCrypted;
            state.EncodingFormat = kEncEtxt;
            return true;
        }
        Answer again = prompts.Ask(QuestionKind::Error, Buttons::YesNo, msg::kAskRetryEtxt);
        prompts.ProcessPendingEvents();
        if (again != Answer::Yes) {
            state.LastError = msg::kWrongKey;
            return false;
        }
    }
}

} // namespace qv
