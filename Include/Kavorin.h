// The whole public engine API. One line per header family; keep them sorted by subsystem.
#pragma once

#include "KVR_Types.h"
#include "KVR_Math.h"
#include "CalculateBoundingSphere.h"
#include "KVR_PixelFormat.h"
#include "KVR_Colour.h"
#include "KVR_Report.h"
#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Material.h"
#include "KVR_ChunkManager.h"
#include "KVR_DisplayDevice.h"
#include "KVR_Instance.h"
#include "KVR_Camera.h"
