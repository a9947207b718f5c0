#ifndef TESSVANE_CAMERA_FILE_H
#define TESSVANE_CAMERA_FILE_H

class SoCamera;

// Writes `camera` as an Inventor file of that one node, which -cam (the
// viewer's "C" button) reads back; under a temporary name, renamed into
// place when complete. False after a report.
bool writeCameraFile(SoCamera *camera, const char *fileName);

#endif
