#include "outil/commun/recueil.hpp"

#include <simdjson.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "outil/commun/chargement.hpp"
#include "outil/commun/messages.hpp"
#include "storage/sauvegarde.hpp"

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

// Controls, quotes and backslashes, over blocks of 64: with x = octet ^ 2, the quote
// (0x22) and the controls are exactly the x <= 0x20; the backslash apart.
// Written once for the vector width at hand.
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t PropresAvx2(const unsigned char* octets,
                                                        std::size_t n) noexcept {
  std::size_t i = 0;
  const __m256i deux = _mm256_set1_epi8(2), limite = _mm256_set1_epi8(0x20);
  const __m256i oblique = _mm256_set1_epi8('\\');
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(octets + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(octets + i + 32));
    const __m256i xa = _mm256_xor_si256(a, deux), xb = _mm256_xor_si256(b, deux);
    const __m256i trouves = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(xa, limite), xa),
                        _mm256_cmpeq_epi8(_mm256_min_epu8(xb, limite), xb)),
        _mm256_or_si256(_mm256_cmpeq_epi8(a, oblique), _mm256_cmpeq_epi8(b, oblique)));
    if (!_mm256_testz_si256(trouves, trouves)) break;
  }
  return i;
}
#endif

#ifdef __SSE2__
std::size_t PropresSse2(const unsigned char* octets, std::size_t n) noexcept {
  std::size_t i = 0;
  const __m128i deux = _mm_set1_epi8(2), limite = _mm_set1_epi8(0x20);
  const __m128i oblique = _mm_set1_epi8('\\');
  for (; i + 64 <= n; i += 64) {
    __m128i trouves = _mm_setzero_si128();
    for (std::size_t k = 0; k < 64; k += 16) {
      const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(octets + i + k));
      const __m128i x = _mm_xor_si128(bloc, deux);
      trouves = _mm_or_si128(trouves, _mm_cmpeq_epi8(_mm_min_epu8(x, limite), x));
      trouves = _mm_or_si128(trouves, _mm_cmpeq_epi8(bloc, oblique));
    }
    if (_mm_movemask_epi8(trouves) != 0) break;
  }
  return i;
}
#endif

// How many bytes from the start, by whole blocks, surely need no escape.
std::size_t PrefixePropre(const unsigned char* octets, std::size_t n) noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return PropresAvx2(octets, n);
#endif
#ifdef __SSE2__
  return PropresSse2(octets, n);
#else
  return 0;
#endif
}

// Whether Octets hold no control (nor zero), no quote and no backslash.
bool OctetsPropres(std::string_view Octets) noexcept {
  const auto* octets = reinterpret_cast<const unsigned char*>(Octets.data());
  const std::size_t n = Octets.size();
  for (std::size_t i = PrefixePropre(octets, n); i < n; ++i) {
    if (octets[i] < 0x20 || octets[i] == '"' || octets[i] == '\\') return false;
  }
  return true;
}

}  // namespace

// The next lot from the reader; false with the issue set at the end of
// what could be read.
bool LotSuivantRecueil(TLectureRecueil& Lecture) noexcept {
  TLotLu& lot = Lecture.Lot;
  if (!Lecture.Places) Lecture.Places = std::make_unique<TPlaceLue[]>(PlacesLotMax);
  Lecture.Issue =
      LotSuivant(*Lecture.Lecteur, lot, std::span<TPlaceLue>(Lecture.Places.get(), PlacesLotMax));
  Lecture.Suivante = 0;
  if (Lecture.Issue != TLecture::Enregistrement) {
    lot.Octets = {};
    lot.Nombre = 0;
    if (Lecture.Issue == TLecture::Fin) IndexApresLecture(Lecture);
    return false;
  }
  ReleveLot(Lecture, lot, Lecture.Places.get());
  ++Lecture.NumeroLot;
  Lecture.LotPropre = Lecture.ExamenPropre && OctetsPropres(TextesDuLot(Lecture));
  Lecture.NulDansLot =
      !Lecture.LotPropre && std::memchr(lot.Octets.data(), '\0', lot.Octets.size()) != nullptr;
  Lecture.Utf8Lot = TLectureRecueil::TUtf8::Inconnu;
  return true;
}

std::optional<std::string> OuvertureRecueil(const std::string& Chemin, TOrigineRecueil Origine,
                                            TLectureRecueil& Lecture, bool Reprise) {
  Lecture.Chemin = Chemin;
  Lecture.Lecteur = std::make_unique<TLecteurCitations>();
  TRapportChargement& rapport = Lecture.Ouverture;
  TOuvertureLecteur ouverture = OuvertureLecteur(Chemin.c_str(), *Lecture.Lecteur);
  // A write through the file cut short left its journal: the file is rolled
  // back under the writers' lock before it is read.
  if (Reprise && ouverture == TOuvertureLecteur::Ouvert &&
      JournalEnAttente(Chemin.c_str(), Lecture.Lecteur->Etat)) {
    Lecture.Lecteur = std::make_unique<TLecteurCitations>();
    {
      TEcritureCollection session;
      (void)VerrouillageEcritureCollection(Chemin.c_str(), session);
      MessageJournalEcarte(Chemin, session.JournalEcarte);
    }
    ouverture = OuvertureLecteur(Chemin.c_str(), *Lecture.Lecteur);
  }
  switch (ouverture) {
    case TOuvertureLecteur::Ouvert:
      Lecture.OctetsLus = Lecture.Lecteur->Position;
      return std::nullopt;
    case TOuvertureLecteur::Absent:
      rapport.Statut = TStatutChargement::Absent;
      return DescriptionChargement(Chemin, rapport) + ConseilAbsent(Origine);
    case TOuvertureLecteur::Verrouille:
      rapport.Statut = TStatutChargement::Refuse;
      rapport.Erreur = ErreurEtape(TEtape::Verrouillage, EWOULDBLOCK, Chemin);
      return DescriptionChargement(Chemin, rapport) +
             " ; rien n'a été fait, réessayez quand il aura fini";
    case TOuvertureLecteur::Refuse:
      break;
  }
  rapport.Statut = TStatutChargement::Refuse;
  rapport.Erreur = Lecture.Lecteur->Erreur;
  return DescriptionChargement(Chemin, rapport) + " ; rien n'a été fait";
}

void CoupeAuNul(TVueCitation& Citation) noexcept {
  Citation.Texte = JusquAuNul(Citation.Texte);
  Citation.Opus = JusquAuNul(Citation.Opus);
  Citation.Clefs = JusquAuNul(Citation.Clefs);
}

bool Utf8ValideDuLot(TLectureRecueil& Lecture) noexcept {
  using TUtf8 = TLectureRecueil::TUtf8;
  if (Lecture.Utf8Lot == TUtf8::Inconnu) {
    // Spaces between the texts: the whole is UTF-8 exactly when each text is.
    Lecture.Utf8Lot = simdjson::validate_utf8(Lecture.Lot.Octets.data(), Lecture.Lot.Octets.size())
                          ? TUtf8::Valide
                          : TUtf8::Invalide;
  }
  return Lecture.Utf8Lot == TUtf8::Valide;
}

namespace {

// A window of the file mapped in memory, moved along as the walk goes, so
// that what the walk has touched never adds up beyond one window.
struct TFenetre {
  static constexpr std::uint64_t Taille = std::uint64_t{8} << 20;
  int Fd = -1;
  std::uint64_t TailleFichier = 0;
  const unsigned char* Octets = nullptr;
  std::uint64_t Debut = 0, Fin = 0;  // the bytes of the file it shows

  ~TFenetre() { Liberation(); }
  void Liberation() noexcept {
    if (Octets != nullptr) munmap(const_cast<unsigned char*>(Octets), Fin - Debut);
    Octets = nullptr;
  }
  // Shows [Position, Position + N), N small; false past the end or when mapping fails.
  bool Montre(std::uint64_t position, std::uint64_t n) noexcept {
    if (position + n > TailleFichier) return false;
    if (Octets != nullptr && position >= Debut && position + n <= Fin) return true;
    Liberation();
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    Debut = position / page * page;
    Fin = std::min(TailleFichier, Debut + Taille);
    // Mapped whole at once: the walk goes through all of it, and one call
    // fills the page tables faster than a fault per page.
    void* vue = mmap(nullptr, Fin - Debut, PROT_READ, MAP_PRIVATE | MAP_POPULATE, Fd,
                     static_cast<off_t>(Debut));
    if (vue == MAP_FAILED) return false;
    Octets = static_cast<const unsigned char*>(vue);
    return true;
  }
  // The length at Position, within 0..TailleTexteMax.
  bool Longueur(std::uint64_t position, std::uint32_t& valeur) noexcept {
    if (!Montre(position, TailleLongueur)) return false;
    valeur = DecodageLongueur(reinterpret_cast<const char*>(Octets + (position - Debut)));
    return valeur <= TailleTexteMax;
  }
};

}  // namespace

bool PassageRapide(TLectureRecueil& Lecture, std::int32_t Numero) noexcept {
  TLecteurCitations& l = *Lecture.Lecteur;
  if (Lecture.Issue != TLecture::Enregistrement || Lecture.Suivante < Lecture.Lot.Nombre ||
      l.NbLus != 0 || l.Position != TailleCompte || Numero <= 1 || Numero > l.NbAnnonces) {
    return false;
  }
  TFenetre fenetre;
  fenetre.Fd = l.Fichier.Fd;
  fenetre.TailleFichier = static_cast<std::uint64_t>(l.Etat.st_size);
  std::uint64_t position = TailleCompte;
  bool entier = true;
  for (std::int32_t k = 1; k < Numero && entier; ++k) {
    std::uint32_t t = 0, o = 0, c = 0;
    entier = fenetre.Longueur(position, t) &&
             fenetre.Longueur(position + PositionLongueurOpus(t), o) &&
             fenetre.Longueur(position + PositionLongueurClefs(t, o), c) &&
             position + TailleEnregistrement(t, o, c) <= fenetre.TailleFichier;
    position += TailleEnregistrement(t, o, c);
  }
  if (!entier) return false;
  PlacementRecueil(Lecture, position, Numero);
  return true;
}

void PlacementRecueil(TLectureRecueil& Lecture, std::uint64_t Position,
                      std::int32_t Numero) noexcept {
  // The reader goes on from there, its window empty.
  TLecteurCitations& l = *Lecture.Lecteur;
  l.Position = Position;
  l.Debut = l.Rempli = 0;
  l.FinAtteinte = false;
  l.NbLus = Numero - 1;
  Lecture.Lot.Nombre = 0;
  Lecture.Suivante = 0;
  Lecture.NbLus = Numero - 1;
  Lecture.OctetsLus = Position;
}

void ReleveLot(TLectureRecueil& Lecture, const TLotLu& lot, const TPlaceLue* Places) noexcept {
  if (Lecture.SuiteReleve == 0) return;
  if (lot.Premier != Lecture.SuiteReleve) {
    Lecture.SuiteReleve = 0;
    return;
  }
  try {
    const std::int32_t rang = (lot.Premier - 1) % PasIndex;
    for (std::int32_t i = rang == 0 ? 0 : PasIndex - rang; i < lot.Nombre; i += PasIndex)
      Lecture.Releve.push_back(lot.Position + Places[static_cast<std::size_t>(i)].Debut);
    Lecture.SuiteReleve = lot.Premier + lot.Nombre;
  } catch (const std::bad_alloc&) {
    Lecture.SuiteReleve = 0;
  }
}

void IndexApresLecture(TLectureRecueil& Lecture) noexcept {
  const TLecteurCitations& l = *Lecture.Lecteur;
  if (l.NbAnnonces <= 0 || Lecture.SuiteReleve != l.NbAnnonces + 1) return;
  TIndexCitations index;
  if (IndexRecueil(Lecture, index)) return;
  struct stat maintenant {};
  index.Identite = IdentiteFichier(l.Etat);
  if (fstat(l.Fichier.Fd, &maintenant) != 0 ||
      !MemeEtatChange(IdentiteFichier(maintenant), index.Identite))
    return;
  index.NbEnregistrements = l.NbAnnonces;
  index.Positions = std::move(Lecture.Releve);
  (void)EcritureIndex(Lecture.Chemin, index, l.Etat.st_mode);
}

bool IndexRecueil(const TLectureRecueil& Lecture, TIndexCitations& Index) noexcept {
  const TLecteurCitations& l = *Lecture.Lecteur;
  return LectureIndex(Lecture.Chemin, IdentiteFichier(l.Etat), l.Etat.st_uid, Index);
}

TRapportChargement RapportRecueil(const TLectureRecueil& Lecture) {
  const TLecteurCitations& l = *Lecture.Lecteur;
  TRapportChargement r;
  r.NbAnnonces = l.NbAnnonces;
  r.NbCharges = Lecture.NbLus;
  r.TailleFichier = static_cast<std::uint64_t>(l.Etat.st_size);
  r.OctetsLus = Lecture.OctetsLus;
  r.Identite = IdentiteFichier(l.Etat);
  ConclusionChargement(l, Lecture.Issue, r);
  if (r.Statut == TStatutChargement::Refuse && r.Erreur.Numero == 0) r.Erreur.Numero = EIO;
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
