// kavorin-tool: Kavorin Tool's program entry.
#include "KVR_Tool.h"

int main(int argc, char** argv) { return KVR_ToolMain(KVR_JoinCommandLine(argc, argv)); }
