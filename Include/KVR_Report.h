// Message reporting, assertions and the FPU rounding switch.
#pragma once

#include "KVR_Types.h"

// Receives the finished text of one report; the text is valid only during the call.
// A report can come from the middle of any engine call (a mesh's draw, the draw walk, a file
// read, a deletion), which may hold any engine object in use: a message callback must not
// delete an element (a mesh, a texture, a material, a camera, ...), a database, an instance or
// a font, nor the engine. It may note what to delete and delete it once the engine call has
// returned (after the frame, say). A deletion from it ends the program with a report.
typedef void (*KVR_MessageCallback)(const char* text);

// Size of the buffer each report formats into; longer texts are truncated.
enum {
    KVR_REPORT_BUFFER_SIZE = 256
};

// printf-style reports, handed to the engine's callback for their severity.
// Dropped while no engine exists.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The engine's initial callbacks: they write to the debugger output (standard error).
void DefaultErrorCallback(const char* text);
void DefaultWarningCallback(const char* text);
void DefaultInfoCallback(const char* text);

// Replaces the rounding-control bits (mask 0x0C00) of the x87-style control word with
// those of mode (0x0000 nearest, 0x0400 down, 0x0800 up, 0x0C00 toward zero), applies
// the rounding mode and returns the previous control word.
u32 SetFPURounding(u32 mode);

// Formats the assertion report for a failed assertion and passes it to ReportError.
// file is a compiler path (__FILE__); it is shown from its engine folder on, without
// extension, with backslashes ("Source\KVR_GraphicsEngine").
void KVR_AssertionFailed(int line, const char* file, const char* timestamp);

// Writes the form of a source path used in assertion reports into out (always
// terminated, truncated to size); returns out.
char* KVR_AssertionFileName(const char* file, char* out, size_t size);

// A use of the engine that breaks its contract in a way that would corrupt memory: the text
// goes to standard error and the program ends, before the damage.
[[noreturn]] void KVR_ContractBroken(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An engine object (of the kind, and name when it has one) is made, referred to or deleted:
// that must happen on the thread that runs the engine.
void KVR_CheckThread(const char* kind, const char* name);

// The calling thread, by a number no other thread of the program has: the system may give a
// thread made after another has ended that one's id, and so its engine.
std::uint64_t KVR_ThisThread();

class KVR_GraphicsEngine;
extern KVR_GraphicsEngine* g_graphics_engine;

// The engine this thread made, while it lives: a reference changed on this thread knows
// that it is the engine's by a load and a comparison. The plug-in, loaded while the program
// runs, keeps the general way of reaching it.
#ifdef KVR_EXPORTER
#define KVR_OWN_THREAD_MODEL
#else
#define KVR_OWN_THREAD_MODEL __attribute__((tls_model("initial-exec")))
#endif
extern constinit thread_local const KVR_GraphicsEngine* t_engine_made_here KVR_OWN_THREAD_MODEL;

// True when there is no engine or this thread made it, when KVR_CheckThread would pass
// anyway; false only says that KVR_CheckThread must look.
inline bool KVR_SurelyEngineThread() { return g_graphics_engine == t_engine_made_here; }

// An engine object is deleted: on the engine's thread, and not from a callback that must not
// delete (see KVR_MessageCallback and KVR_VertexCallback).
void KVR_CheckDeletion(const char* kind, const char* name);
// Neither check applies while the calling thread exits the program: statics are destroyed on
// the thread that called exit (or returned from main), which may be another one or a callback.
// Asked only where a check fails: it looks for exit among the calls under way, for a static the
// application made after the engine goes before any exit handler the engine could register.
bool KVR_Exiting();

// The deletions under way on this thread, which tell holders and run destructors: the engine
// is not deleted while one is (see KVR_Holder.h).
extern constinit thread_local u32 t_deletions_under_way KVR_OWN_THREAD_MODEL;
class KVR_DeletionUnderWay {
public:
    KVR_DeletionUnderWay() { ++t_deletions_under_way; }
    ~KVR_DeletionUnderWay() { --t_deletions_under_way; }
    KVR_DeletionUnderWay(const KVR_DeletionUnderWay&) = delete;
    KVR_DeletionUnderWay& operator=(const KVR_DeletionUnderWay&) = delete;
};

// Reports a failed condition and carries on as if it had held.
#define KVR_ASSERT(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) KVR_AssertionFailed(__LINE__, __FILE__, __TIMESTAMP__);                                           \
    } while (0)
