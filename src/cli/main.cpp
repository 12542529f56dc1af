#include "cli/etxt_tool.h"
#include "textfile/process_guard.h"

int main(int argc, char** argv) {
    qv::HardenProcess();
    return qv::cli::RunEtxtTool(argc, argv);
}
