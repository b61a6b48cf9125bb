// The start-up models, built as databases on the engine's API and written as VXO files.
#pragma once

#include <string>

namespace content {

// Writes every model into runFolder/VXO; false when one cannot be written.
bool WriteModels(const std::string& runFolder, const std::string& fontFile);

}  // namespace content
