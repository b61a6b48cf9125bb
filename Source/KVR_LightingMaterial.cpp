/*
 * Creates lighting materials from default or given colours, power and mode, links each into its
 * database's list of lighting materials, and unlinks it again on destruction.
 */
#include "KVR_LightingMaterial.h"

#include <strings.h>

namespace {

// Raised before it is stored, so the first material gets 1.
u64 s_materials_made = 0;

}  // namespace

// Only the first four letters count, in either case: "Team_red" and "teamwork" both match, a null
// name does not.
bool KVR_LightingMaterial::IsTeamName(const char* name) { return name && strncasecmp(name, "team", 4) == 0; }

KVR_LightingMaterial::KVR_LightingMaterial(KVR_Database* db, const char* name)
    : KVR_DatabaseElement(db, name),
      m_ambient(KVR_Colour::Black),
      m_diffuse(1.0f, 1.0f, 1.0f),
      m_specular(0.0f, 1.0f, 0.0f),
      m_power(2.0f),
      m_mode(KVR_LIGHTING_DIFFUSE),
      m_team(IsTeamName(name) ? 1 : 0),
      m_made(++s_materials_made)
{
    m_ambient.ResetPaletteIndex();
    Link(db, KVR_LIST_LIGHTING_MATERIALS);
}

KVR_LightingMaterial::KVR_LightingMaterial(KVR_Database* db, const char* name, int mode, const KVR_Colour& ambient,
                                           const KVR_Colour& diffuse, const KVR_Colour& specular, float power)
    : KVR_DatabaseElement(db, name),
      m_ambient(ambient),
      m_diffuse(diffuse),
      m_specular(specular),
      m_power(power),
      m_mode(mode),
      m_team(IsTeamName(name) ? 1 : 0),
      m_made(++s_materials_made)
{
    KVR_ASSERT(mode < 3);
    Link(db, KVR_LIST_LIGHTING_MATERIALS);
}

KVR_LightingMaterial::~KVR_LightingMaterial()
{
    KVR_ASSERT(m_database != nullptr);
    Unlink();
}
