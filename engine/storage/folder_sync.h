#pragma once
#include <string>

namespace engine {

// Makes the files just replaced in a folder durable: on the desktop the folder is flushed to the
// disk (the rename itself); in the browser the folder is written to the page's storage.
void syncFolder(const std::string& dir);

}  // namespace engine
