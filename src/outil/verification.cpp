/*
 * Turns the outcome of reading a collection into French sentences for the user. DescriptionLecture
 * gives a clause in lower case without a final stop, fit for use inside a longer message;
 * DescriptionVerification gives a full sentence, with the number of complete quotations when the
 * file was read or found damaged, and builds on the first for the other states.
 */
#include "outil/verification.hpp"

namespace {

// French keeps the singular for zero: 0 gives "0 citation", 2 gives "2 citations". The s goes at
// the very end, so the word must be a single one with a regular plural.
std::string Pluriel(std::int64_t nombre, std::string_view mot) {
  std::string texte = std::to_string(nombre) + " " + std::string(mot);
  if (nombre > 1) texte += 's';
  return texte;
}

}  // namespace

std::string DescriptionLecture(const std::string& Chemin, const TLectureRecueil& Lecture) {
  switch (Lecture.Etat) {
    case TLectureRecueil::Absent:
      return "le fichier " + Chemin + " n'existe pas";
    case TLectureRecueil::Verrouille:
      // Accents are written as UTF-8 bytes. A hexadecimal escape takes every hexadecimal digit
      // that follows, so the next character must not be one (0-9, a-f) unless the literal is split
      // there.
      return "le fichier " + Chemin + " est verrouill\xC3\xA9 par un autre processus";
    case TLectureRecueil::Illisible:
      return "le fichier " + Chemin + " ne peut pas \xC3\xAAtre lu (" + Lecture.Raison + ")";
    case TLectureRecueil::Abime:
      return "le fichier " + Chemin + " est ab\xC3\xAEm\xC3\xA9 \xC3\xA0 l'octet " +
             std::to_string(Lecture.Octet) + ", dans la citation " +
             std::to_string(Lecture.Enregistrement) + " (" + Lecture.Raison + ")";
    case TLectureRecueil::Complet:
      break;
  }
  return "le fichier " + Chemin + " est sain";
}

std::string DescriptionVerification(const std::string& Chemin, const TLectureRecueil& Lecture,
                                    std::int32_t Complets) {
  switch (Lecture.Etat) {
    case TLectureRecueil::Complet:
      return Chemin + " : fichier sain, " + Pluriel(Complets, "citation") + ".";
    case TLectureRecueil::Abime:
      // The adjective agrees by the same rule as Pluriel, above 1, so the two must change
      // together.
      return Chemin + " : fichier ab\xC3\xAEm\xC3\xA9 \xC3\xA0 l'octet " +
             std::to_string(Lecture.Octet) + ", dans la citation " +
             std::to_string(Lecture.Enregistrement) + " (" + Lecture.Raison + ") ; " +
             Pluriel(Complets, "citation") +
             (Complets > 1 ? " compl\xC3\xA8tes" : " compl\xC3\xA8te") + " avant.";
    case TLectureRecueil::Absent:
    case TLectureRecueil::Verrouille:
    case TLectureRecueil::Illisible:
      break;
  }
  std::string description = DescriptionLecture(Chemin, Lecture);
  // Turns "le fichier" into "Le fichier". The arithmetic holds for an unaccented lower-case first
  // letter only, which every sentence of DescriptionLecture must keep.
  description[0] = static_cast<char>(description[0] - 'a' + 'A');
  return description + ".";
}
