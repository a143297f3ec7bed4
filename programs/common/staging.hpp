#pragma once

// Two things the platform layer does for the whole-image workflow, kept
// apart from the single-destination machinery: a folder built under a
// hidden name and renamed into place whole, and the test for a path that
// names a descriptor the process inherited.

#include <cstdint>
#include <memory>
#include <string>

#include "destination.hpp"

// What a folder path holds before an extraction may take it.
enum class FolderState : std::uint8_t {
    Absent,   // nothing has the name: the folder will be new
    Empty,    // an empty folder, which the new one replaces
    Occupied, // a file, a link, or a folder with something in it
    Unknown,  // the name cannot be looked at (a missing parent, no access)
};

FolderState folder_state(const char* path);

// A new folder under a hidden, unique name beside `final_path`, filled with
// new files and then renamed to `final_path` in one step. Until commit(),
// the folder and every file created in it are removed by the destructor and
// by the signals and console events that prepare_process() catches, so a
// run that fails or is stopped leaves nothing. A process stages one folder
// at a time.
class StagingFolder {
public:
    StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder(); // removes a folder that was not committed

    // Creates the hidden folder. False, with nothing made, where the parent
    // of `final_path` is missing or takes no new entry.
    [[nodiscard]] bool create(const char* final_path);

    // A new file `name` (a plain file name) in the folder, written directly:
    // the folder as a whole is what replaces nothing until commit(). Null
    // where it cannot be made.
    std::unique_ptr<Destination> create_file(const std::string& name);

    // Renames the folder to the final path, which must still be absent or
    // an empty folder (it is replaced then). False, with the hidden folder
    // removed and the final path untouched, otherwise.
    [[nodiscard]] bool commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True where `path` names a descriptor the process inherited and writes
// through it: "-" (standard output), and on POSIX /dev/stdout, /dev/fd/N,
// /proc/self/fd/N. Such a destination is never replaced, so it is never
// "an existing file" to protect.
bool names_inherited_descriptor(const char* path);
