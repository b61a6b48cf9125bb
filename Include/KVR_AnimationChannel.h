// Animation channels: keyed values of one type written into one field of a target object.
#pragma once

#include <cstddef>
#include <vector>

#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector2.h"

class KVR_Stream;

// Value-type bits (m_value_type); the sprite-table keyframe reader picks its value syntax
// by them.
enum : u32 {
    KVR_CHANNEL_BOOL = 1,
    KVR_CHANNEL_COLOUR = 2,
    KVR_CHANNEL_VECTOR2 = 4,
    KVR_CHANNEL_MATRIX34 = 16,
    KVR_CHANNEL_FLOAT = 32,
};

// Values of m_interpolation.
enum : i32 {
    KVR_INTERPOLATE_STEP = 1,
    KVR_INTERPOLATE_LINEAR = 2,
};

// The process-wide animation clock, both -1 at start: the engine time at which animation
// time 0 lies, and the engine time minus that start (0 after ResetTime).
extern f32 g_animation_start_time;
extern f32 g_global_animation_time;

// A channel that animates an element is told when that is deleted, and animates nothing.
class KVR_AnimationChannel : public KVR_DatabaseElement, public KVR_Holder {
public:
    u32 m_value_type = 0;
    std::vector<f32> m_times;  // empty: keys spaced uniformly over the duration
    f32 m_duration = 4.0f;     // seconds of one pass
    i32 m_current_key = 0;     // found by the last key search
    i32 m_key_count = 0;
    i32 m_interpolation = KVR_INTERPOLATE_STEP;
    f32 m_time_offset = 0.0f;         // added to the global animation time
    void* m_target_object = nullptr;  // NULL: the object passed to Evaluate
    std::size_t m_target_field = 0;   // byte offset of the animated member in the target
    // The target when it is an element; once that is deleted the channel writes nowhere.
    KVR_Ref<KVR_DatabaseElement> m_target_element{*this};
    bool m_target_gone = false;

    // A NULL db means the engine's "Global" database; links at the front of list 3.
    KVR_AnimationChannel(KVR_Database* db, const char* name, int keyCount);
    ~KVR_AnimationChannel() override;

    int GetType() override { return KVR_ELEMENT_ANIMATION_CHANNEL; }
    virtual void Evaluate(void* object) = 0;
    virtual void ApplyCurrentKey(void* object) = 0;
    virtual void ReadKeys(KVR_Stream& s) = 0;
    virtual void WriteKeys(KVR_Stream& s) = 0;
    virtual KVR_AnimationChannel* Clone(KVR_Database* db) = 0;
    virtual bool KeysEqual(int i, int j) = 0;
    virtual void RemoveKey(int i) = 0;

    // Binds the channel to member of object: the target object := object, the target
    // field := the member's byte offset inside it.
    void SetTarget(void* object, const void* member);
    // The same for a member of an element, which the channel lets go of when it is deleted.
    void SetTarget(KVR_DatabaseElement* element, const void* member);

    // Sets the current key for the current animation time and returns the fraction
    // towards the next key, or -1 when no blending is to happen.
    float FindKey();

    // The object-file body: name, u16 key count, f32 duration, two zero bytes, the keys.
    // A key count that does not fit its u16 field fails the stream and writes nothing.
    void Write(KVR_Stream& s);

    // Erases the later key of every run of equal neighbours (the exporter's key reduction).
    void RemoveRepeatedKeys();
    // Empties the key times when they are uniformly spaced (within 1e-5).
    void DropUniformTimes();

    // Returns the previous start time.
    static float SetStartTime(float t);
    static void ResetTime();

    // A target element that is deleted leaves the channel with nowhere to write.
    void LetGoOf(const KVR_Going& going) noexcept override;

protected:
    // Where Evaluate writes: the target object (or the object given) plus the field; NULL
    // once the target element is gone.
    void* Destination(void* object) const;
};

// A channel of values of type T: bool, float, Vector2, KVR_Colour or Matrix34.
template <typename T>
class AnimationChannel : public KVR_AnimationChannel {
public:
    std::vector<T> m_values;  // m_key_count entries

    AnimationChannel(KVR_Database* db, const char* name, int keyCount);

    void Evaluate(void* object) override;
    void ApplyCurrentKey(void* object) override;
    void ReadKeys(KVR_Stream& s) override;
    void WriteKeys(KVR_Stream& s) override;
    KVR_AnimationChannel* Clone(KVR_Database* db) override;
    bool KeysEqual(int i, int j) override;
    void RemoveKey(int i) override;

    // Value and time of key i; the time vector is sized to the key count on first use.
    void SetKey(int i, float time, const T& value);
    // Value of key i; the times are left alone.
    void SetValue(int i, const T& value);
};

extern template class AnimationChannel<bool>;
extern template class AnimationChannel<float>;
extern template class AnimationChannel<Vector2>;
extern template class AnimationChannel<KVR_Colour>;
extern template class AnimationChannel<Matrix34>;
