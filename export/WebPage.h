#ifndef TESSVANE_WEB_PAGE_H
#define TESSVANE_WEB_PAGE_H

#include "export/GltfWriter.h"
#include "export/MeshWriter.h"
#include "export/OutputFiles.h"
#include "export/ShapeCollector.h"

#include <Inventor/SbBox.h>
#include <cstdio>
#include <string>
#include <vector>

class SoNode;

// The files of the assets folder the page is made of
extern const char *const pageTemplateFile; // "page.html"
extern const char *const pageThreeFile;    // "three.min.js"

// Writes one self-contained HTML page that shows the scene in a browser from
// the file alone: the model as binary glTF (gzip-compressed, in base64),
// three.js, and a script that sets up the scene's camera (or the standard
// view), its lights (or the headlight) and orbit controls. The page's text
// and script come from the template page.html, three.js from three.min.js,
// both in the assets folder.
//
// The model is instanced where shapes repeat (GltfWriter's
// InstancesWhereRepeated), written to a scratch file as the shapes come and
// streamed into the page at the end, so memory grows with the distinct shapes
// and the placements only, as with `--instances`.
class PageWriter : public MeshWriter {
public:
    // Reads the assets; reports a missing or damaged one (ready() is then false)
    PageWriter(OutputFiles &files, const std::string &name, const PageOptions &options);
    ~PageWriter();
    PageWriter(const PageWriter &) = delete;
    PageWriter &operator=(const PageWriter &) = delete;
    bool ready() const { return assetsRead; }

    // Asks the collector for the cameras and lights it meets; `root` gives
    // the standard view to a scene without a camera
    void begin(SoNode *root, ShapeCollector &collector) override;

    bool addShape(const ShapeMesh &shape) override;

    // Writes the page; false after a failure (recorded in the files). Notes
    // the lights left out beyond the most the page lights the model with.
    bool finish() override;

    static const int maxLights = 8; // as many as OpenGL lights the program's pictures with

private:
    static SoCallbackAction::Response cameraFound(void *self, SoCallbackAction *action,
                                                  const SoNode *node);
    static SoCallbackAction::Response lightFound(void *self, SoCallbackAction *action,
                                                 const SoNode *node);
    bool readAsset(const char *file, std::string &text);
    void standardView();
    std::string facts() const;
    bool write(const std::string &text);
    bool writeModel();

    OutputFiles &files;
    std::string name;
    PageOptions options;
    bool assetsRead = false;
    std::string pageTemplate, three;
    FILE *out = NULL; // the page
    FILE *glb = NULL; // the model, a scratch file
    GltfWriter *gltf = NULL;
    bool ok = true;
    SoNode *root = NULL;

    SbBox3f box; // of every vertex, in world coordinates
    struct Camera {
        bool found = false, orthographic = false;
        SbVec3f position, direction, up;
        float heightAngle = 0, height = 0, focalDistance = 0;
    } camera;
    std::vector<std::string> lights; // each a JSON object
    long numLightsLeftOut = 0;
};

#endif
