/*
 * Builds one HTML page that shows the scene with three.js. PageWriter reads a template and the
 * three.js script from the assets directory, streams each shape into a glTF binary in a scratch
 * file, and gathers the camera, lights and world box during the scene traversal. begin() must run
 * before the traversal so the collector calls cameraFound and lightFound; finish() completes the
 * glTF, takes a standard view when no camera was met, and copies the template, replacing each
 * @@NAME@@ place with its text. writeModel fills the model place by gzipping the glTF and writing
 * it as base64 lines straight into the page. Any failure sets `ok` false, after which writing
 * stops.
 */
#include "export/WebPage.h"

#include "diagnostics/Diagnostics.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoPointLight.h>
#include <Inventor/nodes/SoSpotLight.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <zlib.h>

const char *const pageTemplateFile = "page.html";
const char *const pageThreeFile = "three.min.js";

// The cameras are read in a square viewport, where the height of the view
// is what the camera's height angle (or height) says; the page fits it to
// its own shape as the program does.
static const short squareViewport = 512;

// ---- Text --------------------------------------------------------------------------

static std::string number(float value) {
    char text[32];
    // "%.9g" gives enough digits for a float to read back exactly, e.g. 0.1f becomes
    // "0.100000001"; non-finite values, which JSON cannot hold, become 0.
    snprintf(text, sizeof text, "%.9g", std::isfinite(value) ? value : 0.0f);
    return text;
}

static std::string vector(const SbVec3f &v) {
    return "[" + number(v[0]) + "," + number(v[1]) + "," + number(v[2]) + "]";
}

// Text as HTML shows it literally
static std::string escapeHtml(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A script's text as an HTML script element holds it: no "</script" or
// "<!--" that would end or confuse the element (both can only be in strings,
// regular expressions or comments, where the backslash changes nothing)
static std::string escapeScript(const std::string &script) {
    std::string escaped;
    escaped.reserve(script.size());
    for (size_t i = 0; i < script.size(); i++) {
        escaped += script[i];
        // A backslash goes right after the "<", so "</script>" becomes "<\/script>" and "<!--"
        // becomes "<\!--"; the script match ignores case, as HTML does when ending the element.
        if (script[i] != '<' || i + 1 >= script.size())
            continue;
        if (strncasecmp(script.c_str() + i + 1, "/script", 7) == 0)
            escaped += '\\';
        else if (script.compare(i + 1, 3, "!--") == 0)
            escaped += '\\';
    }
    return escaped;
}

// ---- Assets ------------------------------------------------------------------------

PageWriter::PageWriter(OutputFiles &files, const std::string &name, const PageOptions &options)
    : files(files), name(name), options(options) {
    // If either asset is missing, assetsRead and ok stay false and every later call returns false.
    if (!readAsset(pageTemplateFile, pageTemplate) || !readAsset(pageThreeFile, three))
        return;
    // Only these two places are required; any other place the template lacks is simply not filled.
    if (pageTemplate.find("@@MODEL@@") == std::string::npos ||
        pageTemplate.find("@@THREE@@") == std::string::npos) {
        Diagnostics::error("cannot write '%s': the page template '%s/%s' is damaged (it has no "
                           "place for the model or three.js); install the program again",
                           name.c_str(), options.assets.c_str(), pageTemplateFile);
        return;
    }
    // Escaped once here, because finish inserts the script as it is.
    three = escapeScript(three);
    assetsRead = true;
    out = files.open(name);
    // The scratch file is opened only after the page opened, and the glTF writer only when both
    // exist, so `ok` true means out, glb and gltf are all set.
    glb = out == NULL ? NULL : files.scratch(name);
    if (glb != NULL)
        gltf = new GltfWriter(files, name, true, GltfWriter::InstancesWhereRepeated, glb);
    ok = gltf != NULL;
}

PageWriter::~PageWriter() {
    delete gltf;
    if (glb != NULL)
        fclose(glb); // a scratch file; the page belongs to `files`
}

// Appends the whole file to `text`; an empty file also counts as a failure, since the page cannot
// work without it.
bool PageWriter::readAsset(const char *file, std::string &text) {
    std::string path = options.assets + "/" + file;
    FILE *in = fopen(path.c_str(), "rb");
    if (in == NULL) {
        Diagnostics::error("cannot write '%s': the page's part '%s' cannot be read (%s); run "
                           "scripts/setup.sh and build again, or install the program again",
                           name.c_str(), path.c_str(), strerror(errno));
        return false;
    }
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, in)) > 0)
        text.append(block, n);
    bool read = !ferror(in);
    fclose(in);
    if (!read || text.empty()) {
        Diagnostics::error("cannot write '%s': the page's part '%s' is %s; run scripts/setup.sh "
                           "and build again, or install the program again",
                           name.c_str(), path.c_str(), read ? "empty" : "unreadable");
        return false;
    }
    return true;
}

// ---- Collecting --------------------------------------------------------------------

void PageWriter::begin(SoNode *scene, ShapeCollector &collector) {
    root = scene;
    // A square viewport makes the view volume's height follow the camera alone, whatever shape the
    // output has.
    collector.setViewportRegion(SbViewportRegion(squareViewport, squareViewport));
    collector.addPostCallback(SoCamera::getClassTypeId(), cameraFound, this);
    collector.addPostCallback(SoLight::getClassTypeId(), lightFound, this);
}

bool PageWriter::addShape(const ShapeMesh &shape) {
    if (!ok)
        return false;
    // The world box of the shape's own box: what the page needs for its
    // clipping planes, a little more than the vertices where it is turned
    SbBox3f own;
    // The box is built in shape coordinates and then transformed, which gives the box around its
    // turned corners; shapes with no vertices are skipped so they do not extend `box`.
    for (const MeshPart *part : {&shape.triangles, &shape.lines, &shape.points})
        for (const MeshVertex &v : part->vertices)
            own.extendBy(SbVec3f(v.position));
    if (!own.isEmpty()) {
        own.transform(shape.model);
        box.extendBy(own);
    }
    return gltf->addShape(shape);
}

// The first camera the traversal meets is the scene's, as rendering has it
SoCallbackAction::Response PageWriter::cameraFound(void *data, SoCallbackAction *action,
                                                   const SoNode *node) {
    // Only the first camera is read; later ones leave `camera` as it is.
    Camera &camera = static_cast<PageWriter *>(data)->camera;
    if (camera.found)
        return SoCallbackAction::CONTINUE;
    const SbViewVolume &volume = action->getViewVolume();
    camera.found = true;
    camera.orthographic = volume.getProjectionType() == SbViewVolume::ORTHOGRAPHIC;
    camera.position = volume.getProjectionPoint();
    camera.direction = volume.getProjectionDirection();
    // The top-middle minus the bottom-middle of the view plane at distance 1; its length is the
    // view height there, so heightAngle = 2·atan(h/2), e.g. h = 2·tan(π/8) ≈ 0.828 gives π/4.
    camera.up =
        volume.getPlanePoint(1, SbVec2f(0.5f, 1)) - volume.getPlanePoint(1, SbVec2f(0.5f, 0));
    float height = camera.up.normalize();
    camera.height = height;
    camera.heightAngle = 2 * std::atan(height / 2);
    SbVec3f focus;
    // Passing the focal distance through the model matrix applies the camera's scaling: with a
    // scale of 2, a focal distance of 5 becomes 10 in world units.
    float focalDistance = static_cast<const SoCamera *>(node)->focalDistance.getValue();
    action->getModelMatrix().multDirMatrix(SbVec3f(0, 0, focalDistance), focus);
    camera.focalDistance = focus.length();
    return SoCallbackAction::CONTINUE;
}

// Every light that is on, in world coordinates. A light lights the whole
// model (OpenGL limits one inside a separator to what follows it there).
SoCallbackAction::Response PageWriter::lightFound(void *data, SoCallbackAction *action,
                                                  const SoNode *node) {
    PageWriter *self = static_cast<PageWriter *>(data);
    const SoLight *light = static_cast<const SoLight *>(node);
    if (!light->on.getValue())
        return SoCallbackAction::CONTINUE;
    // Lights that are on beyond maxLights are only counted, for the note in finish.
    if (self->lights.size() >= size_t(maxLights)) {
        self->numLightsLeftOut++;
        return SoCallbackAction::CONTINUE;
    }
    const SbMatrix &model = action->getModelMatrix();
    std::string json =
        "{\"colour\":" + vector(light->color.getValue() * light->intensity.getValue());
    SbVec3f direction, location;
    if (node->isOfType(SoDirectionalLight::getClassTypeId())) {
        model.multDirMatrix(static_cast<const SoDirectionalLight *>(node)->direction.getValue(),
                            direction);
        json += ",\"kind\":\"directional\"";
    } else if (node->isOfType(SoSpotLight::getClassTypeId())) {
        // The cut-off is capped at a right angle and the drop-off rate clamped to 0..1 before it
        // becomes the penumbra.
        const SoSpotLight *spot = static_cast<const SoSpotLight *>(node);
        model.multDirMatrix(spot->direction.getValue(), direction);
        model.multVecMatrix(spot->location.getValue(), location);
        // OpenGL's cut-off is at most a right angle; its drop-off, a power
        // of the cosine, becomes a soft edge as wide as the rate says
        json +=
            ",\"kind\":\"spot\",\"location\":" + vector(location) +
            ",\"cutOffAngle\":" + number(std::min(spot->cutOffAngle.getValue(), float(M_PI / 2))) +
            ",\"penumbra\":" + number(std::min(1.0f, std::max(0.0f, spot->dropOffRate.getValue())));
    } else if (node->isOfType(SoPointLight::getClassTypeId())) {
        model.multVecMatrix(static_cast<const SoPointLight *>(node)->location.getValue(), location);
        json += ",\"kind\":\"point\",\"location\":" + vector(location);
    } else {
        // Other light types add nothing to the list.
        return SoCallbackAction::CONTINUE;
    }
    // Point lights keep a zero direction; only a nonzero vector is normalized, since the model
    // matrix may also have scaled it.
    if (direction.length() > 0)
        direction.normalize();
    self->lights.push_back(json + ",\"direction\":" + vector(direction) + "}");
    return SoCallbackAction::CONTINUE;
}

// ---- Writing -----------------------------------------------------------------------

// The view the program gives a scene without a camera: a perspective camera
// that views all of it from the default direction (with the toolkit's own
// bounding box, so that the page frames it as the program's pictures do)
void PageWriter::standardView() {
    // Referenced before viewAll and unreferenced at the end, so the temporary camera is deleted
    // once its values are copied.
    SoPerspectiveCamera *view = new SoPerspectiveCamera;
    view->ref();
    view->viewAll(root, SbViewportRegion(squareViewport, squareViewport));
    camera.position = view->position.getValue();
    view->orientation.getValue().multVec(SbVec3f(0, 0, -1), camera.direction);
    view->orientation.getValue().multVec(SbVec3f(0, 1, 0), camera.up);
    camera.heightAngle = view->heightAngle.getValue();
    camera.focalDistance = view->focalDistance.getValue();
    view->unref();
}

// What the page's script is told, as JSON
std::string PageWriter::facts() const {
    SbVec3f low = box.getMin(), high = box.getMax();
    std::string json =
        "{\"background\":" +
        vector(SbVec3f(options.background[0], options.background[1], options.background[2])) +
        ",\"turntable\":" + (options.turntable ? "true" : "false") +
        ",\"box\":{\"min\":" + vector(low) + ",\"max\":" + vector(high) + "}";
    // "standard" is true when no camera was found, and the page then uses the values standardView
    // set.
    json += ",\"camera\":{\"standard\":" + std::string(camera.found ? "false" : "true") +
            ",\"orthographic\":" + (camera.orthographic ? "true" : "false") +
            ",\"position\":" + vector(camera.position) +
            ",\"direction\":" + vector(camera.direction) + ",\"up\":" + vector(camera.up) +
            ",\"heightAngle\":" + number(camera.heightAngle) +
            ",\"height\":" + number(camera.height) +
            ",\"focalDistance\":" + number(camera.focalDistance) + "}";
    // Like the program's pictures: a headlight where the scene has no camera
    json += ",\"headlight\":" + std::string(camera.found ? "false" : "true") + ",\"lights\":[";
    for (size_t i = 0; i < lights.size(); i++)
        json += (i > 0 ? "," : "") + lights[i];
    return json + "]}";
}

bool PageWriter::write(const std::string &text) {
    // The first failed write reports errno and clears `ok`; every later write then does nothing.
    if (ok && fwrite(text.data(), 1, text.size(), out) != text.size()) {
        files.fail(name, errno);
        ok = false;
    }
    return ok;
}

bool PageWriter::finish() {
    if (!ok || !gltf->finish())
        return false;
    // standardView needs the root set by begin().
    if (!camera.found && root != NULL)
        standardView();
    if (numLightsLeftOut > 0)
        Diagnostics::note("the page lights the model with the first %d lights the scene turns on; "
                          "%ld more left out",
                          maxLights, numLightsLeftOut);

    // Each component goes from 0..1 to 0..255: 0.2 gives 51.
    char background[32];
    snprintf(background, sizeof background, "rgb(%d,%d,%d)",
             int(lroundf(options.background[0] * 255)), int(lroundf(options.background[1] * 255)),
             int(lroundf(options.background[2] * 255)));
    // The template's places, each filled as it comes; the model is streamed
    const std::pair<const char *, std::string> places[] = {
        {"@@TITLE@@", escapeHtml(options.title)},
        {"@@GENERATOR@@", escapeHtml(options.generator)},
        {"@@BACKGROUND@@", background},
        {"@@FACTS@@", facts()},
        {"@@THREE@@", three},
        {"@@MODEL@@", ""},
    };
    // Each pass finds the earliest place at or after `at`, copies the text before it, writes the
    // place's text, and resumes after the place, so inserted text is never searched and a place
    // that appears twice is filled twice. E.g. "a@@TITLE@@b" with title "X" gives "a", "X", "b".
    size_t at = 0;
    while (ok && at < pageTemplate.size()) {
        size_t next = pageTemplate.size(), length = 0;
        const std::pair<const char *, std::string> *found = NULL;
        for (const auto &place : places) {
            size_t where = pageTemplate.find(place.first, at);
            if (where < next) {
                next = where;
                length = strlen(place.first);
                found = &place;
            }
        }
        // With no place left, `next` is the template's size, so the rest is copied before the loop
        // ends.
        write(pageTemplate.substr(at, next - at));
        if (found == NULL)
            break;
        if (strcmp(found->first, "@@MODEL@@") == 0)
            writeModel();
        else
            write(found->second);
        at = next + length;
    }
    return ok;
}

// ---- The model ---------------------------------------------------------------------

namespace {
// Base64 in lines, written as the bytes come
class Base64Lines {
public:
    explicit Base64Lines(FILE *out) : out(out) {}
    // Bytes are gathered in groups of three; each full group emits four characters.
    bool add(const unsigned char *data, size_t size) {
        for (size_t i = 0; i < size; i++) {
            group[grouped++] = data[i];
            if (grouped == 3 && !emit())
                return false;
        }
        return true;
    }
    bool finish() {
        if (grouped > 0 && !emit())
            return false;
        // The last, shorter line is written with its newline.
        return line.empty() || put();
    }

private:
    bool emit() {
        static const char digits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Up to three bytes form a 24-bit number; characters up to index `grouped` are digits and
        // the rest '='. One byte 0x4D gives "TQ==".
        unsigned bits =
            group[0] << 16 | (grouped > 1 ? group[1] << 8 : 0) | (grouped > 2 ? group[2] : 0);
        for (int k = 0; k < 4; k++)
            line += k <= grouped ? digits[(bits >> (18 - 6 * k)) & 63] : '=';
        grouped = 0;
        // Four characters are added at a time, so each line is written at exactly 120 characters.
        return line.size() < lineLength || put();
    }
    bool put() {
        line += '\n';
        bool written = fwrite(line.data(), 1, line.size(), out) == line.size();
        line.clear();
        return written;
    }
    static const size_t lineLength = 120;
    FILE *out;
    unsigned char group[3];
    int grouped = 0;
    std::string line;
};
} // namespace

// The .glb from its scratch file, gzip-compressed (the page unpacks it with
// the browser's DecompressionStream), in base64
bool PageWriter::writeModel() {
    // The glTF is complete; flushing and rewinding lets it be read from the start, each time the
    // model place is met.
    if (fflush(glb) != 0 || fseek(glb, 0, SEEK_SET) != 0) {
        files.fail(name, errno);
        return ok = false;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    // Window bits 15 + 16 make zlib write a gzip header and trailer, the form the browser's gzip
    // DecompressionStream reads.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        files.fail(name, ENOMEM);
        return ok = false;
    }
    Base64Lines text(out);
    std::vector<unsigned char> in(1 << 16), packed(1 << 16);
    int status = Z_OK;
    while (ok && status != Z_STREAM_END) {
        size_t n = fread(in.data(), 1, in.size(), glb);
        if (ferror(glb)) {
            files.fail(name, errno);
            ok = false;
            break;
        }
        z.next_in = in.data();
        z.avail_in = uInt(n);
        // A short read means the input has ended, so that block is deflated with Z_FINISH: a
        // 70000-byte file gives 65536 bytes with Z_NO_FLUSH, then 4464 with Z_FINISH; at an exact
        // multiple of 65536, the next read is empty and Z_FINISH goes with no input.
        int flush = n < in.size() ? Z_FINISH : Z_NO_FLUSH;
        // Repeats while deflate fills the whole output buffer, since more output may be waiting.
        do {
            z.next_out = packed.data();
            z.avail_out = uInt(packed.size());
            status = deflate(&z, flush);
            if (!text.add(packed.data(), packed.size() - z.avail_out)) {
                files.fail(name, errno);
                ok = false;
            }
        } while (ok && z.avail_out == 0);
    }
    // deflateEnd frees zlib's state on every path, failed or not.
    deflateEnd(&z);
    if (ok && !text.finish()) {
        files.fail(name, errno);
        ok = false;
    }
    return ok;
}
