#include "storage/format_citations.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "storage/descripteur.hpp"
#include "storage/format_fichier.hpp"

namespace {

// The fields as they go out: the count, then those of each record in the
// order of the file (format_fichier.hpp).
enum : int {
  // SuiteEncodage moves on with ++Champ and TexteDuChamp compares by order, so these values must
  // follow the file's field order.
  ChampCompte = 0,
  TailleTexte = 1,
  OctetsTexte = 2,
  TailleOpus = 3,
  OctetsOpus = 4,
  ChampPage = 5,
  TailleClefs = 6,
  OctetsClefs = 7
};

// Large enough that a write costs few system calls, small enough for the stack.
constexpr std::size_t TailleTamponEcriture = std::size_t{64} * 1024;

// How much is written before the disk is set to work on it.
constexpr std::uint64_t PasEcritureDisque = std::uint64_t{8} << 20;

TTexte& TexteDuChamp(TCitation& Citation, int Champ) noexcept {
  if (Champ <= OctetsTexte) return Citation.Texte;
  if (Champ <= OctetsOpus) return Citation.Opus;
  return Citation.Clefs;
}

}  // namespace

std::uint64_t TailleEncodage(PCitation TeteListe) noexcept {
  std::uint64_t taille = TailleCompte;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv)
    taille += TailleEnregistrement(VueTexte(c->Texte).size(), VueTexte(c->Opus).size(),
                                   VueTexte(c->Clefs).size());
  return taille;
}

TEtatEncodage DebutEncodage(PCitation TeteListe, PCitation QueueListe) noexcept {
  TEtatEncodage etat;
  etat.Courante = TeteListe;
  etat.NbEnregistrements = QueueListe != nullptr ? QueueListe->Index : 0;
  return etat;
}

TEtatEncodage DebutEncodageSuite(PCitation Premiere) noexcept {
  TEtatEncodage etat;
  etat.Courante = Premiere;
  etat.Champ = TailleTexte;
  return etat;
}

std::size_t SuiteEncodage(TEtatEncodage& Etat, std::span<char> Tampon) noexcept {
  std::size_t rempli = 0;
  char entier[TailleLongueur];
  while (rempli < Tampon.size()) {
    if (Etat.Champ != ChampCompte && Etat.Courante == nullptr) break;
    // The bytes of the current field, whole; Fait says how many are already out.
    std::string_view champ;
    if (Etat.Champ == ChampCompte) {
      EncodageCompte(entier, Etat.NbEnregistrements);
      champ = {entier, TailleCompte};
    } else if (Etat.Champ == ChampPage) {
      EcriturePetitBoutiste(entier, Etat.Courante->Page, TaillePage);
      champ = {entier, TaillePage};
    } else {
      if (Etat.Champ == TailleTexte || Etat.Champ == TailleOpus || Etat.Champ == TailleClefs) {
        // Measured once, for its length and then for its bytes.
        Etat.Texte = VueTexte(TexteDuChamp(*Etat.Courante, Etat.Champ));
        EcriturePetitBoutiste(entier, Etat.Texte.size(), TailleLongueur);
        champ = {entier, TailleLongueur};
      } else {
        champ = Etat.Texte;
      }
    }
    const std::size_t n = std::min(champ.size() - Etat.Fait, Tampon.size() - rempli);
    if (n > 0) std::memcpy(Tampon.data() + rempli, champ.data() + Etat.Fait, n);  // null when empty
    rempli += n;
    Etat.Fait += n;
    if (Etat.Fait < champ.size()) break;  // the buffer is full
    Etat.Fait = 0;
    if (Etat.Champ == OctetsClefs) {
      Etat.Champ = TailleTexte;
      Etat.Courante = Etat.Courante->PSuiv;
    } else {
      ++Etat.Champ;
    }
  }
  return rempli;
}

namespace {

std::ptrdiff_t SuiteSourceEncodage(void* Contexte, std::span<char> Tampon) noexcept {
  return static_cast<std::ptrdiff_t>(SuiteEncodage(*static_cast<TEtatEncodage*>(Contexte), Tampon));
}

}  // namespace

TSourceOctets SourceEncodage(TEtatEncodage& Etat) noexcept {
  return {SuiteSourceEncodage, &Etat};
}

bool EcritureDepuisSource(int Fd, TSourceOctets Source, std::uint64_t Position,
                          std::uint64_t& Ecrits, std::uint64_t Limite) noexcept {
  std::array<char, TailleTamponEcriture> tampon;
  Ecrits = 0;
  std::uint64_t lance = 0;  // written and already handed to the disk
  for (;;) {
    const std::ptrdiff_t n = Source.Suite(Source.Contexte, tampon);
    if (n < 0) return false;
    if (n == 0) return true;
    const auto donnes = static_cast<std::size_t>(n);
    if (donnes > Limite - Ecrits) {
      errno = EIO;  // more than the caller announced
      return false;
    }
    const std::span<const char> octets(tampon.data(), donnes);
    if (Position == AuCurseur ? !EcritureFichier(Fd, octets)
                              : !EcritureFichierA(Fd, octets, Position + Ecrits))
      return false;
    Ecrits += donnes;
    if (Ecrits - lance >= PasEcritureDisque) {
      // Only a start: a failure here shows at the fsync that follows.
      LancementEcritureDisque(Fd,
                              static_cast<off_t>((Position == AuCurseur ? 0 : Position) + lance),
                              static_cast<off_t>(Ecrits - lance));
      lance = Ecrits;
    }
  }
}

std::uint64_t EmpreinteOctets(std::span<const char> Octets, std::uint64_t Graine) noexcept {
  for (const char c : Octets) Graine = (Graine ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return Graine;
}
