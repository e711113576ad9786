/*
 * Holds the single global table of driver entry points and clears it on unload.
 */
#include "usb/driverlibrary.h"

#include <dlfcn.h>

TDriverLibrary DriverLibrary;

void UnloadDriverLibrary()
{
    if (DriverLibrary.Module)
        dlclose(DriverLibrary.Module);
    DriverLibrary = {};
}
