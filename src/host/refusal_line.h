#pragma once

#include <span>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/options.h"
#include "player/messages.h"

namespace fliplay::host {

// What a file holds, told by its first bytes, for a file the program refuses as no FLI file.
// `name` is the file as it is shown, for the remedy.
std::string WhatTheFileIs(std::string_view name, std::span<const uint8_t> firstBytes, uint64_t size);

// The line the host adds on standard error after the program has ended on one of its messages
// (or, given no DOS arguments at all, silently): "fliplay: ", the file as the user typed it, what
// happened in the host's words and what to do. Empty when there is nothing to add. The program's
// own screen, messages and exit status are not touched.
// `exitStatus` is the program's: a run-time error of a file too short is explained too.
std::string RefusalLine(player::Message message, int exitStatus, const HostOptions& options);

}  // namespace fliplay::host
