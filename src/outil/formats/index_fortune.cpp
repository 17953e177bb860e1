#include "outil/formats/index_fortune.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/descripteur.hpp"
#include "base/systeme.hpp"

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

std::uint32_t Mot(std::string_view octets, std::size_t rang) {
  std::uint32_t mot = 0;
  for (std::size_t k = 0; k < 4; ++k)
    mot = (mot << 8) | static_cast<unsigned char>(octets[4 * rang + k]);
  return mot;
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

bool EstIndexFortune(std::string_view Debut, std::uint64_t Taille, std::uint32_t& Chaines) {
  if (Debut.size() < TailleEnteteIndexFortune || Taille < TailleEnteteIndexFortune) return false;
  const std::uint32_t version = Mot(Debut, 0);
  Chaines = Mot(Debut, 1);
  // Random, ordered, rotated, comments: the four flags strfile sets.
  if ((version != 1 && version != VersionIndex) || Mot(Debut, 4) > 0xF) return false;
  if (Debut.substr(21, 3) != std::string_view("\0\0\0", 3)) return false;
  const std::uint64_t offsets = Taille - TailleEnteteIndexFortune;
  const std::uint64_t nombre = std::uint64_t{Chaines} + 1;
  return offsets == 4 * nombre || (version == 1 && offsets == 8 * nombre);
}

bool FichierIndexFortune(const std::string& Chemin) {
  const TDescripteur fichier(open(Chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat etat {};
  if (!fichier.Valide() || fstat(fichier.Fd, &etat) != 0 || !S_ISREG(etat.st_mode)) return false;
  char entete[TailleEnteteIndexFortune];
  if (pread(fichier.Fd, entete, sizeof entete, 0) != static_cast<ssize_t>(sizeof entete))
    return false;
  std::uint32_t chaines = 0;
  return EstIndexFortune({entete, sizeof entete}, static_cast<std::uint64_t>(etat.st_size),
                         chaines);
}

namespace {

// The whole of a regular file, or nothing.
std::optional<std::string> Contenu(const std::string& chemin, TIndexFortune* index) {
  const TDescripteur fichier(open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat etat {};
  if (!fichier.Valide() || fstat(fichier.Fd, &etat) != 0 || !S_ISREG(etat.st_mode))
    return std::nullopt;
  std::string octets;
  std::string fenetre(std::size_t{1} << 16, '\0');
  for (;;) {
    const ssize_t lu =
        RepetitionEintr([&] { return read(fichier.Fd, fenetre.data(), fenetre.size()); });
    if (lu < 0) return std::nullopt;
    if (lu == 0) return octets;
    const std::string_view vue(fenetre.data(), static_cast<std::size_t>(lu));
    if (index != nullptr) {
      LectureIndexFortune(*index, vue);
    } else {
      octets.append(vue);
    }
  }
}

}  // namespace

bool IndexDeFichierFortune(const std::string& CheminIndex, const std::string& CheminFortune) {
  const std::optional<std::string> existant = Contenu(CheminIndex, nullptr);
  TIndexFortune index;
  if (!existant || !Contenu(CheminFortune, &index)) return false;
  const std::optional<std::string> attendu = OctetsIndexFortune(index);
  if (!attendu || attendu->size() != existant->size() ||
      existant->size() < TailleEnteteIndexFortune)
    return false;
  // Everything but the version and the flags, which strfile's options change.
  return std::string_view(*attendu).substr(4, 12) == std::string_view(*existant).substr(4, 12) &&
         std::string_view(*attendu).substr(20) == std::string_view(*existant).substr(20);
}
