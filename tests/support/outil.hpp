// Running citations-outil in a test directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

// The four lines the program shows for one quotation, with LF line ends.
inline std::string Shown(const Quotation& q) {
  return "\"" + q.texte + "\"\n   Opus  : " + q.opus + "\n   Page  : " + std::to_string(q.page) +
         "\n   Clefs : " + q.clefs + "\n";
}

inline PipedRun RunOutil(const TempDir& dir, std::vector<std::string> args,
                         std::string_view input = "") {
  args.insert(args.begin(), CITATIONS_OUTIL_BINARY);
  return RunPiped(dir.path(), input, std::move(args));
}
