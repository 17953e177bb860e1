// The readers of imported files on any bytes: the first byte picks the format,
// the encoding, the cut and a window; every input is also read as an
// e-reader's highlights file. Whatever the input, what comes out must
// be what the collection can hold, every entry is either kept or counted
// faulty, and a reading window after window finds exactly what the whole
// input gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"

namespace {

void Verifie(bool condition, const char* quoi) {
  if (condition) return;
  std::fprintf(stderr, "expected: %s\n", quoi);
  std::abort();
}

// Everything a reading found, in one text.
std::string Resume(const TLectureImport& lecture, const std::vector<TEntreeImport>& entrees,
                   const std::vector<TDefautImport>& defauts) {
  std::string texte;
  if (lecture.Refus) texte += std::to_string(lecture.Refus->Ligne) + lecture.Refus->Raison;
  for (const TEntreeImport& e : entrees) {
    texte += "\n" + std::to_string(e.Ligne) + "|" + e.Texte + "|" + e.Opus + "|" +
             std::to_string(e.Page) + "|" + e.Clefs;
  }
  for (const TDefautImport& d : defauts)
    texte += "\n" + std::to_string(d.Ligne) + d.Champ + d.Raison;
  texte += "\n" + std::to_string(lecture.Invalides) + " " + std::to_string(lecture.Coupees) + " " +
           std::to_string(lecture.Longues) + " " + std::to_string(lecture.Signets) + " " +
           std::to_string(lecture.NotesSeules) + " " + std::to_string(lecture.Reprises) + " " +
           std::to_string(lecture.Limites);
  for (const std::string& colonne : lecture.ColonnesIgnorees) texte += " " + colonne;
  return texte;
}

// The input behind the first bytes a reading takes at once, then read
// through windows of Fenetre bytes: the same as the whole.
void ComparaisonFenetres(std::string_view contenu, const TOptionsImport& options,
                         std::size_t fenetre) {
  const std::string entree = std::string(TailleExamenBinaire, '\n') + std::string(contenu);
  const TLectureImport entiere = LectureImport(entree, options);
  std::string_view reste = entree;
  TLectureImport lecture;
  std::vector<TEntreeImport> entrees;
  std::vector<TDefautImport> defauts;
  const int erreur = LectureImportFlux(
      [&](std::span<char> tampon) {
        const std::size_t n = std::min({tampon.size(), reste.size(), fenetre});
        std::copy_n(reste.data(), n, tampon.data());
        reste.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
      },
      options, fenetre, lecture,
      [&](TLectureImport& l) {
        for (TEntreeImport& e : l.Entrees) entrees.push_back(std::move(e));
        for (TDefautImport& d : l.Defauts) defauts.push_back(std::move(d));
        l.Entrees.clear();
        l.Defauts.clear();
      });
  Verifie(erreur == 0, "a reading from memory never fails");
  if (lecture.Refus) entrees.clear(), defauts.clear();
  Verifie(Resume(lecture, entrees, defauts) == Resume(entiere, entiere.Entrees, entiere.Defauts),
          "window after window, what the whole input gives");
}

// One reading's checks.
void Examen(std::string_view contenu, const TOptionsImport& options, std::size_t fenetre) {
  ComparaisonFenetres(contenu, options, fenetre);
  const TLectureImport lecture = LectureImport(contenu, options);
  if (lecture.Refus) {
    Verifie(lecture.Entrees.empty() && lecture.Defauts.empty(), "nothing besides a refusal");
    return;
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
  const std::size_t fenetre = 1 + static_cast<std::size_t>((choix >> 4) & 7) * 9;
  Examen(contenu, options, fenetre);
  options.Format = TFormatImport::Liseuse;
  Examen(contenu, options, fenetre);
  return 0;
}
