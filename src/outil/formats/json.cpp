#include "outil/formats/json.hpp"

#include <simdjson.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "outil/formats/lecture_commune.hpp"

namespace {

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
  const std::uint64_t controle = (x - Un * 0x20) & ~x;
  const std::uint64_t nulGuillemet = (guillemet - Un) & ~guillemet;
  const std::uint64_t nulOblique = (oblique - Un) & ~oblique;
  return ((controle | nulGuillemet | nulOblique) & Hauts) != 0;
}

void AjoutChaineJson(TSortie& sortie, std::string_view texte) {
  static constexpr char Hexa[] = "0123456789abcdef";
  AjoutOctet(sortie, '"');
  std::size_t debut = 0;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    // Most text needs no escape: sixteen or eight bytes at a time over it.
#ifdef __SSE2__
    while (i + 16 <= texte.size()) {
      const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texte.data() + i));
      const __m128i controle = _mm_cmpeq_epi8(_mm_min_epu8(bloc, _mm_set1_epi8(0x1F)), bloc);
      const __m128i guillemet = _mm_cmpeq_epi8(bloc, _mm_set1_epi8('"'));
      const __m128i oblique = _mm_cmpeq_epi8(bloc, _mm_set1_epi8('\\'));
      const int trouves =
          _mm_movemask_epi8(_mm_or_si128(controle, _mm_or_si128(guillemet, oblique)));
      if (trouves != 0) {
        i += static_cast<std::size_t>(__builtin_ctz(trouves));
        break;
      }
      i += 16;
    }
#endif
    while (i + 8 <= texte.size()) {
      std::uint64_t bloc;
      std::memcpy(&bloc, texte.data() + i, 8);
      if (BlocAEchapper(bloc)) break;
      i += 8;
    }
    if (i >= texte.size()) break;
    const auto octet = static_cast<unsigned char>(texte[i]);
    if (!EchappeJson(octet)) continue;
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
    if (reste < 16 && n >= 16 && i - tel >= 16 - reste) {
      // The last sixteen bytes of the text: those before i went out as
      // they are, so that writing them again changes nothing.
      const std::size_t recul = 16 - reste;
      const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(octets + n - 16));
      const unsigned trouves = AEchapper(bloc) >> recul;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p - recul), bloc);
      if (trouves == 0) {
        p += reste;
        break;
      }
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

template <std::size_t N>
char* Copie(char* p, const char (&texte)[N]) noexcept {
  std::memcpy(p, texte, N - 1);
  return p + N - 1;
}

constexpr std::string_view ObjetAttendu = "un objet { \"texte\": ... } est attendu";

std::string RaisonJson(simdjson::error_code erreur) {
  switch (erreur) {
    case simdjson::UNCLOSED_STRING:
      return "chaîne jamais fermée";
    case simdjson::STRING_ERROR:
      return "chaîne mal formée";
    case simdjson::UTF8_ERROR:
      return "chaîne qui n'est pas en UTF-8";
    case simdjson::DEPTH_ERROR:
      return "imbrication trop profonde";
    case simdjson::EMPTY:
      return "document vide";
    case simdjson::SCALAR_DOCUMENT_AS_VALUE:
    case simdjson::INCORRECT_TYPE:
      return std::string(ObjetAttendu);
    default:
      return "JSON mal formé";
  }
}

// A field's value as read: all its bytes when only its first ones are in
// the string (a cut string of a long line), and a zero byte past them.
struct TMesureChamp {
  std::size_t Longueur = std::string::npos;  // npos: the string's own size
  bool Nul = false;
};

struct TLecteurJson {
  std::string_view Contenu;  // inside the padded copy
  TCompteurLignes Lignes;
  TVerificationEntree& Verification;
  std::size_t LignesAvant = 0;  // of the input, before Contenu
  // A long line's cut strings, by the place of their quote in Contenu.
  const std::vector<TChaineReduite>* Reduites = nullptr;

  std::size_t LigneDe(const char* position) {
    return LignesAvant + Lignes.Ligne(static_cast<std::size_t>(position - Contenu.data()));
  }

  bool Chaine(simdjson::ondemand::value& valeur, std::size_t ligne, std::string_view nom,
              std::string& cible, TMesureChamp& mesure) {
    simdjson::ondemand::json_type type;
    if (valeur.type().get(type)) return false;
    if (type == simdjson::ondemand::json_type::null) return true;
    std::string_view texte;
    const char* guillemet = valeur.raw_json_token().data();
    if (type != simdjson::ondemand::json_type::string || valeur.get_string().get(texte)) {
      Verification.Defaut(ligne, nom, "une chaîne est attendue");
      return true;
    }
    cible = texte;
    if (Reduites != nullptr) {
      const auto debut = static_cast<std::size_t>(guillemet - Contenu.data());
      const auto trouvee =
          std::lower_bound(Reduites->begin(), Reduites->end(), debut,
                           [](const TChaineReduite& c, std::size_t d) { return c.Debut < d; });
      if (trouvee != Reduites->end() && trouvee->Debut == debut)
        mesure = {trouvee->Longueur, trouvee->Nul};
    }
    return true;
  }

  bool Page(simdjson::ondemand::value& valeur, std::size_t ligne, std::uint16_t& page) {
    simdjson::ondemand::json_type type;
    if (valeur.type().get(type)) return false;
    if (type == simdjson::ondemand::json_type::null) return true;
    std::uint64_t nombre = 0;
    std::string_view texte;
    if (type == simdjson::ondemand::json_type::number && !valeur.get_uint64().get(nombre) &&
        nombre <= 65535) {
      page = static_cast<std::uint16_t>(nombre);
    } else if (type == simdjson::ondemand::json_type::string && !valeur.get_string().get(texte) &&
               LecturePage(texte)) {
      page = *LecturePage(texte);
    } else {
      // A nested value shows as its brackets: its first token alone says nothing.
      std::string_view brut = type == simdjson::ondemand::json_type::array ? "[...]"
                              : type == simdjson::ondemand::json_type::object
                                  ? "{...}"
                                  : valeur.raw_json_token();
      Verification.Defaut(ligne, "page", RaisonPage(SansEspaces(brut.substr(0, 40))));
    }
    return true;
  }

  // One object into Entree; false on a syntax error, after which the
  // document cannot go on.
  bool Objet(simdjson::ondemand::value valeur, TEntreeImport& entree,
             simdjson::error_code& erreur) {
    const std::size_t ligne = entree.Ligne;
    simdjson::ondemand::object objet;
    if (valeur.get_object().get(objet)) {
      Verification.Defaut(ligne, "", std::string(ObjetAttendu));
      return true;
    }
    bool vus[4] = {};
    TMesureChamp mesures[3];  // texte, opus, clefs
    for (auto resultat : objet) {
      simdjson::ondemand::field champ;
      std::string_view cle;
      if ((erreur = std::move(resultat).get(champ)) || (erreur = champ.unescaped_key().get(cle)))
        return false;
      const auto nom = std::find(std::begin(NomsColonnes), std::end(NomsColonnes), cle);
      if (nom == std::end(NomsColonnes)) {
        Verification.Defaut(
            ligne, "",
            "champ inconnu " + Quoted(cle) + " (les champs sont texte, opus, page et clefs)");
        continue;
      }
      const auto rang = static_cast<std::size_t>(nom - std::begin(NomsColonnes));
      if (vus[rang]) {
        Verification.Defaut(ligne, *nom, "donné deux fois");
        continue;
      }
      vus[rang] = true;
      simdjson::ondemand::value& v = champ.value();
      bool lu = true;
      switch (static_cast<TColonne>(rang)) {
        case TColonne::Texte:
          lu = Chaine(v, ligne, *nom, entree.Texte, mesures[0]);
          break;
        case TColonne::Opus:
          lu = Chaine(v, ligne, *nom, entree.Opus, mesures[1]);
          break;
        case TColonne::Page:
          lu = Page(v, ligne, entree.Page);
          break;
        case TColonne::Clefs:
          lu = Chaine(v, ligne, *nom, entree.Clefs, mesures[2]);
          break;
        case TColonne::Ignoree:
          break;
      }
      if (!lu) {
        erreur = simdjson::TAPE_ERROR;
        return false;
      }
    }
    if (!vus[0]) Verification.Defaut(ligne, "texte", "absent");
    const std::pair<const char*, std::string*> champs[3] = {
        {"texte", &entree.Texte}, {"opus", &entree.Opus}, {"clefs", &entree.Clefs}};
    for (std::size_t k = 0; k < 3; ++k) {
      std::string& texte = *champs[k].second;
      const TMesureChamp& m = mesures[k];
      Verification.Champ(ligne, champs[k].first, texte,
                         m.Longueur == std::string::npos ? texte.size() : m.Longueur, m.Nul);
    }
    return true;
  }
};

}  // namespace

void AjoutObjetJson(TSortie& sortie, const TVueCitation& c, bool sansEchappement) {
  if (!sortie.Visible) {
    const std::size_t pire = 6 * (c.Texte.size() + c.Opus.size() + c.Clefs.size()) + 64 + 16;
    if (pire > sortie.Capacite - sortie.Rempli) VidageSortie(sortie);
    if (pire <= sortie.Capacite - sortie.Rempli) {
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

namespace {

// A JSON array, read whole: simdjson takes the document at once. Its
// opening bracket stands on line ligneCrochet, or on the first that is not blank when 0.
void TableauJson(std::string_view Contenu, std::size_t avant, TLectureImport& lecture, bool couper,
                 std::size_t ligneCrochet) {
  const simdjson::padded_string copie(Contenu);
  const std::string_view contenu(copie.data(), copie.size());
  TVerificationEntree verification{lecture, couper};
  TLecteurJson lecteur{contenu, TCompteurLignes(contenu), verification, avant};
  simdjson::ondemand::parser analyseur;
  const std::size_t debut = contenu.find_first_not_of(" \t\r\n");
  auto refus = [&](const char* ou, simdjson::error_code erreur) {
    lecture = TLectureImport{};
    const std::size_t ligne = ou             ? lecteur.LigneDe(ou)
                              : ligneCrochet ? ligneCrochet
                                             : avant + lecteur.Lignes.Ligne(debut);
    lecture.Refus = TDefautImport{ligne, "", RaisonJson(erreur) + " ; rien n'a pu être lu après"};
  };
  simdjson::ondemand::document document;
  simdjson::error_code erreur = analyseur.iterate(copie).get(document);
  if (erreur) return refus(nullptr, erreur);
  simdjson::ondemand::array tableau;
  if ((erreur = document.get_array().get(tableau))) return refus(nullptr, erreur);
  for (auto element : tableau) {
    simdjson::ondemand::value valeur;
    const char* ou = nullptr;
    if ((erreur = element.get(valeur)) || (erreur = valeur.current_location().get(ou))) {
      const char* position = nullptr;
      if (document.current_location().get(position)) position = nullptr;
      return refus(position, erreur);
    }
    TEntreeImport entree;
    entree.Ligne = lecteur.LigneDe(ou);
    if (!lecteur.Objet(valeur, entree, erreur)) return refus(ou, erreur);
    verification.Fin(std::move(entree));
  }
  const char* suite = nullptr;
  if (!document.current_location().get(suite)) return refus(suite, simdjson::TRAILING_CONTENT);
}

// Past the closing bracket of the element that opens at Debut, or npos when
// Contenu ends first; strings are skipped with their escapes, both kinds of
// bracket counted alike (simdjson tells a mismatch). Profondeur: the deepest it went.
std::size_t FinElement(std::string_view contenu, std::size_t debut, std::size_t& profondeur) {
  std::size_t niveau = 0;
  profondeur = 0;
  for (std::size_t i = debut; i < contenu.size(); ++i) {
    switch (contenu[i]) {
      case '"':
        // To the closing quote: a backslash takes the byte after it along.
        for (++i; i < contenu.size() && contenu[i] != '"'; ++i) {
          if (contenu[i] == '\\') ++i;
        }
        if (i >= contenu.size()) return std::string_view::npos;
        break;
      case '{':
      case '[':
        profondeur = std::max(profondeur, ++niveau);
        break;
      case '}':
      case ']':
        if (--niveau == 0) return i + 1;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

// Deeper than this, an element is left to the whole reading, whose limit
// counts the array's own level.
constexpr std::size_t ProfondeurElementMax = 64;

// The element of Contenu at [debut, fin) as a document of its own, filed
// into Lecture; false, with nothing filed, when it is anything but a sound
// object (a syntax error, another value): the whole reading then says what.
bool ElementTableau(TEtatJson& etat, const simdjson::padded_string& copie, TLecteurJson& lecteur,
                    std::size_t debut, std::size_t fin) {
  TLectureImport& lecture = lecteur.Verification.Lecture;
  const std::size_t defauts = lecture.Defauts.size();
  simdjson::ondemand::document document;
  simdjson::error_code erreur = etat.Analyseur
                                    .iterate(copie.data() + debut, fin - debut,
                                             copie.size() - debut + simdjson::SIMDJSON_PADDING)
                                    .get(document);
  TEntreeImport entree;
  entree.Ligne = lecteur.LigneDe(copie.data() + debut);
  simdjson::ondemand::value valeur;
  const char* suite = nullptr;
  bool lu = !erreur && !document.get_value().get(valeur) && lecteur.Objet(valeur, entree, erreur) &&
            document.current_location().get(suite);
  for (std::size_t k = defauts; lu && k < lecture.Defauts.size(); ++k)
    lu = !(lecture.Defauts[k].Champ.empty() && lecture.Defauts[k].Raison == ObjetAttendu);
  if (!lu) {
    lecture.Defauts.resize(defauts);
    TVerificationEntree& v = lecteur.Verification;
    v.Fautive = v.Coupee = v.Longue = v.AutreDefaut = false;
    return false;
  }
  lecteur.Verification.Fin(std::move(entree));
  return true;
}

// The rest of an array whose reading in elements stopped at something
// wrong, read whole as it would have been with what came before: an
// element stands for those already taken, so that a separator or a bracket
// after them is judged as it was, then is taken away.
void ResteTableau(TEtatJson& etat, std::string_view reste, TLectureImport& lecture, bool couper) {
  constexpr std::string_view Tenant = "{\"texte\":\"-\"}";
  std::string document = "[";
  if (etat.ElementsLus) document += Tenant;
  document += reste;
  const std::size_t avant = lecture.Entrees.size();
  TableauJson(document, etat.Ligne - 1, lecture, couper, etat.LigneCrochet);
  if (!lecture.Refus && etat.ElementsLus)
    lecture.Entrees.erase(lecture.Entrees.begin() + static_cast<std::ptrdiff_t>(avant));
}

// Where the element after Position begins, past its separator: npos when
// Contenu ends first, Contenu's size when what comes is not an element.
std::size_t DebutElement(const TEtatJson& etat, std::string_view contenu, std::size_t position) {
  std::size_t i = contenu.find_first_not_of(" \t\r\n", position);
  if (i != std::string_view::npos && etat.Phase == TPhaseTableau::Suite) {
    if (contenu[i] != ',') return contenu.size();
    i = contenu.find_first_not_of(" \t\r\n", i + 1);
  }
  if (i == std::string_view::npos) return i;
  return contenu[i] == '{' ? i : contenu.size();
}

// An array an element at a time: each whole element of Contenu read as a
// document of its own, an element that the end of Contenu cuts left for
// the next window; at the first thing out of the ordinary (a value that is
// no object, a syntax error, what follows the closing bracket), the rest is
// kept to be read whole, so that its faults read as they always have.
std::size_t TableauFenetre(TEtatJson& etat, std::string_view Contenu, bool fin,
                           TLectureImport& lecture, bool couper) {
  const simdjson::padded_string copie(Contenu);
  const std::string_view contenu(copie.data(), copie.size());
  TVerificationEntree verification{lecture, couper};
  TLecteurJson lecteur{contenu, TCompteurLignes(contenu), verification, etat.Ligne - 1};
  std::size_t pris = 0;
  if (etat.Phase == TPhaseTableau::Ouverture) {
    // The form's choice saw the bracket first.
    pris = contenu.find('[') + 1;
    etat.LigneCrochet = lecteur.LigneDe(contenu.data() + pris - 1);
    etat.Phase = TPhaseTableau::Premier;
  }
  while (etat.Phase != TPhaseTableau::Entier) {
    const std::size_t i = contenu.find_first_not_of(" \t\r\n", pris);
    if (i != std::string_view::npos && contenu[i] == ']') {
      // Blank to the end: the array is done; anything else is for the whole reading.
      if (contenu.find_first_not_of(" \t\r\n", i + 1) != std::string_view::npos) {
        etat.Phase = TPhaseTableau::Entier;
      } else if (fin) {
        pris = contenu.size();
      }
      break;
    }
    const std::size_t debut = DebutElement(etat, contenu, pris);
    std::size_t profondeur = 0;
    const std::size_t fin_element =
        debut < contenu.size() ? FinElement(contenu, debut, profondeur) : std::string_view::npos;
    if (fin_element == std::string_view::npos && !fin && debut != contenu.size()) break;
    if (fin_element == std::string_view::npos || profondeur > ProfondeurElementMax ||
        !ElementTableau(etat, copie, lecteur, debut, fin_element)) {
      etat.Phase = TPhaseTableau::Entier;
      break;
    }
    pris = fin_element;
    etat.Phase = TPhaseTableau::Suite;
    etat.ElementsLus = true;
  }
  etat.Ligne = lecteur.LigneDe(contenu.data() + pris);
  if (etat.Phase == TPhaseTableau::Entier && fin) {
    ResteTableau(etat, Contenu.substr(pris), lecture, couper);
    return Contenu.size();
  }
  return pris;
}

// One line of JSON Lines, at Ligne within a buffer of Capacite bytes from
// there (simdjson's padding included), into Lecture.
void LigneJson(TEtatJson& etat, TLecteurJson& lecteur, std::string_view ligne, std::size_t capacite,
               std::size_t numero) {
  TVerificationEntree& verification = lecteur.Verification;
  if (Blanche(ligne) || ligne == "\r") return;
  simdjson::ondemand::document document;
  simdjson::error_code erreur =
      etat.Analyseur.iterate(ligne.data(), ligne.size(), capacite).get(document);
  TEntreeImport entree;
  entree.Ligne = numero;
  simdjson::ondemand::value valeur;
  bool lu = !erreur && !(erreur = document.get_value().get(valeur)) &&
            lecteur.Objet(valeur, entree, erreur);
  const char* suite = nullptr;
  if (lu && !verification.Fautive && !document.current_location().get(suite)) {
    erreur = simdjson::TRAILING_CONTENT;
    lu = false;
  }
  if (!lu) verification.Defaut(numero, "", RaisonJson(erreur));
  verification.Fin(std::move(entree));
}

// A line cut by the window past this many bytes is read in its cut form
// (TLigneJsonLongue) rather than waited for whole.
constexpr std::size_t SeuilLigneLongue = 4096;

// The bytes of a string that a cut string keeps: enough to cut it at the end
// of a character within the limit, or to tell it is over.
constexpr std::size_t TailleGardeeJson = TailleTexteMax + 1;

bool Hexa(char c, std::uint32_t& valeur) {
  if (c >= '0' && c <= '9') return valeur = static_cast<std::uint32_t>(c - '0'), true;
  if (c >= 'a' && c <= 'f') return valeur = static_cast<std::uint32_t>(c - 'a' + 10), true;
  if (c >= 'A' && c <= 'F') return valeur = static_cast<std::uint32_t>(c - 'A' + 10), true;
  return false;
}

// An escape read whole, Octets bytes once unescaped.
void EchappementLu(TLigneJsonLongue& l, std::size_t octets, bool nul) {
  if (!l.Coupee) {
    l.Reduite += l.Echappement;
    l.Coupee = l.Courante.Longueur + octets >= TailleGardeeJson;
  } else {
    l.Courante.Nul = l.Courante.Nul || nul;
  }
  l.Courante.Longueur += octets;
  l.Echappement.clear();
  l.Phase = TLigneJsonLongue::TPhase::Chaine;
}

// An escape simdjson refuses: kept as it stands while the string is kept,
// else one such escape past the cut, so that the cut string is as faulty.
void EchappementFautif(TLigneJsonLongue& l) {
  if (!l.Coupee) {
    l.Reduite += l.Echappement;
  } else if (!l.Fautive) {
    l.Reduite += "\\x";
    l.Fautive = true;
  }
  l.Echappement.clear();
  l.Haute = 0;
  l.Phase = TLigneJsonLongue::TPhase::Chaine;
}

// More bytes of a long line.
void AjoutLigneLongue(TLigneJsonLongue& l, std::string_view octets) {
  using TPhase = TLigneJsonLongue::TPhase;
  std::size_t i = 0;
  const std::size_t n = octets.size();
  while (i < n) {
    const char c = octets[i];
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && l.Phase != TPhase::Hors && l.Coupee) {
      // A control character makes the whole line faulty, wherever it stands.
      l.Reduite += c;
    }
    switch (l.Phase) {
      case TPhase::Hors:
        ++i;
        // simdjson finds quotes past a backslash's escape, outside strings too.
        if (l.Oblique || c == '\\') {
          l.Oblique = !l.Oblique;
          l.Blanc = false;
          l.Reduite += c;
          continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
          if (!l.Blanc) l.Reduite += ' ';
          l.Blanc = true;
          continue;
        }
        l.Blanc = false;
        l.Reduite += c;
        if (c == '"') {
          l.Phase = TPhase::Chaine;
          l.Courante = {l.Reduite.size() - 1, 0, false};
          l.Coupee = l.Fautive = false;
          l.Haute = 0;
        }
        continue;
      case TPhase::Chaine: {
        if (l.Haute != 0 && c != '\\') {
          EchappementFautif(l);  // a high surrogate alone
          continue;
        }
        if (c == '"') {
          ++i;
          l.Reduite += c;
          if (l.Coupee) l.Chaines.push_back(l.Courante);
          l.Phase = TPhase::Hors;
          continue;
        }
        if (c == '\\') {
          ++i;
          l.Echappement += c;
          l.Phase = TPhase::Echappement;
          continue;
        }
        // The ordinary bytes up to the next one that means something.
        std::size_t j = i;
        while (j < n && octets[j] != '"' && octets[j] != '\\' &&
               static_cast<unsigned char>(octets[j]) >= 0x20)
          ++j;
        if (j == i) j = i + 1;  // a control character, kept or not as the others
        if (!l.Coupee) {
          const std::size_t place =
              TailleGardeeJson - std::min(TailleGardeeJson, l.Courante.Longueur);
          std::size_t garde = std::min(place, j - i);
          // Never past the middle of a character: the line stays UTF-8.
          while (i + garde < j && IsContinuationByte(octets[i + garde])) ++garde;
          l.Reduite.append(octets.data() + i, garde);
          // Where the window ends, a character may go on in the next one.
          l.Coupee = garde < j - i || (j < n && l.Courante.Longueur + garde >= TailleGardeeJson);
        }
        l.Courante.Longueur += j - i;
        i = j;
        continue;
      }
      case TPhase::Echappement: {
        ++i;
        l.Echappement += c;
        constexpr std::string_view Simples = "\"\\/bfnrt";
        if (Simples.find(c) != std::string_view::npos) {
          if (l.Haute != 0) {
            EchappementFautif(l);
          } else {
            EchappementLu(l, 1, false);
          }
        } else if (c == 'u') {
          l.Phase = TPhase::Unicode;
          l.Point = 0;
          l.Chiffres = 0;
        } else {
          EchappementFautif(l);
        }
        continue;
      }
      case TPhase::Unicode: {
        std::uint32_t chiffre = 0;
        if (!Hexa(c, chiffre)) {
          // The byte is the string's again (a quote may close it).
          EchappementFautif(l);
          continue;
        }
        ++i;
        l.Echappement += c;
        l.Point = l.Point * 16 + chiffre;
        if (++l.Chiffres < 4) continue;
        const std::uint32_t point = l.Point;
        if (l.Haute != 0) {
          if (point < 0xDC00 || point > 0xDFFF) {
            EchappementFautif(l);
          } else {
            l.Haute = 0;
            EchappementLu(l, 4, false);
          }
        } else if (point >= 0xD800 && point <= 0xDBFF) {
          l.Haute = point;  // the low half must follow at once
          l.Phase = TPhase::Chaine;
        } else if (point >= 0xDC00 && point <= 0xDFFF) {
          EchappementFautif(l);
        } else {
          EchappementLu(l, point < 0x80 ? 1 : point < 0x800 ? 2 : 3, point == 0);
        }
        continue;
      }
    }
  }
}

// The whole lines of Contenu as JSON Lines (all of it when fin), each line
// a document of its own, so that one bad line spoils no other; how many
// bytes were taken. A line that goes on past Contenu is taken in its cut
// form once it is long, and read when it ends.
std::size_t LignesJson(TEtatJson& etat, std::string_view Contenu, bool fin, TLectureImport& lecture,
                       bool couper) {
  TVerificationEntree verification{lecture, couper};
  std::size_t position = 0;
  TLigneJsonLongue& longue = etat.Longue;
  if (longue.Active) {
    const std::size_t fin_ligne = Contenu.find('\n');
    AjoutLigneLongue(longue, Contenu.substr(0, fin_ligne));
    if (fin_ligne == std::string_view::npos && !fin) return Contenu.size();
    // A string or an escape that the line's end leaves open stays so.
    longue.Reduite += longue.Echappement;
    const simdjson::padded_string copie(longue.Reduite);
    const std::string_view reduite(copie.data(), copie.size());
    TLecteurJson lecteur{reduite, TCompteurLignes(reduite), verification, 0, &longue.Chaines};
    LigneJson(etat, lecteur, reduite, copie.size() + simdjson::SIMDJSON_PADDING, longue.Numero);
    etat.Ligne = longue.Numero + 1;
    longue = TLigneJsonLongue{};
    if (fin_ligne == std::string_view::npos) return Contenu.size();
    position = fin_ligne + 1;
  }
  const simdjson::padded_string copie(Contenu.substr(position));
  const std::string_view contenu(copie.data(), copie.size());
  TLecteurJson lecteur{contenu, TCompteurLignes(contenu), verification, etat.Ligne - 1};
  std::size_t pris = 0;
  while (pris < contenu.size()) {
    const std::size_t fin_ligne = contenu.find('\n', pris);
    const std::size_t numero = lecteur.LigneDe(contenu.data() + pris);
    if (fin_ligne == std::string_view::npos && !fin) {
      if (contenu.size() - pris < SeuilLigneLongue) break;
      longue.Active = true;
      longue.Numero = numero;
      AjoutLigneLongue(longue, contenu.substr(pris));
      return Contenu.size();
    }
    const std::size_t fin_vue = std::min(fin_ligne, contenu.size());
    LigneJson(etat, lecteur, contenu.substr(pris, fin_vue - pris),
              copie.size() - pris + simdjson::SIMDJSON_PADDING, numero);
    pris = fin_vue + 1;
  }
  pris = std::min(pris, contenu.size());
  etat.Ligne = lecteur.LigneDe(contenu.data() + pris);
  return position + pris;
}

}  // namespace

std::size_t SuiteJson(TEtatJson& Etat, std::string_view Contenu, bool Fin, TLectureImport& Lecture,
                      bool Couper) {
  if (Etat.Forme == TFormeJson::Inconnue) {
    const std::size_t debut = Contenu.find_first_not_of(" \t\r\n");
    if (debut == std::string_view::npos) {
      // Blank so far: nothing to keep of it but its lines.
      Etat.Ligne += static_cast<std::size_t>(std::count(Contenu.begin(), Contenu.end(), '\n'));
      return Contenu.size();
    }
    if (Contenu[debut] == '[') {
      Etat.Forme = TFormeJson::Tableau;
    } else if (Contenu[debut] == '{') {
      Etat.Forme = TFormeJson::Lignes;
    } else {
      TCompteurLignes lignes(Contenu);
      Lecture.Refus = TDefautImport{Etat.Ligne - 1 + lignes.Ligne(debut), "",
                                    "ce n'est ni un tableau JSON ni des lignes JSON (JSON Lines) : "
                                    "le premier caractère doit être [ ou {"};
      return Contenu.size();
    }
  }
  if (Etat.Forme == TFormeJson::Lignes) return LignesJson(Etat, Contenu, Fin, Lecture, Couper);
  if (Etat.Phase != TPhaseTableau::Entier)
    return TableauFenetre(Etat, Contenu, Fin, Lecture, Couper);
  if (!Fin) return 0;
  ResteTableau(Etat, Contenu, Lecture, Couper);
  return Contenu.size();
}

TLectureImport LectureJson(std::string_view Contenu, bool Couper) {
  TLectureImport lecture;
  TEtatJson etat;
  SuiteJson(etat, Contenu, true, lecture, Couper);
  return lecture;
}

std::optional<std::string> DefautUtf8Json(const TVueCitation& Citation) {
  const std::pair<std::string_view, std::string_view> champs[] = {
      {"texte", Citation.Texte}, {"opus", Citation.Opus}, {"clefs", Citation.Clefs}};
  for (const auto& [nom, valeur] : champs) {
    if (simdjson::validate_utf8(valeur.data(), valeur.size())) continue;
    const std::size_t valide = ValidUtf8Length(valeur);
    if (valide < valeur.size()) {
      return "son champ " + std::string(nom) + " n'est pas en UTF-8 valide (octet " +
             std::to_string(valide + 1) + ")";
    }
  }
  return std::nullopt;
}

std::size_t LongueurMalFormee(std::string_view Texte) noexcept {
  const auto octet = [&](std::size_t i) { return static_cast<unsigned char>(Texte[i]); };
  const std::size_t attendue = ExpectedLength(Texte[0]);
  if (attendue == 1 || Texte.size() < 2) return 1;
  // The second byte is the one whose range depends on the first: past
  // U+FFFF's overlong forms, short of the surrogates, within U+10FFFF.
  unsigned char bas = 0x80, haut = 0xBF;
  if (octet(0) == 0xE0) bas = 0xA0;
  if (octet(0) == 0xED) haut = 0x9F;
  if (octet(0) == 0xF0) bas = 0x90;
  if (octet(0) == 0xF4) haut = 0x8F;
  if (octet(1) < bas || octet(1) > haut) return 1;
  std::size_t longueur = 2;
  while (longueur < attendue && longueur < Texte.size() && IsContinuationByte(Texte[longueur]))
    ++longueur;
  return longueur;
}

std::string RemplacementUtf8(std::string_view Texte) {
  std::string remplace;
  remplace.reserve(Texte.size() + 8);
  while (!Texte.empty()) {
    const std::size_t valide = ValidUtf8Length(Texte);
    remplace.append(Texte.substr(0, valide));
    Texte.remove_prefix(valide);
    if (Texte.empty()) break;
    remplace += "\xEF\xBF\xBD";  // U+FFFD
    Texte.remove_prefix(LongueurMalFormee(Texte));
  }
  return remplace;
}
