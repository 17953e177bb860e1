#include "storage/lecteur_citations.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/format_citations.hpp"
#include "storage/format_fichier.hpp"
#include "storage/verrou.hpp"

namespace {

enum class TDisponible { Oui, Fin, Erreur };

// Makes at least N bytes (N <= the buffer) available from Debut, reading on.
TDisponible Disponible(TLecteurCitations& L, std::size_t N) noexcept {
  while (L.Rempli - L.Debut < N) {
    if (L.FinAtteinte) return TDisponible::Fin;
    if (L.Debut == L.Rempli) {
      L.Debut = L.Rempli = 0;
    } else if (L.Debut + N > TailleTamponLecteur) {
      std::memmove(L.Tampon.data(), L.Tampon.data() + L.Debut, L.Rempli - L.Debut);
      L.Rempli -= L.Debut;
      L.Debut = 0;
    }
    // pread: the caller's descriptor may stand anywhere.
    const std::uint64_t position = L.Position + (L.Rempli - L.Debut);
    std::span<char> place(L.Tampon.data() + L.Rempli, TailleTamponLecteur - L.Rempli);
    int fd = L.Fichier.Fd;
    std::uint64_t depuis = position;
    if (L.Relais >= 0 && position < L.RelaisDebut) {
      place = place.first(std::min<std::uint64_t>(place.size(), L.RelaisDebut - position));
    } else if (L.Relais >= 0) {
      fd = L.Relais;
      depuis = position - L.RelaisDebut + L.RelaisPlace;
      place = place.first(
          std::min<std::uint64_t>(place.size(), L.RelaisFin - std::min(position, L.RelaisFin)));
    }
    const std::ptrdiff_t n = place.empty() ? 0 : LectureFichierA(fd, place, depuis);
    if (n < 0) {
      L.Erreur = {TEtape::LectureFichier, errno, {}};
      return TDisponible::Erreur;
    }
    if (n == 0) {
      L.FinAtteinte = true;
      return TDisponible::Fin;
    }
    L.Rempli += static_cast<std::size_t>(n);
  }
  return TDisponible::Oui;
}

enum class TMesure { Entier, Coupe, HorsLimites, Erreur };

// The record at Debut, measured without being taken: on Entier its lengths
// and size; otherwise Champ is where, within it, the faulty field begins.
struct TEnregistrementMesure {
  TMesure Conclusion = TMesure::Entier;
  std::size_t Champ = 0;
  std::uint32_t T = 0, O = 0, C = 0;
  std::size_t Taille = 0;
};

TEnregistrementMesure Mesure(TLecteurCitations& L) noexcept {
  TEnregistrementMesure m;
  if (L.Rempli - L.Debut >= TailleEnregistrementMax) {
    // The largest record fits in what is held: only the lengths to check.
    m.Taille = MesureEnregistrement(L.Tampon.data() + L.Debut, L.Rempli - L.Debut, m.T, m.O, m.C);
    if (m.Taille != 0) return m;
    m = TEnregistrementMesure{};  // the field by field walk names the faulty one
  }
  // Each field in file order: its start within the record and its width.
  auto present = [&](std::size_t debut, std::size_t largeur) {
    switch (Disponible(L, debut + largeur)) {
      case TDisponible::Oui:
        return true;
      case TDisponible::Fin:
        m.Conclusion = TMesure::Coupe;
        break;
      case TDisponible::Erreur:
        m.Conclusion = TMesure::Erreur;
        break;
    }
    m.Champ = debut;
    return false;
  };
  auto longueur = [&](std::size_t debut, std::uint32_t& valeur) {
    if (!present(debut, TailleLongueur)) return false;
    valeur = DecodageLongueur(L.Tampon.data() + L.Debut + debut);
    if (valeur <= TailleTexteMax) return true;  // a negative length is a huge unsigned one
    m.Conclusion = TMesure::HorsLimites;
    m.Champ = debut;
    return false;
  };
  if (!longueur(0, m.T) || !present(PositionTexte, m.T) ||
      !longueur(PositionLongueurOpus(m.T), m.O) || !present(PositionOpus(m.T), m.O) ||
      !present(PositionPage(m.T, m.O), TaillePage) ||
      !longueur(PositionLongueurClefs(m.T, m.O), m.C) || !present(PositionClefs(m.T, m.O), m.C))
    return m;
  m.Taille = TailleEnregistrement(m.T, m.O, m.C);
  return m;
}

void Avance(TLecteurCitations& L, std::size_t Octets) noexcept {
  L.Debut += Octets;
  L.Position += Octets;
}

TLecture Defaut(TLecteurCitations& L, TDefautFichier Cause, std::uint64_t Octet,
                std::int32_t Enregistrement) noexcept {
  L.Defaut = Cause;
  L.OctetDefaut = Octet;
  L.EnregistrementDefaut = Enregistrement;
  return L.Conclusion = TLecture::Defaut;
}

// After the last announced record: the end, or what the bytes left are.
TLecture Terminaison(TLecteurCitations& L) noexcept {
  switch (Disponible(L, 1)) {
    case TDisponible::Fin:
      return L.Conclusion = TLecture::Fin;
    case TDisponible::Erreur:
      return L.Conclusion = TLecture::ErreurLecture;
    case TDisponible::Oui:
      break;
  }
  // Whole records to the very end mean a count that is too small (two files
  // joined end to end look otherwise); anything else is bytes in excess.
  const std::uint64_t debut = L.Position;
  bool entiers = false;
  for (;;) {
    const TEnregistrementMesure m = Mesure(L);
    if (m.Conclusion == TMesure::Erreur) return L.Conclusion = TLecture::ErreurLecture;
    if (m.Conclusion != TMesure::Entier) {
      const bool finNette = m.Conclusion == TMesure::Coupe && m.Champ == 0 && L.Debut == L.Rempli;
      return Defaut(L,
                    finNette && entiers ? TDefautFichier::CompteFaux : TDefautFichier::OctetsEnTrop,
                    debut, L.NbLus + 1);
    }
    Avance(L, m.Taille);
    entiers = true;
  }
}

}  // namespace

void DebutLecture(TLecteurCitations& Lecteur, TDescripteur Fichier) noexcept {
  Lecteur.Fichier = std::move(Fichier);
  Lecteur.Debut = Lecteur.Rempli = 0;
  Lecteur.Position = 0;
  Lecteur.FinAtteinte = false;
  Lecteur.NbLus = 0;
  Lecteur.NbAnnonces = 0;
  Lecteur.Defaut = TDefautFichier::Aucun;
  Lecteur.OctetDefaut = 0;
  Lecteur.EnregistrementDefaut = 0;
  Lecteur.Erreur = {};
  Lecteur.Conclusion = TLecture::Enregistrement;
  if (!EtatDescripteur(Lecteur.Fichier.Fd, Lecteur.Etat)) {
    Lecteur.Erreur = {TEtape::ExamenFichier, errno, {}};
    Lecteur.Conclusion = TLecture::ErreurLecture;
    return;
  }
  switch (Disponible(Lecteur, TailleCompte)) {
    case TDisponible::Oui:
      Lecteur.NbAnnonces = DecodageCompte(Lecteur.Tampon.data());
      Avance(Lecteur, TailleCompte);
      break;
    case TDisponible::Fin:
      Defaut(Lecteur, TDefautFichier::Coupe, 0, 0);
      break;
    case TDisponible::Erreur:
      Lecteur.Conclusion = TLecture::ErreurLecture;
      break;
  }
}

TOuvertureLecteur OuvertureLecteur(const char* Chemin, TLecteurCitations& Lecteur) noexcept {
  // A save that renamed a new file in while this reader waited for its lock
  // leaves it the old file: it opens the name again, a few times at most,
  // then reads the last one, whole as it is.
  constexpr int Essais = 5;
  TFichierVerrouille fichier;
  switch (VerrouillageNom(Chemin, LOCK_SH, false, Essais, fichier)) {
    case TVerrouillageNom::Pris:
    case TVerrouillageNom::Instable:
      DebutLecture(Lecteur, std::move(fichier.Fichier));
      return TOuvertureLecteur::Ouvert;
    case TVerrouillageNom::Absent:
      Lecteur.Erreur = ErreurSysteme(TEtape::OuvertureFichier, Chemin);
      return TOuvertureLecteur::Absent;
    case TVerrouillageNom::Refuse:
      Lecteur.Erreur = ErreurSysteme(TEtape::OuvertureFichier, Chemin);
      return TOuvertureLecteur::Refuse;
    case TVerrouillageNom::Verrouille:
      break;
  }
  Lecteur.Erreur = ErreurEtape(TEtape::Verrouillage, EWOULDBLOCK, Chemin);
  return TOuvertureLecteur::Verrouille;
}

TLecture LectureSuivante(TLecteurCitations& Lecteur, TEnregistrementLu& Enregistrement) noexcept {
  if (Lecteur.Conclusion != TLecture::Enregistrement) return Lecteur.Conclusion;
  // A signed comparison: a count of 0 or less announces no record.
  if (Lecteur.NbLus >= Lecteur.NbAnnonces) return Terminaison(Lecteur);
  const TEnregistrementMesure m = Mesure(Lecteur);
  switch (m.Conclusion) {
    case TMesure::Entier:
      break;
    case TMesure::Erreur:
      return Lecteur.Conclusion = TLecture::ErreurLecture;
    case TMesure::HorsLimites:
      return Defaut(Lecteur, TDefautFichier::LongueurHorsLimites, Lecteur.Position + m.Champ,
                    Lecteur.NbLus + 1);
    case TMesure::Coupe: {
      // Ending cleanly where a record should begin: fewer records than announced.
      const bool finNette = m.Champ == 0 && Lecteur.Debut == Lecteur.Rempli;
      return Defaut(Lecteur, finNette ? TDefautFichier::CompteFaux : TDefautFichier::Coupe,
                    Lecteur.Position + m.Champ, Lecteur.NbLus + 1);
    }
  }
  const char* r = Lecteur.Tampon.data() + Lecteur.Debut;
  Enregistrement.Numero = ++Lecteur.NbLus;
  Enregistrement.Position = Lecteur.Position;
  Enregistrement.Texte = TexteEnregistrement(r, m.T);
  Enregistrement.Opus = OpusEnregistrement(r, m.T, m.O);
  Enregistrement.Page = DecodagePage(r + PositionPage(m.T, m.O));
  Enregistrement.Clefs = ClefsEnregistrement(r, m.T, m.O, m.C);
  Avance(Lecteur, m.Taille);
  return TLecture::Enregistrement;
}

namespace {

// Notes the place of the record at R (Debut bytes into its lot) and makes
// its binary fields spaces.
void Marquage(char* r, std::uint32_t debut, std::uint32_t t, std::uint32_t o, std::uint32_t c,
              TPlaceLue& place) noexcept {
  place = {debut, static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(o),
           static_cast<std::uint16_t>(c), DecodagePage(r + PositionPage(t, o))};
  std::memset(r, ' ', TailleLongueur);
  std::memset(r + PositionLongueurOpus(t), ' ', TailleLongueur);
  std::memset(r + PositionPage(t, o), ' ', TaillePage + TailleLongueur);
}

}  // namespace

TLecture LotSuivant(TLecteurCitations& Lecteur, TLotLu& Lot, std::span<TPlaceLue> Places) noexcept {
  TLecteurCitations& l = Lecteur;
  if (l.Conclusion != TLecture::Enregistrement) return l.Conclusion;
  if (l.NbLus >= l.NbAnnonces) return Terminaison(l);
  if (Places.empty()) return TLecture::ErreurLecture;
  // Less than the largest record held: the window read on first. A failure
  // here is left to the record by record reading below, which meets it again.
  if (l.Rempli - l.Debut < TailleEnregistrementMax && !l.FinAtteinte)
    Disponible(l, TailleEnregistrementMax);
  char* debut = l.Tampon.data() + l.Debut;
  const std::size_t tenu = l.Rempli - l.Debut;
  const auto limite = static_cast<std::int32_t>(std::min<std::int64_t>(
      std::int64_t{l.NbAnnonces} - l.NbLus, static_cast<std::int64_t>(Places.size())));
  std::size_t pris = 0;
  std::int32_t nombre = 0;
  while (nombre < limite) {
    char* r = debut + pris;
    std::uint32_t t = 0, o = 0, c = 0;
    const std::size_t taille = MesureEnregistrement(r, tenu - pris, t, o, c);
    if (taille == 0) break;
    Marquage(r, static_cast<std::uint32_t>(pris), t, o, c,
             Places[static_cast<std::size_t>(nombre)]);
    pris += taille;
    ++nombre;
  }
  Lot.Premier = l.NbLus + 1;
  Lot.Position = l.Position;
  if (nombre == 0) {
    // One record as LectureSuivante finds it, or what stops the reading.
    TEnregistrementLu lu;
    const TLecture lecture = LectureSuivante(l, lu);
    if (lecture != TLecture::Enregistrement) return lecture;
    char* r = l.Tampon.data() + (lu.Texte.data() - PositionTexte - l.Tampon.data());
    const auto t = static_cast<std::uint32_t>(lu.Texte.size());
    const auto o = static_cast<std::uint32_t>(lu.Opus.size());
    const auto c = static_cast<std::uint32_t>(lu.Clefs.size());
    Marquage(r, 0, t, o, c, Places[0]);
    Lot.Octets = std::span<const char>(r, TailleEnregistrement(t, o, c));
    Lot.Nombre = 1;
    return TLecture::Enregistrement;
  }
  Lot.Octets = std::span<const char>(debut, pris);
  Lot.Nombre = nombre;
  l.NbLus += nombre;
  Avance(l, pris);
  return TLecture::Enregistrement;
}

void RelaisLecture(TLecteurCitations& De, TLecteurCitations& Vers) noexcept {
  Vers.Fichier = std::move(De.Fichier);
  Vers.Etat = De.Etat;
  Vers.NbAnnonces = De.NbAnnonces;
  Vers.Defaut = De.Defaut;
  Vers.OctetDefaut = De.OctetDefaut;
  Vers.EnregistrementDefaut = De.EnregistrementDefaut;
  Vers.Erreur = std::move(De.Erreur);
  Vers.NbLus = De.NbLus;
  // Same offsets in both windows: the records to come stay where they were.
  std::memcpy(Vers.Tampon.data() + De.Debut, De.Tampon.data() + De.Debut, De.Rempli - De.Debut);
  Vers.Debut = De.Debut;
  Vers.Rempli = De.Rempli;
  Vers.Position = De.Position;
  Vers.FinAtteinte = De.FinAtteinte;
  Vers.Conclusion = De.Conclusion;
}
