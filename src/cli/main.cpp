/*
 * Hardens the process before the tool runs, wiping used stack after it returns.
 */
#include "buffers/process_guard.h"
#include "cli/etxt_tool.h"

int main(int argc, char** argv) {
    qv::HardenProcess();
    const int status = qv::cli::RunEtxtTool(argc, argv);
    qv::WipeUsedStack();
    return status;
}
