// The host's scene-access calls that the export plug-in makes. Every call returns
// SAA_OK (0) on success and fills its out-parameters; on failure they are left alone.
// The records are opaque: the plug-in keeps them and hands them back unchanged.
#pragma once

#if defined(__GNUC__)
#define SAA_API __attribute__((visibility("default")))
#else
#define SAA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int SAA_Result;
enum {
    SAA_OK = 0,
    SAA_FAILED = 1
};

// Chapters and model types of elements.
enum {
    SAA_CHAPTER_MODEL = 1,
    SAA_CHAPTER_LIGHT = 6
};
enum {
    SAA_MODEL_NULL = 0,
    SAA_MODEL_MESH = 4
};
// Light types.
enum {
    SAA_LIGHT_POINT = 1,
    SAA_LIGHT_SPOT = 2,
    SAA_LIGHT_DIRECTIONAL = 3
};
// Status-bar levels.
enum {
    SAA_STATUS_INFO = 1,
    SAA_STATUS_ERROR = 3
};

// The scene the calls work on.
typedef struct SAA_Scene {
    unsigned int serial;
    unsigned int reserved;
} SAA_Scene;

// A node, material or texture (20 bytes).
typedef struct SAA_Elem {
    unsigned int kind;
    unsigned int index;
    unsigned int serial;
    unsigned int reserved[2];
} SAA_Elem;

// A polygon or a control vertex of a mesh (36 bytes).
typedef struct SAA_SubElem {
    unsigned int kind;
    unsigned int node;
    unsigned int polygon;
    unsigned int corner;
    unsigned int serial;
    unsigned int reserved[4];
} SAA_SubElem;

typedef struct SAA_DVector {
    double x, y, z, w;
} SAA_DVector;

typedef struct SAA_UpdateList {
    unsigned int serial;
} SAA_UpdateList;

typedef struct SAA_CustomValueList SAA_CustomValueList;

// Scene.
SAA_API SAA_Result SAA_sceneInitInternal(const char* version);
SAA_API SAA_Result SAA_sceneGetCurrent(SAA_Scene* scene);

// Custom values of the plug-in's context.
SAA_API SAA_Result SAA_customContextGetCustomValueList(void* context, SAA_CustomValueList** list);
SAA_API SAA_Result SAA_cusvalGetStringLength(const SAA_CustomValueList* list, const char* key, int* length);
// Copies at most size - 1 bytes and terminates them.
SAA_API SAA_Result SAA_cusvalGetStringValue(const SAA_CustomValueList* list, const char* key, int size, char* buffer);
SAA_API SAA_Result SAA_cusvalGetIntValue(const SAA_CustomValueList* list, const char* key, int* value);

// Selection.
SAA_API SAA_Result SAA_selectlistGetNbElements(const SAA_Scene* scene, int* count);
SAA_API SAA_Result SAA_selectlistGetElements(const SAA_Scene* scene, int count, SAA_Elem* elements);

// Elements.
SAA_API SAA_Result SAA_elementGetNameLength(const SAA_Scene* scene, const SAA_Elem* element, int* length);
SAA_API SAA_Result SAA_elementGetName(const SAA_Scene* scene, const SAA_Elem* element, int size, char* buffer);
SAA_API SAA_Result SAA_elementGetChapter(const SAA_Scene* scene, const SAA_Elem* element, int* chapter);
SAA_API SAA_Result SAA_modelGetType(const SAA_Scene* scene, const SAA_Elem* element, int* type);
// kind 0: the local matrix; rows 0-2 the axes, row 3 the translation.
SAA_API SAA_Result SAA_modelGetMatrix(const SAA_Scene* scene, const SAA_Elem* element, int kind, float matrix[4][4]);
SAA_API SAA_Result SAA_modelGetNbChildren(const SAA_Scene* scene, const SAA_Elem* element, int* count);
SAA_API SAA_Result SAA_modelGetChildren(const SAA_Scene* scene, const SAA_Elem* element, int count, SAA_Elem* children);

// Meshes.
SAA_API SAA_Result SAA_meshGetNbVertices(const SAA_Scene* scene, const SAA_Elem* element, int* count);
SAA_API SAA_Result SAA_meshGetNbPolygons(const SAA_Scene* scene, const SAA_Elem* element, int* count);
SAA_API SAA_Result SAA_modelGetVertices(const SAA_Scene* scene, const SAA_Elem* element, int space, int start,
                                        int count, SAA_DVector* vertices);
SAA_API SAA_Result SAA_meshGetPolygons(const SAA_Scene* scene, const SAA_Elem* element, int kind, int start, int count,
                                       SAA_SubElem* polygons);

// Polygons, count of them at a time.
SAA_API SAA_Result SAA_polygonGetNbTexture2D(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                             const SAA_SubElem* polygons, int* textureCounts);
SAA_API SAA_Result SAA_polygonGetMaterials(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                           const SAA_SubElem* polygons, SAA_Elem* materials);
// total is the sum of the texture counts; the textures of all polygons in polygon order.
SAA_API SAA_Result SAA_polygonGetTexture2D(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                           const SAA_SubElem* polygons, int total, SAA_Elem* textures);
SAA_API SAA_Result SAA_polygonGetNbCtrlVertices(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                                const SAA_SubElem* polygons, int* cornerCounts);
// total is the sum of the corner counts; the corners of all polygons in polygon order.
SAA_API SAA_Result SAA_polygonGetCtrlVertices(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                              const SAA_SubElem* polygons, int total, SAA_SubElem* corners);
SAA_API SAA_Result SAA_polygonSetSelected(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                          const SAA_SubElem* polygons, int selected);

// Control vertices.
SAA_API SAA_Result SAA_ctrlVertexGetUVTxtCoords(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                                const SAA_SubElem* corners, int uvSet, float* u, float* v);
SAA_API SAA_Result SAA_ctrlVertexGetIndices(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                            const SAA_SubElem* corners, int* indices);

// Textures. The picture's name is that of its file without folder and extension.
SAA_API SAA_Result SAA_texture2DGetPicNameLength(const SAA_Scene* scene, const SAA_Elem* texture, int* length);
SAA_API SAA_Result SAA_texture2DGetPicName(const SAA_Scene* scene, const SAA_Elem* texture, int size, char* buffer);
SAA_API SAA_Result SAA_texture2DGetUScale(const SAA_Scene* scene, const SAA_Elem* texture, float* value);
SAA_API SAA_Result SAA_texture2DGetVScale(const SAA_Scene* scene, const SAA_Elem* texture, float* value);
SAA_API SAA_Result SAA_texture2DGetUOffset(const SAA_Scene* scene, const SAA_Elem* texture, float* value);
SAA_API SAA_Result SAA_texture2DGetVOffset(const SAA_Scene* scene, const SAA_Elem* texture, float* value);

// Materials; colours in 0..1.
SAA_API SAA_Result SAA_materialGetAmbient(const SAA_Scene* scene, const SAA_Elem* material, float* r, float* g,
                                          float* b);
SAA_API SAA_Result SAA_materialGetDiffuse(const SAA_Scene* scene, const SAA_Elem* material, float* r, float* g,
                                          float* b);
SAA_API SAA_Result SAA_materialGetSpecular(const SAA_Scene* scene, const SAA_Elem* material, float* r, float* g,
                                           float* b);
SAA_API SAA_Result SAA_materialGetSpecularDecay(const SAA_Scene* scene, const SAA_Elem* material, float* decay);
SAA_API SAA_Result SAA_materialGetShadingModel(const SAA_Scene* scene, const SAA_Elem* material, int* model);

// Lights.
SAA_API SAA_Result SAA_lightGetType(const SAA_Scene* scene, const SAA_Elem* light, int* type);
SAA_API SAA_Result SAA_lightGetColor(const SAA_Scene* scene, const SAA_Elem* light, float* r, float* g, float* b);
SAA_API SAA_Result SAA_lightGetStart(const SAA_Scene* scene, const SAA_Elem* light, float* distance);
SAA_API SAA_Result SAA_lightGetEnd(const SAA_Scene* scene, const SAA_Elem* light, float* distance);

// Animation.
SAA_API SAA_Result SAA_sceneGetPlayCtrlStartFrame(const SAA_Scene* scene, int* frame);
SAA_API SAA_Result SAA_sceneGetPlayCtrlEndFrame(const SAA_Scene* scene, int* frame);
SAA_API SAA_Result SAA_sceneGetPlayCtrlFrameRate(const SAA_Scene* scene, float* rate);
SAA_API SAA_Result SAA_frame2Seconds(const SAA_Scene* scene, int frame, float* seconds);
SAA_API SAA_Result SAA_updatelistGet(const SAA_Scene* scene, SAA_UpdateList* list);
// Afterwards SAA_modelGetMatrix gives the matrices of that time.
SAA_API SAA_Result SAA_updatelistEvalScene(const SAA_Scene* scene, const SAA_UpdateList* list, float seconds);

// Status bar.
SAA_API SAA_Result SAA_statusBarSet(const char* text, int level);

// Per-vertex tags, one flag word per vertex.
SAA_API SAA_Result SAA_modelGetNbVertices(const SAA_Scene* scene, const SAA_Elem* element, int* count);
SAA_API SAA_Result SAA_modelGetVerticesTagged(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                              unsigned short* tags);
SAA_API SAA_Result SAA_modelSetVerticesTagged(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                              const unsigned short* tags);

#ifdef __cplusplus
}

static_assert(sizeof(SAA_Elem) == 20, "element records are 20 bytes");
static_assert(sizeof(SAA_SubElem) == 36, "polygon and control-vertex records are 36 bytes");
#endif
