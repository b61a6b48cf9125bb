// The engine's one door to the file system.
//
// Engine paths are written with either separator ('\\' or '/'). When a path does not
// exist as written, each of its components is looked up ignoring letter case, the way a
// case-insensitive file system would find it. Every engine file access goes through here.
#pragma once

#include <cstdio>
#include <string>

// True for '\\' and '/'.
bool KVR_IsPathSeparator(char c);

// The path with every '\\' turned into '/'; nothing else changes.
std::string KVR_NativePath(const char* path);

// The host path to use for an engine path: the path as written when it exists; otherwise
// the path whose components were matched ignoring case (an exact match of a component is
// preferred; among several matches differing only in case the one first in byte order
// wins). When forCreate is true and the last component does not exist, the folders are
// resolved and the last component is kept as written, so a new file can be made there.
// When nothing matches, the path as written (separators converted) is returned.
std::string KVR_ResolvePath(const char* path, bool forCreate = false);

// fopen through the path rules. Modes that create or append ('w', 'a') resolve the
// folders and keep a new file's name as written. NULL when path or mode is NULL.
FILE* KVR_OpenFile(const char* path, const char* mode);

// True when path names an existing file or folder (after resolution).
bool KVR_PathExists(const char* path);
