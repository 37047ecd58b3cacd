#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fliplay::host {

// An output is written under a hidden temporary name beside it and renamed into place at the
// end: "." + its name + "." + the process id, "-" + a count after the first attempt, and a
// suffix (".part", ".tmp"). The name is shortened, never the user's, so the temporary fits the
// folder's file system (its NAME_MAX), whatever the length of the output's name.

// The temporary name for `path` in this process, at this attempt.
std::filesystem::path TemporaryName(const std::filesystem::path& path, int attempt, std::string_view suffix);

// Creates a new temporary file for `path` (O_EXCL: never one that is there already) and returns
// its descriptor, open for writing, and its name in `temporary`; -1 with errno when none can be
// made. The name is kept for RemoveTemporariesAtOnce until DropTemporary.
int CreateTemporaryFile(const std::filesystem::path& path, std::string_view suffix, std::filesystem::path& temporary);
// The temporary has taken its name or been removed: nothing to remove at once any more.
void DropTemporary(const std::filesystem::path& temporary);
// Removes every temporary still being written, for a process that ends at once: async-signal-
// safe (unlink only), so a signal handler may call it, whatever the writers are doing. No
// temporary can be made after it (CreateTemporaryFile fails with EINTR): the process is ending.
void RemoveTemporariesAtOnce();

// Removes the temporaries for `path` that runs no longer alive left behind (a run killed by
// SIGKILL or a power cut cannot remove its own); those of a run still going stay.
void RemoveStaleTemporaries(const std::filesystem::path& path, std::string_view suffix);
// The same for every output in `folder` whose name `isOutput` takes (a recording's frames),
// in one look at the folder.
void RemoveStaleTemporariesIn(const std::filesystem::path& folder, std::string_view suffix,
                              bool (*isOutput)(std::string_view name));

}  // namespace fliplay::host
