#include "cli/etxt_tool.h"
#include "textfile/process_guard.h"

int main(int argc, char** argv) {
    qv::HardenProcess();
    const int status = qv::cli::RunEtxtTool(argc, argv);
    qv::WipeUsedStack();
    return status;
}
