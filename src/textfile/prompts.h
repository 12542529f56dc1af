#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <string>

namespace qv {

// The questions and prompts of the file layer. The editor answers them with message boxes and
// dialogs, tests with scripted answers, and nothing below this interface knows which.
enum class QuestionKind { Warning, Error, Confirmation, Information };
// YesNoDefaultNo: Yes and No, Enter answering No, where Yes would lose something.
enum class Buttons { Ok, YesNo, YesNoCancel, YesNoDefaultNo };
enum class Answer { Ok, Yes, No, Cancel };

class Prompts {
public:
    virtual ~Prompts() = default;

    // A message box of a kind with its buttons. Closing it by other means answers Cancel
    // (or No where there is no Cancel).
    virtual Answer Ask(QuestionKind kind, Buttons buttons, const std::string& text) = 0;

    // The key-file prompt for the named document; false when cancelled.
    virtual bool ChooseKeyFile(const std::string& documentName, std::string& path) = 0;

    // The age identity-file prompt for the named document, opening in folder; false when
    // cancelled.
    virtual bool ChooseIdentityFile(const std::string& documentName, const std::string& folder, std::string& path) {
        (void)folder;
        return ChooseKeyFile(documentName, path);
    }

    // The passphrase prompt for the named document; empty when not confirmed. A passphrase
    // longer than maxBytes (UTF-8) is refused there with kPassphraseTooLong, never cut.
    virtual std::string AskPassphrase(const std::string& documentName, size_t maxBytes) = 0;

    // What runs an age passphrase's scrypt work: empty to run it here and wait. The editor
    // runs it behind the busy window, with a way to stop it.
    virtual std::function<bool(std::string_view, const uint8_t*, int, uint8_t*)> PassphraseWork() { return {}; }

    // Lets the events that piled up behind a prompt run once, so the screen repaints before
    // long work goes on.
    virtual void ProcessPendingEvents() {}
};

} // namespace qv
