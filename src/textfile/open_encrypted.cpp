#include <openssl/crypto.h>

#include "crypto/etxt.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

std::string LastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
            std::string entered = prompts.AskPassphrase(name);
            prompts.ProcessPendingEvents();
            if (entered.empty()) {
                state.LastError = msg::kCanceled;
                return false;
            }
            state.CurrentPassphrase.Set(entered);
            OPENSSL_cleanse(entered.data(), entered.size());
        } else {
            state.CurrentPassphrase.Clear();
        }
        if (DecryptEtxtFile(path, state.CurrentPassphrase.view(), state.CurrentKeyFile, state.TextStream,
                            header.payloadOffset)) {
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
