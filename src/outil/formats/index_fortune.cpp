#include "outil/formats/index_fortune.hpp"

#include <algorithm>

namespace {

constexpr std::uint32_t VersionIndex = 2;
constexpr char Delimiteur = '%';

// The string that ends at Fin, when it holds a byte.
void FinChaine(TIndexFortune& index, std::uint64_t fin) {
  if (fin > index.DebutCourant) {
    const std::uint64_t longueur = fin - index.DebutCourant;
    index.Debuts.push_back(index.DebutCourant);
    index.PlusLongue = std::max(index.PlusLongue, longueur);
    index.PlusCourte = std::min(index.PlusCourte, longueur);
  }
}

void AjoutMot(std::string& octets, std::uint64_t mot) {
  for (int decalage = 24; decalage >= 0; decalage -= 8)
    octets += static_cast<char>((mot >> decalage) & 0xFF);
}

}  // namespace

void LectureIndexFortune(TIndexFortune& Index, std::string_view Octets) {
  for (const char octet : Octets) {
    const std::uint64_t position = Index.Position++;
    switch (Index.Etat) {
      case TIndexFortune::DebutLigne:
        Index.Etat = octet == Delimiteur ? TIndexFortune::Delimiteur
                     : octet == '\n'     ? TIndexFortune::DebutLigne
                                         : TIndexFortune::DansLigne;
        break;
      case TIndexFortune::Delimiteur:
        if (octet == '\n') {
          // The line "%" that began one byte earlier ends a string.
          FinChaine(Index, position - 1);
          Index.DebutCourant = position + 1;
          Index.Etat = TIndexFortune::DebutLigne;
        } else {
          Index.Etat = TIndexFortune::DansLigne;
        }
        break;
      case TIndexFortune::DansLigne:
        if (octet == '\n') Index.Etat = TIndexFortune::DebutLigne;
        break;
    }
  }
}

std::optional<std::string> OctetsIndexFortune(TIndexFortune& Index) {
  FinChaine(Index, Index.Position);
  Index.DebutCourant = Index.Position;
  if (Index.Position > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::string octets;
  octets.reserve(24 + 4 * (Index.Debuts.size() + 1));
  AjoutMot(octets, VersionIndex);
  AjoutMot(octets, Index.Debuts.size());
  AjoutMot(octets, Index.PlusLongue);
  AjoutMot(octets, Index.PlusCourte);
  AjoutMot(octets, 0);  // flags: neither random, nor ordered, nor rotated
  octets += Delimiteur;
  octets.append(3, '\0');
  for (const std::uint64_t debut : Index.Debuts) AjoutMot(octets, debut);
  AjoutMot(octets, Index.Position);
  return octets;
}
