#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "text/text_buffer.h"
#include "support/scripted_prompts.h"
#include "textfile/textfile.h"

namespace qv::test {

// Opens the file at path into state and buffer as the editor does.
inline void OpenIntoBuffer(FileState& state, ScriptedPrompts& prompts, const std::string& path,
                           TextBuffer& buffer) {
    ASSERT_TRUE(LoadTextFile(state, prompts, path)) << state.LastError;
    size_t size = 0;
    ByteBlock block = state.TextStream.TakeBlock(size);
    ASSERT_TRUE(buffer.SetText(std::move(block), size, state.LineBreak));
}

} // namespace qv::test
