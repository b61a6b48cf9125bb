// Lights: construction, range tests and the light record of the object file.
#include "KVR_Light.h"

#include "KVR_Stream.h"

KVR_Light::KVR_Light(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Node(db, parent, name, true) {}

int KVR_Light::Read(KVR_Stream& s)
{
    const f32 r = s.ReadF32();
    const f32 g = s.ReadF32();
    const f32 b = s.ReadF32();
    m_colour.Set(r, g, b);
    m_inner_radius = s.ReadF32();
    m_falloff = s.ReadF32();
    return s.HasFailed() ? 1 : 0;
}

void KVR_Light::Write(KVR_Stream& s)
{
    s.WriteU8(m_kind);
    s.WriteF32(m_colour.r);
    s.WriteF32(m_colour.g);
    s.WriteF32(m_colour.b);
    s.WriteF32(m_inner_radius);
    s.WriteF32(m_falloff);
}

KVR_Point_Light::KVR_Point_Light(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Light(db, parent, name)
{
    m_kind = KVR_LIGHT_POINT;
}

bool KVR_Point_Light::AffectsPoint(const Vector3& p)
{
    const f32 reach = GetRange() + 5.0f;
    return DistanceSquared(p, m_model_matrix.GetTranslation()) < reach * reach;
}

bool KVR_Point_Light::AffectsSphere(const BoundingSphere& s)
{
    const f32 reach = GetRange() + s.radius;
    return DistanceSquared(s.centre, m_model_matrix.GetTranslation()) < reach * reach;
}

KVR_Directional_Light::KVR_Directional_Light(KVR_Database* db, KVR_Node* parent, const char* name)
    : KVR_Light(db, parent, name)
{
    m_kind = KVR_LIGHT_DIRECTIONAL;
}

KVR_Spot_Light::KVR_Spot_Light(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Light(db, parent, name)
{
    m_kind = KVR_LIGHT_SPOT;
}
