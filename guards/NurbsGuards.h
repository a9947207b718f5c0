#ifndef TESSVANE_NURBS_GUARDS_H
#define TESSVANE_NURBS_GUARDS_H

class SoShape;
class SoState;

// The checks of NurbsGuards.cpp (see there) that the guarded methods make,
// for a traversal that only looks (tessvane --check): the same faults are
// reported with the same words and place, once per node.
namespace NurbsGuards {
// Whether a NURBS curve's or surface's control points (and texture
// coordinates, and indices) fit what is in effect; warns once if not. Any
// other shape fits.
bool fits(const SoShape *shape, SoState *state);

// Warns of each profile in effect whose indices do not fit the profile
// coordinates in effect, or that has fewer than `fewest` points (2 for the
// sides of 3D text, 0 for the trim curves of a surface)
void checkProfiles(SoState *state, int fewest);
} // namespace NurbsGuards

#endif
