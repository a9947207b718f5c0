#ifndef TESSVANE_VERTEX_SHAPE_CHECK_H
#define TESSVANE_VERTEX_SHAPE_CHECK_H

#include <Inventor/SbBasic.h>
#include <string>

class SoState;
class SoNode;
class SoVertexShape;

// The toolkit's vertex shapes index the coordinates (and the materials,
// normals and texture coordinates bound by index) in effect where they are
// traversed without checking the indices, and an index past the end, or a
// quad mesh without rows, ends the process. A check, made at every visit,
// gives the shape the toolkit may draw, pick and turn into primitives:
// - the shape itself when its indices fit what is in effect;
// - for a face, line or strip set whose index lists hold empty faces or
//   faces whose indices do not fit, a corrected copy: empty faces are
//   dropped (silently: they hold nothing), faces that do not fit cover no
//   area (reported once, with how many faces of how many);
// - nothing (NULL) when no part of the shape can be drawn (reported once).
class VertexShapeCheck {
public:
    // `box`: for a bounding box, which holds only the faces drawn
    VertexShapeCheck(SoVertexShape *shape, SoState *state, bool box = false);
    ~VertexShapeCheck();
    VertexShapeCheck(const VertexShapeCheck &) = delete;
    VertexShapeCheck &operator=(const VertexShapeCheck &) = delete;

    // The shape to hand to the toolkit, valid while the check lives; NULL: none
    SoVertexShape *shape() const { return drawable; }

    // Forgets which shapes were reported: their scene was released
    static void forgetReported();

    // Finds the place in a scene file that reports about `shape`, being
    // traversed with `state`, start with: `file` is left empty when none is
    // known. The runtime, which knows where nodes were read, sets it.
    typedef void PlaceFinder(const SoVertexShape *shape, SoState *state, std::string &file,
                             int &line);
    static void setPlaceFinder(PlaceFinder *finder);

private:
    SoVertexShape *drawable;
    SoNode *copy; // the corrected copy, when there is one
};

#endif
