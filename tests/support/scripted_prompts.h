#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textfile/prompts.h"

namespace qv::test {

// Answers the file layer's questions and prompts from lists, and records each one in order. A
// question with no answer left fails the test: nothing may ask more than the test expects.
class ScriptedPrompts : public Prompts {
public:
    struct Question {
        QuestionKind kind;
        Buttons buttons;
        std::string text;
    };

    std::deque<Answer> answers;
    std::deque<std::optional<std::string>> keyFiles; // nullopt: the dialog is cancelled
    std::deque<std::string> passphrases;             // empty: the prompt is not confirmed

    std::vector<Question> questions;
    std::vector<std::string> log; // "ask", "keyfile:NAME", "passphrase:NAME", "events", in order

    Answer Ask(QuestionKind kind, Buttons buttons, const std::string& text) override {
        questions.push_back({kind, buttons, text});
        log.push_back("ask");
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return Answer::Cancel;
        }
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }

    bool ChooseKeyFile(const std::string& documentName, std::string& path) override {
        log.push_back("keyfile:" + documentName);
        if (keyFiles.empty()) {
            ADD_FAILURE() << "unexpected key-file prompt for " << documentName;
            return false;
        }
        auto choice = keyFiles.front();
        keyFiles.pop_front();
        if (!choice)
            return false;
        path = *choice;
        return true;
    }

    std::vector<size_t> passphraseLimits; // the maxBytes each prompt was given

    std::function<void()> beforePassphrase; // runs as the prompt would show: events may come then

    std::string AskPassphrase(const std::string& documentName, size_t maxBytes) override {
        log.push_back("passphrase:" + documentName);
        if (beforePassphrase)
            beforePassphrase();
        passphraseLimits.push_back(maxBytes);
        if (passphrases.empty()) {
            ADD_FAILURE() << "unexpected passphrase prompt for " << documentName;
            return {};
        }
        std::string p = std::move(passphrases.front()); // no copy of a passphrase left behind
        passphrases.pop_front();
        return p;
    }

    void ProcessPendingEvents() override { log.push_back("events"); }

    // Every scripted answer was used.
    bool Exhausted() const { return answers.empty() && keyFiles.empty() && passphrases.empty(); }
};

} // namespace qv::test
