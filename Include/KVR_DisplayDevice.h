// Display adapters and the display modes they accept.
#pragma once

#include <list>

#include "KVR_Types.h"

class KVR_DisplayMode {
public:
    i32 m_width = 0;
    i32 m_height = 0;
    i32 m_bpp = 0;                                       // bits per pixel
    std::list<KVR_DisplayMode*>::iterator m_position{};  // in the adapter's mode list

    KVR_DisplayMode() = default;
    KVR_DisplayMode(i32 width, i32 height, i32 bpp) : m_width(width), m_height(height), m_bpp(bpp) {}
};

class KVR_DisplayDevice {
public:
    char* m_name = nullptr;  // owned copy of the driver's description
    u8* m_guid = nullptr;    // owned 16-byte driver identifier; NULL for the default driver
    i32 m_card_class = 0;
    u8 m_primary = 0;
    u8 m_3d_16 = 0;  // Direct3D usable windowed at 16 bits per pixel
    u8 m_3d_32 = 0;  // the same at 32 bits per pixel
    u8 m_secondary = 0;
    std::list<KVR_DisplayDevice*>::iterator m_position{};  // in the engine's adapter list
    std::list<KVR_DisplayMode*> m_modes;                   // owned

    // Puts itself at the front of list and adds the modes 640 x 480 x 8 and x 16.
    KVR_DisplayDevice(const char* name, std::list<KVR_DisplayDevice*>& list);
    KVR_DisplayDevice(const KVR_DisplayDevice&) = delete;
    KVR_DisplayDevice& operator=(const KVR_DisplayDevice&) = delete;
    ~KVR_DisplayDevice();

    void SetGuid(const void* guid);
    // At the front of the mode list.
    void AddMode(KVR_DisplayMode* mode);
    KVR_DisplayMode* FirstMode();
    KVR_DisplayMode* NextMode(KVR_DisplayMode* mode);
    KVR_DisplayMode* FindMode(i32 width, i32 height, i32 bpp);
    // Ascending by bits per pixel, then width, then height; stable.
    void SortModes();
    bool SupportsWindowedMode(KVR_DisplayMode* mode);
    bool IsPrimaryOrSecondary() { return m_primary || m_secondary; }
    void Dump();

    // Sets the two 3D flags from the card class, probing with full-screen devices for
    // unknown cards that have a monitor.
    void DetermineWindowedSupport();
    // Whether a full-screen 640 x 480 device of that type and depth can be created on
    // this adapter (it is destroyed again).
    bool ProbeWindowedDepth(i32 deviceType, i32 bpp);
};

// The graphics-chip class of PCI vendor and device ids; 0 when not recognised.
i32 KVR_CardClass(u32 vendorId, u32 deviceId);

// Whether the enumeration takes a driver's mode of that size and depth.
bool KVR_AcceptsDisplayMode(i32 width, i32 height, i32 bpp);

// Makes the adapter record of a driver (guid NULL: the default driver) with its
// modes and 3D flags, at the front of list. 0 on success, 1 when the driver's
// DirectDraw object cannot be created.
i32 AddDisplayDevice(const void* guid, void* monitor, std::list<KVR_DisplayDevice*>& list);

// Registers the DirectDraw-style module "DDRAW" the first time it is called (the
// engine calls it before it loads the module). Tests that replace or remove the
// module call it first.
void KVR_EnsureDirectDrawModule();
