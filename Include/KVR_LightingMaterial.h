// How the vertices of a vertex-lighting group are lit.
#pragma once

#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_Types.h"

// Values of m_mode: the index of the device's lighting function.
enum : i32 {
    KVR_LIGHTING_AMBIENT = 0,
    KVR_LIGHTING_DIFFUSE = 1,
    KVR_LIGHTING_SPECULAR = 2,
};

class KVR_LightingMaterial : public KVR_DatabaseElement {
public:
    KVR_Colour m_ambient;
    KVR_Colour m_diffuse;
    KVR_Colour m_specular;
    f32 m_power = 2.0f;
    i32 m_mode = KVR_LIGHTING_DIFFUSE;
    u8 m_team = 0;  // the name begins with "team" (any case): shown in the team colour
    // Rises with every material made in the process, whatever its database: the object
    // file lists materials of several databases in the order they were made.
    u64 m_made = 0;

    // The default material: ambient black, diffuse white, specular green, power 2,
    // diffuse lighting. A NULL db means "Global".
    KVR_LightingMaterial(KVR_Database* db, const char* name);
    // mode is reported when 3 or more and kept.
    KVR_LightingMaterial(KVR_Database* db, const char* name, int mode, const KVR_Colour& ambient,
                         const KVR_Colour& diffuse, const KVR_Colour& specular, float power);
    ~KVR_LightingMaterial() override;

    int GetType() override { return KVR_ELEMENT_LIGHTING_MATERIAL; }

    // True when name begins with "team", compared without regard to case.
    static bool IsTeamName(const char* name);
};
