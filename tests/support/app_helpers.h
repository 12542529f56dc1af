#pragma once

#include <memory>
#include <string>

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

} // namespace qv::test
