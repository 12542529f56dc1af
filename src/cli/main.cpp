#include "cli/etxt_tool.h"

int main(int argc, char** argv) { return qv::cli::RunEtxtTool(argc, argv); }
