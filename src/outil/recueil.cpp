/*
 * Walks a file of quotations record by record through a TLecteurCitations held by a
 * TLectureRecueil, and turns the way the walk ended into a report or a message. OuvertureRecueil
 * has to succeed first, since the other functions dereference the reader it creates.
 * CitationSuivante and CitationPassee then advance one record at a time, while PassageRapide can
 * jump ahead before the first record is read. Lecture.Issue carries the state between calls: once
 * it is no longer Enregistrement, both advancing functions return false without reading. NbLus and
 * OctetsLus follow the walk and feed RapportRecueil.
 */
#include "outil/recueil.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <endian.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
    // The lowest set bit marks the first zero of the block: with i = 16 and a zero at byte 3 of
    // the block, the first 19 bytes are returned.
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
  // The span runs from the first byte of Texte to the last of Clefs, so the three texts must lie
  // in that order in one block, with exactly 4 and then 6 bytes between them.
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
      // A zero inside a length or the page is ordinary binary data. With a Texte of 10 bytes and
      // an Opus of 5, offsets 10 to 13 and 19 to 24 are passed over.
      if (!((p >= entre1 && p < apres1) || (p >= entre2 && p < apres2))) return true;
      // Clears the lowest set bit, so that a zero in a binary field does not hide a later one in
      // the same block.
      zeros &= zeros - 1;
    }
  }
  // The last bytes, fewer than sixteen, go one by one so that no load reaches past the end of
  // Clefs.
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
      // A locked file has no status of its own in the report: it is a refusal whose error is
      // EWOULDBLOCK.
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
  // One test for the record spares the three separate cuts when no text holds a zero; otherwise
  // each text ends just before its first zero, and is empty if it starts with one.
  if (ZeroDansLesTextes(lu)) {
    Citation.Texte = JusquAuNul(lu.Texte);
    Citation.Opus = JusquAuNul(lu.Opus);
    Citation.Clefs = JusquAuNul(lu.Clefs);
  }
  Citation.Page = lu.Page;
  Lecture.NbLus = lu.Numero;
  // The 14 bytes are three lengths of 4 and a page of 2. The sizes come from lu, not from
  // Citation, whose texts may have been cut shorter than what the file holds.
  Lecture.OctetsLus = lu.Position + 14 + lu.Texte.size() + lu.Opus.size() + lu.Clefs.size();
  return true;
}

// Advances like CitationSuivante, with the same counters, but without looking for zeros or handing
// out the texts.
bool CitationPassee(TLectureRecueil& Lecture) noexcept {
  if (Lecture.Issue != TLecture::Enregistrement) return false;
  TEnregistrementLu lu;
  Lecture.Issue = LectureSuivante(*Lecture.Lecteur, lu);
  if (Lecture.Issue != TLecture::Enregistrement) return false;
  Lecture.NbLus = lu.Numero;
  Lecture.OctetsLus = lu.Position + 14 + lu.Texte.size() + lu.Opus.size() + lu.Clefs.size();
  return true;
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
  // Must run before Debut and Fin change, as they give the length to unmap. The null pointer then
  // keeps the destructor from unmapping twice, even when the next mmap fails.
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
    // mmap wants an offset that is a multiple of the page size: with pages of 4096, position 10000
    // gives a window starting at 8192.
    Debut = position / page * page;
    Fin = std::min(TailleFichier, Debut + Taille);
    void* vue = mmap(nullptr, Fin - Debut, PROT_READ, MAP_PRIVATE, Fd, static_cast<off_t>(Debut));
    if (vue == MAP_FAILED) return false;
    Octets = static_cast<const unsigned char*>(vue);
    return true;
  }
  // A length of 4 bytes at Position, within 0..TailleTexteMax.
  bool Longueur(std::uint64_t position, std::uint32_t& valeur) noexcept {
    if (!Montre(position, 4)) return false;
    // Lengths follow texts of any size and so may be unaligned, hence the copy; they are
    // little-endian in the file.
    std::memcpy(&valeur, Octets + (position - Debut), 4);
    valeur = le32toh(valeur);
    return valeur <= TailleTexteMax;
  }
};

}  // namespace

// Moves the reader to just before record Numero by reading lengths alone. It works only from the
// start, with no record read and the position at 4; on false, neither the reader nor Lecture has
// changed, so the caller can still advance record by record.
bool PassageRapide(TLectureRecueil& Lecture, std::int32_t Numero) noexcept {
  TLecteurCitations& l = *Lecture.Lecteur;
  if (Lecture.Issue != TLecture::Enregistrement || l.NbLus != 0 || l.Position != 4 || Numero <= 1 ||
      Numero > l.NbAnnonces) {
    return false;
  }
  TFenetre fenetre;
  fenetre.Fd = l.Fichier.Fd;
  fenetre.TailleFichier = static_cast<std::uint64_t>(l.Etat.st_size);
  std::uint64_t position = 4;
  bool entier = true;
  for (std::int32_t k = 1; k < Numero && entier; ++k) {
    std::uint32_t t = 0, o = 0, c = 0;
    // Each length locates the next, so the order matters and the first failure stops the chain.
    // From position 4 with lengths 10, 5 and 3, Opus has its length at 18, Clefs at 29, and the
    // next record starts at 36.
    entier = fenetre.Longueur(position, t) && fenetre.Longueur(position + 4 + t, o) &&
             fenetre.Longueur(position + 10 + t + o, c) &&
             position + 14 + t + o + c <= fenetre.TailleFichier;
    position += 14 + std::uint64_t{t} + o + c;
  }
  if (!entier) return false;
  // The reader goes on from there, its window empty.
  l.Position = position;
  l.Debut = l.Rempli = 0;
  l.FinAtteinte = false;
  l.NbLus = Numero - 1;
  Lecture.NbLus = Numero - 1;
  Lecture.OctetsLus = position;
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
  ConclusionChargement(l, Lecture.Issue, r);
  // A refusal without a system error is given EIO, so that the report does not carry a zero error.
  if (r.Statut == TStatutChargement::Refuse && r.Erreur == 0) r.Erreur = EIO;
  return r;
}

// Meant for after the walk has stopped: while Issue is still Enregistrement, this returns a
// message too, as anything but Fin does.
std::optional<std::string> DefautRecueil(const TLectureRecueil& Lecture) {
  if (Lecture.Issue == TLecture::Fin) return std::nullopt;
  return DescriptionChargement(Lecture.Chemin, RapportRecueil(Lecture)) +
         " ; ce qui précède a été lu, citations-outil verifier en dit plus";
}

std::int32_t NombreAnnonce(const TLectureRecueil& Lecture) noexcept {
  return Lecture.Lecteur->NbAnnonces;
}
