#include "storage/flux_edition.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

// A text as the list keeps it once loaded: up to its first NUL, so that the
// stream writes the bytes a load and save of the whole list would.
std::string_view AuNul(std::string_view Texte) noexcept {
  const void* nul = std::memchr(Texte.data(), '\0', Texte.size());
  return nul == nullptr
             ? Texte
             : Texte.substr(0,
                            static_cast<std::size_t>(static_cast<const char*>(nul) - Texte.data()));
}

void NotePosition(TEtatFlux& Etat) noexcept {
  // Every byte before this record is given; the room was reserved by DebutFlux.
  TPlacesFlux* places = Etat.Flux->Places;
  if (places != nullptr && places->Pas > 0 && Etat.AvantPosition-- == 0) {
    places->Positions.push_back(Etat.Octets);
    Etat.AvantPosition = places->Pas - 1;
  }
  ++Etat.Donnes;
}

void Encodage(TEtatFlux& Etat, std::string_view Texte, std::string_view Opus, std::uint16_t Page,
              std::string_view Clefs) noexcept {
  NotePosition(Etat);
  char* debut = Etat.Attente.data();
  Etat.Taille =
      static_cast<std::size_t>(EncodageEnregistrement(debut, Texte, Opus, Page, Clefs) - debut);
  Etat.Donne = 0;
}

// The next lot of the file; false, Echec set, when the file gives none.
bool LotSuivantFlux(TEtatFlux& Etat) noexcept {
  if (LotSuivant(*Etat.Lecteur, Etat.Lot,
                 std::span<TPlaceLue>(Etat.PlacesLot.get(), PlacesLotMax)) !=
      TLecture::Enregistrement) {
    Etat.Echec = true;
    errno = Etat.Lecteur->Erreur.Numero != 0 ? Etat.Lecteur->Erreur.Numero : EIO;
    return false;
  }
  Etat.Suivante = 0;
  Etat.NulDansLot = std::memchr(Etat.Lot.Octets.data(), '\0', Etat.Lot.Octets.size()) != nullptr;
  return true;
}

// The next record of the file as it goes out: straight into Tampon from
// Rempli on when it can (the count of bytes put there), else into Attente
// (0). False at the end or on a failure.
bool EnregistrementSuivant(TEtatFlux& Etat, std::span<char> Tampon, std::size_t& Rempli) noexcept {
  const TEditionsFlux& editions = *Etat.Flux->Editions;
  while (Etat.Lus < Etat.Flux->NbAnnonces) {
    if (Etat.Suivante >= Etat.Lot.Nombre && !LotSuivantFlux(Etat)) return false;
    const TPlaceLue& place = Etat.PlacesLot[static_cast<std::size_t>(Etat.Suivante++)];
    const std::int32_t numero = ++Etat.Lus;
    if (Etat.Retrait < editions.Retraits.size() && editions.Retraits[Etat.Retrait] == numero) {
      ++Etat.Retrait;
      continue;
    }
    if (Etat.Changement < editions.Changements.size() &&
        editions.Changements[Etat.Changement].Numero == numero) {
      const TChangementEnregistrement& c = editions.Changements[Etat.Changement++];
      Encodage(Etat, c.Texte, c.Opus, c.Page, c.Clefs);
      return true;
    }
    const char* r = Etat.Lot.Octets.data() + place.Debut;
    const std::size_t taille = TailleEnregistrement(place.T, place.O, place.C);
    if (Etat.NulDansLot || Tampon.size() - Rempli < taille) {
      Encodage(Etat, AuNul(TexteEnregistrement(r, place.T)),
               AuNul(OpusEnregistrement(r, place.T, place.O)), place.Page,
               AuNul(ClefsEnregistrement(r, place.T, place.O, place.C)));
      return true;
    }
    // The lot's bytes, their lengths and page put back over the spaces.
    NotePosition(Etat);
    char* o = Tampon.data() + Rempli;
    std::memcpy(o, r, taille);
    EcritureChampsFixes(o, place.T, place.O, place.Page, place.C);
    Rempli += taille;
    Etat.Octets += taille;
    Etat.Donne = Etat.Taille = 0;
    return true;
  }
  if (Etat.Flux->FinVerifiee && Etat.Suivante >= Etat.Lot.Nombre &&
      LotSuivant(*Etat.Lecteur, Etat.Lot,
                 std::span<TPlaceLue>(Etat.PlacesLot.get(), PlacesLotMax)) != TLecture::Fin) {
    Etat.Echec = true;  // bytes after the records, or a read error
    errno = Etat.Lecteur->Erreur.Numero != 0 ? Etat.Lecteur->Erreur.Numero : EIO;
  }
  return false;
}

}  // namespace

std::int32_t NombreFlux(const TFluxEdition& Flux) noexcept {
  return Flux.NbAnnonces - static_cast<std::int32_t>(Flux.Editions->Retraits.size());
}

void DebutFlux(const TFluxEdition& Flux, TEtatFlux& Etat) {
  Etat.Flux = &Flux;
  Etat.Lecteur = std::make_unique<TLecteurCitations>();
  Etat.PlacesLot = std::make_unique<TPlaceLue[]>(PlacesLotMax);
  Etat.Lot = {};
  Etat.Suivante = 0;
  Etat.NulDansLot = false;
  Etat.Lecteur->Relais = Flux.Relais.Journal;
  Etat.Lecteur->RelaisDebut = Flux.Relais.Debut;
  Etat.Lecteur->RelaisFin = Flux.Relais.Fin;
  Etat.Lecteur->RelaisPlace = Flux.Relais.Place;
  DebutLecture(*Etat.Lecteur, Duplication(Flux.Fichier));
  Etat.Lus = Etat.Donnes = Etat.AvantPosition = 0;
  Etat.Octets = 0;
  Etat.Retrait = Etat.Changement = 0;
  if (TPlacesFlux* places = Flux.Places; places != nullptr) {
    places->Positions.clear();
    places->Taille = 0;
    if (places->Pas > 0 && Flux.NbAnnonces > 0)
      places->Positions.reserve(static_cast<std::size_t>(Flux.NbAnnonces - 1) /
                                    static_cast<std::size_t>(places->Pas) +
                                1);
  }
  Etat.CompteDonne = false;
  Etat.Donne = Etat.Taille = 0;
  Etat.Echec = false;
}

std::size_t SuiteFlux(TEtatFlux& Etat, std::span<char> Tampon) noexcept {
  std::size_t rempli = 0;
  if (!Etat.CompteDonne) {
    if (Etat.Lecteur->Conclusion != TLecture::Enregistrement ||
        Etat.Lecteur->NbAnnonces != Etat.Flux->NbAnnonces) {
      Etat.Echec = true;  // not the file its caller checked
      errno = Etat.Lecteur->Erreur.Numero != 0 ? Etat.Lecteur->Erreur.Numero : EIO;
      return 0;
    }
    EncodageCompte(Etat.Attente.data(), NombreFlux(*Etat.Flux));
    Etat.Taille = TailleCompte;
    Etat.Donne = 0;
    Etat.CompteDonne = true;
  }
  while (rempli < Tampon.size()) {
    if (Etat.Donne == Etat.Taille) {
      if (!EnregistrementSuivant(Etat, Tampon, rempli)) break;
      if (Etat.Taille == 0) continue;  // gone straight into Tampon
    }
    const std::size_t n = std::min(Etat.Taille - Etat.Donne, Tampon.size() - rempli);
    std::memcpy(Tampon.data() + rempli, Etat.Attente.data() + Etat.Donne, n);
    rempli += n;
    Etat.Donne += n;
    Etat.Octets += n;
  }
  if (Etat.Flux->Places != nullptr) Etat.Flux->Places->Taille = Etat.Octets;
  return Etat.Echec ? 0 : rempli;
}
