/*
 * Answers a main window's dialogs from queues a test fills beforehand, so that no real dialog has
 * to open. Questions, key-file and passphrase prompts go on to an inner scripted object; the
 * file-name and encryption dialogs are answered here. Each dialog call first writes its tag to the
 * inner object's log, so one list shows the order across both kinds, then takes the front entry of
 * its queue. An empty queue fails the test for the open, save and Encrypt dialogs, but counts as a
 * plain cancel for the age and OpenPGP ones.
 */
#pragma once

#include <deque>
#include <string>

#include "app/window_prompts.h"
#include "support/scripted_prompts.h"

namespace qv::test {

// The main window's dialogs answered from lists, recorded in the same log.
class ScriptedWindowPrompts : public WindowPrompts {
public:
    // Its Exhausted() looks only at its own three queues, so entries left over in the queues below
    // do not show there.
    ScriptedPrompts base; // questions and the key-file and passphrase prompts
    std::deque<QString> openNames;                // "" cancels
    std::deque<std::pair<QString, int>> saveNames; // path ("" cancels) and filter
    struct Encrypt {
        int outcome;
        std::string passphrase, keyFile;
    };
    std::deque<Encrypt> encrypts;
    std::vector<QString> proposedSaveNames;
    struct AgeSeal {
        bool byPassphrase;
        std::string passphrase, recipients;
    };
    std::deque<AgeSeal> ageSeals; // none left: cancelled
    struct OpenPgpSeal {
        bool byPassphrase;
        std::string passphrase;
        std::vector<std::string> recipients;
        // The default lets a test list just the first three values and get unarmored output.
        bool armored = false;
    };
    std::deque<OpenPgpSeal> openPgpSeals; // none left: cancelled
    std::vector<std::vector<openpgp::PublicKey>> offeredKeys; // what each OpenPGP dialog showed

    Answer Ask(QuestionKind kind, Buttons buttons, const std::string& text) override {
        return base.Ask(kind, buttons, text);
    }
    bool ChooseKeyFile(const std::string& name, std::string& path) override { return base.ChooseKeyFile(name, path); }
    std::string AskPassphrase(const std::string& name, size_t maxBytes) override {
        return base.AskPassphrase(name, maxBytes);
    }
    void ProcessPendingEvents() override { base.ProcessPendingEvents(); }

    QString OpenFileName() override {
        base.log.push_back("open-dialog");
        if (openNames.empty()) {
            ADD_FAILURE() << "unexpected open dialog";
            return {};
        }
        QString n = openNames.front();
        openNames.pop_front();
        return n;
    }
    // The filter is set even when the scripted name is "", but stays as the caller had it when the
    // queue is empty.
    QString SaveFileName(const QString& proposed, int& filter) override {
        base.log.push_back("save-dialog");
        proposedSaveNames.push_back(proposed);
        if (saveNames.empty()) {
            ADD_FAILURE() << "unexpected save dialog";
            return {};
        }
        auto [name, f] = saveNames.front();
        saveNames.pop_front();
        filter = f;
        return name;
    }
    int RunEncrypt(std::string& passphrase, std::string& keyFile) override {
        base.log.push_back("encrypt-dialog");
        if (encrypts.empty()) {
            ADD_FAILURE() << "unexpected Encrypt dialog";
            return 0;
        }
        Encrypt e = encrypts.front();
        encrypts.pop_front();
        // Only outcome 1 hands over the passphrase and key file; with any other, such as 0, the
        // caller's strings stay untouched.
        if (e.outcome == 1) {
            passphrase = e.passphrase;
            keyFile = e.keyFile;
        }
        return e.outcome;
    }
    bool RunAgeSeal(bool& byPassphrase, std::string& passphrase, std::string& recipients) override {
        base.log.push_back("age-dialog");
        if (ageSeals.empty())
            return false;
        AgeSeal a = ageSeals.front();
        ageSeals.pop_front();
        byPassphrase = a.byPassphrase;
        passphrase = a.passphrase;
        recipients = a.recipients;
        return true;
    }
    bool RunOpenPgpSeal(const std::vector<openpgp::PublicKey>& keys, bool& byPassphrase, std::string& passphrase,
                        std::vector<std::string>& recipients, bool& armored) override {
        base.log.push_back("openpgp-dialog");
        // Recorded before the queue is checked, so a cancelled dialog's keys are kept too.
        offeredKeys.push_back(keys);
        if (openPgpSeals.empty())
            return false;
        OpenPgpSeal o = openPgpSeals.front();
        openPgpSeals.pop_front();
        byPassphrase = o.byPassphrase;
        passphrase = o.passphrase;
        recipients = o.recipients;
        armored = o.armored;
        return true;
    }
};

} // namespace qv::test
