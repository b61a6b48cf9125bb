// Animation channels: key search, evaluation, the object-file channel body and copies.
#include "KVR_AnimationChannel.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "KVR_GraphicsEngine.h"
#include "KVR_Instance.h"
#include "KVR_Report.h"
#include "KVR_Stream.h"

f32 g_animation_start_time = -1.0f;
f32 g_global_animation_time = -1.0f;

// ---------------------------------------------------------------------------------------
// The untyped channel

KVR_AnimationChannel::KVR_AnimationChannel(KVR_Database* db, const char* name, int keyCount)
    : KVR_DatabaseElement(db, name), m_key_count(keyCount < 0 ? 0 : keyCount)
{
    Link(db, KVR_LIST_ANIMATION_CHANNELS);
}

KVR_AnimationChannel::~KVR_AnimationChannel()
{
    KVR_ASSERT(m_database != nullptr);
    Unlink();
}

void KVR_AnimationChannel::SetTarget(void* object, const void* member)
{
    m_target_object = object;
    m_target_field = (object && member)
        ? static_cast<std::size_t>(static_cast<const char*>(member) - static_cast<const char*>(object))
        : 0;
    m_target_element = nullptr;
    m_target_gone = false;
}

void KVR_AnimationChannel::SetTarget(KVR_DatabaseElement* element, const void* member)
{
    SetTarget(static_cast<void*>(element), member);
    m_target_element = element;
}

void KVR_AnimationChannel::LetGoOf(const KVR_Going& going) noexcept
{
    if (!going.Takes(m_target_element)) return;
    m_target_element = nullptr;
    m_target_object = nullptr;
    m_target_gone = true;
}

void* KVR_AnimationChannel::Destination(void* object) const
{
    if (m_target_gone) return nullptr;
    char* base = static_cast<char*>(m_target_object ? m_target_object : object);
    return base ? base + m_target_field : nullptr;
}

float KVR_AnimationChannel::FindKey()
{
    const u32 saved = SetFPURounding(0x0400);
    float result = -1.0f;
    // Both clock values still at the -1 of the program's start: nothing has set the clock,
    // and the animation stands at its start.
    float clock = g_global_animation_time;
    if (clock == -1.0f && g_animation_start_time == -1.0f) clock = 0.0f;
    float t = clock + m_time_offset;
    const int flags =
        (g_graphics_engine && g_graphics_engine->m_instance) ? g_graphics_engine->m_instance->m_play_flags : 3;

    if (m_key_count <= 0 || !(m_duration > 0.0f) || !std::isfinite(t)) {
        // Nothing to search: no keys, no length to divide the time by, or a time that is
        // no time (blending with it gives NaN). The first key holds.
        m_current_key = 0;
    } else if (!(flags & 1) && !(t >= 0.0f && t < m_duration)) {
        // A single pass holds its last key after its end and, before its start (a phase may
        // be negative), the one it begins with; reversed, the other way round.
        const bool reversed = (flags & 4) != 0;
        m_current_key = (t >= m_duration) != reversed ? m_key_count - 1 : 0;
    } else if (!std::isfinite(t / m_duration)) {
        // More periods than a float counts leave no place within one.
        m_current_key = 0;
    } else {
        const float periods = t / m_duration;
        float n = std::trunc(periods);
        if (n > periods) {
            // A negative time (a negative phase) lies in the period before the start, as any
            // other does in its own. Just below a period's start it may round up to the
            // period's end, and far below keep too few digits to land in the period: the start.
            n -= 1.0f;
            t = t - n * m_duration;
            if (!(t >= 0.0f && t < m_duration)) t = 0.0f;
        } else {
            t = t - n * m_duration;
        }
        KVR_ASSERT(n <= periods);
        if (flags & 4) t = m_duration - t;

        float start;
        float interval;
        if (!m_times.empty()) {
            int lo = 0;
            int hi = m_key_count;
            while (hi - lo > 1) {
                const int mid = lo + (hi - lo) / 2;
                if (m_times[mid] <= t)
                    lo = mid;
                else
                    hi = mid;
            }
            KVR_ASSERT(lo < m_key_count);
            m_current_key = lo;
            start = m_times[lo];
            interval = (lo < m_key_count - 1 ? m_times[lo + 1] : m_duration) - start;
        } else {
            float position = t / (m_duration + 0.05f) * static_cast<float>(m_key_count);
            // A negative or unusable time (a phase from a file may be anything) would index
            // outside the values; it is held to the keys before it becomes an index. So is the
            // end of a reversed pass (t equal to the duration) of a channel so long that the
            // 0.05 is lost in its duration: its last key, as just before the end.
            if (!(position >= 0.0f)) position = 0.0f;
            int k = position < static_cast<float>(m_key_count) ? static_cast<int>(position) : m_key_count - 1;
            if (k >= m_key_count) k = m_key_count - 1;
            m_current_key = k;
            interval = m_duration / static_cast<float>(m_key_count);
            start = static_cast<float>(k) * interval;
        }
        // Keys sharing a time, or a last key at or past the duration, leave no interval to
        // blend across: the key found is written as it is.
        result = interval > 0.0f ? (t - start) / interval : -1.0f;
    }
    SetFPURounding(saved);
    return result;
}

void KVR_AnimationChannel::Write(KVR_Stream& s)
{
    s.WriteString(m_name);
    s.WriteCount(m_key_count < 0 ? 0 : static_cast<size_t>(m_key_count));
    if (m_key_count > 0xFFFF) return;  // refused: the stream has failed
    s.WriteF32(m_duration);
    s.WriteU8(0);
    s.WriteU8(0);
    WriteKeys(s);
}

void KVR_AnimationChannel::RemoveRepeatedKeys()
{
    bool changed = true;
    while (changed) {
        changed = false;
        for (int i = 0; i + 1 < m_key_count; ++i) {
            if (!KeysEqual(i, i + 1)) continue;
            if (!m_times.empty()) m_times.erase(m_times.begin() + (i + 1));
            RemoveKey(i + 1);
            --m_key_count;
            changed = true;
            break;
        }
    }
}

void KVR_AnimationChannel::DropUniformTimes()
{
    if (m_times.empty() || m_key_count <= 0) return;
    const float spacing = m_duration / static_cast<float>(m_key_count);
    for (int i = 0; i + 1 < m_key_count; ++i)
        if (std::fabs(m_times[i + 1] - m_times[i] - spacing) >= 1e-5f) return;
    m_times.clear();
}

float KVR_AnimationChannel::SetStartTime(float t)
{
    const float previous = g_animation_start_time;
    g_animation_start_time = t;
    const float now = g_graphics_engine ? g_graphics_engine->m_current_time : 0.0f;
    g_global_animation_time = now - t;
    if (!(g_global_animation_time >= 0.0f)) {
        // Before the engine's clock is first set (-1) no time can lie before a start: nothing
        // has run yet, and the animations stand at their start.
        if (now == -1.0f && g_global_animation_time < 0.0f)
            g_global_animation_time = 0.0f;
        else
            KVR_ASSERT(g_global_animation_time >= 0.0f);
    }
    return previous;
}

void KVR_AnimationChannel::ResetTime() { g_global_animation_time = 0.0f; }

// ---------------------------------------------------------------------------------------
// Typed channels

namespace {

template <typename T>
struct ChannelTraits;

template <>
struct ChannelTraits<bool> {
    static constexpr u32 kBit = KVR_CHANNEL_BOOL;
    static bool Blend(bool a, bool, float) { return a; }
    static bool Equal(bool a, bool b) { return a == b; }
    static void Read(KVR_Stream& s, bool& v) { v = s.ReadU8() != 0; }
    static void Write(KVR_Stream& s, bool v) { s.WriteU8(v ? 1 : 0); }
};

template <>
struct ChannelTraits<float> {
    static constexpr u32 kBit = KVR_CHANNEL_FLOAT;
    static float Blend(float a, float b, float f) { return a + (b - a) * f; }
    static bool Equal(float a, float b) { return a == b; }
    static void Read(KVR_Stream& s, float& v) { v = s.ReadF32(); }
    static void Write(KVR_Stream& s, float v) { s.WriteF32(v); }
};

template <>
struct ChannelTraits<Vector2> {
    static constexpr u32 kBit = KVR_CHANNEL_VECTOR2;
    static Vector2 Blend(const Vector2& a, const Vector2& b, float f)
    {
        return Vector2(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f);
    }
    static bool Equal(const Vector2& a, const Vector2& b) { return a.x == b.x && a.y == b.y; }
    static void Read(KVR_Stream& s, Vector2& v)
    {
        v.x = s.ReadF32();
        v.y = s.ReadF32();
    }
    static void Write(KVR_Stream& s, const Vector2& v)
    {
        s.WriteF32(v.x);
        s.WriteF32(v.y);
    }
};

template <>
struct ChannelTraits<KVR_Colour> {
    static constexpr u32 kBit = KVR_CHANNEL_COLOUR;
    static float Mix(float a, float b, float f)
    {
        float v = a + (b - a) * f;
        if (v < 0.0f) v = 0.0f;
        if (v > 1.0f) v = 1.0f;
        return v;
    }
    static KVR_Colour Blend(const KVR_Colour& a, const KVR_Colour& b, float f)
    {
        return KVR_Colour(Mix(a.r, b.r, f), Mix(a.g, b.g, f), Mix(a.b, b.b, f));
    }
    static bool Equal(const KVR_Colour& a, const KVR_Colour& b) { return a == b; }
    static void Read(KVR_Stream& s, KVR_Colour& v)
    {
        const f32 r = s.ReadF32();
        const f32 g = s.ReadF32();
        const f32 b = s.ReadF32();
        v.Set(r, g, b);
    }
    static void Write(KVR_Stream& s, const KVR_Colour& v)
    {
        s.WriteF32(v.r);
        s.WriteF32(v.g);
        s.WriteF32(v.b);
    }
};

template <>
struct ChannelTraits<Matrix34> {
    static constexpr u32 kBit = KVR_CHANNEL_MATRIX34;
    static const Matrix34& Blend(const Matrix34& a, const Matrix34&, float) { return a; }
    static bool Equal(const Matrix34& a, const Matrix34& b)
    {
        for (int i = 0; i < 12; ++i)
            if (!(std::fabs(a.m[i] - b.m[i]) <= 0.001f)) return false;
        return true;
    }
    static void Read(KVR_Stream& s, Matrix34& v) { s.ReadMatrix(v); }
    static void Write(KVR_Stream& s, const Matrix34& v) { s.WriteMatrix(v); }
};

template <typename T>
T DefaultValue()
{
    if constexpr (std::is_same_v<T, Matrix34>)
        return g_matrix34_identity;
    else
        return T{};
}

}  // namespace

template <typename T>
AnimationChannel<T>::AnimationChannel(KVR_Database* db, const char* name, int keyCount)
    : KVR_AnimationChannel(db, name, keyCount)
{
    m_values.assign(static_cast<std::size_t>(m_key_count), DefaultValue<T>());
    m_value_type = ChannelTraits<T>::kBit;
}

template <typename T>
void AnimationChannel<T>::Evaluate(void* object)
{
    void* dest = Destination(object);
    const float f = FindKey();
    if (!dest || m_values.empty() || m_current_key < 0 || m_current_key >= static_cast<int>(m_values.size())) return;
    const T current = m_values[m_current_key];
    if (m_interpolation == KVR_INTERPOLATE_STEP || f == -1.0f) {
        *static_cast<T*>(dest) = current;
    } else if (m_interpolation == KVR_INTERPOLATE_LINEAR) {
        const int next = (m_current_key >= static_cast<int>(m_values.size()) - 1) ? 0 : m_current_key + 1;
        const T following = m_values[next];
        *static_cast<T*>(dest) = ChannelTraits<T>::Blend(current, following, f);
    } else {
        KVR_ASSERT(m_interpolation == KVR_INTERPOLATE_STEP || m_interpolation == KVR_INTERPOLATE_LINEAR);
    }
}

template <typename T>
void AnimationChannel<T>::ApplyCurrentKey(void* object)
{
    void* dest = Destination(object);
    if (!dest || m_current_key < 0 || m_current_key >= static_cast<int>(m_values.size())) return;
    const T current = m_values[m_current_key];
    *static_cast<T*>(dest) = current;
}

template <typename T>
void AnimationChannel<T>::ReadKeys(KVR_Stream& s)
{
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        T v = DefaultValue<T>();
        ChannelTraits<T>::Read(s, v);
        m_values[i] = v;
    }
}

template <typename T>
void AnimationChannel<T>::WriteKeys(KVR_Stream& s)
{
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const T v = m_values[i];
        ChannelTraits<T>::Write(s, v);
    }
}

template <typename T>
KVR_AnimationChannel* AnimationChannel<T>::Clone(KVR_Database* db)
{
    AnimationChannel<T>* copy = new AnimationChannel<T>(db, m_name, m_key_count);
    copy->m_duration = m_duration;
    copy->m_values = m_values;
    copy->m_times = m_times;
    return copy;
}

template <typename T>
bool AnimationChannel<T>::KeysEqual(int i, int j)
{
    const int n = static_cast<int>(m_values.size());
    if (i < 0 || j < 0 || i >= n || j >= n) return false;
    const T a = m_values[i];
    const T b = m_values[j];
    return ChannelTraits<T>::Equal(a, b);
}

template <typename T>
void AnimationChannel<T>::RemoveKey(int i)
{
    if (i < 0 || i >= static_cast<int>(m_values.size())) return;
    m_values.erase(m_values.begin() + i);
}

template <typename T>
void AnimationChannel<T>::SetKey(int i, float time, const T& value)
{
    if (m_times.empty()) m_times.assign(static_cast<std::size_t>(m_key_count), 0.0f);
    KVR_ASSERT(i >= 0 && i < m_key_count);
    if (i < 0 || i >= static_cast<int>(m_values.size()) || i >= static_cast<int>(m_times.size())) return;
    m_values[i] = value;
    m_times[i] = time;
}

template <typename T>
void AnimationChannel<T>::SetValue(int i, const T& value)
{
    KVR_ASSERT(i >= 0 && i < m_key_count);
    if (i < 0 || i >= static_cast<int>(m_values.size())) return;
    m_values[i] = value;
}

template class AnimationChannel<bool>;
template class AnimationChannel<float>;
template class AnimationChannel<Vector2>;
template class AnimationChannel<KVR_Colour>;
template class AnimationChannel<Matrix34>;
