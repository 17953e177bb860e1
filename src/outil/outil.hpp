// citations-outil from its arguments to its exit status.
#pragma once

#include <span>
#include <string_view>

#include "outil/sortie/sortie.hpp"

// Runs one command. Its output goes to Sortie (flushed by the caller); its
// messages go to standard error as they arise.
int ExecutionOutil(std::span<const std::string_view> Arguments, TSortie& Sortie);
