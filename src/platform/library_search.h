#pragma once

// Where the program loads its libraries from.
namespace platform {

// Libraries load from the program's own folder and Windows' folders, never from the working
// folder, whatever a shortcut or another program started it in. Called first thing in main(),
// before any library is loaded on demand; nothing to do on other hosts.
void hardenLibrarySearch();

} // namespace platform
