// Fills the host's scene model from a scene file read with assimp.
#pragma once

#include <string>

#include "SceneModel.h"

namespace host {

// Reads path into scene (which should be empty); frames of the play range are 1 / fps
// seconds. False with a message in error when the file cannot be read.
bool LoadScene(const std::string& path, float fps, saa::Scene& scene, std::string& error);

}  // namespace host
