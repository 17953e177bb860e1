// citations-outil from its arguments to its exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

inline constexpr int StatutSucces = 0;
inline constexpr int StatutEchec = 1;
inline constexpr int StatutUsage = 2;

// Runs one command; what goes to standard output and error is appended to
// Sortie and Erreurs, so that a refused export writes nothing at all.
int ExecutionOutil(std::span<const std::string_view> Arguments, std::string& Sortie,
                   std::string& Erreurs);
