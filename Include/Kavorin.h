// The whole public engine API. One line per header family; keep them sorted by subsystem.
#pragma once

#include "KVR_Types.h"
#include "KVR_Math.h"
#include "CalculateBoundingSphere.h"
#include "KVR_PixelFormat.h"
#include "KVR_Colour.h"
