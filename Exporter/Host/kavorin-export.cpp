// kavorin-export: plays the modelling package for the export plug-in. Reads a scene file,
// fills the scene model, sets the plug-in's custom values and the selection, and runs the
// plug-in's init on it; the exit status is the plug-in's result.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AssimpScene.h"
#include "SceneModel.h"

namespace {

// Exit statuses of the program itself; the plug-in's are 0 and 4.
enum {
    // Comes back through Usage(), before any scene is read or the plug-in is loaded.
    EXIT_USAGE = 2,
    // Covers an unreadable scene, a --select name the scene does not have, and a plug-in that
    // cannot be loaded or has no init.
    EXIT_INPUT = 1,
};

// One text for both uses: --help prints it to standard output, Usage() to standard error after the
// problem. The default frame rate given here repeats the initialiser in main, so the two change
// together.
const char* kUsage = "usage: kavorin-export SCENE -o OUT.vxo [--samples N] [--select NAME]... [--fps F]\n"
                     "\n"
                     "Exports a scene file (glTF/GLB, FBX, COLLADA, OBJ and the other formats assimp reads)\n"
                     "as a Kavorin object file through the Kavorin_Exporter plug-in.\n"
                     "\n"
                     "  -o OUT.vxo       the object file to write\n"
                     "  --samples N      animation samples per node over the play range (default 1; 0 and 1:\n"
                     "                   no animation)\n"
                     "  --select NAME    export the node of that name, centred on it; give it more than once to\n"
                     "                   export several nodes alone at the origin (instance mode; default: the\n"
                     "                   scene's top-level node)\n"
                     "  --fps F          frames per second of the play range (default 30)\n"
                     "  --help           this text\n"
                     "\n"
                     "What the file keeps:\n"
                     "  names       nodes are found by name in the file: a node without a name is written as\n"
                     "              node_1, node_2, ..., a second node of a name as NAME_2 (one warning lists\n"
                     "              them); a material without a name is named after its mesh (MESH_material).\n"
                     "  big meshes  up to 65535 vertices and texture coordinates per mesh; the faces of one\n"
                     "              material go in groups of at most 65535, so any number of faces is kept;\n"
                     "              a model of more than 65535 nodes, or a mesh past its limits, is refused\n"
                     "              with a message naming it. Positions, normals and texture coordinates\n"
                     "              that are not finite numbers fail the export.\n"
                     "  lights      point, spot and directional lights; a light's range comes from the node\n"
                     "              properties KVR_LIGHT_START and KVR_LIGHT_END, else from the file's light\n"
                     "              attenuation (full colour as far as the attenuated intensity is at least\n"
                     "              1, nothing past 1/256); a point or spot light with neither lights nothing\n"
                     "              and is warned about. Other kinds (ambient, area) fail the export. A scene\n"
                     "              of lights (or nodes) and no mesh is a model too.\n"
                     "  animation   every sample is kept, spaced evenly over the play range as the file plays\n"
                     "              them; a node that does not move has no channel. The selected node is\n"
                     "              written at the origin and its channel moves it from there (in instance\n"
                     "              mode, each selected node).\n"
                     "\n"
                     "Naming commands are node names: c_nogeom, c_nocull, c_blend_XY, c_tm_NAME,\n"
                     "c_anim_NAME_OFFSET as children of a node; e_DEF_... and s_... nodes become emitters and\n"
                     "sprite nodes. Textures are named after their picture file, without folder and extension,\n"
                     "up to a \"00\". Status text is printed as it comes, on standard output; the plug-in's\n"
                     "debugger output, its warnings among it, goes to standard error (where that is where\n"
                     "standard output goes, as in a terminal, each line is printed once). The exit status is 0\n"
                     "when the file was written, 4 when the export failed, 1 for a scene that cannot be read\n"
                     "and 2 for bad options.\n";

// True when standard output and standard error are one file (a terminal, or 2>&1).
bool OutputsAreOne()
{
    // Device and inode together identify a file, so a shared terminal, pipe or redirect is
    // recognised although the descriptors differ. When either call fails the answer is false,
    // which makes main install the status sink, so status text still reaches standard output.
    struct stat out, err;
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// Returns the status as well as printing, so that main can leave with a single return Usage(...).
int Usage(const char* problem)
{
    std::fprintf(stderr, "kavorin-export: %s\n\n%s", problem, kUsage);
    return EXIT_USAGE;
}

// The plug-in next to this program, unless KAVORIN_EXPORTER_PLUGIN names another.
std::string PluginPath()
{
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("KAVORIN_EXPORTER_PLUGIN"); env && *env) return env;
    std::vector<char> self(4096, '\0');
    // readlink writes no terminator and returns the length, so the string is built from n. On
    // failure n is -1 and dir stays empty, which turns into "." below.
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string dir = n > 0 ? std::string(self.data(), static_cast<size_t>(n)) : std::string();
    // /opt/kvr/kavorin-export gives /opt/kvr. For a program directly in the root the folder is
    // empty, and adding "/" and the plug-in name still gives a correct path.
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "/" + KVR_EXPORTER_PLUGIN_NAME;
}

// Accepts text only if all of it is a number: from_chars stops at the first character that does
// not fit, so "30fps" leaves p short of end and is refused. Leading blanks, a plus sign and values
// too large for T are refused too, and out then keeps its old value.
template <typename T>
bool ParseNumber(const char* text, T& out)
{
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end && end != text;
}

}  // namespace

// The order matters: the options are complete before the scene is read, the selection needs the
// loaded nodes, and scene, selection and custom values must all be in place before init runs,
// since init does the whole export in one call.
int main(int argc, char** argv)
{
    std::string scenePath, output;
    std::vector<std::string> selected;
    // Tells "--samples 1" from no option at all. Without the option no sample count is handed to
    // the plug-in, not even the 1 that samples starts with.
    bool haveSamples = false;
    int samples = 1;
    float fps = 30.0f;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as an option or scene name. A value may therefore begin with a dash.
        // Returns null when the option is the last argument.
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)option;
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-o") {
            const char* v = value("-o");
            // An empty name is refused here because an empty output means "not given" after the
            // loop.
            if (!v || !*v) return Usage("-o needs a file name");
            output = v;
        } else if (arg == "--samples") {
            const char* v = value("--samples");
            if (!v || !ParseNumber(v, samples)) return Usage("--samples needs a whole number");
            haveSamples = true;
        } else if (arg == "--select") {
            const char* v = value("--select");
            if (!v) return Usage("--select needs a node name");
            selected.emplace_back(v);
        } else if (arg == "--fps") {
            const char* v = value("--fps");
            // Written as !(fps > 0) so that "nan", which from_chars can read as a float, is
            // refused along with zero and negative numbers.
            if (!v || !ParseNumber(v, fps) || !(fps > 0.0f)) return Usage("--fps needs a number above 0");
        } else if (!arg.empty() && arg[0] == '-') {
            // The dash test comes before the scene name, so a scene file whose name starts with a
            // dash has to be given with a folder, as in ./-scene.glb.
            return Usage(("unknown option " + arg).c_str());
        } else if (scenePath.empty()) {
            scenePath = arg;
        } else {
            return Usage("give one scene file");
        }
    }
    if (scenePath.empty()) return Usage("no scene file given");
    if (output.empty()) return Usage("no output file given (-o OUT.vxo)");

    // LoadScene expects an empty scene, so the reset has to come before it.
    saa::ResetScene();
    saa::Scene& scene = saa::CurrentScene();
    std::string error;
    if (!host::LoadScene(scenePath, fps, scene, error)) {
        std::fprintf(stderr, "kavorin-export: cannot read '%s': %s\n", scenePath.c_str(), error.c_str());
        return EXIT_INPUT;
    }
    if (selected.empty()) {
        // Node 0 stands for the top-level node. A scene without nodes gets no selection and still
        // goes to the plug-in.
        if (!scene.nodes.empty()) scene.Select(0);
    } else {
        for (const std::string& name : selected) {
            const int n = scene.Find(name);
            // One unknown name ends the run before the plug-in is loaded, even if earlier names
            // were found, so a partial selection is never exported.
            if (n < 0) {
                std::fprintf(stderr, "kavorin-export: '%s' has no node named '%s'\n", scenePath.c_str(), name.c_str());
                return EXIT_INPUT;
            }
            scene.Select(n);
        }
    }
    // Static matrices are those of the first key.
    scene.Evaluate(scene.FrameSeconds(scene.startFrame));
    // The status bar is standard output; the plug-in's debugger output stays on standard
    // error, where it repeats the status text among its warnings. Where both are one file
    // the debugger output alone shows it, so that no line comes twice.
    if (!OutputsAreOne()) {
        scene.statusSink = [](int, const char* text) {
            std::fprintf(stdout, "%s\n", text);
            // Standard output is buffered in blocks when it is a file or pipe; without the flush
            // the lines would appear late instead of as they come.
            std::fflush(stdout);
        };
    }

    saa::CustomValues values;
    values.strings["EXPORT_FILENAME"] = output;
    if (haveSamples) values.ints["KVR_NUM_ANIM_SAMPLES"] = samples;

    const std::string plugin = PluginPath();
    // RTLD_NOW resolves the plug-in's functions at load time, so a missing one is reported here
    // and not in the middle of an export. RTLD_LOCAL keeps its symbols from being used to resolve
    // libraries loaded later.
    void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "kavorin-export: cannot load the plug-in: %s\n", dlerror());
        return EXIT_INPUT;
    }
    using Init = int (*)(void*);
    // dlsym knows nothing of types: this signature has to agree with the plug-in's own init, and a
    // mismatch would not be noticed by the compiler or the loader.
    Init entry = reinterpret_cast<Init>(dlsym(library, "init"));
    if (!entry) {
        std::fprintf(stderr, "kavorin-export: '%s' has no init\n", plugin.c_str());
        dlclose(library);
        return EXIT_INPUT;
    }
    // init receives the address of values as void*, so both sides must agree on the layout of
    // saa::CustomValues. The result is a plain int, still valid once dlclose has released the
    // library.
    const int result = entry(&values);
    dlclose(library);
    return result;
}
