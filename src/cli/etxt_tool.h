#pragma once

namespace qv::cli {

// Exit statuses of quillvane-etxt.
constexpr int kExitOk = 0;
constexpr int kExitWrongKey = 1; // wrong key material or a damaged payload
constexpr int kExitFailure = 2;  // usage, unreadable input, not ETXT, unusable key file, unwritable output

int RunEtxtTool(int argc, char** argv);

} // namespace qv::cli
