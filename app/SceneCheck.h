#ifndef TESSVANE_SCENE_CHECK_H
#define TESSVANE_SCENE_CHECK_H

// Check mode: loads and prepares a scene, traverses it once without any
// display or GL, and prints one summary line to standard output:
//
//   plant.iv: 255 shapes drawn, recursion 8 levels deep, 3 recursion variables, 0 reports
//
// Returns the exit status: 0 when nothing was reported from start-up on, 1
// otherwise (a scene that cannot be loaded included).
int checkScene(const char *sceneFile);

#endif
