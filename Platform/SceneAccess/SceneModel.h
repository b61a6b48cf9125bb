// The in-memory scene behind the SAA_ calls, and the builder that fills it. The host
// program fills it from a scene file; tests script exact scenes with it.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SAA.h"

namespace saa {

// A 4x4 matrix in the host's row layout: rows 0-2 the axes, row 3 the translation,
// element (row, column) at row * 4 + column.
using Matrix = std::array<float, 16>;

SAA_API Matrix Identity();
SAA_API Matrix Translation(float x, float y, float z);

struct Material {
    std::string name;
    std::array<float, 3> ambient{0.0f, 0.0f, 0.0f};
    std::array<float, 3> diffuse{1.0f, 1.0f, 1.0f};
    std::array<float, 3> specular{0.0f, 0.0f, 0.0f};
    float specularDecay = 0.0f;
    int shadingModel = 3;
};

struct Texture {
    // The picture file, '/' separators; SAA_texture2DGetPicName gives its name without
    // folder and extension.
    std::string picture;
    float uScale = 1.0f;
    float vScale = 1.0f;
    float uOffset = 0.0f;
    float vOffset = 0.0f;
};

// One corner of a polygon: the vertex it uses and its texture coordinates.
struct Corner {
    int vertex = 0;
    float u = 0.0f;
    float v = 0.0f;
};

struct Polygon {
    std::vector<Corner> corners;
    int material = -1;          // index into the scene's materials; -1 none
    std::vector<int> textures;  // indices into the scene's textures
    bool selected = false;      // set by SAA_polygonSetSelected
};

struct Mesh {
    std::vector<SAA_DVector> vertices;
    std::vector<Polygon> polygons;
    std::vector<unsigned short> tags;  // one per vertex once first written
    bool materialsFail = false;        // SAA_polygonGetMaterials fails
};

struct Light {
    int type = SAA_LIGHT_POINT;
    std::array<float, 3> colour{1.0f, 1.0f, 1.0f};
    float start = 0.0f;
    float end = 0.0f;
};

struct Node {
    std::string name;
    int parent = -1;
    std::vector<int> children;  // in the host's order
    int chapter = SAA_CHAPTER_MODEL;
    int type = SAA_MODEL_NULL;
    Matrix local = Identity();    // the static local matrix
    Matrix current = Identity();  // the local matrix at the last evaluation
    // The local matrix at a time in seconds; empty for a node that does not move.
    std::function<Matrix(float)> animation;
    Mesh mesh;
    Light light;
    bool childCountFails = false;  // SAA_modelGetNbChildren fails
};

struct StatusMessage {
    int level;
    std::string text;
};

// The plug-in's custom values; the context handed to the plug-in's init points at one.
struct CustomValues {
    std::map<std::string, std::string> strings;
    std::map<std::string, int> ints;
};

class SAA_API Scene {
public:
    std::vector<Node> nodes;
    std::vector<Material> materials;
    std::vector<Texture> textures;
    std::vector<int> selection;  // node indices in the host's order
    int startFrame = 1;
    int endFrame = 30;
    float frameRate = 30.0f;
    bool refuseInit = false;  // SAA_sceneInitInternal fails
    unsigned int serial = 0;  // records of another scene are refused
    int updateListCalls = 0;
    std::vector<float> evaluations;  // every time the scene was evaluated at
    std::vector<StatusMessage> status;
    std::function<void(int level, const char* text)> statusSink;

    // Builder. Each returns the new element's index.
    int AddNull(const std::string& name, int parent = -1, const Matrix& local = Identity());
    int AddMesh(const std::string& name, int parent = -1, const Matrix& local = Identity());
    int AddLight(const std::string& name, const Light& light, int parent = -1, const Matrix& local = Identity());
    int AddMaterial(const Material& material);
    int AddTexture(const Texture& texture);
    int AddVertex(int node, double x, double y, double z, double w = 1.0);
    int AddPolygon(int node, const std::vector<Corner>& corners, int material = -1,
                   const std::vector<int>& textures = {});
    void Select(int node) { selection.push_back(node); }

    // Every node's current matrix at the time; frames are (frame / rate) seconds.
    void Evaluate(float seconds);
    float FrameSeconds(int frame) const { return frameRate != 0.0f ? static_cast<float>(frame) / frameRate : 0.0f; }

    // The node of that name, -1 when there is none.
    int Find(const std::string& name) const;
    // The node of a record, NULL for a record that is not a node of this scene.
    Node* NodeOf(const SAA_Elem* element);
    SAA_Elem ElementOf(int node) const { return SAA_Elem{1, static_cast<unsigned int>(node), serial, {0, 0}}; }

private:
    int AddNode(const std::string& name, int parent, const Matrix& local);
};

// The scene the SAA_ calls work on.
SAA_API Scene& CurrentScene();
// Starts a new, empty current scene; records of the old one are refused from then on.
SAA_API void ResetScene();

}  // namespace saa
