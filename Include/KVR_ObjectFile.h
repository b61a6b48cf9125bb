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

// The type code a node is written with: that of the node the reader makes of its record.
int KVR_WrittenNodeType(KVR_Node* node);
