// The platform calls the plug-in's engine has nothing behind: it opens no display, so
// there is no text output on surfaces.
#include "Windows/Windows.h"

namespace win {

HDC CreateSurfaceDC(const DCTarget&) { return nullptr; }

BOOL DeleteSurfaceDC(HDC) { return FALSE; }

}  // namespace win
