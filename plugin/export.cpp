// The shared library's single export, and on Windows the entry routine that accepts every
// attach and detach without doing anything.
#include "plugin/plugin.h"

extern "C" DM2D_EXPORT const PluginDescriptor* DM2D_CALL DataMatrix2D_Decoder(void) {
  return dm::PluginDescriptorRecord();
}

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
#endif
