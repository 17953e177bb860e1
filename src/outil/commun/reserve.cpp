#include "outil/commun/reserve.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "storage/format_fichier.hpp"
#include "storage/index_citations.hpp"
#include "storage/noms_fichiers.hpp"

namespace {

// Written out in pieces of this size: few system calls, little memory.
constexpr std::size_t TaillePiece = std::size_t{1} << 20;

// An unnamed file where O_TMPFILE serves, else one named then unlinked at once.
TDescripteur FichierAnonyme(const std::string& dossier) {
  TDescripteur fichier = OuvertureFichier(dossier.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fichier.Valide() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
    return fichier;
  std::string modele = dossier + "/.citations-import-XXXXXX";
  const int fd = mkostemp(modele.data(), O_CLOEXEC);
  if (fd < 0) return fichier;
  (void)unlink(modele.c_str());
  return TDescripteur(fd);
}

// Tampon holds, from Debut, the whole record that begins there (or all that
// is left of the file): read on from the file when not.
bool Remplissage(TRelectureReserve& r) {
  const std::uint64_t reste = r.Reserve.Taille - r.Position + (r.Tampon.size() - r.Debut);
  const std::size_t voulu =
      static_cast<std::size_t>(std::min<std::uint64_t>(TailleEnregistrementMax, reste));
  if (r.Tampon.size() - r.Debut >= voulu) return true;
  r.Tampon.erase(0, r.Debut);
  r.Debut = 0;
  const std::size_t avant = r.Tampon.size();
  const auto piece =
      static_cast<std::size_t>(std::min<std::uint64_t>(TaillePiece, r.Reserve.Taille - r.Position));
  r.Tampon.resize(avant + piece);
  std::size_t lu = 0;
  while (lu < piece) {
    const std::ptrdiff_t n =
        LectureFichierA(r.Reserve.Fichier.Fd,
                        std::span<char>(r.Tampon.data() + avant + lu, piece - lu), r.Position + lu);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    lu += static_cast<std::size_t>(n);
  }
  r.Position += piece;
  return true;
}

// The next record kept into Courant; false at the end or on an error (errno
// then set, else 0).
bool Suivant(TRelectureReserve& r) {
  errno = 0;
  for (;;) {
    if (r.Rang >= r.Reserve.Nombre) return false;
    if (!Remplissage(r)) return false;
    const std::string_view reste = std::string_view(r.Tampon).substr(r.Debut);
    std::uint32_t t = 0, o = 0, c = 0;
    const std::size_t taille = MesureEnregistrement(reste.data(), reste.size(), t, o, c);
    if (taille == 0) {
      errno = EIO;  // what was written does not read back
      return false;
    }
    r.Debut += taille;
    const std::uint64_t rang = r.Rang++;
    if (rang < r.Ecartes.size() && r.Ecartes[rang]) continue;
    r.Courant = reste.substr(0, taille);
    if (r.Places != nullptr && (static_cast<std::uint64_t>(r.Avant) + r.Gardes) % PasIndex == 0)
      r.Places->push_back(r.Decalage);
    ++r.Gardes;
    r.Decalage += taille;
    return true;
  }
}

}  // namespace

int OuvertureReserve(TReserve& Reserve) {
  int erreur = ENOENT;
  for (const std::string& dossier : DossiersTemporaires()) {
    Reserve.Fichier = FichierAnonyme(dossier);
    if (Reserve.Fichier.Valide()) return 0;
    erreur = errno;
  }
  return erreur;
}

bool AjoutReserve(TReserve& Reserve, std::string_view Texte, std::string_view Opus,
                  std::uint16_t Page, std::string_view Clefs) {
  std::string& octets = Reserve.Tampon;
  const std::size_t avant = octets.size();
  octets.resize(avant + TailleEnregistrement(Texte.size(), Opus.size(), Clefs.size()));
  EncodageEnregistrement(octets.data() + avant, Texte, Opus, Page, Clefs);
  Reserve.Taille += octets.size() - avant;
  ++Reserve.Nombre;
  return octets.size() < TaillePiece || VidageReserve(Reserve);
}

bool VidageReserve(TReserve& Reserve) {
  if (Reserve.Tampon.empty()) return true;
  if (!EcritureFichier(Reserve.Fichier.Fd, Reserve.Tampon)) return false;
  Reserve.Tampon.clear();
  return true;
}

std::ptrdiff_t SuiteRelecture(void* Relecture, std::span<char> Tampon) noexcept {
  auto& r = *static_cast<TRelectureReserve*>(Relecture);
  try {
    std::size_t donne = 0;
    if (r.Compte && !r.CompteDonne) {
      EcriturePetitBoutiste(Tampon.data(), r.NbGardes, TailleCompte);
      donne = TailleCompte;
      r.CompteDonne = true;
    }
    while (donne < Tampon.size()) {
      if (r.Courant.empty() && !Suivant(r)) {
        if (errno != 0) return -1;
        break;
      }
      const std::size_t n = std::min(r.Courant.size(), Tampon.size() - donne);
      std::memcpy(Tampon.data() + donne, r.Courant.data(), n);
      r.Courant.remove_prefix(n);
      donne += n;
    }
    return static_cast<std::ptrdiff_t>(donne);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

bool ListeReserve(const TReserve& Reserve, const std::vector<bool>& Ecartes, PCitation& TeteListe,
                  PCitation& QueueListe) {
  TRelectureReserve r{Reserve, Ecartes};
  while (Suivant(r)) {
    // Whole and measured by Suivant: measured again only for its lengths.
    const char* octets = r.Courant.data();
    std::uint32_t t = 0, o = 0, c = 0;
    (void)MesureEnregistrement(octets, r.Courant.size(), t, o, c);
    AjoutElementListeChainee(
        CreationCitation(TexteEnregistrement(octets, t), OpusEnregistrement(octets, t, o),
                         DecodagePage(octets + PositionPage(t, o)),
                         ClefsEnregistrement(octets, t, o, c)),
        TeteListe, QueueListe);
    r.Courant = {};
  }
  return errno == 0;
}
