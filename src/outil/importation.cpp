#include "outil/importation.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <unordered_map>

#include "console/quotes.hpp"
#include "outil/doublons.hpp"
#include "outil/exportation.hpp"
#include "outil/pliage.hpp"

#include <simdjson.h>

namespace {

std::string Hexadecimal(unsigned char octet) {
  static constexpr char Chiffres[] = "0123456789ABCDEF";
  return std::string("0x") + Chiffres[octet >> 4] + Chiffres[octet & 0xF];
}

// Line numbers of byte offsets that only grow, as every reader asks them.
class TCompteurLignes {
 public:
  explicit TCompteurLignes(std::string_view contenu) : Contenu(contenu) {}
  std::size_t Ligne(std::size_t position) {
    position = std::min(position, Contenu.size());
    if (position < Position) Position = 0, Numero = 1;
    Numero += static_cast<std::size_t>(
        std::count(Contenu.begin() + static_cast<std::ptrdiff_t>(Position),
                   Contenu.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
    Position = position;
    return Numero;
  }
  // The byte's place in its line, from 1.
  std::size_t Colonne(std::size_t position) const {
    const std::size_t debut = Contenu.rfind('\n', position == 0 ? 0 : position - 1);
    return position == 0 || debut == std::string_view::npos ? position + 1 : position - debut;
  }

 private:
  std::string_view Contenu;
  std::size_t Position = 0;
  std::size_t Numero = 1;
};

// The checks every format shares, on one entry whose fields are read.
struct TVerificationEntree {
  TLectureImport& Lecture;
  bool Couper;
  bool Fautive = false;
  bool Coupee = false;

  void Defaut(std::size_t ligne, std::string_view champ, std::string raison) {
    Lecture.Defauts.push_back({ligne, std::string(champ), std::move(raison)});
    Fautive = true;
  }

  void Champ(std::size_t ligne, std::string_view nom, std::string& valeur) {
    // The collection cannot hold a zero byte: the loader would cut the text there.
    if (valeur.find('\0') != std::string::npos) return Defaut(ligne, nom, "octet nul");
    if (valeur.size() <= TailleTexteMax) return;
    if (Couper) {
      Coupee = CoupeUtf8(valeur) || Coupee;
      return;
    }
    Defaut(ligne, nom,
           "dépasse 999 octets (" + std::to_string(valeur.size()) +
               ") ; --couper le coupe à 999 octets");
  }

  // Files the entry among the sound or the faulty ones.
  void Fin(TEntreeImport&& entree) {
    if (Fautive) {
      ++Lecture.Invalides;
    } else {
      Lecture.Coupees += Coupee ? 1 : 0;
      Lecture.Entrees.push_back(std::move(entree));
    }
    Fautive = Coupee = false;
  }
};

std::string_view SansEspaces(std::string_view texte) {
  const std::size_t debut = texte.find_first_not_of(" \t");
  if (debut == std::string_view::npos) return {};
  return texte.substr(debut, texte.find_last_not_of(" \t") - debut + 1);
}

// A page is written in decimal digits only and fits in 16 bits; empty is 0.
std::optional<std::uint16_t> LecturePage(std::string_view texte) {
  texte = SansEspaces(texte);
  if (texte.empty()) return 0;
  if (texte.size() > 5 || texte.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned valeur = 0;
  std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
  if (valeur > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(valeur);
}

std::string RaisonPage(std::string_view texte) {
  return Quoted(texte) + " n'est pas un nombre de 0 à 65535";
}

// ---- encodings ----

std::string PositionOctet(std::string_view contenu, std::size_t position) {
  TCompteurLignes lignes(contenu);
  return "ligne " + std::to_string(lignes.Ligne(position)) + ", octet " +
         std::to_string(lignes.Colonne(position)) + " (" +
         Hexadecimal(static_cast<unsigned char>(contenu[position])) + ")";
}

struct TConversion {
  iconv_t Descripteur;
  ~TConversion() { iconv_close(Descripteur); }
};

std::optional<TDefautImport> ConversionUtf8(std::string_view contenu, TEncodageEntree encodage,
                                            std::string& utf8) {
  if (encodage == TEncodageEntree::Controle || encodage == TEncodageEntree::Utf8) {
    const std::size_t valide = ValidUtf8Length(contenu);
    if (valide == contenu.size()) {
      utf8.assign(contenu);
      return std::nullopt;
    }
    TCompteurLignes lignes(contenu);
    std::string raison = "ce n'est pas de l'UTF-8 (" + PositionOctet(contenu, valide) + ")";
    if (encodage == TEncodageEntree::Controle) {
      raison += " ; dites son encodage avec --encodage windows-1252 ou --encodage latin1";
    }
    return TDefautImport{lignes.Ligne(valide), "", std::move(raison)};
  }
  const char* source = encodage == TEncodageEntree::Windows1252 ? "WINDOWS-1252" : "ISO-8859-1";
  const TConversion conversion{iconv_open("UTF-8", source)};
  // iconv_open says it failed with the address -1.
  if (reinterpret_cast<std::intptr_t>(conversion.Descripteur) == -1) {
    return TDefautImport{
        1, "",
        std::string("la conversion depuis ") + source + " n'est pas disponible sur ce système"};
  }
  // A byte of these sets is at most three bytes of UTF-8.
  utf8.resize(contenu.size() * 3);
  char* entree = const_cast<char*>(contenu.data());
  std::size_t resteEntree = contenu.size();
  char* sortie = utf8.data();
  std::size_t resteSortie = utf8.size();
  if (iconv(conversion.Descripteur, &entree, &resteEntree, &sortie, &resteSortie) ==
      static_cast<std::size_t>(-1)) {
    const std::size_t position = contenu.size() - resteEntree;
    TCompteurLignes lignes(contenu);
    return TDefautImport{lignes.Ligne(position), "",
                         "octet sans caractère en " + std::string(source) + " (" +
                             PositionOctet(contenu, position) + ")"};
  }
  utf8.resize(utf8.size() - resteSortie);
  return std::nullopt;
}

// ---- CSV ----

enum class TColonne { Texte, Opus, Page, Clefs };

struct TLecteurCsv {
  std::string_view Contenu;
  char Separateur = ',';
  std::size_t Position = 0;
  std::size_t Ligne = 1;

  bool Fin() const { return Position >= Contenu.size(); }

  // Past the end of the current line, after a fault.
  void Resynchronisation() {
    const std::size_t fin = Contenu.find('\n', Position);
    Position = fin == std::string_view::npos ? Contenu.size() : fin + 1;
    if (fin != std::string_view::npos) ++Ligne;
  }

  // One record into Champs; a reason when it is malformed (the reader then
  // stands at the start of the next line).
  std::optional<std::string> Enregistrement(std::vector<std::string>& champs) {
    champs.clear();
    while (true) {
      std::string& champ = champs.emplace_back();
      if (!Fin() && Contenu[Position] == '"') {
        const std::size_t ouverture = Ligne;
        ++Position;
        while (true) {
          if (Fin()) {
            return "guillemet ouvert ligne " + std::to_string(ouverture) +
                   " jamais fermé : le reste du fichier n'a pas pu être lu";
          }
          const char c = Contenu[Position++];
          if (c == '"') {
            if (!Fin() && Contenu[Position] == '"') {
              champ += '"';
              ++Position;
              continue;
            }
            break;
          }
          if (c == '\n') ++Ligne;
          champ += c;  // line breaks included: the text keeps them
        }
        if (!Fin() && Contenu[Position] != Separateur && Contenu[Position] != '\r' &&
            Contenu[Position] != '\n') {
          Resynchronisation();
          return std::string(
              "caractère après un guillemet fermant ; un guillemet "
              "dans un champ entre guillemets s'écrit deux fois");
        }
      } else {
        // A quotation mark inside an unquoted field is an ordinary character.
        while (!Fin() && Contenu[Position] != Separateur && Contenu[Position] != '\r' &&
               Contenu[Position] != '\n') {
          champ += Contenu[Position++];
        }
      }
      if (Fin()) return std::nullopt;
      const char c = Contenu[Position++];
      if (c == Separateur) continue;
      if (c == '\n') {
        ++Ligne;
        return std::nullopt;
      }
      if (c == '\r' && !Fin() && Contenu[Position] == '\n') {
        ++Position;
        ++Ligne;
        return std::nullopt;
      }
      Resynchronisation();
      return std::string("retour chariot isolé");
    }
  }
};

// The separator the header uses most, outside quotes; a comma when it has none.
char SeparateurEnTete(std::string_view contenu) {
  std::size_t virgules = 0, pointsVirgules = 0, tabulations = 0;
  bool guillemets = false;
  for (const char c : contenu) {
    if (c == '"') guillemets = !guillemets;
    if (guillemets) continue;
    if (c == '\n') break;
    virgules += c == ',';
    pointsVirgules += c == ';';
    tabulations += c == '\t';
  }
  if (pointsVirgules > virgules && pointsVirgules >= tabulations) return ';';
  if (tabulations > virgules && tabulations > pointsVirgules) return '\t';
  return ',';
}

std::string Minuscules(std::string_view texte) {
  std::string resultat(texte);
  for (char& c : resultat) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return resultat;
}

constexpr std::string_view NomsColonnes[] = {"texte", "opus", "page", "clefs"};

bool LigneVide(const std::vector<std::string>& champs) {
  return std::all_of(champs.begin(), champs.end(),
                     [](const std::string& c) { return SansEspaces(c).empty(); });
}

// ---- fortune ----

struct TLigne {
  std::size_t Numero;
  std::string_view Texte;
};

bool Blanche(std::string_view ligne) {
  return SansEspaces(ligne).empty();
}

constexpr std::string_view MarquesAttribution[] = {"-- ", "— ", "― "};

// The attribution's words after its mark, or nothing when the line has none.
std::optional<std::string_view> Attribution(std::string_view ligne) {
  ligne.remove_prefix(std::min(ligne.find_first_not_of(" \t"), ligne.size()));
  for (const std::string_view marque : MarquesAttribution) {
    if (ligne.starts_with(marque)) return ligne.substr(marque.size());
  }
  return std::nullopt;
}

// An opus that ends with ", p. N", or is only "p. N", carries the page.
void LecturePageAttribution(std::size_t ligne, TEntreeImport& entree,
                            TVerificationEntree& verification) {
  const std::string_view opus = entree.Opus;
  const std::size_t marque = opus.rfind(MarquePage);
  if (marque == std::string_view::npos) return;
  if (marque != 0 && !opus.substr(0, marque).ends_with(", ")) return;
  const std::string_view nombre = opus.substr(marque + MarquePage.size());
  if (nombre.empty() || nombre.find_first_not_of("0123456789") != std::string_view::npos) return;
  const std::optional<std::uint16_t> page = LecturePage(nombre);
  if (!page) return verification.Defaut(ligne, "page", RaisonPage(nombre));
  entree.Page = *page;
  entree.Opus.resize(marque == 0 ? 0 : marque - 2);
}

void LectureFortuneUne(std::vector<TLigne>& lignes, TVerificationEntree& verification) {
  while (!lignes.empty() && Blanche(lignes.back().Texte)) lignes.pop_back();
  std::size_t debut = 0;
  while (debut < lignes.size() && Blanche(lignes[debut].Texte)) ++debut;
  // A quotation that holds nothing between its two "%" is no quotation.
  if (debut == lignes.size()) return;
  std::size_t fin = lignes.size();

  TEntreeImport entree;
  entree.Ligne = lignes[debut].Numero;
  std::string prefixeClefs = "\t";
  prefixeClefs += MarqueClefs;
  std::size_t ligneClefs = 0;
  // Both closing lines count from the first line, blank or not, so that a
  // quotation with an empty text (a blank line, then its attribution) reads back.
  if (fin > 1 && lignes[fin - 1].Texte.starts_with(prefixeClefs)) {
    entree.Clefs = std::string(lignes[fin - 1].Texte.substr(prefixeClefs.size()));
    ligneClefs = lignes[--fin].Numero;
  }
  // The attribution may go on over indented lines; it never is the whole quotation.
  std::size_t ligneOpus = 0;
  for (std::size_t k = fin; k-- > 1;) {
    if (const auto mots = Attribution(lignes[k].Texte)) {
      entree.Opus = SansEspaces(*mots);
      for (std::size_t suite = k + 1; suite < fin; ++suite) {
        entree.Opus += ' ';
        entree.Opus += SansEspaces(lignes[suite].Texte);
      }
      ligneOpus = lignes[k].Numero;
      fin = k;
      break;
    }
    const std::string_view texte = lignes[k].Texte;
    if (Blanche(texte) || (texte[0] != ' ' && texte[0] != '\t')) break;
  }
  while (fin > debut && Blanche(lignes[fin - 1].Texte)) --fin;
  for (std::size_t k = debut; k < fin; ++k) {
    if (k > debut) entree.Texte += '\n';
    entree.Texte += lignes[k].Texte;
  }
  if (ligneOpus != 0) LecturePageAttribution(ligneOpus, entree, verification);
  verification.Champ(entree.Ligne, "texte", entree.Texte);
  verification.Champ(ligneOpus, "opus", entree.Opus);
  verification.Champ(ligneClefs, "clefs", entree.Clefs);
  verification.Fin(std::move(entree));
}

// ---- JSON ----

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

struct TLecteurJson {
  std::string_view Contenu;  // inside the padded copy
  TCompteurLignes Lignes;
  TVerificationEntree& Verification;

  std::size_t LigneDe(const char* position) {
    return Lignes.Ligne(static_cast<std::size_t>(position - Contenu.data()));
  }

  bool Chaine(simdjson::ondemand::value& valeur, std::size_t ligne, std::string_view nom,
              std::string& cible) {
    simdjson::ondemand::json_type type;
    if (valeur.type().get(type)) return false;
    if (type == simdjson::ondemand::json_type::null) return true;
    std::string_view texte;
    if (type != simdjson::ondemand::json_type::string || valeur.get_string().get(texte)) {
      Verification.Defaut(ligne, nom, "une chaîne est attendue");
      return true;
    }
    cible = texte;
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
          lu = Chaine(v, ligne, *nom, entree.Texte);
          break;
        case TColonne::Opus:
          lu = Chaine(v, ligne, *nom, entree.Opus);
          break;
        case TColonne::Page:
          lu = Page(v, ligne, entree.Page);
          break;
        case TColonne::Clefs:
          lu = Chaine(v, ligne, *nom, entree.Clefs);
          break;
      }
      if (!lu) {
        erreur = simdjson::TAPE_ERROR;
        return false;
      }
    }
    if (!vus[0]) Verification.Defaut(ligne, "texte", "absent");
    Verification.Champ(ligne, "texte", entree.Texte);
    Verification.Champ(ligne, "opus", entree.Opus);
    Verification.Champ(ligne, "clefs", entree.Clefs);
    return true;
  }
};

}  // namespace

bool CoupeUtf8(std::string& Texte, std::size_t Taille) {
  if (Texte.size() <= Taille) return false;
  std::size_t fin = Taille;
  while (fin > 0 && IsContinuationByte(Texte[fin])) --fin;
  Texte.resize(fin);
  return true;
}

TLectureImport LectureCsv(std::string_view Contenu, bool Couper) {
  TLectureImport lecture;
  TLecteurCsv lecteur{Contenu};
  std::vector<std::string> champs;
  // Blank lines may come before the header too.
  while (!lecteur.Fin() && (Contenu[lecteur.Position] == '\n' ||
                            Contenu.substr(lecteur.Position).starts_with("\r\n"))) {
    lecteur.Resynchronisation();
  }
  lecteur.Separateur = SeparateurEnTete(Contenu.substr(lecteur.Position));
  const std::size_t ligneEnTete = lecteur.Ligne;
  auto refus = [&](std::string raison) {
    lecture.Refus = TDefautImport{ligneEnTete, "", std::move(raison)};
    return lecture;
  };
  const std::string attendu =
      " ; la première ligne nomme les colonnes, par exemple texte,opus,page,clefs";
  if (lecteur.Fin()) return refus("pas d'en-tête" + attendu);
  if (auto raison = lecteur.Enregistrement(champs)) return refus("en-tête : " + *raison);

  std::vector<TColonne> colonnes;
  for (const std::string& champ : champs) {
    const std::string nom = Minuscules(SansEspaces(champ));
    const auto trouve = std::find(std::begin(NomsColonnes), std::end(NomsColonnes), nom);
    if (trouve == std::end(NomsColonnes)) {
      return refus("colonne inconnue " + Quoted(champ) +
                   " (les colonnes sont texte, opus, page et clefs)");
    }
    const auto colonne = static_cast<TColonne>(trouve - std::begin(NomsColonnes));
    if (std::find(colonnes.begin(), colonnes.end(), colonne) != colonnes.end()) {
      return refus("la colonne " + nom + " est nommé" + "e deux fois");
    }
    colonnes.push_back(colonne);
  }
  if (std::find(colonnes.begin(), colonnes.end(), TColonne::Texte) == colonnes.end()) {
    return refus("l'en-tête n'a pas de colonne texte" + attendu);
  }

  TVerificationEntree verification{lecture, Couper};
  while (!lecteur.Fin()) {
    TEntreeImport entree;
    entree.Ligne = lecteur.Ligne;
    if (auto raison = lecteur.Enregistrement(champs)) {
      verification.Defaut(entree.Ligne, "", std::move(*raison));
      verification.Fin(std::move(entree));
      continue;
    }
    // A blank line, or a spreadsheet's row of empty cells, holds no quotation.
    if (LigneVide(champs)) continue;
    if (champs.size() != colonnes.size()) {
      verification.Defaut(entree.Ligne, "",
                          std::to_string(colonnes.size()) + " champs attendus, " +
                              std::to_string(champs.size()) +
                              " trouvé"
                              "s");
      verification.Fin(std::move(entree));
      continue;
    }
    for (std::size_t k = 0; k < colonnes.size(); ++k) {
      switch (colonnes[k]) {
        case TColonne::Texte:
          entree.Texte = std::move(champs[k]);
          break;
        case TColonne::Opus:
          entree.Opus = std::move(champs[k]);
          break;
        case TColonne::Page:
          if (const auto page = LecturePage(champs[k])) {
            entree.Page = *page;
          } else {
            verification.Defaut(entree.Ligne, "page", RaisonPage(champs[k]));
          }
          break;
        case TColonne::Clefs:
          entree.Clefs = std::move(champs[k]);
          break;
      }
    }
    verification.Champ(entree.Ligne, "texte", entree.Texte);
    verification.Champ(entree.Ligne, "opus", entree.Opus);
    verification.Champ(entree.Ligne, "clefs", entree.Clefs);
    verification.Fin(std::move(entree));
  }
  return lecture;
}

TLectureImport LectureFortune(std::string_view Contenu, bool Couper) {
  TLectureImport lecture;
  TVerificationEntree verification{lecture, Couper};
  std::vector<TLigne> lignes;
  std::size_t numero = 0;
  while (!Contenu.empty()) {
    ++numero;
    const std::size_t fin = Contenu.find('\n');
    std::string_view texte = Contenu.substr(0, fin);
    Contenu.remove_prefix(fin == std::string_view::npos ? Contenu.size() : fin + 1);
    if (texte.ends_with('\r')) texte.remove_suffix(1);
    if (texte == "%") {
      LectureFortuneUne(lignes, verification);
      lignes.clear();
    } else {
      lignes.push_back({numero, texte});
    }
  }
  LectureFortuneUne(lignes, verification);
  return lecture;
}

TLectureImport LectureJson(std::string_view Contenu, bool Couper) {
  TLectureImport lecture;
  const simdjson::padded_string copie(Contenu);
  const std::string_view contenu(copie.data(), copie.size());
  TVerificationEntree verification{lecture, Couper};
  TLecteurJson lecteur{contenu, TCompteurLignes(contenu), verification};
  simdjson::ondemand::parser analyseur;

  const std::size_t debut = contenu.find_first_not_of(" \t\r\n");
  if (debut == std::string_view::npos) return lecture;
  if (contenu[debut] == '[') {
    auto refus = [&](const char* ou, simdjson::error_code erreur) {
      lecture = TLectureImport{};
      lecture.Refus = TDefautImport{ou ? lecteur.LigneDe(ou) : lecteur.Lignes.Ligne(debut), "",
                                    RaisonJson(erreur) + " ; rien n'a pu être lu après"};
      return lecture;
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
    return lecture;
  }

  if (contenu[debut] != '{') {
    lecture.Refus = TDefautImport{lecteur.Lignes.Ligne(debut), "",
                                  "ce n'est ni un tableau JSON ni des lignes JSON (JSON Lines) : "
                                  "le premier caractère doit être [ ou {"};
    return lecture;
  }
  // JSON Lines: each line a document of its own, so that one bad line spoils no other.
  std::size_t position = 0;
  while (position < contenu.size()) {
    const std::size_t fin = std::min(contenu.find('\n', position), contenu.size());
    const std::string_view ligne = contenu.substr(position, fin - position);
    const std::size_t numero = lecteur.Lignes.Ligne(position);
    const std::size_t depart = position;
    position = fin + 1;
    if (Blanche(ligne) || ligne == "\r") continue;
    simdjson::ondemand::document document;
    simdjson::error_code erreur =
        analyseur
            .iterate(ligne.data(), ligne.size(), copie.size() - depart + simdjson::SIMDJSON_PADDING)
            .get(document);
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
  return lecture;
}

TLectureImport LectureImport(std::string_view Contenu, const TOptionsImport& Options) {
  std::string utf8;
  if (auto refus = ConversionUtf8(Contenu, Options.Encodage, utf8)) {
    TLectureImport lecture;
    lecture.Refus = std::move(refus);
    return lecture;
  }
  std::string_view texte = utf8;
  // A spreadsheet or an editor may start its UTF-8 with a byte order mark.
  if (texte.starts_with("﻿")) texte.remove_prefix(3);
  switch (Options.Format) {
    case TFormatImport::Csv:
      return LectureCsv(texte, Options.Couper);
    case TFormatImport::Fortune:
      return LectureFortune(texte, Options.Couper);
    case TFormatImport::Json:
      return LectureJson(texte, Options.Couper);
  }
  return {};
}

std::vector<TDoublonImport> RetraitDoublons(std::vector<TEntreeImport>& Entrees,
                                            PCitation TeteListe) {
  auto cle = [](std::string_view texte, std::string_view opus) {
    std::string resultat = CleDoublon(texte);
    resultat += '\0';
    resultat += CleDoublon(opus);
    return resultat;
  };
  // The first holder of each folded text and opus: a quotation's number, or an entry's line.
  std::unordered_map<std::string, TDoublonImport> connues;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv) {
    connues.try_emplace(cle(VueTexte(c->Texte), VueTexte(c->Opus)), TDoublonImport{0, c->Index, 0});
  }
  std::vector<TDoublonImport> doublons;
  std::size_t garde = 0;
  for (std::size_t k = 0; k < Entrees.size(); ++k) {
    TEntreeImport& entree = Entrees[k];
    const auto [place, nouvelle] =
        connues.try_emplace(cle(entree.Texte, entree.Opus), TDoublonImport{0, 0, entree.Ligne});
    if (!nouvelle) {
      doublons.push_back({entree.Ligne, place->second.Citation, place->second.LigneOriginale});
      continue;
    }
    if (garde != k) Entrees[garde] = std::move(entree);
    ++garde;
  }
  Entrees.resize(garde);
  return doublons;
}
