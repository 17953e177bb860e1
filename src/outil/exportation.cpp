/*
 * Writes quotations to the buffered output as display text, fortune, CSV, JSON or one JSON object
 * per line. An export calls DebutExport, then ExportCitation for the quotations in turn, then
 * FinExport; the count kept in TExport tells the later calls which separator or ending is due. A
 * refusal comes before the first byte of the quotation and leaves the count alone, so the export
 * can go on after it. Display text and JSON objects are built directly in the buffer when they fit
 * and Visible is not set, and go out piece by piece otherwise.
 */
#include "outil/exportation.hpp"

#include <simdjson.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <charconv>
#include <cstring>

#include "collection/libelles.hpp"
#include "console/quotes.hpp"

namespace {

// Bytes that need a CSV field quoted.
bool CsvAGuillemets(std::string_view champ) {
  for (char c : champ) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void AjoutChampCsv(TSortie& sortie, std::string_view champ) {
  if (!CsvAGuillemets(champ)) {
    AjoutStocke(sortie, champ);
    return;
  }
  AjoutOctet(sortie, '"');
  std::size_t debut = 0;
  for (std::size_t i = 0; i < champ.size(); ++i) {
    if (champ[i] == '"') {
      // The piece ends with the quote and the next one starts on that same quote. For a"b the
      // pieces are a" and "b, which together make a""b.
      AjoutStocke(sortie, champ.substr(debut, i + 1 - debut));
      debut = i;  // the quote goes out twice
    }
  }
  AjoutStocke(sortie, champ.substr(debut));
  AjoutOctet(sortie, '"');
}

// Which bytes JSON must escape: the quote, the backslash and the C0 controls.
constexpr bool EchappeJson(unsigned char octet) {
  return octet < 0x20 || octet == '"' || octet == '\\';
}

// Whether one of eight bytes is a control, a quote or a backslash.
inline bool BlocAEchapper(std::uint64_t x) {
  constexpr std::uint64_t Un = 0x0101010101010101ull;
  constexpr std::uint64_t Hauts = Un * 0x80;
  const std::uint64_t guillemet = x ^ (Un * '"');
  const std::uint64_t oblique = x ^ (Un * '\\');
  // Subtracting 0x20 sets the high bit of a byte below 0x20, and ~x discards the bytes that had it
  // already: 0x1F becomes 0xFF and counts, 0xC3 becomes 0xA3 but is masked out. A borrow can mark
  // a wrong byte only above a real hit, so the yes or no answer stays right, though not the
  // position.
  const std::uint64_t controle = (x - Un * 0x20) & ~x;
  // The XOR above turned the byte looked for into zero, and this sets the high bit for a zero
  // byte.
  const std::uint64_t nulGuillemet = (guillemet - Un) & ~guillemet;
  const std::uint64_t nulOblique = (oblique - Un) & ~oblique;
  return ((controle | nulGuillemet | nulOblique) & Hauts) != 0;
}

// Bytes from debut up to i are pending: they need no escape and go out in one piece when an escape
// or the end of the text is reached.
void AjoutChaineJson(TSortie& sortie, std::string_view texte) {
  static constexpr char Hexa[] = "0123456789abcdef";
  AjoutOctet(sortie, '"');
  std::size_t debut = 0;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    // Most text needs no escape: sixteen or eight bytes at a time over it.
#ifdef __SSE2__
    while (i + 16 <= texte.size()) {
      const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texte.data() + i));
      // The minimum with 0x1F equals the byte only when it is 0x1F or less. SSE2 compares bytes
      // for order only as signed ones, which would take UTF-8 bytes of 0x80 and above for
      // controls.
      const __m128i controle = _mm_cmpeq_epi8(_mm_min_epu8(bloc, _mm_set1_epi8(0x1F)), bloc);
      const __m128i guillemet = _mm_cmpeq_epi8(bloc, _mm_set1_epi8('"'));
      const __m128i oblique = _mm_cmpeq_epi8(bloc, _mm_set1_epi8('\\'));
      const int trouves =
          _mm_movemask_epi8(_mm_or_si128(controle, _mm_or_si128(guillemet, oblique)));
      if (trouves != 0) {
        // Bit k of the mask stands for byte k of the block, so the lowest set bit is the first
        // byte to escape: a mask of 0b1000 moves i forward by 3.
        i += static_cast<std::size_t>(__builtin_ctz(trouves));
        break;
      }
      i += 16;
    }
#endif
    while (i + 8 <= texte.size()) {
      std::uint64_t bloc;
      std::memcpy(&bloc, texte.data() + i, 8);
      // The test does not say which byte it is, so i stays where it is and the code below looks at
      // one byte before the blocks are tried again.
      if (BlocAEchapper(bloc)) break;
      i += 8;
    }
    // The loops above may have stopped exactly at the end, after the check of the for loop;
    // reading texte[i] would then be out of range.
    if (i >= texte.size()) break;
    const auto octet = static_cast<unsigned char>(texte[i]);
    if (!EchappeJson(octet)) continue;
    // The pending bytes must go out before the escape to keep the order; debut then skips the byte
    // that the escape replaces.
    AjoutStocke(sortie, texte.substr(debut, i - debut));
    debut = i + 1;
    switch (octet) {
      case '"':
        AjoutOctets(sortie, "\\\"");
        break;
      case '\\':
        AjoutOctets(sortie, "\\\\");
        break;
      case '\n':
        AjoutOctets(sortie, "\\n");
        break;
      case '\r':
        AjoutOctets(sortie, "\\r");
        break;
      case '\t':
        AjoutOctets(sortie, "\\t");
        break;
      default: {
        const char echappe[] = {'\\', 'u', '0', '0', Hexa[octet >> 4], Hexa[octet & 0xF]};
        AjoutOctets(sortie, std::string_view(echappe, sizeof echappe));
      }
    }
  }
  AjoutStocke(sortie, texte.substr(debut));
  AjoutOctet(sortie, '"');
}

// The same straight into memory that has room for the worst case (six
// bytes for one, sixteen more for the last block): the text is looked at and
// copied sixteen bytes at a time, the pointer moved only past those that
// need no escape.
#ifdef __SSE2__
// The bytes of a block that JSON must escape, as a mask.
inline unsigned AEchapper(__m128i bloc) noexcept {
  const __m128i controle = _mm_cmpeq_epi8(_mm_min_epu8(bloc, _mm_set1_epi8(0x1F)), bloc);
  const __m128i guillemet = _mm_cmpeq_epi8(bloc, _mm_set1_epi8('"'));
  const __m128i oblique = _mm_cmpeq_epi8(bloc, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(controle, _mm_or_si128(guillemet, oblique))));
}
#endif

// Returns the position just after the closing quote. Nothing is checked against the end of the
// memory here: the caller must have reserved the worst case.
char* EcritureChaineJson(char* p, std::string_view texte) noexcept {
  static constexpr char Hexa[] = "0123456789abcdef";
  *p++ = '"';
  const char* octets = texte.data();
  const std::size_t n = texte.size();
  std::size_t i = 0;
  std::size_t tel = 0;  // where the bytes copied as they are, up to i, begin
  while (i < n) {
#ifdef __SSE2__
    while (i + 16 <= n) {
      const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(octets + i));
      const unsigned trouves = AEchapper(bloc);
      // Stored before the mask is examined. When a byte needs an escape, p moves only up to it,
      // and what was written beyond is overwritten by what follows; this is why sixteen spare
      // bytes are needed.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bloc);
      if (trouves != 0) {
        const auto propres = static_cast<std::size_t>(__builtin_ctz(trouves));
        p += propres;
        i += propres;
        break;
      }
      p += 16;
      i += 16;
    }
    if (i >= n) break;
    const std::size_t reste = n - i;
    // The first size test keeps the read at n - 16 inside the text. The last one requires that the
    // bytes written again were copied one for one since the last escape, so that p - recul matches
    // octets + n - 16. With 20 plain bytes, i is 16 and reste 4: bytes 4 to 19 are read again and
    // stored 12 bytes back.
    if (reste < 16 && n >= 16 && i - tel >= 16 - reste) {
      // The last sixteen bytes of the text: those before i went out as
      // they are, so that writing them again changes nothing.
      const std::size_t recul = 16 - reste;
      const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(octets + n - 16));
      // The shift drops the bytes before i, already dealt with, so that bit 0 stands for byte i.
      const unsigned trouves = AEchapper(bloc) >> recul;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p - recul), bloc);
      if (trouves == 0) {
        p += reste;
        break;
      }
      // p and i now stand on the byte to escape, which the code below handles.
      const auto propres = static_cast<std::size_t>(__builtin_ctz(trouves));
      p += propres;
      i += propres;
    }
#endif
    const auto octet = static_cast<unsigned char>(octets[i++]);
    if (!EchappeJson(octet)) {
      *p++ = static_cast<char>(octet);
      continue;
    }
    // An escape is longer than its source, so text and output no longer advance together before
    // this point; the final block must not reach back over it.
    tel = i;
    *p++ = '\\';
    switch (octet) {
      case '"':
      case '\\':
        *p++ = static_cast<char>(octet);
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\r':
        *p++ = 'r';
        break;
      case '\t':
        *p++ = 't';
        break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = Hexa[octet >> 4];
        *p++ = Hexa[octet & 0xF];
    }
  }
  *p++ = '"';
  return p;
}

// A text that needs no escape, between its quotes.
char* EcritureChaineJsonTelle(char* p, std::string_view texte) noexcept {
  *p++ = '"';
  p = CopieTexte(p, texte);
  *p++ = '"';
  return p;
}

// N counts the NUL that ends the literal, which must not be copied: hence N - 1.
template <std::size_t N>
char* Copie(char* p, const char (&texte)[N]) noexcept {
  std::memcpy(p, texte, N - 1);
  return p + N - 1;
}

void AjoutObjetJson(TSortie& sortie, const TVueCitation& c, bool sansEchappement) {
  if (!sortie.Visible) {
    const std::size_t pire = 6 * (c.Texte.size() + c.Opus.size() + c.Clefs.size()) + 64 + 16;
    if (pire > sortie.Capacite - sortie.Rempli) VidageSortie(sortie);
    // Tested again because emptying the buffer may not be enough: an object larger than the whole
    // buffer goes out piece by piece below.
    if (pire <= sortie.Capacite - sortie.Rempli) {
      // With sansEchappement the fields are copied without a look, so the flag may be true only if
      // none of them holds a control, a quote or a backslash. The slower path ignores it and
      // examines the text anyway.
      auto* chaine = sansEchappement ? EcritureChaineJsonTelle : EcritureChaineJson;
      char* p = sortie.Tampon.get() + sortie.Rempli;
      p = Copie(p, "{\"texte\":");
      p = chaine(p, c.Texte);
      p = Copie(p, ",\"opus\":");
      p = chaine(p, c.Opus);
      p = Copie(p, ",\"page\":");
      p = std::to_chars(p, p + 5, c.Page).ptr;
      p = Copie(p, ",\"clefs\":");
      p = chaine(p, c.Clefs);
      *p++ = '}';
      // The buffer counts these bytes only now, once the object is complete.
      sortie.Rempli = static_cast<std::size_t>(p - sortie.Tampon.get());
      return;
    }
  }
  AjoutOctets(sortie, "{\"texte\":");
  AjoutChaineJson(sortie, c.Texte);
  AjoutOctets(sortie, ",\"opus\":");
  AjoutChaineJson(sortie, c.Opus);
  AjoutOctets(sortie, ",\"page\":");
  AjoutNombre(sortie, c.Page);
  AjoutOctets(sortie, ",\"clefs\":");
  AjoutChaineJson(sortie, c.Clefs);
  AjoutOctet(sortie, '}');
}

// Whether a line of the text is only "%" (or "%" and a CR): fortune would end
// the quotation there.
bool LigneSeparatrice(std::string_view texte) {
  std::size_t debut = 0;
  // The equal sign lets the empty line after a final line end be looked at too; debut then becomes
  // size + 1 and the loop stops.
  while (debut <= texte.size()) {
    std::size_t fin = texte.find('\n', debut);
    if (fin == std::string_view::npos) fin = texte.size();
    const std::string_view ligne = texte.substr(debut, fin - debut);
    if (ligne == "%" || ligne == "%\r") return true;
    debut = fin + 1;
  }
  return false;
}

void AjoutFortune(TSortie& sortie, const TVueCitation& c) {
  AjoutStocke(sortie, c.Texte);
  AjoutOctet(sortie, '\n');
  // The attribution with what there is: no empty opus, no page 0.
  if (!c.Opus.empty() || c.Page != 0) {
    AjoutOctet(sortie, '\t');
    AjoutOctets(sortie, MarqueAttribution);
    AjoutStocke(sortie, c.Opus);
    if (c.Page != 0) {
      // The comma only joins two parts: with no opus, the page directly follows the attribution
      // mark.
      if (!c.Opus.empty()) AjoutOctets(sortie, ", ");
      AjoutOctets(sortie, MarquePage);
      AjoutNombre(sortie, c.Page);
    }
    AjoutOctet(sortie, '\n');
  }
  if (!c.Clefs.empty()) {
    AjoutOctet(sortie, '\t');
    AjoutOctets(sortie, MarqueClefs);
    AjoutStocke(sortie, c.Clefs);
    AjoutOctet(sortie, '\n');
  }
  // This line ends the quotation for fortune, which is why RefusFormat turns away a text that
  // contains such a line itself.
  AjoutOctets(sortie, "%\n");
}

// The page is written without the quoting test, as digits never need it. The record ends with CR
// LF, like the header from DebutExport.
void AjoutCsv(TSortie& sortie, const TVueCitation& c) {
  AjoutChampCsv(sortie, c.Texte);
  AjoutOctet(sortie, ',');
  AjoutChampCsv(sortie, c.Opus);
  AjoutOctet(sortie, ',');
  AjoutNombre(sortie, c.Page);
  AjoutOctet(sortie, ',');
  AjoutChampCsv(sortie, c.Clefs);
  AjoutOctets(sortie, "\r\n");
}

}  // namespace

// The views borrow the bytes of the quotation: they are good only while it exists and its fields
// are not replaced.
TVueCitation VueCitation(const TCitation& Citation) noexcept {
  // An empty field is a view of no bytes that still points somewhere: the
  // output copies views with memcpy, which must not be given null.
  auto vue = [](const TTexte& texte) { return texte ? VueTexte(texte) : std::string_view(""); };
  return {Citation.Index, vue(Citation.Texte), vue(Citation.Opus), vue(Citation.Clefs),
          Citation.Page};
}

void AjoutFormeAffichage(TSortie& Sortie, const TVueCitation& Citation) {
  // The 16 covers what the fields and labels do not: six bytes of quotes and line ends and up to
  // five page digits, 11 in all.
  const std::size_t taille = Citation.Texte.size() + Citation.Opus.size() + Citation.Clefs.size() +
                             LibelleOpus.size() + LibellePage.size() + LibelleClefs.size() + 16;
  if (!Sortie.Visible && taille > Sortie.Capacite - Sortie.Rempli) VidageSortie(Sortie);
  if (!Sortie.Visible && taille <= Sortie.Capacite - Sortie.Rempli) {
    // The whole quotation fits: written with no check between its pieces.
    char* p = Sortie.Tampon.get() + Sortie.Rempli;
    auto copie = [&p](std::string_view octets) { p = CopieTexte(p, octets); };
    *p++ = '"';
    copie(Citation.Texte);
    copie("\"\n");
    copie(LibelleOpus);
    copie(Citation.Opus);
    *p++ = '\n';
    copie(LibellePage);
    // The limit p + 5 keeps the number within the room counted above.
    p = std::to_chars(p, p + 5, Citation.Page).ptr;
    *p++ = '\n';
    copie(LibelleClefs);
    copie(Citation.Clefs);
    *p++ = '\n';
    Sortie.Rempli = static_cast<std::size_t>(p - Sortie.Tampon.get());
    return;
  }
  AjoutOctet(Sortie, '"');
  AjoutStocke(Sortie, Citation.Texte);
  AjoutOctets(Sortie, "\"\n");
  AjoutOctets(Sortie, LibelleOpus);
  AjoutStocke(Sortie, Citation.Opus);
  AjoutOctet(Sortie, '\n');
  AjoutOctets(Sortie, LibellePage);
  AjoutNombre(Sortie, Citation.Page);
  AjoutOctet(Sortie, '\n');
  AjoutOctets(Sortie, LibelleClefs);
  AjoutStocke(Sortie, Citation.Clefs);
  AjoutOctet(Sortie, '\n');
}

// Returns the reason as the end of a sentence, for the caller to complete, or nothing when the
// format can carry the quotation.
std::optional<std::string> RefusFormat(TFormat Format, const TVueCitation& Citation) {
  switch (Format) {
    case TFormat::Fortune:
      if (LigneSeparatrice(Citation.Texte)) {
        return "une ligne de son texte n'est que " + Quoted("%") +
               ", la fin d'une citation au format fortune";
      }
      return std::nullopt;
    case TFormat::Json:
    case TFormat::Jsonl: {
      const std::pair<std::string_view, std::string_view> champs[] = {
          {"texte", Citation.Texte}, {"opus", Citation.Opus}, {"clefs", Citation.Clefs}};
      for (const auto& [nom, valeur] : champs) {
        // The fast check settles valid fields; the position of the fault is looked for only after
        // it fails.
        if (simdjson::validate_utf8(valeur.data(), valeur.size())) continue;
        const std::size_t valide = ValidUtf8Length(valeur);
        if (valide < valeur.size()) {
          // The length of the valid part is also the offset of the first bad byte, and users count
          // from 1: after 4 valid bytes, the message says 5.
          return "son champ " + std::string(nom) + " n'est pas en UTF-8 valide (octet " +
                 std::to_string(valide + 1) + ")";
        }
      }
      return std::nullopt;
    }
    case TFormat::Texte:
    case TFormat::Csv:
    case TFormat::Aucun:
      return std::nullopt;
  }
  return std::nullopt;
}

void DebutExport(TExport& Export, TSortie& Sortie) {
  if (Export.Format == TFormat::Csv) AjoutOctets(Sortie, "texte,opus,page,clefs\r\n");
  if (Export.Format == TFormat::Json) AjoutOctets(Sortie, "[\n");
}

std::optional<std::string> ExportCitation(TExport& Export, TSortie& Sortie,
                                          const TVueCitation& Citation) {
  const bool json = Export.Format == TFormat::Json || Export.Format == TFormat::Jsonl;
  // Skips a check that can bring nothing: RefusFormat accepts any quotation as display text or
  // CSV, and Utf8Sur vouches for the encoding in both JSON formats. Fortune is still checked.
  if (Export.Format != TFormat::Texte && Export.Format != TFormat::Csv &&
      !(json && Export.Utf8Sur)) {
    if (auto refus = RefusFormat(Export.Format, Citation)) return refus;
  }
  switch (Export.Format) {
    case TFormat::Texte:
      // The blank line goes before a quotation, not after it, so that none is left at the end of
      // the export.
      if (Export.Ecrites > 0) AjoutOctet(Sortie, '\n');
      AjoutFormeAffichage(Sortie, Citation);
      break;
    case TFormat::Fortune:
      AjoutFortune(Sortie, Citation);
      break;
    case TFormat::Csv:
      AjoutCsv(Sortie, Citation);
      break;
    case TFormat::Json:
      // One object per line; the comma closes the line before the next one.
      if (Export.Ecrites > 0) AjoutOctets(Sortie, ",\n");
      AjoutObjetJson(Sortie, Citation, Export.SansEchappement);
      break;
    case TFormat::Jsonl:
      AjoutObjetJson(Sortie, Citation, Export.SansEchappement);
      AjoutOctet(Sortie, '\n');
      break;
    case TFormat::Aucun:
      break;
  }
  // Raised only once the quotation is written: a refused first quotation must not cause a comma or
  // a blank line before the next.
  ++Export.Ecrites;
  return std::nullopt;
}

void FinExport(TExport& Export, TSortie& Sortie) {
  // The last object has no line end yet, so one comes before the bracket. With no object, the
  // "[\n" of DebutExport already ended its line, and the result is an empty array.
  if (Export.Format == TFormat::Json) AjoutOctets(Sortie, Export.Ecrites > 0 ? "\n]\n" : "]\n");
}
