#include "KVR_Report.h"

#include <atomic>
#include <cfenv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unwind.h>

#include "KVR_GraphicsEngine.h"

namespace {

// Formats into the caller's report buffer, never past its end. A longer text is cut
// at the buffer size; glibc prints "(null)" for a NULL string argument.
void FormatReport(char (&buffer)[KVR_REPORT_BUFFER_SIZE], const char* format, va_list args)
{
    if (!format) {
        std::snprintf(buffer, sizeof buffer, "(null)");
        return;
    }
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
}

void Deliver(KVR_MessageCallback KVR_GraphicsEngine::*which, const char* text)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    KVR_MessageCallback callback = engine->*which;
    if (!callback) return;
    KVR_CallbackScope scope(engine);
    callback(text);
}

// Formats into a buffer of this call (nested reports are safe) and hands it on.
void Report(KVR_MessageCallback KVR_GraphicsEngine::*which, const char* format, va_list args)
{
    char buffer[KVR_REPORT_BUFFER_SIZE];
    FormatReport(buffer, format, args);
    Deliver(which, buffer);
}

void WriteDebugOutput(const char* prefix, const char* text)
{
    if (prefix) std::fputs(prefix, stderr);
    std::fputs(text ? text : "(null)", stderr);
    std::fputs("\n", stderr);
}

}  // namespace

void ReportError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(&KVR_GraphicsEngine::m_error_callback, format, args);
    va_end(args);
}

void ReportWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(&KVR_GraphicsEngine::m_warning_callback, format, args);
    va_end(args);
}

void ReportInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(&KVR_GraphicsEngine::m_info_callback, format, args);
    va_end(args);
}

KVR_CallbackScope::KVR_CallbackScope(KVR_GraphicsEngine* engine) : m_engine(engine)
{
    if (engine) ++engine->m_callbacks_running;
}

KVR_CallbackScope::~KVR_CallbackScope()
{
    if (m_engine) --m_engine->m_callbacks_running;
}

void KVR_ContractBroken(const char* format, ...)
{
    std::fputs("// Kavorin contract broken : ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::abort();
}

namespace {

// An exit handler would say that the program exits only to the statics made before it was
// registered (handlers and destructors of statics run in the reverse order of their making):
// exit among the calls under way says it for every one.
_Unwind_Reason_Code LookForExit(_Unwind_Context* context, void* found)
{
    int before = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before);
    // A return address may be the first byte after the function that made the call.
    Dl_info info;
    if (ip && dladdr(reinterpret_cast<void*>(ip - (before ? 0 : 1)), &info) && info.dli_sname &&
        std::strcmp(info.dli_sname, "exit") == 0) {
        *static_cast<bool*>(found) = true;
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

// Threads numbered as they first ask, from 1: no two ever share a number.
std::atomic<std::uint64_t> s_threads{0};
constinit thread_local std::uint64_t t_thread = 0;

}  // namespace

bool KVR_Exiting()
{
    bool found = false;
    _Unwind_Backtrace(LookForExit, &found);
    return found;
}

std::uint64_t KVR_ThisThread()
{
    if (t_thread == 0) t_thread = s_threads.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_thread;
}

constinit thread_local const KVR_GraphicsEngine* t_engine_made_here KVR_OWN_THREAD_MODEL = nullptr;
constinit thread_local u32 t_deletions_under_way KVR_OWN_THREAD_MODEL = 0;

void KVR_CheckThread(const char* kind, const char* name)
{
    if (KVR_SurelyEngineThread()) return;
    const KVR_GraphicsEngine* engine = g_graphics_engine;
    if (engine && engine->m_thread != KVR_ThisThread() && !KVR_Exiting())
        KVR_ContractBroken("%s \"%s\" used on a thread that does not run the engine; the engine's objects belong to "
                           "the thread that made it",
                           kind, name ? name : "");
}

void KVR_CheckDeletion(const char* kind, const char* name)
{
    KVR_CheckThread(kind, name);
    const KVR_GraphicsEngine* engine = g_graphics_engine;
    if (engine && engine->m_callbacks_running && !KVR_Exiting())
        KVR_ContractBroken("%s \"%s\" deleted from a message or vertex callback, which may come from the middle of "
                           "its use; delete it once the engine call has returned",
                           kind, name ? name : "");
}

void DefaultErrorCallback(const char* text) { WriteDebugOutput("// Kavorin Error : ", text); }

void DefaultWarningCallback(const char* text) { WriteDebugOutput("// Kavorin Warning : ", text); }

void DefaultInfoCallback(const char* text) { WriteDebugOutput(nullptr, text); }

namespace {

constexpr u32 kRoundingMask = 0x0C00;
// The x87 control word after initialisation: all exceptions masked, extended
// precision, round to nearest. Only its rounding bits follow the real mode.
thread_local u32 t_control_word = 0x037F;

u32 RoundingBitsOfCurrentMode()
{
    switch (std::fegetround()) {
    case FE_DOWNWARD: return 0x0400;
    case FE_UPWARD: return 0x0800;
    case FE_TOWARDZERO: return 0x0C00;
    default: return 0x0000;
    }
}

int ModeOfRoundingBits(u32 bits)
{
    switch (bits & kRoundingMask) {
    case 0x0400: return FE_DOWNWARD;
    case 0x0800: return FE_UPWARD;
    case 0x0C00: return FE_TOWARDZERO;
    default: return FE_TONEAREST;
    }
}

}  // namespace

u32 SetFPURounding(u32 mode)
{
    const u32 previous = (t_control_word & ~kRoundingMask) | RoundingBitsOfCurrentMode();
    t_control_word = (previous & ~kRoundingMask) | (mode & kRoundingMask);
    std::fesetround(ModeOfRoundingBits(t_control_word));
    return previous;
}

char* KVR_AssertionFileName(const char* file, char* out, size_t size)
{
    if (!out || size == 0) return out;
    out[0] = '\0';
    if (!file) return out;

    static const char* const kRoots[] = {"Source", "Include", "Math", "Misc", "Tool", "Exporter", "Platform", "tests"};
    // Start at the last path component that is one of the engine's folders, else at
    // the file name itself.
    const char* start = nullptr;
    const char* segment = file;
    for (const char* p = file;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            const size_t length = static_cast<size_t>(p - segment);
            for (const char* root : kRoots) {
                if (length == std::strlen(root) && std::strncmp(segment, root, length) == 0 && *p != '\0') {
                    start = segment;
                }
            }
            if (*p == '\0') break;
            segment = p + 1;
        }
    }
    if (!start) start = segment;  // no engine folder: the bare file name

    // The extension of the last component is dropped.
    const char* end = file + std::strlen(file);
    for (const char* p = end; p > segment; --p) {
        if (p[-1] == '.') {
            end = p - 1;
            break;
        }
    }

    size_t n = 0;
    for (const char* p = start; p < end && n + 1 < size; ++p) out[n++] = (*p == '/') ? '\\' : *p;
    out[n] = '\0';
    return out;
}

void KVR_AssertionFailed(int line, const char* file, const char* timestamp)
{
    char path[KVR_REPORT_BUFFER_SIZE];
    KVR_AssertionFileName(file, path, sizeof path);
    // Sized for any path; ReportError cuts the text to its own buffer.
    char report[2 * KVR_REPORT_BUFFER_SIZE];
    // The report never names the failed expression; its placeholder reads "(null)".
    std::snprintf(report, sizeof report, "ASSERTION FAILED:   %s\n\nLine: %d\nFile: %s\nLast modified: %s", "(null)",
                  line, path, timestamp ? timestamp : "(null)");
    ReportError("%s", report);
}
