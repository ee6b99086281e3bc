// The browser build keeps the data folder in IndexedDB (the page mounts it with IDBFS). A file is
// replaced in memory at once, as on the desktop; this then writes the folder's changes to
// IndexedDB in one transaction, so a tab closed in the middle keeps the last good files. Writes
// never overlap: one asked while another runs follows it.
#include <emscripten.h>

#include "engine/storage/folder_sync.h"

// clang-format off
EM_JS(void, quillow_persist, (), {
    if (Module.quillowPersist) Module.quillowPersist();
});
// clang-format on

namespace engine {

void syncFolder(const std::string&) { quillow_persist(); }

}  // namespace engine
