// Lighting and texture materials.
#pragma once

#include "KVR_LightingMaterial.h"
#include "KVR_TextureMaterial.h"
