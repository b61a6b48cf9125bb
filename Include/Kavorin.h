// The whole public engine API. One line per header family; keep them sorted by subsystem.
#pragma once

#include "KVR_Types.h"
