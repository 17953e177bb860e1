// Running citations-outil in a test directory, and data files written byte by
// byte in the documented layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

struct Quotation {
  std::string texte;
  std::string opus;
  std::uint16_t page = 0;
  std::string clefs;
};

inline void AppendLe32(std::string& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(bits >> shift & 0xFF);
}

// The data file holding `quotations`: count, then each record's fields.
inline std::string DataFile(const std::vector<Quotation>& quotations) {
  std::string bytes;
  AppendLe32(bytes, static_cast<std::int32_t>(quotations.size()));
  for (const Quotation& q : quotations) {
    AppendLe32(bytes, static_cast<std::int32_t>(q.texte.size()));
    bytes += q.texte;
    AppendLe32(bytes, static_cast<std::int32_t>(q.opus.size()));
    bytes += q.opus;
    bytes += static_cast<char>(q.page & 0xFF);
    bytes += static_cast<char>(q.page >> 8);
    AppendLe32(bytes, static_cast<std::int32_t>(q.clefs.size()));
    bytes += q.clefs;
  }
  return bytes;
}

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
