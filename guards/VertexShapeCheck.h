#ifndef TESSVANE_VERTEX_SHAPE_CHECK_H
#define TESSVANE_VERTEX_SHAPE_CHECK_H

#include <Inventor/SbBasic.h>

class SoState;
class SoNode;
class SoVertexShape;

// The toolkit's vertex shapes index the coordinates (and the materials,
// normals and texture coordinates bound by index) in effect where they are
// traversed without checking the indices, and an index past the end, or a
// quad mesh without rows, ends the process. A check, made at every visit,
// gives the shape the toolkit may draw, pick and turn into primitives:
// - the shape itself when its indices fit what is in effect;
// - for a face, line or strip set whose index lists hold empty faces, faces
//   whose indices do not fit, or faces or strips of fewer than three
//   vertices (the face set's drawing takes such a face at the end of its
//   triangles for a triangle and reads an index of -1; the strip sets make
//   their normals from values they never set), a corrected copy: empty faces
//   are dropped (silently: they hold nothing), the others cover no area
//   (reported once, with how many faces of how many);
// - nothing (NULL) when no part of the shape can be drawn (reported once; a
//   strip set without indices that holds a strip of fewer than three
//   vertices is one).
// Reports go through ShapeReport, at the shape's place.
class VertexShapeCheck {
public:
    // `box`: for a bounding box, which holds only the faces drawn
    VertexShapeCheck(SoVertexShape *shape, SoState *state, bool box = false);
    ~VertexShapeCheck();
    VertexShapeCheck(const VertexShapeCheck &) = delete;
    VertexShapeCheck &operator=(const VertexShapeCheck &) = delete;

    // The shape to hand to the toolkit, valid while the check lives; NULL: none
    SoVertexShape *shape() const { return drawable; }

private:
    SoVertexShape *drawable;
    SoNode *copy; // the corrected copy, when there is one
};

#endif
