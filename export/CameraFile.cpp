/*
 * Writes one camera node through Inventor's write action into an OutputFile, whose finish gets
 * whether flushing succeeded without a stream error and so decides the result.
 */
#include "export/CameraFile.h"

#include "export/OutputFile.h"

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <cstdio>

bool writeCameraFile(SoCamera *camera, const char *fileName) {
    OutputFile file(fileName, "camera file");
    if (!file.isOpen())
        return false;
    SoOutput out;
    out.setFilePointer(file.get());
    SoWriteAction write(&out);
    write.apply(camera);
    return file.finish(fflush(file.get()) == 0 && !ferror(file.get()));
}
