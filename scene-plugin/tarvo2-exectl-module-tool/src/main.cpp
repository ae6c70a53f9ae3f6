// tarvo2-exectl-module-tool: the administrator's tool for the scene policies.
#include "cmd.h"

int main(int argc, char** argv) { return tool::run_tool(argc, argv); }
