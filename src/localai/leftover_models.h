#pragma once

#include "drive/drive.h"

namespace tamrik {

// Ends the model servers that a Tamrik started from this drive and that outlived it (one killed
// before it could end them): those its records name whose Tamrik is gone. A server of a Tamrik
// that still runs, and any server nobody recorded (the user's own), is left running. Records of
// servers that have ended, or that name no server, are removed. Returns how many servers ended.
int stopLeftoverModels(const Drive& drive);

}  // namespace tamrik
