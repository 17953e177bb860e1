#include "outil/recueil.hpp"

#include <cerrno>
#include <cstring>

#include "outil/verification.hpp"

namespace {

std::string_view JusquAuNul(std::string_view texte) noexcept {
  const void* nul = std::memchr(texte.data(), '\0', texte.size());
  if (nul == nullptr) return texte;
  return texte.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - texte.data()));
}

}  // namespace

std::optional<std::string> OuvertureRecueil(const std::string& Chemin, TLectureRecueil& Lecture) {
  Lecture.Chemin = Chemin;
  Lecture.Lecteur = std::make_unique<TLecteurCitations>();
  TRapportChargement& rapport = Lecture.Ouverture;
  switch (OuvertureLecteur(Chemin.c_str(), *Lecture.Lecteur)) {
    case TOuvertureLecteur::Ouvert:
      Lecture.OctetsLus = Lecture.Lecteur->Position;
      return std::nullopt;
    case TOuvertureLecteur::Absent:
      rapport.Statut = TStatutChargement::Absent;
      return DescriptionChargement(Chemin, rapport) +
             " ; indiquez le recueil avec --fichier CHEMIN";
    case TOuvertureLecteur::Verrouille:
      rapport.Statut = TStatutChargement::Refuse;
      rapport.Erreur = EWOULDBLOCK;
      return DescriptionChargement(Chemin, rapport) +
             " ; rien n'a \xC3\xA9t\xC3\xA9 fait, r\xC3\xA9"
             "essayez quand il aura fini";
    case TOuvertureLecteur::Refuse:
      break;
  }
  rapport.Statut = TStatutChargement::Refuse;
  rapport.Erreur = Lecture.Lecteur->Erreur;
  return DescriptionChargement(Chemin, rapport) + " ; rien n'a \xC3\xA9t\xC3\xA9 fait";
}

bool CitationSuivante(TLectureRecueil& Lecture, TVueCitation& Citation) noexcept {
  if (Lecture.Issue != TLecture::Enregistrement) return false;
  TEnregistrementLu lu;
  Lecture.Issue = LectureSuivante(*Lecture.Lecteur, lu);
  if (Lecture.Issue != TLecture::Enregistrement) return false;
  Citation.Numero = lu.Numero;
  Citation.Texte = JusquAuNul(lu.Texte);
  Citation.Opus = JusquAuNul(lu.Opus);
  Citation.Clefs = JusquAuNul(lu.Clefs);
  Citation.Page = lu.Page;
  Lecture.NbLus = lu.Numero;
  Lecture.OctetsLus = lu.Position + 14 + lu.Texte.size() + lu.Opus.size() + lu.Clefs.size();
  return true;
}

TRapportChargement RapportRecueil(const TLectureRecueil& Lecture) {
  const TLecteurCitations& l = *Lecture.Lecteur;
  TRapportChargement r;
  r.NbAnnonces = l.NbAnnonces;
  r.NbCharges = Lecture.NbLus;
  r.TailleFichier = static_cast<std::uint64_t>(l.Etat.st_size);
  r.OctetsLus = Lecture.OctetsLus;
  r.Identite = IdentiteFichier(l.Etat);
  switch (Lecture.Issue) {
    case TLecture::Fin:
      r.Statut = TStatutChargement::Complet;
      break;
    case TLecture::Defaut:
      r.Statut = TStatutChargement::Endommage;
      r.Defaut = l.Defaut;
      r.OctetDefaut = l.OctetDefaut;
      r.EnregistrementDefaut = l.EnregistrementDefaut;
      break;
    case TLecture::ErreurLecture:
    case TLecture::Enregistrement:
      r.Statut = TStatutChargement::Refuse;
      r.Erreur = l.Erreur != 0 ? l.Erreur : EIO;
      break;
  }
  return r;
}

std::optional<std::string> DefautRecueil(const TLectureRecueil& Lecture) {
  if (Lecture.Issue == TLecture::Fin) return std::nullopt;
  return DescriptionChargement(Lecture.Chemin, RapportRecueil(Lecture)) +
         " ; ce qui pr\xC3\xA9"
         "c\xC3\xA8"
         "de a \xC3\xA9t\xC3\xA9 lu, citations-outil verifier en dit plus";
}

std::int32_t NombreAnnonce(const TLectureRecueil& Lecture) noexcept {
  return Lecture.Lecteur->NbAnnonces;
}
