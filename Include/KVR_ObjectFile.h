// Process-wide state of the object-file reader and writer.
#pragma once

#include <list>
#include <string>

#include "KVR_Holder.h"
#include "KVR_TextureAnimationBinding.h"
#include "KVR_Types.h"

class KVR_Mesh;
class KVR_Node;
class KVR_Database;
