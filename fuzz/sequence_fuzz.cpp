// Sequences of legal engine calls: the input is decoded into operations that make, link,
// edit, copy and delete every kind of element (alone, together and by database), draw
// frames on the DirectX 7 and the software device, lock and resize textures, and save and
// read object files. The decoder keeps its own registry of what lives, in references, so
// that it never names what the engine has deleted (with its database, by a holder, by the
// clock), and it only makes calls the headers allow. After each operation:
// - the sanitizers are quiet (they end the run themselves);
// - no assertion is reported, but for the misuse a few operations make on purpose, each
//   inside its own calls only: a texture-material name "Global" does not hold, a part of a
//   texture locked on the software device, a frame that draws faces of no area;
// - a save that succeeds without a warning or error reads back, saving what was read gives
//   the same bytes, and what was read holds the values saved, value by value;
// - a texture part that locks is the part: its first texel is the level's texel at its corner;
// - the texture-animation bindings go with their meshes;
// - drawing on the software device leaves the bytes around its image (each row's padding up
//   to the pitch, the guard rows above and below) as they were set before;
// - no texture keeps a device texture of a device that is gone.
// The whole sequence runs twice when it drew, the DirectX 7 device rasterizing on one thread
// and then on several, each drawing of the second run starting from rasterizer state of the
// harness's own: every presented picture of either device must be the same bit for bit.
//
// The parts, by domain, are in fuzz/sequence: Common.h (operations, input, messages), Session
// (the run and the registry), Making, Editing, Deleting, Drawing, Files, SaveValues, Checks
// and Seeds.
//
// Input: byte 0 picks the second run's thread count, the first device, the texture detail
// and the adapters; then operations, each an opcode byte, a length byte and that many argument bytes
// (arguments past them read as 0).
//
// Environment:
//   KVR_SEQUENCE_TRACE=1    each operation is printed as it runs (for writing reproducers)
//   KVR_SEQUENCE_COUNTS=F   how often each operation did something, written at exit into the
//                           file F ("-": standard error)
//   KVR_SEQUENCE_SEEDS=DIR  writes the seed corpus into DIR and exits
//   KVR_SEQUENCE_THREADS=N  the second run's raster threads (1 checks that a run repeats itself)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sequence/Session.h"

using namespace kvr_sequence;

// The run folder: "kvr-sequence-PID" in memory where the system has one, the current folder
// while the process runs. A run that ends in a crash cannot remove its own, so the folders of
// processes that are gone are removed first.
bool EnterRunFolder()
{
    namespace fs = std::filesystem;
    const fs::path base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(base, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("kvr-sequence-", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 13, nullptr, 10);
        if (pid > 0 && !fs::exists("/proc/" + std::to_string(pid))) fs::remove_all(e.path(), ec);
    }
    static const fs::path folder = base / ("kvr-sequence-" + std::to_string(getpid()));
    for (const char* sub : {"Sprites", "Textures/RGB", "Textures/Index8", "VXO/Software", "addon"})
        fs::create_directories(folder / sub, ec);
    if (ec || chdir(folder.c_str()) != 0) return false;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    return true;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (const char* seeds = std::getenv("KVR_SEQUENCE_SEEDS")) {
        WriteSeeds(seeds);
        std::exit(0);
    }
    if (!EnterRunFolder() || !kvr_sequence::WriteContent()) {
        std::fprintf(stderr, "sequence fuzz: the run folder could not be made\n");
        std::exit(1);
    }
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
        return win::DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "SequenceFuzz";
    win::RegisterClassA(&wc);
    if (Opt().counts) std::atexit(PrintCounts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const u8 options = data[0];
    const char* pinned = std::getenv("KVR_SEQUENCE_THREADS");
    const int threads = pinned ? std::max(1, std::atoi(pinned)) : 2 + options % 6;
    const bool software = (options & 0x40) != 0;
    const int detail = (options >> 3) % 5;
    // From 0x80 on, two adapters of card classes the options pick.
    const int cards = options & 0x80 ? 1 + options % 36 : 0;
    std::vector<u64> pictures;
    bool drew = false;
    {
        Session one(software, detail, 1, cards);
        Input in(data, size);
        one.Run(in, &pictures, nullptr);
        drew = one.Drew();
    }
    // The run again, the DirectX 7 device with several threads, when a frame was drawn: the
    // pictures of both devices are the same again.
    if (drew) {
        Session several(software, detail, threads, cards);
        Input in(data, size);
        several.Run(in, nullptr, &pictures);
    }
    return 0;
}
