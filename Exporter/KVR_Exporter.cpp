// The plug-in's entry, the export driver, its message callbacks, and the sampling of node
// animation.
#include "KVR_Exporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs one export, from the host's call to the saved file. init passes the context to the single
// exporter object, which sets up a new engine, reads the settings and the selection, turns the
// selected elements into nodes, samples their animation, checks the sizes and writes. The steps
// hand their results on through that object's members, so their order in Export matters: sampling
// needs both the play range and the channels that the conversion made. The error callback sets
// m_error on the same object, and that flag holds back the file even when the steps themselves
// returned success.
KVR_Exporter g_exporter;

namespace {

// What the plug-in made is let go before the library's own statics go (the engine's
// lists among them): registered at the first export, so it runs before their destructors.
void ReleaseAtUnload() { g_exporter.Release(); }

// Export gives this to the engine. Setting m_error is what makes a reported error fail the export;
// ExporterMessageCallback shows its text in the same way but leaves the flag alone.
void ExporterErrorCallback(const char* text)
{
    SAA_statusBarSet(text, SAA_STATUS_ERROR);
    std::fprintf(stderr, "%s\n", text);
    g_exporter.m_error = 1;
}

void ExporterMessageCallback(const char* text)
{
    SAA_statusBarSet(text, SAA_STATUS_INFO);
    std::fprintf(stderr, "%s\n", text);
}

enum : int {
    KVR_EXPORT_OK = 0,
    KVR_EXPORT_FAILED = 4,
    KVR_MAX_SAMPLES = 0xFFFF,  // keys per channel: a u16 field
    KVR_MAX_COUNT = 0xFFFF,    // every count and string length of the object file is a u16
};

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "out/a.vxo" gives "out". For "/a.vxo" the part before the slash is empty, so the root folder
    // is named outright.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

extern "C" int init(void* context) { return g_exporter.Export(context); }

// Inverts the basis in m[0] to m[8] by cofactors, then derives the translation in m[9] to m[11]
// from it. A basis scaled by 2 with translation (4, 0, 0) gives a scale of 0.5 and (-2, 0, 0). On
// false, out is untouched. It must not be the same object as a, whose translation is still read
// while out is being written.
bool KVR_ExporterAffineInverse(const Matrix34& a, Matrix34& out)
{
    const f32* m = a.m;
    const double c00 = double(m[4]) * m[8] - double(m[5]) * m[7];
    const double c01 = double(m[5]) * m[6] - double(m[3]) * m[8];
    const double c02 = double(m[3]) * m[7] - double(m[4]) * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // A basis with a flattened axis has determinant 0 and no inverse, and one holding NaN or
    // infinity is refused too. A uniform scale of 0.01 gives 0.000001 and passes; 0.00001 gives
    // 1e-15 and does not.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    const double r = 1.0 / det;
    double inv[9] = {
        c00 * r, (double(m[2]) * m[7] - double(m[1]) * m[8]) * r, (double(m[1]) * m[5] - double(m[2]) * m[4]) * r,
        c01 * r, (double(m[0]) * m[8] - double(m[2]) * m[6]) * r, (double(m[2]) * m[3] - double(m[0]) * m[5]) * r,
        c02 * r, (double(m[1]) * m[6] - double(m[0]) * m[7]) * r, (double(m[0]) * m[4] - double(m[1]) * m[3]) * r};
    for (int i = 0; i < 9; ++i) out.m[i] = static_cast<f32>(inv[i]);
    // The translation: minus the old translation through the inverted basis.
    for (int c = 0; c < 3; ++c)
        out.m[9 + c] = static_cast<f32>(-(m[9] * inv[c] + m[10] * inv[3 + c] + m[11] * inv[6 + c]));
    return true;
}

KVR_Exporter::~KVR_Exporter() { Release(); }

// Called at the start of each export, at unload and by the destructor, so it has to work on an
// object that is already empty: the engine pointer is tested and then set to null, and clearing an
// empty list does nothing.
void KVR_Exporter::Release()
{
    if (m_engine) {
        // Cleared before the delete so that the global does not point to a dead engine, and only
        // if it is this one, so that another engine's pointer stays.
        if (g_graphics_engine == m_engine) g_graphics_engine = nullptr;
        delete m_engine;
        m_engine = nullptr;
    }
    g_texture_animation_bindings.clear();
    m_database = nullptr;
    m_root = nullptr;
    m_channel_sources.clear();
    m_selection.clear();
    m_file_name.clear();
    m_reserved_names.clear();
    m_used_names.clear();
    m_renamed.clear();
    m_next_suffix.clear();
    m_generated_names = 0;
    m_unnamed_materials.clear();
}

int KVR_Exporter::Export(void* context)
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(ReleaseAtUnload);
    }

    // 1. A fresh engine; the previous export's goes with everything it held.
    Release();
    m_engine = new KVR_GraphicsEngine("Kavorin Exporter", &m_settings);
    g_graphics_engine = m_engine;
    m_engine->Init(nullptr, nullptr);
    m_engine->m_error_callback = ExporterErrorCallback;
    m_engine->m_info_callback = ExporterMessageCallback;

    // 2. Start afresh.
    m_root = nullptr;
    m_error = 0;
    m_state = ExportCommandState();
    m_sample_count = 1;
    m_selection_count = 0;
    g_texture_animation_bindings.clear();

    // 3-6.
    if (InitScene() != 0) return KVR_EXPORT_FAILED;
    GetCurrentScene();
    if (!ReadCustomValues(context)) return KVR_EXPORT_FAILED;

    bool converted = GetSelection();
    if (converted)
        for (const SAA_Elem& e : m_selection) ReserveNames(e, !InstanceMode());
    // 7.
    if (converted && m_sample_count > 1) converted = GetPlayRange();
    // 8.
    for (i32 i = 0; converted && i < m_selection_count; ++i) {
        if (ConvertNode(nullptr, m_selection[static_cast<size_t>(i)]) != 0) {
            m_error = 1;
            converted = false;
        }
    }
    // Runs after a failed conversion as well, so the names changed up to that point are still
    // reported.
    ReportRenamedNodes();
    // 9.
    if (converted) {
        // With 0 or 1 samples no keys are set. ReduceKeys then has no second key to compare with
        // the first, so it drops the channels and the file gets no animation.
        if (m_sample_count > 1) SampleAnimation();
        ReduceKeys();
        if (!CheckFileLimits()) converted = false;
    }
    // 10.
    if (m_error || !converted) {
        // Also reached when every step returned success but an error was reported on the way. An
        // unrecognized "c_" command is such a case: ConvertNode carries on after it, so later
        // problems can be reported in the same run.
        ReportError("Errors occured during Kavorin export. No output generated.");
        return KVR_EXPORT_FAILED;
    }
    // 11. (WriteObjectFile reports what went wrong.)
    if (WriteObjectFile() != 0) return KVR_EXPORT_FAILED;
    return KVR_EXPORT_OK;
}

int KVR_Exporter::InitScene()
{
    if (SAA_sceneInitInternal("SDKv1.81.2") != SAA_OK) return 1;
    m_database = new KVR_Database("export");
    return 0;
}

void KVR_Exporter::GetCurrentScene() { SAA_sceneGetCurrent(&m_scene); }

// The file name is required, so false comes back if it is missing or empty. The sample count is
// optional: if it cannot be read it becomes 1, which means no animation, but one out of range
// fails.
bool KVR_Exporter::ReadCustomValues(void* context)
{
    SAA_CustomValueList* list = nullptr;
    if (SAA_customContextGetCustomValueList(context, &list) != SAA_OK) return false;
    int length = 0;
    if (SAA_cusvalGetStringLength(list, "EXPORT_FILENAME", &length) != SAA_OK || length <= 0) return false;
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    if (SAA_cusvalGetStringValue(list, "EXPORT_FILENAME", length + 1, buffer.data()) != SAA_OK) return false;
    m_file_name = buffer.data();
    if (m_file_name.empty()) return false;

    int samples = 1;
    if (SAA_cusvalGetIntValue(list, "KVR_NUM_ANIM_SAMPLES", &samples) != SAA_OK) samples = 1;
    // 0 and 1 export no animation.
    if (samples < 0 || samples > KVR_MAX_SAMPLES) {
        ReportError("KVR_NUM_ANIM_SAMPLES is %d: it must be 0 to %d.", samples, static_cast<int>(KVR_MAX_SAMPLES));
        return false;
    }
    m_sample_count = samples;
    return true;
}

// m_selection_count is set only after both host calls have succeeded, so whenever this returns
// true it equals the size of m_selection.
bool KVR_Exporter::GetSelection()
{
    int count = 0;
    if (SAA_selectlistGetNbElements(&m_scene, &count) != SAA_OK || count < 0) {
        ReportError("Cannot read the selection.");
        return false;
    }
    if (count != 1) ReportWarning("More than one selected node - exporting in instance mode.");
    m_selection.assign(static_cast<size_t>(count), SAA_Elem{});
    if (count > 0 && SAA_selectlistGetElements(&m_scene, count, m_selection.data()) != SAA_OK) {
        ReportError("Cannot read the selection.");
        m_selection.clear();
        return false;
    }
    m_selection_count = count;
    return true;
}

int KVR_Exporter::WriteObjectFile()
{
    struct stat st;
    // Asked before the file is opened, because opening may create it. Both the removal of a
    // partial file and the choice of message depend on the answer.
    const bool existed = stat(m_file_name.c_str(), &st) == 0;
    KVR_BinaryFileStream s;
    // Cleared so that an old value is not taken for the cause of this failure, and copied right
    // after the write, before the calls to stat, remove and access below can change it.
    errno = 0;
    bool ok = s.OpenWrite(m_file_name.c_str()) == 0;
    if (ok) {
        const int written = s.WriteDatabase(m_database, InstanceMode() ? nullptr : m_root);
        s.Close();
        ok = written == 0 && !s.m_failed;
    }
    const int cause = errno;
    if (ok) {
        ReportInfo("Kavorin export completed successfully.");
        return 0;
    }
    // A failed save keeps the file that was there; a partial new one is taken away
    // (only a plain file, never a device).
    if (!existed && stat(m_file_name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(m_file_name.c_str());

    // Say what went wrong: "read only" only where that is what it is.
    struct stat folder;
    // The messages go from the particular to the general: no write permission, no folder, the text
    // for the saved errno, then the bare file name. When existed is true, st still holds the
    // result of the first stat, as the second one is skipped.
    const std::string where = FolderOf(m_file_name);
    if (existed && S_ISREG(st.st_mode) && access(m_file_name.c_str(), W_OK) != 0)
        ReportError("An error occurred writing .VXO file (read only?).");
    else if (!existed && stat(where.c_str(), &folder) != 0)
        ReportError("An error occurred writing .VXO file: there is no folder '%s'.", where.c_str());
    else if (cause != 0)
        ReportError("An error occurred writing .VXO file '%s': %s.", m_file_name.c_str(), std::strerror(cause));
    else
        ReportError("An error occurred writing .VXO file '%s'.", m_file_name.c_str());
    return 1;
}

// A u16 holds up to 65535, so a count of 65536 would be stored as 0 and no longer match the data
// after it. The checks go on after a finding, so one run reports them all. Runs after ReduceKeys,
// just before the write.
bool KVR_Exporter::CheckFileLimits()
{
    bool ok = true;
    // Turns a null name into empty text, as passing null for %s is undefined.
    auto name = [](const char* n) { return n ? n : ""; };
    auto tooLong = [](const char* n) { return n && std::strlen(n) > static_cast<size_t>(KVR_MAX_COUNT); };

    // The nodes written: the root's tree, or every (parentless) node in instance mode.
    std::vector<KVR_Node*> nodes;
    if (InstanceMode()) {
        for (KVR_DatabaseElement* e : m_database->m_lists[KVR_LIST_NODES]) nodes.push_back(static_cast<KVR_Node*>(e));
    } else if (m_root) {
        // An explicit stack keeps a deep tree off the call stack. The order does not matter, since
        // the nodes are only counted and measured.
        std::vector<KVR_Node*> stack{m_root};
        while (!stack.empty()) {
            KVR_Node* n = stack.back();
            stack.pop_back();
            nodes.push_back(n);
            for (KVR_Node* c = n->m_first_child; c; c = c->m_next_sibling) stack.push_back(c);
        }
    }
    if (nodes.size() > static_cast<size_t>(KVR_MAX_COUNT)) {
        ReportError("The model has %d nodes - at most %d can be written.", static_cast<int>(nodes.size()),
                    static_cast<int>(KVR_MAX_COUNT));
        ok = false;
    }
    for (KVR_Node* n : nodes) {
        if (tooLong(n->m_name)) {
            ReportError("A node name of %d characters ('%.32s...') - at most %d can be written.",
                        static_cast<int>(std::strlen(n->m_name)), n->m_name, static_cast<int>(KVR_MAX_COUNT));
            ok = false;
        }
        if (!n->IsMesh()) continue;
        const KVR_Mesh* mesh = static_cast<KVR_Mesh*>(n);
        if (mesh->m_texture && tooLong(mesh->m_texture->m_name)) {
            ReportError("Mesh '%s': a texture name of %d characters - at most %d can be written.", name(mesh->m_name),
                        static_cast<int>(std::strlen(mesh->m_texture->m_name)), static_cast<int>(KVR_MAX_COUNT));
            ok = false;
        }
    }
    const KVR_ElementList& materials = m_database->m_lists[KVR_LIST_LIGHTING_MATERIALS];
    if (materials.size() > static_cast<size_t>(KVR_MAX_COUNT)) {
        ReportError("The model has %d lighting materials - at most %d can be written.",
                    static_cast<int>(materials.size()), static_cast<int>(KVR_MAX_COUNT));
        ok = false;
    }
    for (KVR_DatabaseElement* e : materials)
        if (tooLong(e->m_name)) {
            ReportError("A material name of %d characters ('%.32s...') - at most %d can be written.",
                        static_cast<int>(std::strlen(e->m_name)), e->m_name, static_cast<int>(KVR_MAX_COUNT));
            ok = false;
        }
    for (const KVR_TextureAnimationBinding& b : g_texture_animation_bindings)
        if (b.m_animation.size() > static_cast<size_t>(KVR_MAX_COUNT)) {
            ReportError("A texture animation name of %d characters - at most %d can be written.",
                        static_cast<int>(b.m_animation.size()), static_cast<int>(KVR_MAX_COUNT));
            ok = false;
        }
    return ok;
}

// ---------------------------------------------------------------------------------------
// Animation

bool KVR_Exporter::GetPlayRange()
{
    if (SAA_sceneGetPlayCtrlStartFrame(&m_scene, &m_start_frame) != SAA_OK ||
        SAA_sceneGetPlayCtrlEndFrame(&m_scene, &m_end_frame) != SAA_OK ||
        SAA_sceneGetPlayCtrlFrameRate(&m_scene, &m_frame_rate) != SAA_OK) {
        ReportError("Cannot read the play range.");
        return false;
    }
    // Written as "not greater than 0" so that a frame rate of NaN is refused too.
    if (!(m_frame_rate > 0.0f) || m_end_frame < m_start_frame) {
        ReportError("Invalid play range: frames %d to %d at %.2f frames per second.", m_start_frame, m_end_frame,
                    static_cast<double>(m_frame_rate));
        return false;
    }
    // Both end frames count: frames 1 to 100 at 25 per second are 100 frames, or 4 seconds. With
    // 50 samples the interval is 0.08 seconds and the last key lies at 3.92, one interval before
    // the end. Export calls this only with more than one sample, so the division below cannot be
    // by 0.
    m_duration = static_cast<f32>(m_end_frame - m_start_frame + 1) / m_frame_rate;
    m_sample_interval = m_duration / static_cast<f32>(m_sample_count);
    return true;
}

// Goes sample by sample and not channel by channel: the host evaluates the whole scene once for
// each time, and then each channel takes its matrix from that state.
void KVR_Exporter::SampleAnimation()
{
    SAA_UpdateList list{};
    SAA_updatelistGet(&m_scene, &list);
    f32 t0 = 0.0f;
    // The scene time of the first frame. The host is asked for t0 + t, while the keys are stamped
    // with t alone and so start at 0.
    SAA_frame2Seconds(&m_scene, m_start_frame, &t0);

    for (KVR_DatabaseElement* e : m_database->m_lists[KVR_LIST_ANIMATION_CHANNELS])
        static_cast<KVR_AnimationChannel*>(e)->m_duration = m_duration;

    f32 t = 0.0f;
    for (i32 i = 0; i < m_sample_count; ++i) {
        SAA_updatelistEvalScene(&m_scene, &list, t0 + t);
        for (KVR_DatabaseElement* e : m_database->m_lists[KVR_LIST_ANIMATION_CHANNELS]) {
            auto* channel = static_cast<AnimationChannel<Matrix34>*>(e);
            const auto* source = reinterpret_cast<const ChannelSource*>(channel->m_user);
            // A channel with no source in m_user has no element to read from and gets no keys
            // here.
            if (!source) continue;
            const Matrix34 m = GetElementMatrix(source->element);
            // For a node without a parent, the product is the identity while the element stands
            // where it was at conversion. If it never moves, its keys should be alike and
            // ReduceKeys can drop the channel.
            channel->SetKey(i, t, source->relative ? m * source->restInverse : m);
        }
        t += m_sample_interval;
    }
}

void KVR_Exporter::ReduceKeys()
{
    // The file spaces keys evenly over the duration, so no key can go without moving the
    // ones after it in time: a channel keeps every key, or goes as a whole when no key
    // differs from its first (the node stays where it is written).
    std::vector<KVR_DatabaseElement*> still;
    // Channels are only collected in this loop and deleted after it, so the list is not changed
    // while it is being walked.
    for (KVR_DatabaseElement* e : m_database->m_lists[KVR_LIST_ANIMATION_CHANNELS]) {
        auto* channel = static_cast<KVR_AnimationChannel*>(e);
        bool moves = false;
        for (i32 i = 1; i < channel->m_key_count && !moves; ++i) moves = !channel->KeysEqual(0, i);
        if (!moves) still.push_back(channel);
    }
    // Together, so that each holder of a reference to them is told once: a model may have
    // tens of thousands.
    KVR_DatabaseElement::DeleteTogether(still);
}

// Gives the identity if the host cannot supply a matrix. The host's fourth column is left out, and
// its fourth row becomes the translation: m[3][0] lands in out.m[9], where
// KVR_ExporterAffineInverse expects it.
Matrix34 KVR_Exporter::GetElementMatrix(const SAA_Elem& element)
{
    float m[4][4];
    Matrix34 out = g_matrix34_identity;
    if (SAA_modelGetMatrix(&m_scene, &element, 0, m) != SAA_OK) return out;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) out.m[row * 3 + column] = m[row][column];
    return out;
}
