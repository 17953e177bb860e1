// The shell completions of citations and citations-outil, written from the
// command table (citations-outil --completion bash|zsh|fish, run by the build).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The script for the shell named (bash, zsh or fish); nothing for another name.
std::optional<std::string> ScriptCompletion(std::string_view Shell);
