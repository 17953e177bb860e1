#include "outil/recueil.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "outil/verification.hpp"

namespace {

std::string_view JusquAuNul(std::string_view texte) noexcept {
  // Sixteen bytes at a time, inline: a call per text would cost more than the look.
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= texte.size(); i += 16) {
    const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texte.data() + i));
    const int nuls = _mm_movemask_epi8(_mm_cmpeq_epi8(bloc, zero));
    if (nuls != 0) return texte.substr(0, i + static_cast<std::size_t>(__builtin_ctz(nuls)));
  }
#endif
  for (; i < texte.size(); ++i) {
    if (texte[i] == '\0') return texte.substr(0, i);
  }
  return texte;
}

// Whether the record of these three texts holds a zero byte in one of them. The
// texts lie in one block of the reader's window, with the lengths and page
// between them: one pass covers the three, the bytes between left out.
bool ZeroDansLesTextes(const TEnregistrementLu& lu) noexcept {
#ifdef __SSE2__
  const char* debut = lu.Texte.data();
  const auto fin = static_cast<std::size_t>(lu.Clefs.data() + lu.Clefs.size() - debut);
  // Where the two runs of binary fields begin and end, from debut.
  const std::size_t entre1 = lu.Texte.size(), apres1 = entre1 + 4;
  const std::size_t entre2 = apres1 + lu.Opus.size(), apres2 = entre2 + 6;
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= fin; i += 16) {
    auto zeros = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(debut + i)), zero)));
    while (zeros != 0) {
      const std::size_t p = i + static_cast<std::size_t>(__builtin_ctz(zeros));
      if (!((p >= entre1 && p < apres1) || (p >= entre2 && p < apres2))) return true;
      zeros &= zeros - 1;
    }
  }
  for (; i < fin; ++i) {
    if (debut[i] == '\0' && !((i >= entre1 && i < apres1) || (i >= entre2 && i < apres2))) {
      return true;
    }
  }
  return false;
#else
  return std::memchr(lu.Texte.data(), '\0', lu.Texte.size()) != nullptr ||
         std::memchr(lu.Opus.data(), '\0', lu.Opus.size()) != nullptr ||
         std::memchr(lu.Clefs.data(), '\0', lu.Clefs.size()) != nullptr;
#endif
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
             " ; rien n'a été fait, réessayez quand il aura fini";
    case TOuvertureLecteur::Refuse:
      break;
  }
  rapport.Statut = TStatutChargement::Refuse;
  rapport.Erreur = Lecture.Lecteur->Erreur;
  return DescriptionChargement(Chemin, rapport) + " ; rien n'a été fait";
}

bool CitationSuivante(TLectureRecueil& Lecture, TVueCitation& Citation) noexcept {
  if (Lecture.Issue != TLecture::Enregistrement) return false;
  TEnregistrementLu lu;
  Lecture.Issue = LectureSuivante(*Lecture.Lecteur, lu);
  if (Lecture.Issue != TLecture::Enregistrement) return false;
  Citation.Numero = lu.Numero;
  Citation.Texte = lu.Texte;
  Citation.Opus = lu.Opus;
  Citation.Clefs = lu.Clefs;
  if (ZeroDansLesTextes(lu)) {
    Citation.Texte = JusquAuNul(lu.Texte);
    Citation.Opus = JusquAuNul(lu.Opus);
    Citation.Clefs = JusquAuNul(lu.Clefs);
  }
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
         " ; ce qui précède a été lu, citations-outil verifier en dit plus";
}

std::int32_t NombreAnnonce(const TLectureRecueil& Lecture) noexcept {
  return Lecture.Lecteur->NbAnnonces;
}
