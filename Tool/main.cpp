// kavorin-tool: Kavorin Tool's program entry.
#include <csignal>
#include <cstdio>

#include "KVR_Tool.h"
#include "Windows/Windows.h"

namespace {

volatile std::sig_atomic_t g_stop_signals = 0;

// The first SIGINT or SIGTERM closes the tool as its close box would (exit 0); a second
// one, while the first is still being handled, ends the program at once.
extern "C" void OnStopSignal(int signal)
{
    if (g_stop_signals) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_stop_signals = 1;
    win::PostCloseRequest();
}

void InstallStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    InstallStopHandlers();
    // Without a display the engine would draw into memory, unseen, until it is killed.
    if (!win::HasScreen()) {
        std::fprintf(stderr, "kavorin-tool: no display found (%s); start it on a desktop or set DISPLAY\n",
                     win::DisplayFailure().c_str());
        return 1;
    }
    return KVR_ToolMain(KVR_JoinCommandLine(argc, argv));
}
