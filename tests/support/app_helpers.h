#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "support/scripted_window_prompts.h"

namespace qv::test {

// The editor's windows as the program makes them, keeping their settings in settingsPath,
// answering through scripted prompts and with no command line; not shown yet.
inline Forms MakeEditor(const std::string& settingsPath) {
    Forms forms = Application::CreateForms(QString::fromStdString(settingsPath));
    forms.main->SetPrompts(std::make_unique<ScriptedWindowPrompts>());
    forms.main->SetCommandLine({});
    return forms;
}

// MakeEditor's main window, its prompts giving answers and passphrases in turn; prompts points
// at them.
inline TfrmMain* MakeScriptedEditor(const std::string& settingsPath, ScriptedWindowPrompts*& prompts,
                                    const std::vector<Answer>& answers = {},
                                    const std::vector<std::string>& passphrases = {}) {
    TfrmMain* main = Application::CreateForms(QString::fromStdString(settingsPath)).main;
    auto p = std::make_unique<ScriptedWindowPrompts>();
    p->base.answers.assign(answers.begin(), answers.end());
    p->base.passphrases.assign(passphrases.begin(), passphrases.end());
    prompts = p.get();
    main->SetPrompts(std::move(p));
    main->SetCommandLine({});
    return main;
}

} // namespace qv::test
