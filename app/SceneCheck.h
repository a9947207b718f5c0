#ifndef TESSVANE_SCENE_CHECK_H
#define TESSVANE_SCENE_CHECK_H

// Check mode: loads and prepares a scene, traverses it once without any
// display or GL, and prints one summary line to standard output:
//
//   plant.iv: 255 shapes drawn, recursion 8 levels deep, 3 recursion variables, 0 reports
//
// With a preview's cap on the recursion (--max-depth) that cut it, the count
// is of the capped tree, and the line says so instead of claiming the
// scene's:
//
//   plant.iv: 15 shapes drawn down to --max-depth 3, not the whole scene, recursion 3 levels deep,
//   ...
//
// The traversal starts with the run's seed (--seed), and what it shows is
// checked as a picture would be: the scene's camera (render/CameraChecks.h,
// `headlight`: the picture would get one) and the mistakes only a
// traversal shows (TraversalMistakes).
//
// Returns the exit status: 0 when nothing was reported from start-up on, 1
// otherwise (a scene that cannot be loaded included).
int checkScene(const char *sceneFile, bool headlight);

#endif
