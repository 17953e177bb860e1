// The readers of imported files on any bytes: the first byte picks the format,
// the encoding and the cut. Whatever the input, what comes out must be what
// the collection can hold, and every entry is either kept or counted faulty.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"

namespace {

void Verifie(bool condition, const char* quoi) {
  if (condition) return;
  std::fprintf(stderr, "expected: %s\n", quoi);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Donnees, std::size_t Taille) {
  if (Taille == 0) return 0;
  const std::uint8_t choix = Donnees[0];
  TOptionsImport options;
  options.Format = static_cast<TFormatImport>(choix % 4);
  options.Encodage = static_cast<TEncodageEntree>((choix / 4) % 4);
  options.Couper = (choix & 0x80) != 0;
  const std::string_view contenu(reinterpret_cast<const char*>(Donnees + 1), Taille - 1);

  const TLectureImport lecture = LectureImport(contenu, options);
  if (lecture.Refus) {
    Verifie(lecture.Entrees.empty() && lecture.Defauts.empty(), "nothing besides a refusal");
    return 0;
  }
  Verifie(lecture.Invalides <= lecture.Defauts.size(), "a fault for each faulty entry");
  Verifie((lecture.Invalides == 0) == lecture.Defauts.empty(), "faults only with faulty entries");
  Verifie(lecture.Coupees <= lecture.Entrees.size(), "cuts counted among the kept entries");
  std::size_t ligne = 0;
  for (const TEntreeImport& entree : lecture.Entrees) {
    // Several JSON objects may share a line.
    Verifie(entree.Ligne >= 1 && entree.Ligne >= ligne, "entries in input order, lines from 1");
    ligne = entree.Ligne;
    for (const std::string_view champ :
         {std::string_view(entree.Texte), std::string_view(entree.Opus),
          std::string_view(entree.Clefs)}) {
      Verifie(champ.size() <= TailleTexteMax, "fields within 999 bytes");
      Verifie(champ.find('\0') == std::string_view::npos, "no zero byte");
      Verifie(ValidUtf8Length(champ) == champ.size(), "valid UTF-8, also after a cut");
    }
  }
  return 0;
}
