#pragma once

#include <filesystem>
#include <string>
#include <vector>

// How flimake writes its output: never over one of its inputs, and whole or not at all.
namespace fliplay::tools {

// Empty when `output` may be written; otherwise the line that refuses it: an output that is one
// of the inputs (the same file by device and inode, whatever the name, or a name in the same
// folder that differs from an input's only in case), or a name ending in .png, which would be
// a frame of the user's.
std::string OutputRefusal(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// Writes the bytes under a temporary name beside `path`, then renames it into place, so a file
// of that name is replaced whole or left as it was. Empty on success, else the line that says why.
std::string WriteReplacing(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace fliplay::tools
