// Reads every input as an object file; what reads is written again. Whatever the bytes,
// the reader must fail or succeed cleanly: no sanitizer report, no unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KVR_GraphicsEngine* engine = kvr_fuzz::Engine();
    // The last byte picks the load scale and whether the file is taken for the team logo.
    const u8 pick = size ? data[size - 1] : 0;
    const float scale = (pick & 1) ? 2.0f : 1.0f;
    const char* name = (pick & 2) ? "qellogo" : "fuzz";

    KVR_BinaryFileStream in;
    if (in.OpenMemory(data, size, name) == 0) {
        KVR_Database* db = in.ReadDatabase(scale, name);
        in.Close();
        if (db) {
            KVR_BinaryFileStream out;
            if (out.OpenWrite("/dev/null") == 0) {
                out.WriteDatabase(db, db->m_root);
                out.Close();
            }
        }
    }
    kvr_fuzz::Reset(engine);
    return 0;
}
