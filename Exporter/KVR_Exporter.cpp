// The plug-in's entry, the export driver, its message callbacks, and the sampling of node
// animation.
#include "KVR_Exporter.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

KVR_Exporter g_exporter;

namespace {

// What the plug-in made is let go before the library's own statics go (the engine's
// lists among them): registered at the first export, so it runs before their destructors.
void ReleaseAtUnload() { g_exporter.Release(); }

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
};

}  // namespace

extern "C" int init(void* context) { return g_exporter.Export(context); }

KVR_Exporter::~KVR_Exporter() { Release(); }

void KVR_Exporter::Release()
{
    if (m_engine) {
        if (g_graphics_engine == m_engine) g_graphics_engine = nullptr;
        delete m_engine;
        m_engine = nullptr;
    }
    g_texture_animation_bindings.clear();
    m_database = nullptr;
    m_root = nullptr;
    m_channel_elements.clear();
    m_selection.clear();
    m_file_name.clear();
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
    // 7.
    if (converted && m_sample_count > 1) converted = GetPlayRange();
    // 8.
    for (i32 i = 0; converted && i < m_selection_count; ++i) {
        if (ConvertNode(nullptr, m_selection[static_cast<size_t>(i)]) != 0) {
            m_error = 1;
            converted = false;
        }
    }
    // 9.
    if (converted) {
        if (m_sample_count > 1) SampleAnimation();
        ReduceKeys();
    }
    // 10.
    if (m_error || !converted) {
        ReportError("Errors occured during Kavorin export. No output generated.");
        return KVR_EXPORT_FAILED;
    }
    // 11.
    if (WriteObjectFile() != 0) {
        ReportError("An error occurred writing .VXO file (read only?).");
        return KVR_EXPORT_FAILED;
    }
    ReportInfo("Kavorin export completed successfully.");
    return KVR_EXPORT_OK;
}

int KVR_Exporter::InitScene()
{
    if (SAA_sceneInitInternal("SDKv1.81.2") != SAA_OK) return 1;
    m_database = new KVR_Database("export");
    return 0;
}

void KVR_Exporter::GetCurrentScene() { SAA_sceneGetCurrent(&m_scene); }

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
    if (samples < 1 || samples > KVR_MAX_SAMPLES) {
        ReportError("KVR_NUM_ANIM_SAMPLES is %d: it must be 1 to %d.", samples, static_cast<int>(KVR_MAX_SAMPLES));
        return false;
    }
    m_sample_count = samples;
    return true;
}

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
    const bool existed = stat(m_file_name.c_str(), &st) == 0;
    KVR_BinaryFileStream s;
    if (s.OpenWrite(m_file_name.c_str()) != 0) return 1;
    const int written = s.WriteDatabase(m_database, InstanceMode() ? nullptr : m_root);
    s.Close();
    if (written == 0 && !s.m_failed) return 0;
    // A failed save keeps the file that was there; a partial new one is taken away
    // (only a plain file, never a device).
    if (!existed && stat(m_file_name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(m_file_name.c_str());
    return 1;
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
    if (!(m_frame_rate > 0.0f) || m_end_frame < m_start_frame) {
        ReportError("Invalid play range: frames %d to %d at %.2f frames per second.", m_start_frame, m_end_frame,
                    static_cast<double>(m_frame_rate));
        return false;
    }
    m_duration = static_cast<f32>(m_end_frame - m_start_frame + 1) / m_frame_rate;
    m_sample_interval = m_duration / static_cast<f32>(m_sample_count);
    return true;
}

void KVR_Exporter::SampleAnimation()
{
    SAA_UpdateList list{};
    SAA_updatelistGet(&m_scene, &list);
    f32 t0 = 0.0f;
    SAA_frame2Seconds(&m_scene, m_start_frame, &t0);

    for (KVR_DatabaseElement* e : m_database->m_lists[KVR_LIST_ANIMATION_CHANNELS])
        static_cast<KVR_AnimationChannel*>(e)->m_duration = m_duration;

    f32 t = 0.0f;
    for (i32 i = 0; i < m_sample_count; ++i) {
        SAA_updatelistEvalScene(&m_scene, &list, t0 + t);
        for (KVR_DatabaseElement* e : m_database->m_lists[KVR_LIST_ANIMATION_CHANNELS]) {
            auto* channel = static_cast<AnimationChannel<Matrix34>*>(e);
            const SAA_Elem* element = reinterpret_cast<const SAA_Elem*>(channel->m_user);
            if (!element) continue;
            channel->SetKey(i, t, GetElementMatrix(*element));
        }
        t += m_sample_interval;
    }
}

void KVR_Exporter::ReduceKeys()
{
    std::vector<KVR_AnimationChannel*> still;
    for (KVR_DatabaseElement* e : m_database->m_lists[KVR_LIST_ANIMATION_CHANNELS])
        still.push_back(static_cast<KVR_AnimationChannel*>(e));
    for (KVR_AnimationChannel* channel : still) {
        channel->RemoveRepeatedKeys();
        // A channel of one key (or none) does not move its node.
        if (channel->m_key_count < 2) delete channel;
    }
}

Matrix34 KVR_Exporter::GetElementMatrix(const SAA_Elem& element)
{
    float m[4][4];
    Matrix34 out = g_matrix34_identity;
    if (SAA_modelGetMatrix(&m_scene, &element, 0, m) != SAA_OK) return out;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) out.m[row * 3 + column] = m[row][column];
    return out;
}
